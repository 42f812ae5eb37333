// The explore-in-context query: where, under one root, objects with given physical ids occur.
#include <string_view>

#include "ZUNNavIndexV2ExceptionGuard.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "requests/ZUNNavIndexV2QueryServicesInternal.h"

namespace {

enum class IdForm { Plain, Quoted, Refused };

// Ids made of letters, digits, '-', '_' and '.' go into the query as they are; other ids are
// quoted; an id that the quoting guard refuses (it could end its quoted value or hide text) is
// left out, since the query language's handling of escapes inside quotes is not relied on.
IdForm FormOf(std::string_view id) {
  if (!zun_navindex::IsQuotable(id)) return IdForm::Refused;
  for (const char c : id) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (!plain) return IdForm::Quoted;
  }
  return IdForm::Plain;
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

// The batch's filter: the sequence filter of the ids, then the user's filters.
void AddExploreFilter(const KUVListValKUVUnicodeString& physicalIds, KUVIPLMQuorviV2Filter* filter,
                      KUVOmxJsonObject& batch) {
  KUVOmxJsonObject sequence;
  zun_navindex::PutSequenceFilter(PhysicalIdDisjunction(physicalIds), sequence);
  KUVOmxJsonArray filters;
  filters.PutJsonObject(sequence);
  zun_navindex::AppendUserFilters(filter, filters);
  batch.PutJsonObject("filter", zun_navindex::AndFilter(filters));
}

// The truncation at the matches; nothing for depth -1.
void AddMatchTruncation(const KUVListValKUVUnicodeString& physicalIds, int depth,
                        KUVOmxJsonObject& batch) {
  if (depth == -1) return;
  KUVOmxJsonObject truncation;
  zun_navindex::PutSequenceFilter(PhysicalIdDisjunction(physicalIds), truncation);
  truncation.PutInteger("max_distance_from_prefix", depth)
      .PutInteger("compute_matching_subpaths_lengths", 1)
      .PutInteger("match_only_refs", 1);
  zun_navindex::PutOneProcessor("truncate", truncation, batch);
}

void AddExploreBatch(const KUVPLMID& root, const KUVListValKUVUnicodeString& physicalIds,
                     KUVIPLMQuorviV2Filter* filter, KUVOmxJsonObject& document) {
  KUVListValKUVPLMID roots;
  roots.Append(root);
  KUVOmxJsonObject batch = zun_navindex::NewBatch(roots);
  AddExploreFilter(physicalIds, filter, batch);
  AddMatchTruncation(physicalIds, 0, batch);
  zun_navindex::PutSingleBatch(batch, document);
}

}  // namespace

KUVOmxJsonObject zun_navindex::ExploreInContextRequest(
    const KUVPLMID& root, const KUVListValKUVUnicodeString& physicalIds,
    KUVIPLMQuorviV2Filter* filter) {
  KUVOmxJsonObject document;
  AddExploreBatch(root, physicalIds, filter, document);
  PutExploreInContextOutputs(document);
  return document;
}

KUVOmxHttpEntity* ZUNNavIndexV2QueryServices::QueryExploreInContextQuorviV2(
    const KUVPLMID& root, const KUVListValKUVUnicodeString& physicalIds,
    KUVIPLMQuorviV2Filter* filter) {
  return zun_navindex::GuardedQuery([&] {
    return zun_navindex::PostToExpandService(
        zun_navindex::ExploreInContextRequest(root, physicalIds, filter));
  });
}

void ZUNNavIndexV2QueryServices::_AddExploreInContextBatchToObject(
    const KUVPLMID& root, const KUVListValKUVUnicodeString& physicalIds,
    KUVIPLMQuorviV2Filter* filter, KUVOmxJsonObject& document) {
  AddExploreBatch(root, physicalIds, filter, document);
}

void ZUNNavIndexV2QueryServices::_AddExploreInContextFilterToObject(
    const KUVPLMID& /*root*/, const KUVListValKUVUnicodeString& physicalIds,
    KUVIPLMQuorviV2Filter* filter, KUVOmxJsonObject& batch) {
  AddExploreFilter(physicalIds, filter, batch);
}

void ZUNNavIndexV2QueryServices::_AddExploreInContextAggregationProcessorsToObject(
    const KUVListValKUVUnicodeString& physicalIds, int depth, KUVOmxJsonObject& batch) {
  AddMatchTruncation(physicalIds, depth, batch);
}
