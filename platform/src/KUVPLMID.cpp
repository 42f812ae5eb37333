#include "navindex/KUVPLMID.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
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

// Ids share allocations: each starts with the count of its owners (every copy of the ids in it,
// and the identifier's record when the record lives there too), then each id's header (its
// distance from that count and its length) and bytes.
namespace {
struct TextBlock {
  std::atomic<std::size_t> owners;
};

constexpr std::size_t RoundedUp(std::size_t bytes, std::size_t alignment) noexcept {
  return (bytes + alignment - 1) / alignment * alignment;
}

void Release(TextBlock& block) noexcept {
  if (block.owners.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block.~TextBlock();
    ::operator delete(&block);
  }
}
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

// Lays ids out in the blocks.
struct KUVPLMID_AnyAccess {
  using Text = KUVPLMID_Any::Text;
  static constexpr std::size_t kHeaderAlignment = alignof(Text);

  static std::size_t Bytes(std::string_view text) noexcept {
    return text.empty() ? 0 : sizeof(Text) + RoundedUp(text.size(), kHeaderAlignment);
  }

  // Writes the id at offset of the block (aligned for a header) and gives it as a value that is
  // one of the block's owners, which the block counts from the start (one count per id laid out,
  // rather than an atomic increment each); the empty text gives the null value. The offset after
  // it is written back.
  static KUVPLMID_Any LayOut(char* block, std::size_t& offset, std::string_view text) noexcept {
    KUVPLMID_Any id;
    if (text.empty()) return id;
    id.text_ = new (block + offset) Text{offset, text.size()};
    std::memcpy(block + offset + sizeof(Text), text.data(), text.size());
    offset += Bytes(text);
    return id;
  }

