// The pieces of the request documents that the query families share: the label, the batch's
// root and its one processor, physical-id paths and prefix filters, the filters (with the quoting
// guard), the output selections, and the posting of a document to its service.
#include <initializer_list>
#include <string>
#include <utility>

#include "navindex/KUVTime.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "requests/ZUNNavIndexV2QueryServicesInternal.h"

namespace {

// The service name of every 3D query.
const KUVUnicodeString kProgressiveExpandService{"progressiveexpand/v2"};
const KUVUnicodeString kFetchService{"fetch/v2"};

// Leaves documents, parts and relations out of every expansion, whatever the user's filter.
constexpr const char* kExclusionQuery =
    "NOT (((typecode:0 OR typecode:1) AND (rx4n_58_globaltype:\"rx4n:Document\" OR "
    "rx4n_58_globaltype:\"rx4n:Part\")) OR (typecode:2))";

constexpr const char* kFormat = "entity_relation_occurrence";

// Appends prefix + name + '"' for every quotable name, " OR " between them.
void AppendQuotedNames(const KUVListValKUVUnicodeString& names, const char* prefix,
                       KUVUnicodeString& text) {
  bool first = true;
  for (int i = 1; i <= names.Size(); ++i) {
    if (!zun_navindex::IsQuotable(names[i].view())) {
      zun_navindex::ReportToDeveloper(__LINE__, "type name left out of the type filter");
      continue;
    }
    if (!first) text.Append(" OR ");
    text.Append(prefix).Append(names[i]).Append("\"");
    first = false;
  }
}

KUVOmxJsonArray Strings(std::initializer_list<const char*> texts) {
  KUVOmxJsonArray array;
  int position = 0;
  for (const char* text : texts) array.PutString(++position, text);
  return array;
}

// What build gives, made once by the caller's static and never destroyed: a request may be made
// while the process's statics go.
const KUVOmxJsonObject& Kept(KUVOmxJsonObject (*build)()) {
  return *new KUVOmxJsonObject(build());
}

// The document's text, written into the string that the request is then sent from.
std::string RequestText(const KUVOmxJsonObject& document) {
  return KUVOmxJson::ToString(document.AsKUVOmxAny());
}

KUVOmxJsonObject PredefinedComputation(const char* computation) {
  KUVOmxJsonObject hits;
  hits.PutJsonArray("predefined_computation", Strings({computation}));
  return hits;
}

}  // namespace

