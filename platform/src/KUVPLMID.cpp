#include "KUVPLMID.h"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

const KUVPLMID_Any KUVPLMID_Any_Null;
const KUVPLMRepositoryName KUVPLMRepositoryName_Null;
const KUVPLMID KUVPLMID_Null;
const char* const PLMType_CoreRelation = "PLMCoreRelation";

HRESULT KUVPLMID_Any::FromString(const KUVUnicodeString& text) {
  text_ = text.str();
  return S_OK;
}

KUVPLMID_Any KUVPLMID_Any::Of(const KUVUnicodeString& text) {
  KUVPLMID_Any id;
  id.FromString(text);
  return id;
}

KUVPLMID_RepositoryLocation::KUVPLMID_RepositoryLocation(int byteCount, const unsigned char* bytes) {
  if (bytes != nullptr && byteCount > 0)
    bytes_.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(byteCount));
}

// ---- Types ----------------------------------------------------------------------------------

namespace {
// Type name -> parent type name (empty for a root type).
class TypeRegistry {
public:
  static TypeRegistry& Instance() {
    static TypeRegistry registry;
    return registry;
  }

  HRESULT Declare(const std::string& name, const std::string& parent) {
    if (name.empty()) return E_INVALIDARG;
    std::unique_lock lock(mutex_);
    if (!parent.empty()) {
      if (!parents_.contains(parent)) return E_INVALIDARG;
      // The new parent must not already descend from the declared type.
      for (std::string at = parent; !at.empty(); at = parents_.at(at))
        if (at == name) return E_INVALIDARG;
    }
    parents_[name] = parent;
    return S_OK;
  }

  HRESULT IsKindOf(const std::string& name, const std::string& ancestor) const {
    std::shared_lock lock(mutex_);
    if (!parents_.contains(name) || !parents_.contains(ancestor)) return E_FAIL;
    for (std::string at = name; !at.empty(); at = parents_.at(at))
      if (at == ancestor) return S_OK;
    return S_FALSE;
  }

  void Reset() {
    std::unique_lock lock(mutex_);
    parents_.clear();
    parents_[PLMType_CoreRelation] = "";
  }

private:
  TypeRegistry() { parents_[PLMType_CoreRelation] = ""; }
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::string> parents_;
};
}  // namespace

HRESULT KUVPLMTypeRegistry::DeclareType(const char* typeName, const char* parentTypeName) {
  return TypeRegistry::Instance().Declare(typeName ? typeName : "",
                                          parentTypeName ? parentTypeName : "");
}

void KUVPLMTypeRegistry::Reset() { TypeRegistry::Instance().Reset(); }

HRESULT KUVPLMTypeH::GetPLMTypeId(KUVPLMTypeId& typeId) const {
  if (name_.empty()) return E_FAIL;
  typeId = KUVPLMTypeId(name_);
  return S_OK;
}

HRESULT KUVPLMTypeDescriptor::IsKindOf(const char* typeName) const {
  return TypeRegistry::Instance().IsKindOf(name_, typeName ? typeName : "");
}

// ---- Identifiers ----------------------------------------------------------------------------

HRESULT KUVPLMID_Simple::GetPhysicalIdAsString(KUVUnicodeString& text) const {
  if (IsNull()) return E_FAIL;
  text = KUVUnicodeString(physicalId_.ToString());
  return S_OK;
}

HRESULT KUVPLMID_Simple_Builder::GeneratePLMID(const KUVPLMRepositoryName& repository,
                                               const KUVPLMID_RepositoryLocation& location,
                                               const KUVPLMTypeId& typeId,
                                               const KUVPLMID_Any& physicalId,
                                               const KUVPLMID_Any& majorId,
                                               const KUVPLMID_Any& logicalId, KUVPLMID_Simple& id) {
  if (repository.IsNull() || physicalId.IsNull()) return E_INVALIDARG;
  id.repository_ = repository;
  id.location_ = location;
  id.typeId_ = typeId;
  id.physicalId_ = physicalId;
  id.majorId_ = majorId;
  id.logicalId_ = logicalId;
  return S_OK;
}

KUVPLMID::KUVPLMID(const KUVPLMID_Simple& simple) { Append(simple); }

HRESULT KUVPLMID::IsComplex(unsigned char& flag) const {
  flag = levels_.size() >= 2 ? 1 : 0;
  return S_OK;
}

HRESULT KUVPLMID::IsSimple(unsigned char& flag, KUVPLMID_Simple& simple) const {
  if (levels_.empty()) return E_FAIL;
  if (levels_.size() == 1) {
    flag = 1;
    simple = levels_.front();
  } else {
    flag = 0;
  }
  return S_OK;
}

HRESULT KUVPLMID::GetElementaryPath(KUVListVal<KUVPLMID>& path) const {
  if (levels_.empty()) return E_FAIL;
  path.RemoveAll();
  path.Reserve(Size());
  for (const KUVPLMID_Simple& level : levels_) path.Append(KUVPLMID(level));
  return S_OK;
}

KUVPLMID_Any KUVPLMID::GetPhysicalId() const {
  return levels_.size() == 1 ? levels_.front().GetPhysicalId() : KUVPLMID_Any_Null;
}

HRESULT KUVPLMID::Append(const KUVPLMID_Simple& level) {
  if (level.IsNull()) return E_INVALIDARG;
  levels_.push_back(level);
  return S_OK;
}
