// The three output selections: what the index service returns for every hit.
#include <initializer_list>

#include "ZUNNavIndexV2QueryServices.h"

namespace {

// Positions in the JSON array start at 1, hence the increment before each put: Strings({"a", "b"})
// puts "a" at 1 and "b" at 2.
KUVOmxJsonArray Strings(std::initializer_list<const char*> texts) {
  KUVOmxJsonArray array;
  int position = 0;
  for (const char* text : texts) array.PutString(++position, text);
  return array;
}

// Gives {"predefined_computation": [computation]}, the value of the "hits" member in each of the
// three selections below.
KUVOmxJsonObject PredefinedComputation(const char* computation) {
  KUVOmxJsonObject hits;
  hits.PutJsonArray("predefined_computation", Strings({computation}));
  return hits;
}

constexpr const char* kFormat = "entity_relation_occurrence";

}  // namespace

// Objects are asked for nine fields and relations for the first five of these, up to "matrixtxt".
// All three selections write the same "outputs" member, so a document takes one of them.
void ZUNNavIndexV2QueryServices::_AddOutputsToObject(KUVOmxJsonObject& document) {
  KUVOmxJsonObject outputs;
  outputs
      .PutJsonArray("select_object", Strings({"physicalid", "majorid", "logicalid", "rx4n:type",
                                              "matrixtxt", "3dthbvvs", "3dthbwms", "pqmvvs",
                                              "pqmwms"}))
      .PutJsonArray("select_relation",
                    Strings({"physicalid", "majorid", "logicalid", "rx4n:type", "matrixtxt"}))
      .PutString("format", kFormat)
      .PutJsonObject("hits", PredefinedComputation("thumbnail_3d_fallback_pqm"));
  document.PutJsonObject("outputs", outputs);
}

// Only relations are asked for "matrixtxt" here; objects give their three ids and their type, and
// the hits carry the bounding box in place of a thumbnail.
void ZUNNavIndexV2QueryServices::_AddBoundingBoxOutputsToObject(KUVOmxJsonObject& document) {
  KUVOmxJsonObject outputs;
  outputs.PutJsonArray("select_object", Strings({"physicalid", "majorid", "logicalid", "rx4n:type"}))
      .PutJsonArray("select_relation",
                    Strings({"physicalid", "majorid", "logicalid", "rx4n:type", "matrixtxt"}))
      .PutJsonObject("hits", PredefinedComputation("boundingbox"))
      .PutString("format", kFormat);
  document.PutJsonObject("outputs", outputs);
}

void ZUNNavIndexV2QueryServices::_AddExploreInContextOutputsToObject(KUVOmxJsonObject& document) {
  // One array serves both objects and relations, so a field added here is asked of both. It leaves
  // out "matrixtxt", which the other two selections ask of relations.
  const KUVOmxJsonArray selection =
      Strings({"physicalid", "majorid", "logicalid", "rx4n:type", "3dthbwms", "pqmwms"});
  KUVOmxJsonObject outputs;
  outputs.PutJsonArray("select_object", selection)
      .PutJsonArray("select_relation", selection)
      .PutString("format", kFormat)
      .PutInteger("matching_lengths", 1)
      .PutJsonObject("hits", PredefinedComputation("thumbnail_3d_fallback_pqm"));
  document.PutJsonObject("outputs", outputs);
}