namespace zun_navindex {

// ---- Label --------------------------------------------------------------------------------------

KUVUnicodeString ClassificationLabel() {
  KUVUnicodeString user;
  ReadUserId(user);
  const KUVUnicodeString time =
      KUVTime::GetCurrentLocalTime().ConvertToString("%Y%m%d_%H%M%S", KUVTz(1));
  return KUVUnicodeString("Classification-") + user + "-" + time;
}

// ---- Physical ids -------------------------------------------------------------------------------

bool ReadPhysicalIdText(const KUVPLMID& id, KUVUnicodeString& text) {
  unsigned char simple = 1;
  KUVPLMID_Simple elementary;
  if (FAILED(id.IsSimple(simple, elementary)) || !simple) return false;
  KUVUnicodeString read;
  if (FAILED(elementary.GetPhysicalIdAsString(read))) return false;
  text = std::move(read);
  return true;
}

KUVUnicodeString PhysicalIdTextOf(const KUVPLMID& id) {
  KUVUnicodeString text;
  ReadPhysicalIdText(id, text);
  return text;
}

KUVOmxJsonObject PhysicalIdObject(const KUVUnicodeString& text) {
  KUVOmxJsonObject object;
  object.PutString("physical_id", text);
  return object;
}

KUVUnicodeString BatchRootPhysicalId(const KUVListValKUVPLMID& roots) {
  if (roots.Size() == 0) return {};
  const KUVPLMID& first = roots[1];
  unsigned char complex = 0;
  first.IsComplex(complex);
  if (!complex) return PhysicalIdTextOf(first);
  KUVListValKUVPLMID path;
  first.GetElementaryPath(path);
  return path.Size() > 0 ? PhysicalIdTextOf(path[1]) : KUVUnicodeString();
}

// ---- Physical-id paths --------------------------------------------------------------------------

void PutPhysicalIdPath(const KUVPLMID& id, KUVOmxJsonObject& object) {
  KUVOmxJsonArray path;
  unsigned char complex = 0;
  id.IsComplex(complex);
  if (complex) {
    KUVListValKUVPLMID elements;
    id.GetElementaryPath(elements);
    for (int i = 1; i <= elements.Size(); ++i) path.PutString(i, PhysicalIdTextOf(elements[i]));
  } else {
    path.PutString(1, PhysicalIdTextOf(id));
  }
  object.PutJsonArray("physical_id_path", path);
}

void PutPhysicalIdPaths(const KUVListValKUVPLMID& ids, KUVOmxJsonArray& array) {
  for (int i = 1; i <= ids.Size(); ++i) {
    KUVOmxJsonObject path;
    PutPhysicalIdPath(ids[i], path);
    array.PutJsonObject(i, path);
  }
}

KUVOmxJsonArray PhysicalIdPaths(const KUVListValKUVPLMID& ids) {
  KUVOmxJsonArray array;
  PutPhysicalIdPaths(ids, array);
  return array;
}

void PutPrefixFilter(const KUVOmxJsonArray& paths, KUVOmxJsonObject& object) {
  KUVOmxJsonObject prefix;
  prefix.PutJsonArray("prefix_path", paths);
  object.PutJsonObject("prefix_filter", prefix);
}

void PutPrefixFilter(const KUVListValKUVPLMID& ids, KUVOmxJsonObject& object) {
  PutPrefixFilter(PhysicalIdPaths(ids), object);
}

// ---- Batches ------------------------------------------------------------------------------------

KUVOmxJsonObject LabelledBatch() {
  const KUVUnicodeString label = ClassificationLabel();
  KUVOmxJsonObject batch;
  batch.PutString("label", label);
  return batch;
}

KUVOmxJsonObject NewBatch(const KUVListValKUVPLMID& roots) {
  KUVOmxJsonObject batch = LabelledBatch();
  PutBatchRoot(BatchRootPhysicalId(roots), batch);
  return batch;
}

void PutBatchRoot(const KUVUnicodeString& physicalId, KUVOmxJsonObject& batch) {
  batch.PutJsonObject("root", PhysicalIdObject(physicalId));
}

void PutOneProcessor(const char* kind, const KUVOmxJsonObject& processor, KUVOmxJsonObject& batch) {
  KUVOmxJsonObject member;
  member.PutJsonObject(kind, processor);
  KUVOmxJsonArray processors;
  processors.PutJsonObject(member);
  batch.PutJsonArray("aggregation_processors", processors);
}

void PutBatches(const KUVOmxJsonArray& expands, KUVOmxJsonObject& document) {
  KUVOmxJsonObject holder;
  holder.PutJsonArray("expands", expands);
  document.PutJsonObject("batch", holder);
}

void PutSingleBatch(const KUVOmxJsonObject& batch, KUVOmxJsonObject& document) {
  KUVOmxJsonArray expands;
  expands.PutJsonObject(batch);
  PutBatches(expands, document);
}

// ---- Filters ------------------------------------------------------------------------------------

bool IsQuotable(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

void PutSequenceFilter(const KUVUnicodeString& query, KUVOmxJsonObject& object) {
  KUVOmxJsonObject uql;
  uql.PutString("uql", query);
  KUVOmxJsonArray sequence;
  sequence.PutJsonObject(uql);
  KUVOmxJsonObject filter;
  filter.PutJsonArray("sequence", sequence);
  object.PutJsonObject("sequence_filter", filter);
}

void AppendUserFilters(KUVIPLMQuorviV2Filter* filter, KUVOmxJsonArray& filters) {
  if (filter == nullptr) return;
  KUVOmxJsonArray supplied;
  filter->GetJsonFilters(supplied);
  for (int i = 1; i <= supplied.Length(); ++i) {
    KUVOmxJsonObject object;
    supplied.GetJsonObject(i, object);
    if (!object.IsEmpty()) filters.PutJsonObject(object);
  }
}

KUVOmxJsonObject AndFilter(const KUVOmxJsonArray& filters) {
  KUVOmxJsonObject conjunction;
  conjunction.PutJsonArray("filters", filters);
  KUVOmxJsonObject value;
  value.PutJsonObject("and", conjunction);
  return value;
}

void PutExpansionFilter(const KUVListValKUVPLMID& roots, int level, KUVIPLMQuorviV2Filter* filter,
                        bool withPrefix, KUVOmxJsonObject& batch) {
  KUVOmxJsonArray filters;
  if (level < 1 && withPrefix) {
    KUVOmxJsonObject prefix;
    PutPrefixFilter(roots, prefix);
    filters.PutJsonObject(prefix);
  }

  // The same in every request: built once, as the output selections are (see there).
  static const KUVOmxJsonObject& exclusion = Kept([] {
    KUVOmxJsonObject all;
    all.PutInteger("all", 1);
    KUVOmxJsonObject sequence;
    PutSequenceFilter(kExclusionQuery, sequence);
    KUVOmxJsonObject andNot;
    andNot.PutJsonObject("left", all).PutJsonObject("right", sequence);
    KUVOmxJsonObject built;
    built.PutJsonObject("and_not", andNot);
    return built;
  });
  filters.PutJsonObject(exclusion);
  AppendUserFilters(filter, filters);
  batch.PutJsonObject("filter", AndFilter(filters));
}

void AppendTypesFilterText(const KUVListValKUVUnicodeString& types,
                           const KUVListValKUVUnicodeString& relationTypes,
                           KUVUnicodeString& text) {
  text.Append("(").Append("(typecode:0 OR typecode:1)").Append(" AND (");
  AppendQuotedNames(types, "flattenedtaxonomies:\"types/", text);
  text.Append(")").Append(")").Append(" OR ").Append("(").Append("typecode:2").Append(" AND (");
  AppendQuotedNames(relationTypes, "flattenedtaxonomies:\"reltypes/", text);
  text.Append(")").Append(")");
}

// ---- Output selections --------------------------------------------------------------------------

// The output selections are the same in every request: each is built once (Kept) and shared by
// the documents that hold it, instead of being built and freed again for every query. Values are
// copy-on-write, so no document can change it.
void PutStandardOutputs(KUVOmxJsonObject& document) {
  static const KUVOmxJsonObject& outputs = Kept([] {
    KUVOmxJsonObject built;
    built
        .PutJsonArray("select_object",
                      Strings({"physicalid", "majorid", "logicalid", "rx4n:type", "matrixtxt",
                               "3dthbvvs", "3dthbwms", "pqmvvs", "pqmwms"}))
        .PutJsonArray("select_relation",
                      Strings({"physicalid", "majorid", "logicalid", "rx4n:type", "matrixtxt"}))
        .PutString("format", kFormat)
        .PutJsonObject("hits", PredefinedComputation("thumbnail_3d_fallback_pqm"));
    return built;
  });
  document.PutJsonObject("outputs", outputs);
}

void PutBoundingBoxOutputs(KUVOmxJsonObject& document) {
  static const KUVOmxJsonObject& outputs = Kept([] {
    KUVOmxJsonObject built;
    built
        .PutJsonArray("select_object", Strings({"physicalid", "majorid", "logicalid", "rx4n:type"}))
        .PutJsonArray("select_relation",
                      Strings({"physicalid", "majorid", "logicalid", "rx4n:type", "matrixtxt"}))
        .PutJsonObject("hits", PredefinedComputation("boundingbox"))
        .PutString("format", kFormat);
    return built;
  });
  document.PutJsonObject("outputs", outputs);
}

void PutExploreInContextOutputs(KUVOmxJsonObject& document) {
  static const KUVOmxJsonObject& outputs = Kept([] {
    const KUVOmxJsonArray selection =
        Strings({"physicalid", "majorid", "logicalid", "rx4n:type", "3dthbwms", "pqmwms"});
    KUVOmxJsonObject built;
    built.PutJsonArray("select_object", selection)
        .PutJsonArray("select_relation", selection)
        .PutString("format", kFormat)
        .PutInteger("matching_lengths", 1)
        .PutJsonObject("hits", PredefinedComputation("thumbnail_3d_fallback_pqm"));
    return built;
  });
  document.PutJsonObject("outputs", outputs);
}

// ---- Posting ------------------------------------------------------------------------------------

KUVOmxHttpEntity* PostToExpandService(const KUVOmxJsonObject& document) {
  KUVOmxHttpEntity* entity = nullptr;
  PostHttpRequest(QueryServiceAddress(kProgressiveExpandService), RequestText(document), entity);
  return entity;
}

HRESULT PostToExpandService(const KUVOmxJsonObject& document, KUVOmxHttpBodyConsumer& consumer) {
  return PostHttpRequest(QueryServiceAddress(kProgressiveExpandService), RequestText(document),
                         consumer);
}

KUVOmxHttpEntity* PostToFetchService(const KUVOmxJsonObject& document) {
  KUVOmxHttpEntity* entity = nullptr;
  PostHttpRequest(FetchServiceAddress(kFetchService), RequestText(document), entity);
  return entity;
}

}  // namespace zun_navindex

// ---- The private operations of these pieces that the public header declares --------------------

HRESULT ZUNNavIndexV2QueryServices::_GetClassificationJSONLabel(KUVUnicodeString& label) {
  label = zun_navindex::ClassificationLabel();
  return S_OK;
}

void ZUNNavIndexV2QueryServices::_BuildPhysicalIdPathObject(const KUVPLMID& id,
                                                            KUVOmxJsonObject& object) {
  zun_navindex::PutPhysicalIdPath(id, object);
}

void ZUNNavIndexV2QueryServices::_BuildPhysicalIdPathObjectsArray(const KUVListValKUVPLMID& ids,
                                                                  KUVOmxJsonArray& array) {
  zun_navindex::PutPhysicalIdPaths(ids, array);
}

void ZUNNavIndexV2QueryServices::_AddPlmidsPathsList_ToPrefixFilterObject(
    const KUVListValKUVPLMID& ids, KUVOmxJsonObject& object) {
  zun_navindex::PutPrefixFilter(ids, object);
}

void ZUNNavIndexV2QueryServices::_AddPhysicalIdPathObjectsArrayToPrefixFilterObject(
    const KUVOmxJsonArray& paths, KUVOmxJsonObject& object) {
  zun_navindex::PutPrefixFilter(paths, object);
}

void ZUNNavIndexV2QueryServices::_GetPhysicaIDFromPLMID(const KUVPLMID& id, KUVString& physicalId) {
  physicalId = KUVString(zun_navindex::PhysicalIdTextOf(id).str());
}

void ZUNNavIndexV2QueryServices::_GetPhysicaIDStringFromPLMID(const KUVPLMID& id,
                                                              KUVUnicodeString& physicalId) {
  zun_navindex::ReadPhysicalIdText(id, physicalId);
}

void ZUNNavIndexV2QueryServices::_AddANDFilterToObject(const KUVListValKUVPLMID& roots, int& level,
                                                       KUVIPLMQuorviV2Filter* filter,
                                                       KUVOmxJsonObject& batch,
                                                       unsigned char prefixFlag) {
  zun_navindex::PutExpansionFilter(roots, level, filter, prefixFlag == 1, batch);
}

void ZUNNavIndexV2QueryServices::_BuildSequenceFilterObject(const KUVUnicodeString& query,
                                                            KUVOmxJsonObject& object) {
  zun_navindex::PutSequenceFilter(query, object);
}

void ZUNNavIndexV2QueryServices::_BuildTypesFilterUQLForSelectClause(
    KUVListValKUVUnicodeString& types, KUVListValKUVUnicodeString& relationTypes,
    KUVUnicodeString& text) {
  zun_navindex::AppendTypesFilterText(types, relationTypes, text);
}

void ZUNNavIndexV2QueryServices::_AddOutputsToObject(KUVOmxJsonObject& document) {
  zun_navindex::PutStandardOutputs(document);
}

void ZUNNavIndexV2QueryServices::_AddBoundingBoxOutputsToObject(KUVOmxJsonObject& document) {
  zun_navindex::PutBoundingBoxOutputs(document);
}

void ZUNNavIndexV2QueryServices::_AddExploreInContextOutputsToObject(KUVOmxJsonObject& document) {
  zun_navindex::PutExploreInContextOutputs(document);
}
