#pragma once
// PLM identifiers: simple identifiers (one object) and instance paths (simple identifiers, root
// first), the opaque id values they carry, and the small type system behind type handles.
//
// Thread safety: the names, locations and type ids are plain values (const use may overlap on any
// threads, a change excludes every other use of that object); the other classes tell their own.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "navindex/KUVLists.h"
#include "navindex/KUVPlatformExport.h"
#include "navindex/KUVResult.h"
#include "navindex/KUVText.h"

// An opaque id value (physical, major or logical id) made from the text the index service stores.
// The null value has no text.
// Thread safety: copies may be read and dropped on any threads at once (the text never changes
// and its owners are counted atomically); assigning to a value excludes other use of that value.
class KUV_PLATFORM_API KUVPLMID_Any {
public:
  KUVPLMID_Any() noexcept = default;
  KUVPLMID_Any(const KUVPLMID_Any& other) noexcept;
  KUVPLMID_Any(KUVPLMID_Any&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
  KUVPLMID_Any& operator=(const KUVPLMID_Any& other) noexcept;
  KUVPLMID_Any& operator=(KUVPLMID_Any&& other) noexcept;
  ~KUVPLMID_Any();

  // Makes the value from text; the empty text gives the null value. Always S_OK.
  HRESULT FromString(const KUVUnicodeString& text);
  static KUVPLMID_Any Of(const KUVUnicodeString& text);
  // The same from a view of the text, without an intermediate text object.
  static KUVPLMID_Any OfText(std::string_view text);

  bool IsNull() const noexcept { return text_ == nullptr; }
  // The text the value was made from (empty for the null value); it lives as long as any copy of
  // the value.
  std::string_view ToString() const noexcept;

  friend bool operator==(const KUVPLMID_Any& a, const KUVPLMID_Any& b) noexcept {
    return a.text_ == b.text_ || a.ToString() == b.ToString();
  }

private:
  // Shared and immutable: ids are copied into every record and path that names them. One
  // allocation holds the count of its owners and each value's length and bytes (answers make
  // millions); the ids of a generated identifier share its record's allocation.
  friend struct KUVPLMID_AnyAccess;
  struct Text;
  Text* text_ = nullptr;
};

KUV_PLATFORM_API extern const KUVPLMID_Any KUVPLMID_Any_Null;

template <>
struct std::hash<KUVPLMID_Any> {
  std::size_t operator()(const KUVPLMID_Any& id) const noexcept {
    return std::hash<std::string_view>{}(id.ToString());
  }
};

// Name of a repository ("PLM1" for the library).
class KUV_PLATFORM_API KUVPLMRepositoryName {
public:
  KUVPLMRepositoryName() = default;
  explicit KUVPLMRepositoryName(const char* name) : name_(name ? name : "") {}
  bool IsNull() const noexcept { return name_.empty(); }
  const std::string& ToString() const noexcept { return name_; }
  friend bool operator==(const KUVPLMRepositoryName&, const KUVPLMRepositoryName&) = default;

private:
  std::string name_;
};

KUV_PLATFORM_API extern const KUVPLMRepositoryName KUVPLMRepositoryName_Null;

// Location inside a repository, as opaque bytes.
class KUV_PLATFORM_API KUVPLMID_RepositoryLocation {
public:
  KUVPLMID_RepositoryLocation() = default;
  KUVPLMID_RepositoryLocation(int byteCount, const unsigned char* bytes);
  const std::string& Bytes() const noexcept { return bytes_; }
  friend bool operator==(const KUVPLMID_RepositoryLocation&,
                         const KUVPLMID_RepositoryLocation&) = default;

private:
  std::string bytes_;
};

// The name of the type from which every relation (instance) type derives.
KUV_PLATFORM_API extern const char* const PLMType_CoreRelation;

class KUV_PLATFORM_API KUVPLMTypeId {
public:
  KUVPLMTypeId() = default;
  explicit KUVPLMTypeId(std::string typeName) : name_(std::move(typeName)) {}
  bool IsNull() const noexcept { return name_.empty(); }
  const std::string& TypeName() const noexcept { return name_; }
  friend bool operator==(const KUVPLMTypeId&, const KUVPLMTypeId&) = default;

private:
  std::string name_;
};

// A type handle: a type name in a repository (the null repository name stands for any).
class KUV_PLATFORM_API KUVPLMTypeH {
public:
  KUVPLMTypeH() = default;
  KUVPLMTypeH(const KUVUnicodeString& typeName, const KUVPLMRepositoryName& repository)
      : name_(typeName.str()), repository_(repository) {}

  // The type id of the handle: E_FAIL for an empty type name.
  HRESULT GetPLMTypeId(KUVPLMTypeId& typeId) const;
  const std::string& TypeName() const noexcept { return name_; }

private:
  std::string name_;
  KUVPLMRepositoryName repository_;
};

// Thread safety: any thread; IsKindOf reads the type registry under its lock.
class KUV_PLATFORM_API KUVPLMTypeDescriptor {
public:
  explicit KUVPLMTypeDescriptor(const KUVPLMTypeH& type) : name_(type.TypeName()) {}

