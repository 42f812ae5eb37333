// Physical-id paths, arrays of them and the prefix filters built from them.
#include "ZUNNavIndexV2QueryServices.h"
#include "ZUNNavIndexV2QueryServicesInternal.h"

// Succeeds only for a simple id whose text can be read. The text is read into a local first, so on
// failure the caller's string keeps the value it had.
bool zun_navindex::ReadPhysicalIdText(const KUVPLMID& id, KUVUnicodeString& text) {
  unsigned char simple = 1;
  KUVPLMID_Simple elementary;
  if (FAILED(id.IsSimple(simple, elementary)) || !simple) return false;
  KUVUnicodeString read;
  if (FAILED(elementary.GetPhysicalIdAsString(read))) return false;
  text = std::move(read);
  return true;
}

void ZUNNavIndexV2QueryServices::_BuildPhysicalIdPathObject(const KUVPLMID& id,
                                                            KUVOmxJsonObject& object) {
  KUVOmxJsonArray path;
  // Starts at 0 because the result of IsComplex is not checked: if the call leaves the flag alone,
  // the id is handled as a simple one.
  unsigned char complex = 0;
  id.IsComplex(complex);
  if (complex) {
    KUVListValKUVPLMID elements;
    id.GetElementaryPath(elements);
    for (int i = 1; i <= elements.Size(); ++i)
      path.PutString(i, zun_navindex::PhysicalIdTextOf(elements[i]));
  } else {
    // A simple id is a path of one element, so readers of "physical_id_path" find an array in both
    // cases.
    path.PutString(1, zun_navindex::PhysicalIdTextOf(id));
  }
  object.PutJsonArray("physical_id_path", path);
}

void ZUNNavIndexV2QueryServices::_BuildPhysicalIdPathObjectsArray(const KUVListValKUVPLMID& ids,
                                                                  KUVOmxJsonArray& array) {
  // Both the list and the JSON array count from 1, so path i belongs to ids[i]; an empty list
  // leaves the array as it was.
  for (int i = 1; i <= ids.Size(); ++i) {
    KUVOmxJsonObject path;
    _BuildPhysicalIdPathObject(ids[i], path);
    array.PutJsonObject(i, path);
  }
}

void ZUNNavIndexV2QueryServices::_AddPlmidsPathsList_ToPrefixFilterObject(
    const KUVListValKUVPLMID& ids, KUVOmxJsonObject& object) {
  KUVOmxJsonArray paths;
  _BuildPhysicalIdPathObjectsArray(ids, paths);
  _AddPhysicalIdPathObjectsArrayToPrefixFilterObject(paths, object);
}

void ZUNNavIndexV2QueryServices::_AddPhysicalIdPathObjectsArrayToPrefixFilterObject(
    const KUVOmxJsonArray& paths, KUVOmxJsonObject& object) {
  KUVOmxJsonObject prefix;
  prefix.PutJsonArray("prefix_path", paths);
  object.PutJsonObject("prefix_filter", prefix);
}

// Overwrites the output in every case: an id without readable text gives an empty string.
void ZUNNavIndexV2QueryServices::_GetPhysicaIDFromPLMID(const KUVPLMID& id, KUVString& physicalId) {
  physicalId = KUVString(zun_navindex::PhysicalIdTextOf(id).str());
}

void ZUNNavIndexV2QueryServices::_GetPhysicaIDStringFromPLMID(const KUVPLMID& id,
                                                              KUVUnicodeString& physicalId) {
  // The result is dropped, so on failure the caller's string stays unchanged, unlike in
  // _GetPhysicaIDFromPLMID, which empties it.
  zun_navindex::ReadPhysicalIdText(id, physicalId);
}
