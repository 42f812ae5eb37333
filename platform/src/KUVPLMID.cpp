#include "KUVPLMID.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

const KUVPLMID_Any KUVPLMID_Any_Null;
const KUVPLMRepositoryName KUVPLMRepositoryName_Null;
const KUVPLMID KUVPLMID_Null;
const char* const PLMType_CoreRelation = "PLMCoreRelation";

// Values made together share one allocation: it starts with the count of copies of all of them,
// then each value's header (its distance from that count and its length) and bytes.
namespace {
struct TextBlock {
  std::atomic<std::size_t> copies;
};
}  // namespace

struct KUVPLMID_Any::Text {
  std::size_t offset;  // from the block's start
  std::size_t length;
  // The bytes follow the header in the same allocation.
  const char* Bytes() const noexcept { return reinterpret_cast<const char*>(this + 1); }
  TextBlock& Block() noexcept {
    return *std::launder(reinterpret_cast<TextBlock*>(reinterpret_cast<char*>(this) - offset));
  }
};

KUVPLMID_Any::KUVPLMID_Any(const KUVPLMID_Any& other) noexcept : text_(other.text_) {
  if (text_) text_->Block().copies.fetch_add(1, std::memory_order_relaxed);
}

KUVPLMID_Any& KUVPLMID_Any::operator=(const KUVPLMID_Any& other) noexcept {
  KUVPLMID_Any copy(other);
  std::swap(text_, copy.text_);
  return *this;
}

KUVPLMID_Any& KUVPLMID_Any::operator=(KUVPLMID_Any&& other) noexcept {
  std::swap(text_, other.text_);
  return *this;
}

KUVPLMID_Any::~KUVPLMID_Any() {
  if (!text_) return;
  TextBlock& block = text_->Block();
  if (block.copies.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block.~TextBlock();
    ::operator delete(&block);
  }
}

HRESULT KUVPLMID_Any::FromString(const KUVUnicodeString& text) {
  *this = OfText(text.view());
  return S_OK;
}

KUVPLMID_Any KUVPLMID_Any::OfText(std::string_view text) {
  KUVPLMID_Any id;
  OfTexts({&text, 1}, {&id, 1});
  return id;
}

void KUVPLMID_Any::OfTexts(std::span<const std::string_view> texts, std::span<KUVPLMID_Any> values) {
  const std::size_t count = std::min(texts.size(), values.size());
  // Each header starts on a multiple of its alignment.
  constexpr std::size_t kAlign = alignof(Text);
  auto rounded = [](std::size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; };
  std::size_t bytes = rounded(sizeof(TextBlock));
  std::size_t made = 0;
  for (std::size_t at = 0; at < count; ++at) {
    if (texts[at].empty()) continue;
    bytes += sizeof(Text) + rounded(texts[at].size());
    ++made;
  }
  char* const memory = made == 0 ? nullptr : static_cast<char*>(::operator new(bytes));
  for (std::size_t at = 0; at < count; ++at) values[at] = KUVPLMID_Any();
  if (made == 0) return;
  new (memory) TextBlock{{made}};
  std::size_t offset = rounded(sizeof(TextBlock));
  for (std::size_t at = 0; at < count; ++at) {
    const std::string_view text = texts[at];
    if (text.empty()) continue;
    Text* header = new (memory + offset) Text{offset, text.size()};
    std::memcpy(memory + offset + sizeof(Text), text.data(), text.size());
    values[at].text_ = header;
    offset += sizeof(Text) + rounded(text.size());
  }
}

