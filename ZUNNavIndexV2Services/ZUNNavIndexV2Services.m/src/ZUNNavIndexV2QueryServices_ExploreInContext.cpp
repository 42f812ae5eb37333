// The explore-in-context query: where, under one root, objects with given physical ids occur.
#include <string_view>

#include "ZUNNavIndexV2QueryServices.h"
#include "ZUNNavIndexV2QueryServicesInternal.h"

namespace {

// Asks where objects with given physical ids occur under one root. The ids are sorted into these
// forms and joined into one OR text, which serves twice: in the sequence filter, and in the
// truncation processor that is written with depth 0. Both uses go through the same function and so
// leave out the same ids. Filter and processor travel in one labelled batch.
enum class IdForm { Plain, Quoted, Refused };

// Ids made of letters, digits, '-', '_' and '.' go into the query as they are; other ids are
// quoted; an id that could end its quoted value or hide text ('"', '\', control characters) is
// left out, since the query language's handling of escapes inside quotes is not relied on.
IdForm FormOf(std::string_view id) {
  IdForm form = IdForm::Plain;
  for (const char c : id) {
    // Compared as unsigned: where char is signed, the byte 0xC3 of an accented letter would be
    // -61, fall below 0x20 and have the id refused.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || byte < 0x20 || byte == 0x7F) return IdForm::Refused;
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    // The loop goes on, since a later character can still refuse the id: in a b"c the space asks
    // for quotes, then the quote mark refuses it.
    if (!plain) form = IdForm::Quoted;
  }
  return form;
}

// physicalid:<id1> OR \r\nphysicalid:<id2> ...
KUVUnicodeString PhysicalIdDisjunction(const KUVListValKUVUnicodeString& physicalIds) {
  KUVUnicodeString text;
  bool first = true;
  for (int i = 1; i <= physicalIds.Size(); ++i) {
    const KUVUnicodeString& id = physicalIds[i];
    const IdForm form = FormOf(id.view());
    if (form == IdForm::Refused) {
      zun_navindex::ReportToDeveloper(__LINE__, "physical id left out of the explore query");
      continue;
    }
    // Depends on what was kept, not on the position, as the first id may be refused. The ids x"1,
    // A2 and C 3 give physicalid:A2 OR \r\nphysicalid:"C 3".
    if (!first) text.Append(" OR \r\n");
    first = false;
    text.Append("physicalid:");
    if (form == IdForm::Quoted)
      text.Append("\"").Append(id).Append("\"");
    else
      text.Append(id);
  }
  return text;
}

}  // namespace

KUVOmxHttpEntity* ZUNNavIndexV2QueryServices::QueryExploreInContextQuorviV2(
    const KUVPLMID& root, const KUVListValKUVUnicodeString& physicalIds,
    KUVIPLMQuorviV2Filter* filter) {
  KUVOmxJsonObject document;
  _AddExploreInContextBatchToObject(root, physicalIds, filter, document);
  _AddExploreInContextOutputsToObject(document);
  return ZUNNavIndexV2QueryServicesSteps::PostToExpandService(document);
}

void ZUNNavIndexV2QueryServices::_AddExploreInContextBatchToObject(
    const KUVPLMID& root, const KUVListValKUVUnicodeString& physicalIds,
    KUVIPLMQuorviV2Filter* filter, KUVOmxJsonObject& document) {
  KUVOmxJsonObject batch = ZUNNavIndexV2QueryServicesSteps::LabelledBatch();
  // The root look-up takes a list, so the single root is put into one.
  KUVListValKUVPLMID roots;
  roots.Append(root);
  batch.PutJsonObject("root", zun_navindex::PhysicalIdObject(zun_navindex::BatchRootPhysicalId(roots)));
  _AddExploreInContextFilterToObject(root, physicalIds, filter, batch);
  _AddExploreInContextAggregationProcessorsToObject(physicalIds, 0, batch);
  zun_navindex::PutSingleBatch(batch, document);
}

void ZUNNavIndexV2QueryServices::_AddExploreInContextFilterToObject(
    const KUVPLMID& /*root*/, const KUVListValKUVUnicodeString& physicalIds,
    KUVIPLMQuorviV2Filter* filter, KUVOmxJsonObject& batch) {
  KUVOmxJsonObject sequence;
  _BuildSequenceFilterObject(PhysicalIdDisjunction(physicalIds), sequence);
  KUVOmxJsonArray filters;
  // The sequence comes first and the user's filters follow under the same "and"; with a null
  // filter the sequence stands alone.
  filters.PutJsonObject(sequence);
  zun_navindex::AppendUserFilters(filter, filters);
  batch.PutJsonObject("filter", zun_navindex::AndFilter(filters));
}

void ZUNNavIndexV2QueryServices::_AddExploreInContextAggregationProcessorsToObject(
    const KUVListValKUVUnicodeString& physicalIds, int depth, KUVOmxJsonObject& batch) {
  if (depth == -1) return;
  KUVOmxJsonObject truncation;
  // The text is built a second time here, so a refused id is reported twice per query.
  _BuildSequenceFilterObject(PhysicalIdDisjunction(physicalIds), truncation);
  truncation.PutInteger("max_distance_from_prefix", depth)
      .PutInteger("compute_matching_subpaths_lengths", 1)
      .PutInteger("match_only_refs", 1);
  KUVOmxJsonObject processor;
  processor.PutJsonObject("truncate", truncation);
  KUVOmxJsonArray processors;
  processors.PutJsonObject(processor);
  batch.PutJsonArray("aggregation_processors", processors);
}
