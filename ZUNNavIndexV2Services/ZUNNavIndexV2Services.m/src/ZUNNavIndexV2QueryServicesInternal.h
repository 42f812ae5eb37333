#pragma once
// Helpers shared by the source files of ZUNNavIndexV2QueryServices.
#include "KUVAssert.h"
#include "KUVIPLMQuorviV2Filter.h"
#include "KUVOmxHttp.h"
#include "KUVOmxJson.h"
#include "KUVPLMID.h"
#include "KUVText.h"

namespace zun_navindex {

// Source name under which the query services report developer diagnostics.
inline constexpr const char* kQueryServicesSource =
    "ZUNNavIndexV2Services.m/src/ZUNNavIndexV2QueryServices";

inline void ReportToDeveloper(int line, const char* message) {
  __OmyAssertionFailed(kQueryServicesSource, line, message);
}

// The physical id of a simple identifier; false (text untouched) when id is not simple or its
// physical id cannot be read.
bool ReadPhysicalIdText(const KUVPLMID& id, KUVUnicodeString& text);

// The physical id of a simple identifier, or the empty text.
inline KUVUnicodeString PhysicalIdTextOf(const KUVPLMID& id) {
  KUVUnicodeString text;
  ReadPhysicalIdText(id, text);
  return text;
}

// { key: [ value ] }.
inline KUVOmxJsonObject ObjectWithArrayOf(const char* key, const KUVOmxJsonObject& value) {
  KUVOmxJsonArray array;
  array.PutJsonObject(value);
  KUVOmxJsonObject object;
  object.PutJsonArray(key, array);
  return object;
}

// { "physical_id": text }, the "root" of every batch.
inline KUVOmxJsonObject PhysicalIdObject(const KUVUnicodeString& text) {
  KUVOmxJsonObject object;
  object.PutString("physical_id", text);
  return object;
}

// The service name of every 3D query.
inline const KUVUnicodeString kProgressiveExpandService{"progressiveexpand/v2"};

// The physical id that names a batch's "root": that of the first root, of the top of its path
// when it is an instance path; the empty text when there is no root or it cannot be read.
KUVUnicodeString BatchRootPhysicalId(const KUVListValKUVPLMID& roots);

// Appends the non-empty JSON objects of the user's navigation filter (none for null), in order.
void AppendUserFilters(KUVIPLMQuorviV2Filter* filter, KUVOmxJsonArray& filters);

// { "and": { "filters": filters } }
KUVOmxJsonObject AndFilter(const KUVOmxJsonArray& filters);

// Puts "batch" = { "expands": [ batch ] } into the document.
void PutSingleBatch(const KUVOmxJsonObject& batch, KUVOmxJsonObject& document);

}  // namespace zun_navindex

// Steps that every query operation of ZUNNavIndexV2QueryServices shares.
struct ZUNNavIndexV2QueryServicesSteps {
  // A batch holding only its "label".
  static KUVOmxJsonObject LabelledBatch();
  // Posts the document's text to the progressive-expand service; the entity, or null.
  static KUVOmxHttpEntity* PostToExpandService(const KUVOmxJsonObject& document);
};
