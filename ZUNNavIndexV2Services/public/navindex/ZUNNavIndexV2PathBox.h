#pragma once
// The bounding box of an object in the coordinates of its root, from an answer read with the
// box reading: the rule that GetBoundingBoxAndCount applies to the bounding-box query's answer,
// for a host that reads one answer holding many paths (a bounding-box query of all of them) and
// wants each path's box without a request per path.
#include "navindex/ExportedByZUNNavIndexV2Services.h"
#include "navindex/KUVMath.h"
#include "navindex/KUVPLMID.h"
#include "navindex/KUVResult.h"

class ZUNNavIndexV23DQueryParser;

// Thread safety: stateless; calls may overlap as far as the parser allows (reading it only).
class ExportedByZUNNavIndexV2Services ZUNNavIndexV2PathBox {
public:
  // The box of path's last object in the coordinates of path's first, from the parsed objects of
  // parser (an answer read with query type 1). A simple id gives its object's box as the answer
  // holds it. An instance path places its last level's box by the matrices of its levels, root
  // first, and takes the box of the eight placed corners (under a rotation two corners alone do
  // not span the object). The result codes and what is written are GetBoundingBoxAndCount's
  // for the same answer: E_FAIL for an id the answer does not hold or an object without a box,
  // the outputs untouched on failure and for a box inverted on an axis.
  static HRESULT InRootCoordinates(ZUNNavIndexV23DQueryParser& parser, const KUVPLMID& path,
                                   KUVMathPoint& boxMin, KUVMathPoint& boxMax);

private:
  ZUNNavIndexV2PathBox() = delete;
};
