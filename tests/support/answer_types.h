#pragma once
// The types the test answers name, declared for the time of a test: instances are relations (a
// hit of one without matrix text is placed by the identity), references are not.
#include "navindex/KUVPLMID.h"

namespace navtest {

class DeclaredTypes {
public:
  DeclaredTypes() {
    KUVPLMTypeRegistry::DeclareType("ProductInstance", PLMType_CoreRelation);
    KUVPLMTypeRegistry::DeclareType("ProductReference", "");
  }
  ~DeclaredTypes() { KUVPLMTypeRegistry::Reset(); }
  DeclaredTypes(const DeclaredTypes&) = delete;
  DeclaredTypes& operator=(const DeclaredTypes&) = delete;
};

}  // namespace navtest