  // Takes the value's text out of it, without releasing its hold on its block.
  static Text* Forget(KUVPLMID_Any& id) noexcept { return std::exchange(id.text_, nullptr); }
};

KUVPLMID_Any::KUVPLMID_Any(const KUVPLMID_Any& other) noexcept : text_(other.text_) {
  if (text_) text_->Block().owners.fetch_add(1, std::memory_order_relaxed);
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
  if (text_) Release(text_->Block());
}

HRESULT KUVPLMID_Any::FromString(const KUVUnicodeString& text) {
  *this = OfText(text.view());
  return S_OK;
}

KUVPLMID_Any KUVPLMID_Any::OfText(std::string_view text) {
  if (text.empty()) return KUVPLMID_Any();
  std::size_t offset = RoundedUp(sizeof(TextBlock), KUVPLMID_AnyAccess::kHeaderAlignment);
  char* const block = static_cast<char*>(::operator new(offset + KUVPLMID_AnyAccess::Bytes(text)));
  new (block) TextBlock{{1}};
  return KUVPLMID_AnyAccess::LayOut(block, offset, text);
}

std::string_view KUVPLMID_Any::ToString() const noexcept {
  return text_ ? std::string_view(text_->Bytes(), text_->length) : std::string_view();
}

KUVPLMID_Any KUVPLMID_Any::Of(const KUVUnicodeString& text) {
  KUVPLMID_Any id;
  id.FromString(text);
  return id;
}

KUVPLMID_RepositoryLocation::KUVPLMID_RepositoryLocation(int byteCount,
                                                         const unsigned char* bytes) {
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

void KUVPLMTypeRegistry::Reset() {
  TypeRegistry::Instance().Reset();
}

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
  // Built in place by make_shared or allocate_shared: answers make one per hit.
  // The ids are taken over (ids laid out for the record are moved in, not counted twice).
  Data(const KUVPLMRepositoryName& repositoryName, const KUVPLMID_RepositoryLocation& where,
       KUVPLMTypeId type, KUVPLMID_Any physical, KUVPLMID_Any major, KUVPLMID_Any logical)
      : repository(repositoryName),
        location(where),
        typeId(std::move(type)),
        physicalId(std::move(physical)),
        majorId(std::move(major)),
        logicalId(std::move(logical)) {}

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
const KUVPLMTypeId& KUVPLMID_Simple::GetTypeId() const noexcept {
  return data_ ? data_->typeId : kNoType;
}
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

namespace {

// What an identifier's ids are laid out from, and where they go.
struct IdTexts {
  std::array<std::string_view, 3> texts;
  std::array<KUVPLMID_Any, 3>* ids;
};

// Places an identifier's shared record (its control block and the record) and its ids in one
// allocation, which starts with the count of its owners. A look-up by physical id compares that
// id's bytes and then copies the identifier, which counts in the control block: the physical id
// goes right before the control block, moved within the block so that both share a cache line
// when the id is short, and a look-up waits for memory once instead of twice. The distance back to
// the block's start lies between them. The record owns the block once; giving its memory back
// releases that hold, and the last owner, record or id, frees the block.
template <class T>
struct RecordWithIdsAllocator {
  using value_type = T;
  static constexpr std::size_t kHeaderAlignment = KUVPLMID_AnyAccess::kHeaderAlignment;
  static_assert(alignof(T) <= kHeaderAlignment);
  static constexpr std::size_t kLine = 64;
  static constexpr std::size_t kNewAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  // The first id's header comes after the count; the distance back is one word.
  static constexpr std::size_t kFirstOffset = sizeof(TextBlock);
  static constexpr std::size_t kHeaderBytes = sizeof(KUVPLMID_AnyAccess::Text);
  static constexpr std::size_t kDistanceBytes = sizeof(std::size_t);
  // What a look-up touches of the control block: its first two words (the counts follow the
  // virtual table pointer).
  static constexpr std::size_t kCountBytes = 2 * sizeof(void*);

  // How far the first id must move for its bytes (at position start) and what follows them up to
  // the counts (span bytes in all) to lie in one line; nothing when they cannot.
  static constexpr std::size_t Shift(std::size_t start, std::size_t span) noexcept {
    const std::size_t in = start % kLine;
    return span > kLine || in + span <= kLine ? 0 : kLine - in;
  }
  // The most that Shift can ask for any block the allocator gives (aligned to kNewAlignment).
  static constexpr std::size_t MostShift(std::size_t span) noexcept {
    std::size_t most = 0;
    for (std::size_t block = 0; block < kLine; block += kNewAlignment) {
      most = std::max(most, Shift(block + kFirstOffset + kHeaderBytes, span));
    }
    return most;
  }

  explicit RecordWithIdsAllocator(const IdTexts* texts) noexcept : plan(texts) {}
  template <class U>
  RecordWithIdsAllocator(const RecordWithIdsAllocator<U>& other) noexcept  // NOLINT: rebinding
      : plan(other.plan) {}

  T* allocate(std::size_t count) {
    const std::string_view physical = plan->texts[0];
    const std::size_t idBytes = KUVPLMID_AnyAccess::Bytes(physical);
    const std::size_t span = idBytes - kHeaderBytes + kDistanceBytes + kCountBytes;
    const std::size_t recordBytes = RoundedUp(count * sizeof(T), kHeaderAlignment);
    std::size_t bytes = kFirstOffset + MostShift(span) + idBytes + kDistanceBytes + recordBytes;
    for (std::size_t at = 1; at < plan->texts.size(); ++at) {
      bytes += KUVPLMID_AnyAccess::Bytes(plan->texts[at]);
    }
    char* const block = static_cast<char*>(::operator new(bytes));
    // The record and each id it holds own the block.
    std::size_t owners = 1;
    for (const std::string_view text : plan->texts) owners += text.empty() ? 0 : 1;
    new (block) TextBlock{{owners}};
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    std::size_t offset = kFirstOffset + Shift(address + kFirstOffset + kHeaderBytes, span);
    (*plan->ids)[0] = KUVPLMID_AnyAccess::LayOut(block, offset, physical);
    offset += kDistanceBytes;
    std::memcpy(block + offset - kDistanceBytes, &offset, sizeof offset);
    char* const record = block + offset;
    offset += recordBytes;
    for (std::size_t at = 1; at < plan->texts.size(); ++at) {
      (*plan->ids)[at] = KUVPLMID_AnyAccess::LayOut(block, offset, plan->texts[at]);
    }
    return reinterpret_cast<T*>(record);
  }
  void deallocate(T* record, std::size_t) noexcept {
    char* const bytes = reinterpret_cast<char*>(record);
    std::size_t distance = 0;
    std::memcpy(&distance, bytes - kDistanceBytes, sizeof distance);
    Release(*std::launder(reinterpret_cast<TextBlock*>(bytes - distance)));
  }
  template <class U>
  bool operator==(const RecordWithIdsAllocator<U>&) const noexcept {
    return true;  // any of them gives back what any of them took
  }

  // Read while allocating only (it is gone by the time the record is given back).
  const IdTexts* plan;
};

}  // namespace

HRESULT KUVPLMID_Simple_Builder::GeneratePLMIDFromTexts(
    const KUVPLMRepositoryName& repository, const KUVPLMID_RepositoryLocation& location,
    KUVPLMTypeId typeId, std::string_view physicalId, std::string_view majorId,
    std::string_view logicalId, KUVPLMID_Simple& id) {
  if (repository.IsNull() || physicalId.empty()) return E_INVALIDARG;
  // The record's ids lie in its own block: when it goes, their holds on the block are given back
  // in one atomic change (the block keeps the record's own hold until its memory goes).
  struct DataWithIdsInBlock : KUVPLMID_Simple::Data {
    using Data::Data;
    DataWithIdsInBlock(const DataWithIdsInBlock&) = delete;
    DataWithIdsInBlock& operator=(const DataWithIdsInBlock&) = delete;
    ~DataWithIdsInBlock() {
      auto* const physical = KUVPLMID_AnyAccess::Forget(physicalId);
      const std::size_t held = 1 + (KUVPLMID_AnyAccess::Forget(majorId) ? 1 : 0) +
                               (KUVPLMID_AnyAccess::Forget(logicalId) ? 1 : 0);
      physical->Block().owners.fetch_sub(held, std::memory_order_release);
    }
  };
  // Laid out by the allocation, before the record is made of them.
  std::array<KUVPLMID_Any, 3> ids;
  const IdTexts plan{{physicalId, majorId, logicalId}, &ids};
  id.data_ = std::allocate_shared<const DataWithIdsInBlock>(
      RecordWithIdsAllocator<DataWithIdsInBlock>(&plan), repository, location, std::move(typeId),
      std::move(ids[0]), std::move(ids[1]), std::move(ids[2]));
  return S_OK;
}

KUVPLMID::KUVPLMID(const KUVPLMID_Simple& simple) {
  Append(simple);
}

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
    path_ =
        std::make_shared<std::vector<KUVPLMID_Simple>>(std::vector<KUVPLMID_Simple>{first_, level});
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
