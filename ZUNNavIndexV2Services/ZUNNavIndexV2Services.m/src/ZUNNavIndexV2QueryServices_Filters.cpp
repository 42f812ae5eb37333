// The AND filter of the expand and ray batches, sequence filters and the type filter text.
#include <string_view>

#include "ZUNNavIndexV2QueryServices.h"
#include "ZUNNavIndexV2QueryServicesInternal.h"

namespace {

// Leaves documents, parts and relations out of every expansion, whatever the user's filter.
constexpr const char* kExclusionQuery =
    "NOT (((typecode:0 OR typecode:1) AND (rx4n_58_globaltype:\"rx4n:Document\" OR "
    "rx4n_58_globaltype:\"rx4n:Part\")) OR (typecode:2))";

// A name that would end its quoted value early (or hide text) in the service's query language.
bool IsQuotableName(std::string_view name) {
  for (const char c : name) {
    // Where char is signed, a byte of a multi-byte character is negative and would pass for a
    // control character: 0xC3 would be -61, below 0x20, and the name would be refused. As unsigned
    // it is 195 and is kept.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// Appends prefix + name + '"' for every quotable name, " OR " between them.
void AppendQuotedNames(const KUVListValKUVUnicodeString& names, const char* prefix,
                       KUVUnicodeString& text) {
  // Cleared only once a name has been written, so a refused name leaves no stray separator. If the
  // first of three names is refused, the text starts with the second and holds one " OR ".
  bool first = true;
  for (int i = 1; i <= names.Size(); ++i) {
    if (!IsQuotableName(names[i].view())) {
      zun_navindex::ReportToDeveloper(__LINE__, "type name left out of the type filter");
      continue;
    }
    if (!first) text.Append(" OR ");
    // The prefix brings the opening quote and only the closing one is added here: the name Bolt
    // with the types prefix becomes flattenedtaxonomies:"types/Bolt".
    text.Append(prefix).Append(names[i]).Append("\"");
    first = false;
  }
}

}  // namespace

void ZUNNavIndexV2QueryServices::_AddANDFilterToObject(const KUVListValKUVPLMID& roots, int& level,
                                                       KUVIPLMQuorviV2Filter* filter,
                                                       KUVOmxJsonObject& batch,
                                                       unsigned char prefixFlag) {
  KUVOmxJsonArray filters;
  // Only a level of 0 or less can add a prefix filter, and only with a flag of exactly 1. The
  // level is taken by reference but is not changed here.
  if (level < 1) {
    KUVOmxJsonObject prefix;
    if (prefixFlag == 1) _AddPlmidsPathsList_ToPrefixFilterObject(roots, prefix);
    // The object stays empty when the flag is not 1, and an empty object must not become an entry
    // among the filters.
    if (!prefix.IsEmpty()) filters.PutJsonObject(prefix);
  }

  KUVOmxJsonObject all;
  all.PutInteger("all", 1);
  KUVOmxJsonObject sequence;
  _BuildSequenceFilterObject(kExclusionQuery, sequence);
  KUVOmxJsonObject andNot;
  andNot.PutJsonObject("left", all).PutJsonObject("right", sequence);
  KUVOmxJsonObject exclusion;
  exclusion.PutJsonObject("and_not", andNot);

  filters.PutJsonObject(exclusion);
  // The user's filters join the exclusion in the same array instead of replacing it, so the
  // exclusion is sent with or without them.
  zun_navindex::AppendUserFilters(filter, filters);
  batch.PutJsonObject("filter", zun_navindex::AndFilter(filters));
}

void ZUNNavIndexV2QueryServices::_BuildSequenceFilterObject(const KUVUnicodeString& query,
                                                            KUVOmxJsonObject& object) {
  KUVOmxJsonObject uql;
  uql.PutString("uql", query);
  object.PutJsonObject("sequence_filter", zun_navindex::ObjectWithArrayOf("sequence", uql));
}

void ZUNNavIndexV2QueryServices::_BuildTypesFilterUQLForSelectClause(
    KUVListValKUVUnicodeString& types, KUVListValKUVUnicodeString& relationTypes,
    KUVUnicodeString& text) {
  // The clause is added after whatever the text already holds. With type A and relation type R it
  // reads ((typecode:0 OR typecode:1) AND (flattenedtaxonomies:"types/A")) OR (typecode:2 AND
  // (flattenedtaxonomies:"reltypes/R")).
  text.Append("(").Append("(typecode:0 OR typecode:1)").Append(" AND (");
  AppendQuotedNames(types, "flattenedtaxonomies:\"types/", text);
  text.Append(")").Append(")").Append(" OR ").Append("(").Append("typecode:2").Append(" AND (");
  AppendQuotedNames(relationTypes, "flattenedtaxonomies:\"reltypes/", text);
  text.Append(")").Append(")");
}
