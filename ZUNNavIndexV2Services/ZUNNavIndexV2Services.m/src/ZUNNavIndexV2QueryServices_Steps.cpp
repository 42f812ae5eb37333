// Steps shared by the query operations.
#include "ZUNNavIndexV2QueryServices.h"
#include "ZUNNavIndexV2QueryServicesInternal.h"

// Takes the first root alone, and for a complex one the first element of its path. With no root,
// or an empty path, the text is empty.
KUVUnicodeString zun_navindex::BatchRootPhysicalId(const KUVListValKUVPLMID& roots) {
  if (roots.Size() == 0) return {};
  const KUVPLMID& first = roots[1];
  unsigned char complex = 0;
  first.IsComplex(complex);
  if (!complex) return PhysicalIdTextOf(first);
  KUVListValKUVPLMID path;
  first.GetElementaryPath(path);
  return path.Size() > 0 ? PhysicalIdTextOf(path[1]) : KUVUnicodeString();
}

// Adds the user's clauses after those already in the array. A null filter adds none, and empty
// objects are left out.
void zun_navindex::AppendUserFilters(KUVIPLMQuorviV2Filter* filter, KUVOmxJsonArray& filters) {
  if (filter == nullptr) return;
  KUVOmxJsonArray supplied;
  filter->GetJsonFilters(supplied);
  for (int i = 1; i <= supplied.Length(); ++i) {
    KUVOmxJsonObject object;
    supplied.GetJsonObject(i, object);
    if (!object.IsEmpty()) filters.PutJsonObject(object);
  }
}

KUVOmxJsonObject zun_navindex::AndFilter(const KUVOmxJsonArray& filters) {
  KUVOmxJsonObject conjunction;
  conjunction.PutJsonArray("filters", filters);
  KUVOmxJsonObject value;
  value.PutJsonObject("and", conjunction);
  return value;
}

// The batch is the only element of "expands" and must be complete before this call.
void zun_navindex::PutSingleBatch(const KUVOmxJsonObject& batch, KUVOmxJsonObject& document) {
  document.PutJsonObject("batch", ObjectWithArrayOf("expands", batch));
}

// Gives a batch that has only its label; root and filter are still to be added.
KUVOmxJsonObject ZUNNavIndexV2QueryServicesSteps::LabelledBatch() {
  KUVUnicodeString label;
  ZUNNavIndexV2QueryServices::_GetClassificationJSONLabel(label);
  KUVOmxJsonObject batch;
  batch.PutString("label", label);
  return batch;
}

KUVOmxHttpEntity* ZUNNavIndexV2QueryServicesSteps::PostToExpandService(
    const KUVOmxJsonObject& document) {
  // The body is made from the document here, so changes to the document after this call do not
  // reach the request.
  const KUVUnicodeString body = document.ToString();
  KUVUnicodeString url;
  ZUNNavIndexV2QueryServices::_GetQVWebServiceUrl(zun_navindex::kProgressiveExpandService, url);
  // Null unless the post sets it, and passed on without a check, so callers must be ready for
  // null.
  KUVOmxHttpEntity* entity = nullptr;
  ZUNNavIndexV2QueryServices::_PostHTTPRequest(url, body, entity);
  return entity;
}