std::string_view KUVPLMID_Any::ToString() const noexcept {
  return text_ ? std::string_view(text_->Bytes(), text_->length) : std::string_view();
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

struct KUVPLMID_Simple::Data {
  // Built in place by make_shared: answers make one per hit.
  Data(const KUVPLMRepositoryName& repositoryName, const KUVPLMID_RepositoryLocation& where,
       const KUVPLMTypeId& type, const KUVPLMID_Any& physical, const KUVPLMID_Any& major,
       const KUVPLMID_Any& logical)
      : repository(repositoryName),
        location(where),
        typeId(type),
        physicalId(physical),
        majorId(major),
        logicalId(logical) {}

  KUVPLMRepositoryName repository;
  KUVPLMID_RepositoryLocation location;
  KUVPLMTypeId typeId;
  KUVPLMID_Any physicalId;
  KUVPLMID_Any majorId;
  KUVPLMID_Any logicalId;
  friend bool operator==(const Data&, const Data&) = default;
};

namespace {
const KUVPLMRepositoryName kNoRepository;
const KUVPLMID_RepositoryLocation kNoLocation;
const KUVPLMTypeId kNoType;
}  // namespace

HRESULT KUVPLMID_Simple::GetPhysicalIdAsString(KUVUnicodeString& text) const {
  if (IsNull()) return E_FAIL;
  text = KUVUnicodeString(data_->physicalId.ToString());
  return S_OK;
}

const KUVPLMID_Any& KUVPLMID_Simple::GetPhysicalId() const noexcept {
  return data_ ? data_->physicalId : KUVPLMID_Any_Null;
}
const KUVPLMID_Any& KUVPLMID_Simple::GetMajorId() const noexcept {
  return data_ ? data_->majorId : KUVPLMID_Any_Null;
}
const KUVPLMID_Any& KUVPLMID_Simple::GetLogicalId() const noexcept {
  return data_ ? data_->logicalId : KUVPLMID_Any_Null;
}
const KUVPLMTypeId& KUVPLMID_Simple::GetTypeId() const noexcept { return data_ ? data_->typeId : kNoType; }
const KUVPLMRepositoryName& KUVPLMID_Simple::GetRepositoryName() const noexcept {
  return data_ ? data_->repository : kNoRepository;
}
const KUVPLMID_RepositoryLocation& KUVPLMID_Simple::GetRepositoryLocation() const noexcept {
  return data_ ? data_->location : kNoLocation;
}

bool operator==(const KUVPLMID_Simple& a, const KUVPLMID_Simple& b) noexcept {
  return a.data_ == b.data_ || (a.data_ && b.data_ && *a.data_ == *b.data_);
}

HRESULT KUVPLMID_Simple_Builder::GeneratePLMID(const KUVPLMRepositoryName& repository,
                                               const KUVPLMID_RepositoryLocation& location,
                                               const KUVPLMTypeId& typeId,
                                               const KUVPLMID_Any& physicalId,
                                               const KUVPLMID_Any& majorId,
                                               const KUVPLMID_Any& logicalId, KUVPLMID_Simple& id) {
  if (repository.IsNull() || physicalId.IsNull()) return E_INVALIDARG;
  id.data_ = std::make_shared<const KUVPLMID_Simple::Data>(repository, location, typeId, physicalId,
                                                          majorId, logicalId);
  return S_OK;
}

KUVPLMID::KUVPLMID(const KUVPLMID_Simple& simple) { Append(simple); }

int KUVPLMID::Size() const noexcept {
  if (path_) return static_cast<int>(path_->size());
  return first_.IsNull() ? 0 : 1;
}

HRESULT KUVPLMID::IsComplex(unsigned char& flag) const {
  flag = path_ ? 1 : 0;
  return S_OK;
}

HRESULT KUVPLMID::IsSimple(unsigned char& flag, KUVPLMID_Simple& simple) const {
  if (IsNull()) return E_FAIL;
  if (path_) {
    flag = 0;
  } else {
    flag = 1;
    simple = first_;
  }
  return S_OK;
}

HRESULT KUVPLMID::GetElementaryPath(KUVListVal<KUVPLMID>& path) const {
  if (IsNull()) return E_FAIL;
  path.RemoveAll();
  if (!path_) {
    path.Append(KUVPLMID(first_));
    return S_OK;
  }
  path.Reserve(Size());
  for (const KUVPLMID_Simple& level : *path_) path.Append(KUVPLMID(level));
  return S_OK;
}

KUVPLMID_Any KUVPLMID::GetPhysicalId() const {
  return path_ ? KUVPLMID_Any_Null : first_.GetPhysicalId();
}

HRESULT KUVPLMID::Append(const KUVPLMID_Simple& level) {
  if (level.IsNull()) return E_INVALIDARG;
  if (first_.IsNull()) {
    first_ = level;
  } else if (!path_) {
    path_ = std::make_shared<std::vector<KUVPLMID_Simple>>(std::vector<KUVPLMID_Simple>{first_, level});
  } else {
    // Copies share the levels: the first to change them takes its own.
    if (path_.use_count() > 1) path_ = std::make_shared<std::vector<KUVPLMID_Simple>>(*path_);
    path_->push_back(level);
  }
  return S_OK;
}

bool operator==(const KUVPLMID& a, const KUVPLMID& b) noexcept {
  if (a.path_ || b.path_) {
    if (!a.path_ || !b.path_) return false;
    return a.path_ == b.path_ || *a.path_ == *b.path_;
  }
  return a.first_ == b.first_;
}
