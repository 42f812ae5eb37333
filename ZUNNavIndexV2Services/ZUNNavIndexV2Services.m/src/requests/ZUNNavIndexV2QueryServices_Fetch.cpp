// The attribute fetch: values of named attributes of a list of objects, from the fetch service.
#include <cstdint>

#include "ZUNNavIndexV2ExceptionGuard.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "requests/ZUNNavIndexV2QueryServicesInternal.h"

namespace {
// The fetch service takes at most this many ids in one request.
constexpr std::int64_t kMaxIdsPerFetch = 1001;
}  // namespace

KUVOmxHttpEntity* ZUNNavIndexV2QueryServices::FetchAttributesValues(
    const KUVListValKUVPLMID& ids, const KUVListValKUVUnicodeString& attributes) {
  return zun_navindex::GuardedQuery([&] {
    const int first = 1;
    const int last = ids.Size();
    return _FetchAttributesValues(ids, attributes, first, last);
  });
}

KUVOmxHttpEntity* ZUNNavIndexV2QueryServices::_FetchAttributesValues(
    const KUVListValKUVPLMID& ids, const KUVListValKUVUnicodeString& attributes, const int& first,
    const int& last) {
  if (static_cast<std::int64_t>(last) - first >= kMaxIdsPerFetch) return nullptr;

  KUVUnicodeString url;
  if (FAILED(zun_navindex::ReadApplicationArgument("Url", url)) || url.IsEmpty()) return nullptr;

  // A range that reaches outside the list would read ids that do not exist; an empty range
  // (first above last) is a request for no id.
  if (first <= last && (first < 1 || last > ids.Size())) {
    zun_navindex::ReportToDeveloper(__LINE__, "fetch range outside the id list: nothing posted");
    return nullptr;
  }

  KUVListValKUVString physicalIds;
  for (int i = first; i <= last; ++i)
    physicalIds.Append(KUVString(zun_navindex::PhysicalIdTextOf(ids[i]).str()));

  // Whole texts, not their NUL-terminated form: a NUL inside an id is written as \u0000, as the
  // expand request writes it, rather than cutting the id short.
  KUVOmxJsonArray physicalIdArray;
  for (int i = 1; i <= physicalIds.Size(); ++i)
    physicalIdArray.PutString(i, KUVUnicodeString(physicalIds[i].str()));
  KUVOmxJsonObject document;
  document.PutJsonArray("physicalid", physicalIdArray);

  document.PutString("label", zun_navindex::ClassificationLabel());

  KUVOmxJsonArray predicates;
  predicates.PutString(1, "rx4n:label");
  for (int i = 1; i <= attributes.Size(); ++i) predicates.PutString(i + 1, attributes[i]);
  document.PutJsonArray("select_predicate", predicates);
  document.PutJsonArray("select_file", KUVOmxJsonArray());
  return zun_navindex::PostToFetchService(document);
}