  // S_OK when the described type is typeName or derives from it, S_FALSE when it does not,
  // E_FAIL when either type is not known to the type registry.
  HRESULT IsKindOf(const char* typeName) const;

private:
  std::string name_;
};

// The types known to the platform. It knows PLMType_CoreRelation itself; a host declares its
// types and the type each derives from.
// Thread safety: any thread; calls may overlap (a reader-writer lock guards the types).
class KUV_PLATFORM_API KUVPLMTypeRegistry {
public:
  // Declares typeName as deriving from parentTypeName (which must be known, or empty for a root
  // type). Declaring a known type again replaces its parent. E_INVALIDARG for an empty name, an
  // unknown parent or a declaration that would make a cycle.
  static HRESULT DeclareType(const char* typeName, const char* parentTypeName);
  // Forgets every declared type (PLMType_CoreRelation stays known).
  static void Reset();
};

// One elementary identifier. Copies share one immutable record.
// Thread safety: copies may be read and dropped on any threads at once (the record never changes
// and its owners are counted atomically); assigning to an id excludes other use of that id.
class KUV_PLATFORM_API KUVPLMID_Simple {
public:
  KUVPLMID_Simple() = default;

  bool IsNull() const noexcept { return data_ == nullptr; }

  // The physical id as text, exactly as the index service stores it. E_FAIL for a null id.
  HRESULT GetPhysicalIdAsString(KUVUnicodeString& text) const;
  const KUVPLMID_Any& GetPhysicalId() const noexcept;
  const KUVPLMID_Any& GetMajorId() const noexcept;
  const KUVPLMID_Any& GetLogicalId() const noexcept;
  const KUVPLMTypeId& GetTypeId() const noexcept;
  const KUVPLMRepositoryName& GetRepositoryName() const noexcept;
  const KUVPLMID_RepositoryLocation& GetRepositoryLocation() const noexcept;

  friend KUV_PLATFORM_API bool operator==(const KUVPLMID_Simple& a,
                                          const KUVPLMID_Simple& b) noexcept;

private:
  friend class KUVPLMID_Simple_Builder;
  struct Data;
  std::shared_ptr<const Data> data_;
};

// Thread safety: any thread; calls may overlap (no state).
class KUV_PLATFORM_API KUVPLMID_Simple_Builder {
public:
  // Makes an elementary identifier. E_INVALIDARG (and id unchanged) for a null repository name or
  // a null physical id; the type id and the major and logical ids may be null.
  static HRESULT GeneratePLMID(const KUVPLMRepositoryName& repository,
                               const KUVPLMID_RepositoryLocation& location,
                               const KUVPLMTypeId& typeId, const KUVPLMID_Any& physicalId,
                               const KUVPLMID_Any& majorId, const KUVPLMID_Any& logicalId,
                               KUVPLMID_Simple& id);
  // The same from the texts of the ids (an empty text for a null id): the identifier holds them
  // in its own allocation, one allocation per identifier and its ids (answers make millions). The
  // type id is taken over, so that a long type name is not copied once more.
  static HRESULT GeneratePLMIDFromTexts(const KUVPLMRepositoryName& repository,
                                        const KUVPLMID_RepositoryLocation& location,
                                        KUVPLMTypeId typeId, std::string_view physicalId,
                                        std::string_view majorId, std::string_view logicalId,
                                        KUVPLMID_Simple& id);
};

// A PLM identifier: null (no level), simple (one level) or an instance path (two levels or more,
// root first).
// Thread safety: const use may overlap on any threads, copies included. Append and assignment
// exclude every other use of that id and of the copies sharing its levels (copy-on-write decides
// by their count).
class KUV_PLATFORM_API KUVPLMID {
public:
  KUVPLMID() = default;
  explicit KUVPLMID(const KUVPLMID_Simple& simple);

  // flag = 1 exactly for an instance path. Always S_OK.
  HRESULT IsComplex(unsigned char& flag) const;
  // A simple id: flag = 1 and simple = the id. An instance path: flag = 0, simple untouched.
  // Both S_OK. The null id: E_FAIL, flag and simple untouched.
  HRESULT IsSimple(unsigned char& flag, KUVPLMID_Simple& simple) const;
  // The elementary identifiers (each a simple KUVPLMID), root first; one for a simple id.
  // E_FAIL (list untouched) for the null id. The list is replaced, not appended to.
  HRESULT GetElementaryPath(KUVListVal<KUVPLMID>& path) const;
  // The physical id of a simple id; KUVPLMID_Any_Null for the null id and for an instance path.
  KUVPLMID_Any GetPhysicalId() const;
  // Number of levels: 0 for the null id, 1 for a simple id, the path length for a path.
  int Size() const noexcept;
  // Adds one level at the leaf end (a null elementary id adds nothing and gives E_INVALIDARG).
  HRESULT Append(const KUVPLMID_Simple& level);

  bool IsNull() const noexcept { return first_.IsNull(); }

  friend KUV_PLATFORM_API bool operator==(const KUVPLMID& a, const KUVPLMID& b) noexcept;

private:
  // Copies are cheap: a simple id is its one level; an instance path shares its levels (all of
  // them, root first) until a copy appends to them.
  KUVPLMID_Simple first_;
  std::shared_ptr<std::vector<KUVPLMID_Simple>> path_;
};

KUV_PLATFORM_API extern const KUVPLMID KUVPLMID_Null;

using KUVListValKUVPLMID = KUVListVal<KUVPLMID>;
