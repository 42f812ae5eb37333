// Fuzzes request building: the roots (simple ids, instance paths, null ids), type names, physical
// ids to explore, the user's filter objects, numbers, the connection's security context and user
// and the "tenant" argument come from the input. Every document the private builders make
// (tests/support/query_services_access.h; nothing is posted) must be valid JSON that carries the
// input where the request family puts it, and every service address must keep its form: the base,
// "/qvservlet/<service>", exactly the expected parameters, each value percent-encoded and decoding
// to the input.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iomanip>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KUVTestHost.h"
#include "navindex/KUVSystem.h"
#include "navindex/ZUNNavIndexViewpoint.h"
#include "query_services_access.h"

namespace {

// The base address of every request: never contacted, since nothing here posts.
const std::string kBase = "https://navindex.invalid:8443/base";
// Upper bound for each single text drawn from the input, so that one long text cannot use up the
// bytes that the later fields need.
constexpr std::size_t kLongestText = 40;

// Aborting is what makes the fuzzer keep the input as a failing one. Callers with no JSON to show
// leave both values at their defaults.
[[noreturn]] void Fail(const char* what, const KUVOmxAny& actual = {},
                       const KUVOmxAny& expected = {}) {
  std::fprintf(stderr, "request building: %s\n  actual:   %s\n  expected: %s\n", what,
               KUVOmxJson::ToString(actual).c_str(), KUVOmxJson::ToString(expected).c_str());
  std::abort();
}

void Require(bool condition, const char* what) {
  if (!condition) Fail(what);
}

// ---- JSON values --------------------------------------------------------------------------------

KUVOmxAny Parse(std::string_view text) {
  KUVOmxAny value;
  if (KUVOmxJson::parse(KUVOmxUTF8String(text), value) != S_OK) {
    // The text is a view without a terminating zero, so its length is passed as the precision.
    std::fprintf(stderr, "request building: not valid JSON: %.*s\n", static_cast<int>(text.size()),
                 text.data());
    std::abort();
  }
  return value;
}

// A value as a request carries it: written and read back (bytes that are not UTF-8 become
// U+FFFD, non-finite numbers null), so that expected values compare with parsed documents.
KUVOmxAny Written(const KUVOmxAny& value) {
  // Expected values take the same trip as the built document. The double -0.0, for example, is
  // written as -0 and read back as the integer 0, so comparing the unwritten value would report a
  // false difference.
  return Parse(KUVOmxJson::ToString(value));
}

KUVOmxAny Text(const std::string& text) {
  return KUVOmxAny(KUVUnicodeString(text));
}

KUVOmxAny Number(double value) {
  return KUVOmxAny(value);
}

// Members go in as listed, and RequireSame compares with member order mattering, so each expected
// map has to list its keys in the order in which the builder writes them.
KUVOmxAny Map(std::initializer_list<std::pair<const char*, KUVOmxAny>> members) {
  KUVOmxAny map = KUVOmxAny::EmptyMap();
  for (const auto& [key, value] : members) map.MapPut(key, value);
  return map;
}

// The vector counts from 0 but the resulting array is read from 1: the first element is array[1]
// and the last is array[array.Size()].
KUVOmxAny Array(const std::vector<KUVOmxAny>& elements) {
  KUVOmxAny array = KUVOmxAny::EmptyArray();
  for (const KUVOmxAny& element : elements) array.Append(element);
  return array;
}

// A missing key aborts with the key as the message and the map as the actual value, so in a chain
// of Member calls the report shows the level that broke.
KUVOmxAny Member(const KUVOmxAny& map, const char* key) {
  KUVOmxAny value;
  if (map.MapGetValue(key, value) != S_OK) Fail(key, map);
  return value;
}

// Only the expected side goes through Written. The actual side has to come from a parsed document
// already, which is what Sent returns.
void RequireSame(const char* what, const KUVOmxAny& actual, const KUVOmxAny& expected) {
  if (!kuvtest::SameJson(actual, Written(expected), kuvtest::MemberOrder::Matters))
    Fail(what, actual, Written(expected));
}

// The document as it is sent, read back.
KUVOmxAny Sent(const KUVOmxJsonObject& document) {
  return Parse(document.ToString().str());
}

// ---- What the input asks for --------------------------------------------------------------------

// A root as the input gives it: its levels' physical ids (an empty one makes no level).
struct Root {
  // What the checks expect to find in the documents, while id is what the builders are given.
  // MakeRoot has to keep the two in step.
  std::vector<std::string> levels;
  KUVPLMID id;

  // Counts the levels that exist, not the ones drawn: three drawn ids of which two are empty leave
  // one level, so the root counts as a simple id. A null id has no level and is neither.
  bool IsPath() const { return levels.size() >= 2; }
  // The physical id of a simple id, the empty text otherwise.
  std::string PhysicalId() const { return levels.size() == 1 ? levels[0] : std::string(); }
};

// One decoded input. The builders are fed from it and the expected documents are computed from it,
// so it stays const once Read has returned.
struct Inputs {
  int family = 0;
  enum class Connection { Connected, NoSecurityContext, NotConnected, NoService };
  Connection connection = Connection::Connected;
  std::string securityContext;
  std::string user;
  // Absent and empty are different cases: without the argument the environment variable is
  // consulted, while an empty argument goes straight to the default name.
  std::optional<std::string> tenant;

  std::vector<Root> roots;
  KUVListValKUVPLMID rootList;
  std::vector<KUVOmxJsonObject> userFilters;
  KUVListValKUVUnicodeString types;
  KUVListValKUVUnicodeString relationTypes;
  KUVListValKUVUnicodeString exploreIds;
  int density = 0;
  int depth = 0;
  // Shared by the families: CheckRay takes 0 to 5, CheckVolumic takes three points from 0 to 8,
  // the radius at 9, the distance at 10 and the twelve transformation coefficients from 12 on.
  double numbers[12 + 12] = {};
  std::string queryKind;
  std::string intersectionMode;
  bool withViewpoint = false;
  ZUNNavIndexViewpoint viewpoint;
};

// Draws one of three kinds of root: a simple id with a type name, an instance path of two to four
// drawn ids, or a null id with nothing in it.
Root MakeRoot(FuzzedDataProvider& input) {
  Root root;
  switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: {
      const std::string physicalId = input.ConsumeRandomLengthString(kLongestText);
      const std::string typeName = input.ConsumeRandomLengthString(kLongestText);
      root.id = kuvtest::MakeId(physicalId, typeName);
      // The type name is given to the id but recorded nowhere, since no expected document contains
      // it.
      if (!physicalId.empty()) root.levels.push_back(physicalId);
      break;
    }
    case 1: {
      const int count = input.ConsumeIntegralInRange(2, 4);
      for (int i = 0; i < count; ++i) {
        const std::string physicalId = input.ConsumeRandomLengthString(kLongestText);
        // An empty id is still appended, to exercise the builders, but is left out of the expected
        // levels.
        root.id.Append(kuvtest::MakeSimple(physicalId));
        if (!physicalId.empty()) root.levels.push_back(physicalId);
      }
      break;
    }
    default:
      break;
  }
  return root;
}

// May return an object without members, which the builders are expected to drop (see UserFilters).
// Keys may be empty or repeat.
KUVOmxJsonObject MakeFilterObject(FuzzedDataProvider& input) {
  KUVOmxJsonObject object;
  const int members = input.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < members; ++i) {
    const std::string key = input.ConsumeRandomLengthString(kLongestText);
    // The view carries the key's length, so a zero byte inside the key does not end it here.
    const KUVOmxKeyString name{std::string_view(key)};
    switch (input.ConsumeIntegralInRange(0, 3)) {
      case 0:
        object.PutString(name, KUVUnicodeString(input.ConsumeRandomLengthString(kLongestText)));
        break;
      case 1:
        object.PutLong(name, input.ConsumeIntegral<long long>());
        break;
      case 2:
        object.PutDouble(name, input.ConsumeFloatingPoint<double>());
        break;
      default:
        object.PutJsonObject(name, KUVOmxJsonObject().PutString(
                                       "uql", input.ConsumeRandomLengthString(kLongestText)));
        break;
    }
  }
  return object;
}

// The texts may be empty, repeated or impossible to quote; the expected texts are computed with
// the same cases in mind.
void MakeTexts(FuzzedDataProvider& input, KUVListValKUVUnicodeString& texts) {
  const int count = input.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < count; ++i) texts.Append(input.ConsumeRandomLengthString(kLongestText));
}

// Draws every field whatever the family, in a fixed order. When the input runs out, ranges give
// their minimum and texts are empty, so a short input still makes complete Inputs. Adding,
// removing or moving a draw changes what saved inputs mean.
Inputs Read(FuzzedDataProvider& input) {
  Inputs in;
  in.family = input.ConsumeIntegralInRange(0, 6);
  in.connection =
      input.PickValueInArray({Inputs::Connection::Connected, Inputs::Connection::NoSecurityContext,
                              Inputs::Connection::NotConnected, Inputs::Connection::NoService});
  in.securityContext = input.ConsumeRandomLengthString(kLongestText);
  in.user = input.ConsumeRandomLengthString(kLongestText);
  if (input.ConsumeBool()) in.tenant = input.ConsumeRandomLengthString(kLongestText);

  const int roots = input.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < roots; ++i) {
    in.roots.push_back(MakeRoot(input));
    // Keeps both lists parallel: roots[i] describes rootList[i + 1], because the list counts from
    // 1.
    in.rootList.Append(in.roots.back().id);
  }
  const int filters = input.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < filters; ++i) in.userFilters.push_back(MakeFilterObject(input));
  MakeTexts(input, in.types);
  MakeTexts(input, in.relationTypes);
  MakeTexts(input, in.exploreIds);
  // Both ranges straddle the values where the documents change: a density below 1 gives no wrap,
  // and a depth of -1 gives no truncation.
  in.density = input.ConsumeIntegralInRange(-2, 5);
  in.depth = input.ConsumeIntegralInRange(-2, 5);
  // The provider draws between the type's lowest and highest finite values, so magnitudes may be
  // huge but infinities and NaN do not come from here.
  for (double& number : in.numbers) number = input.ConsumeFloatingPoint<double>();
  // The last two match no known kind, the first of them by letter case alone, and must lead to an
  // empty volume filter.
  in.queryKind = input.PickValueInArray<std::string>(
      {"SphereQuery", "CuboidQuery", "ProximityQuery", "ZoneQuery", "spherequery", ""});
  in.intersectionMode = input.ConsumeRandomLengthString(kLongestText);
  in.withViewpoint = input.ConsumeBool();
  for (float* values : {in.viewpoint.eyePosition, in.viewpoint.sight, in.viewpoint.up}) {
    for (int i = 0; i < 3; ++i) values[i] = input.ConsumeFloatingPoint<float>();
  }
  in.viewpoint.angle = input.ConsumeFloatingPoint<float>();
  // Elements 1 and 3 are the ones expected in the document, as the screen's width and height.
  in.viewpoint.screenExtent[1] = input.ConsumeFloatingPoint<float>();
  in.viewpoint.screenExtent[3] = input.ConsumeFloatingPoint<float>();
  return in;
}

// ---- What the documents must hold ---------------------------------------------------------------

std::string ExpectedSecurityContext(const Inputs& in) {
  // A failed or absent connection must give an empty security context, not an error: the address
  // still has its parameter, with no value.
  return in.connection == Inputs::Connection::Connected ? in.securityContext : std::string();
}

std::string ExpectedUser(const Inputs& in) {
  const bool hasUser = in.connection == Inputs::Connection::Connected ||
                       in.connection == Inputs::Connection::NoSecurityContext;
  return hasUser ? in.user : std::string();
}

// An argument wins over the environment even when it is empty. With the argument "" and
// QB_ONLINE_INSTANCE set to "T1" the result is "OnPremise", not "T1".
std::string ExpectedTenant(const Inputs& in) {
  std::string tenant;
  if (in.tenant) {
    tenant = *in.tenant;
  } else if (const char* online = KUVGetEnv("QB_ONLINE_INSTANCE")) {
    tenant = online;
  }
  return tenant.empty() ? "OnPremise" : tenant;
}

// The batch's "root": the first root's physical id, the top of its path for an instance path.
std::string BatchRoot(const std::vector<Root>& roots) {
  // No roots and a null first root both give the empty text, which the batch then carries as its
  // physical id.
  if (roots.empty()) return {};
  return roots[0].IsPath() ? roots[0].levels[0] : roots[0].PhysicalId();
}

// Each root gives one path, in order. A null id gives a path of one empty text, not an empty path,
// so the number of paths equals the number of roots.
KUVOmxAny Paths(const std::vector<Root>& roots) {
  std::vector<KUVOmxAny> paths;
  for (const Root& root : roots) {
    std::vector<KUVOmxAny> levels;
    if (root.IsPath()) {
      for (const std::string& level : root.levels) levels.push_back(Text(level));
    } else {
      levels.push_back(Text(root.PhysicalId()));
    }
    paths.push_back(Map({{"physical_id_path", Array(levels)}}));
  }
  return Array(paths);
}

KUVOmxAny PrefixFilter(const std::vector<Root>& roots) {
  return Map({{"prefix_filter", Map({{"prefix_path", Paths(roots)}})}});
}

KUVOmxAny SequenceFilter(const std::string& query) {
  return Map({{"sequence_filter", Map({{"sequence", Array({Map({{"uql", Text(query)}})})}})}});
}

// Refuses the double quote, the backslash and the ASCII control characters. Bytes from 0x80 up
// pass, which is why the cast is needed: as a signed char they would be negative and fall below
// 0x20. An empty text passes.
bool IsQuotable(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// Compares explicit ranges, so the locale has no influence. An empty id counts as plain and is
// written as physicalid: with nothing after it.
bool IsPlainId(std::string_view id) {
  for (const char c : id) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

// physicalid:<id> for a plain id, physicalid:"<id>" for another, nothing for one the quoting
// guard refuses; " OR \r\n" between them.
std::string ExploreQuery(const KUVListValKUVUnicodeString& ids) {
  std::string query;
  for (int i = 1; i <= ids.Size(); ++i) {
    const std::string& id = ids[i].str();
    if (!IsQuotable(id)) continue;
    // Looks at the text written so far, not at the index, so a refused first id leaves no leading
    // separator. The ids A1, x"y and a b give physicalid:A1, the separator, then physicalid:"a b".
    if (!query.empty()) query += " OR \r\n";
    query += IsPlainId(id) ? "physicalid:" + id : "physicalid:\"" + id + "\"";
  }
  return query;
}

// The prefix brings the opening quote and this adds the closing one: the name Part after
// flattenedtaxonomies:"types/ ends as flattenedtaxonomies:"types/Part". Names that cannot be
// quoted are skipped, and if none is left the result is empty.
std::string QuotedNames(const KUVListValKUVUnicodeString& names, const std::string& prefix) {
  std::string text;
  for (int i = 1; i <= names.Size(); ++i) {
    if (!IsQuotable(names[i].str())) continue;
    if (!text.empty()) text += " OR ";
    text += prefix + names[i].str() + "\"";
  }
  return text;
}

// The text a classic-locale stream set to fixed and precision 14 writes.
std::string FixedText(double value) {
  std::ostringstream stream;
  // A new stream takes the global locale, which could bring a decimal comma or digit grouping;
  // with the classic one 0.5 is written as 0.50000000000000.
  stream.imbue(std::locale::classic());
  stream << std::fixed << std::setprecision(14) << value;
  return stream.str();
}

// The coordinates are expected as JSON strings, unlike those from Numbers, which are JSON numbers.
KUVOmxAny FixedTexts(double x, double y, double z) {
  return Array({Text(FixedText(x)), Text(FixedText(y)), Text(FixedText(z))});
}

// Empty filter objects are left out and the rest keep their order. The length checks count this
// list, not in.userFilters.
std::vector<KUVOmxAny> UserFilters(const Inputs& in) {
  std::vector<KUVOmxAny> filters;
  for (const KUVOmxJsonObject& filter : in.userFilters) {
    if (!filter.IsEmpty()) filters.push_back(filter.AsKUVOmxAny());
  }
  return filters;
}

// "label" is Classification-<user>-<date as %Y%m%d_%H%M%S>.
void CheckLabel(const KUVOmxAny& batch, const Inputs& in) {
  const KUVOmxAny label = Member(batch, "label");
  // The user goes through Written because a byte that is not UTF-8 becomes the three bytes of
  // U+FFFD, which shifts the length. The text is copied because the written value is gone after
  // this statement.
  const std::string prefix(Written(Text("Classification-" + ExpectedUser(in) + "-")).StringView());
  const std::string_view text = label.StringView();
  // The time itself depends on the clock, so only its shape is checked: 8 characters of date, the
  // underscore at offset 8 and 6 characters of time make 15.
  Require(label.IsString() && text.size() == prefix.size() + 15 &&
              text.substr(0, prefix.size()) == prefix && text[prefix.size() + 8] == '_',
          "the label is not Classification-<user>-<time>");
}

// The one batch of a document, with its label and root checked.
KUVOmxAny SingleBatch(const KUVOmxAny& document, const Inputs& in, const std::string& root) {
  // Member aborts when either level is missing, so a document without a batch stops here.
  const KUVOmxAny expands = Member(Member(document, "batch"), "expands");
  Require(expands.IsArray() && expands.Size() == 1, "not one batch");
  const KUVOmxAny batch = expands[1];
  CheckLabel(batch, in);
  // The root is compared as a whole, so a further member beside physical_id would fail too.
  RequireSame("the batch root", Member(batch, "root"), Map({{"physical_id", Text(root)}}));
  return batch;
}

// The filters of an expansion: the prefix filter of the roots when asked for, the exclusion, then
// the user's non-empty filter objects in order.
void CheckExpansionFilter(const KUVOmxAny& batch, const Inputs& in, bool withPrefix) {
  const KUVOmxAny filters = Member(Member(Member(batch, "filter"), "and"), "filters");
  const std::vector<KUVOmxAny> user = UserFilters(in);
  // The number of filters ahead of the user's, and so also the position of the exclusion. With the
  // prefix filter and two user filters the array has four elements: prefix, exclusion, then the
  // user's at 3 and 4.
  const int own = withPrefix ? 2 : 1;
  Require(filters.IsArray() && filters.Size() == own + static_cast<int>(user.size()),
          "the expansion filter's length");
  if (withPrefix) RequireSame("the prefix filter", filters[1], PrefixFilter(in.roots));
  // Called for its check alone: the exclusion has to be there, but its content is not compared.
  Member(filters[own], "and_not");
  for (std::size_t i = 0; i < user.size(); ++i)
    RequireSame("a user filter", filters[own + 1 + static_cast<int>(i)], user[i]);
}

// The filters of the other families: the user's filters, then the family's own.
void CheckUserFiltersThen(const KUVOmxAny& batch, const Inputs& in, const KUVOmxAny& last) {
  // The user's filters stand at 1 to n and the family's at n + 1. The family's is expected even
  // when it is an empty map.
  const KUVOmxAny filters = Member(Member(Member(batch, "filter"), "and"), "filters");
  const std::vector<KUVOmxAny> user = UserFilters(in);
  Require(filters.IsArray() && filters.Size() == static_cast<int>(user.size()) + 1,
          "the filter's length");
  for (std::size_t i = 0; i < user.size(); ++i)
    RequireSame("a user filter", filters[static_cast<int>(i) + 1], user[i]);
  RequireSame("the family's filter", filters[filters.Size()], last);
}

// ---- The families -------------------------------------------------------------------------------

void CheckExpand(const Inputs& in, KUVIPLMQuorviV2Filter* filter) {
  // The first root decides the form: an instance path gives one batch covering the whole list,
  // anything else gives a batch per root. An empty list must leave the document empty.
  KUVOmxJsonObject built;
  QueryServices::AddBatchToObject(in.rootList, in.density, filter, built);
  const KUVOmxAny document = Sent(built);
  // Has to come before the first root is looked at and before "batch" is asked for, since neither
  // exists here.
  if (in.roots.empty()) {
    Require(document.Size() == 0, "a batch without roots");
    return;
  }
  const KUVOmxAny expands = Member(Member(document, "batch"), "expands");
  if (in.roots[0].IsPath()) {
    const KUVOmxAny batch = SingleBatch(document, in, BatchRoot(in.roots));
    if (in.density > 0) {
      // With a density the paths of all roots go into the wrap as sub_assemblies.
      RequireSame("the wrap", Member(batch, "aggregation_processors"),
                  Array({Map({{"wrap", Map({{"density", KUVOmxAny(in.density)},
                                            {"sub_assemblies", Paths(in.roots)}})}})}));
    }
    // The roots' paths appear in one place only: in the wrap for a density of 1 or more, in the
    // prefix filter below that.
    CheckExpansionFilter(batch, in, in.density < 1);
    return;
  }
  // One batch per root, in order, each with its own root.
  Require(expands.IsArray() && expands.Size() == static_cast<int>(in.roots.size()),
          "not one batch per root");
  // i counts from 1 for the batches and is reduced by one for the vector. An instance path behind
  // a simple first root has an empty PhysicalId, so its batch carries an empty root.
  for (int i = 1; i <= expands.Size(); ++i) {
    const KUVOmxAny batch = expands[i];
    CheckLabel(batch, in);
    RequireSame(
        "a batch root", Member(batch, "root"),
        Map({{"physical_id", Text(in.roots[static_cast<std::size_t>(i - 1)].PhysicalId())}}));
    if (in.density > 0) {
      RequireSame("the wrap", Member(batch, "aggregation_processors"),
                  Array({Map({{"wrap", Map({{"density", KUVOmxAny(in.density)}})}})}));
    }
    // No prefix filter here at any density, because each batch already has its own root.
    CheckExpansionFilter(batch, in, false);
  }
}

// Unlike the expansion, an empty root list still gives one batch, with an empty root and a prefix
// filter holding no paths. The same numbers feed the builder and the expected texts.
void CheckRay(const Inputs& in, KUVIPLMQuorviV2Filter* filter) {
  const double* n = in.numbers;
  KUVMathVector direction(n[0], n[1], n[2]);
  KUVMathPoint origin(n[3], n[4], n[5]);
  KUVOmxJsonObject built;
  QueryServices::AddBatchToObjectForRay(in.rootList, direction, origin, filter, built);
  const KUVOmxAny batch = SingleBatch(Sent(built), in, BatchRoot(in.roots));
  RequireSame("the ray", Member(batch, "aggregation_processors"),
              Array({Map({{"ray", Map({{"direction", FixedTexts(n[0], n[1], n[2])},
                                       {"origin", FixedTexts(n[3], n[4], n[5])}})}})}));
  CheckExpansionFilter(batch, in, true);
}

KUVOmxAny Numbers(const double* values, int count) {
  std::vector<KUVOmxAny> numbers;
  for (int i = 0; i < count; ++i) numbers.push_back(Number(values[i]));
  return Array(numbers);
}

void CheckVolumic(const Inputs& in, KUVIPLMQuorviV2Filter* filter) {
  const double* n = in.numbers;
  const KUVMathPoint center(n[0], n[1], n[2]);
  const KUVMathPoint cornerMin(n[3], n[4], n[5]);
  const KUVMathPoint cornerMax(n[6], n[7], n[8]);
  const double radius = n[9];
  const double distance = n[10];
  const double* coefficients = n + 12;
  const KUVMathTransformation transformation(coefficients);
  // The last root doubles as the reference shape. If it is an instance path, the expected physical
  // id is empty, because PhysicalId answers for simple ids only.
  const Root shape = in.roots.empty() ? Root{} : in.roots.back();
  KUVOmxJsonObject built;
  QueryServices::AddVolumicInfoBatchToObject(
      in.rootList, center, radius, KUVUnicodeString(in.intersectionMode), cornerMin, cornerMax,
      transformation, shape.id, distance, filter, KUVUnicodeString(in.queryKind), built);
  const KUVOmxAny batch = SingleBatch(Sent(built), in, BatchRoot(in.roots));

  double placed[12];
  // The expected matrix is read back from the transformation instead of being taken from the
  // input, so the check covers how the builder writes it and not how the class stores it.
  transformation.GetCoef(placed, 12);
  const KUVOmxAny mode = Text(in.intersectionMode);
  // Stays an empty map for a kind that matches none of the names below; the comparison is
  // case-sensitive. The proximity and zone kinds share one form.
  KUVOmxAny volume = KUVOmxAny::EmptyMap();
  if (in.queryKind == "SphereQuery") {
    volume = Map({{"sphere_filter", Map({{"center", Numbers(n, 3)},
                                         {"radius", Number(radius)},
                                         {"intersection_mode", mode}})}});
  } else if (in.queryKind == "CuboidQuery") {
    volume = Map({{"box_filter", Map({{"corner_min", Numbers(n + 3, 3)},
                                      {"corner_max", Numbers(n + 6, 3)},
                                      {"transformation_matrix", Numbers(placed, 12)},
                                      {"intersection_mode", mode}})}});
  } else if (in.queryKind == "ProximityQuery" || in.queryKind == "ZoneQuery") {
    volume = Map({{"shape_by_ref_filter",
                   Map({{"shape_object", Map({{"physical_id", Text(shape.PhysicalId())}})},
                        {"transformation_matrix", Numbers(placed, 12)},
                        {"distance", Number(distance)},
                        {"intersection_mode", mode}})}});
  }
  CheckUserFiltersThen(batch, in, volume);
}

void CheckRefreshVisu(const Inputs& in, KUVIPLMQuorviV2Filter* filter) {
  // The builder takes a pointer to a viewpoint that is not const, so it gets a copy. pixelCulling
  // is not drawn from the input; its expected value is read from this copy after the build.
  ZUNNavIndexViewpoint viewpoint = in.viewpoint;
  KUVOmxJsonObject built;
  QueryServices::AddRefreshVisuBatchToObject(in.rootList, in.withViewpoint ? &viewpoint : nullptr,
                                             filter, built);
  const KUVOmxAny batch = SingleBatch(Sent(built), in, BatchRoot(in.roots));
  // Without a viewpoint the in_frustum filter is still expected, holding an empty map.
  KUVOmxAny frustum = KUVOmxAny::EmptyMap();
  if (in.withViewpoint) {
    const ZUNNavIndexViewpoint& v = in.viewpoint;
    // The floats are widened before they are formatted, so the 14 decimals show the float's own
    // rounding: 0.1f gives 0.10000000149012.
    const auto texts = [](const float* values) {
      return FixedTexts(static_cast<double>(values[0]), static_cast<double>(values[1]),
                        static_cast<double>(values[2]));
    };
    frustum = Map({{"screen_width_px", Text(FixedText(static_cast<double>(v.screenExtent[1])))},
                   {"screen_height_px", Text(FixedText(static_cast<double>(v.screenExtent[3])))},
                   {"eye_position", texts(v.eyePosition)},
                   {"sight", texts(v.sight)},
                   {"up", texts(v.up)},
                   {"angle", Text(FixedText(static_cast<double>(v.angle)))},
                   {"pixel_culling", Text(std::to_string(viewpoint.pixelCulling))}});
  }
  CheckUserFiltersThen(batch, in, Map({{"in_frustum", frustum}}));
}

// Checks two builders: the whole batch, whose truncation has the distance 0 and whose filter
// matches all, and the truncation alone at the drawn depth. The user's filters play no part, so
// none is passed.
void CheckBoundingBox(const Inputs& in) {
  KUVOmxJsonObject built;
  QueryServices::AddBoundingBoxBatchToObject(in.rootList, built);
  const KUVOmxAny batch = SingleBatch(Sent(built), in, BatchRoot(in.roots));
  const KUVOmxAny truncation =
      Map({{"truncate", Map({{"prefix_filter", Member(PrefixFilter(in.roots), "prefix_filter")},
                             {"max_distance_from_prefix", KUVOmxAny(0)}})}});
  RequireSame("the truncation", Member(batch, "aggregation_processors"), Array({truncation}));
  RequireSame("the filter", Member(batch, "filter"),
              Map({{"and", Map({{"filters", Array({Map({{"all", KUVOmxAny(1)}})})}})}}));

  KUVOmxJsonObject deeper;
  QueryServices::AddAggregationProcessorsToObject(in.rootList, in.depth, deeper);
  const KUVOmxAny processors = Sent(deeper);
  // Only -1 means no truncation; another negative depth such as -2 is expected in the document
  // unchanged.
  if (in.depth == -1) {
    Require(processors.Size() == 0, "a truncation at depth -1");
    return;
  }
  RequireSame("the truncation at a depth", Member(processors, "aggregation_processors"),
              Array({Map({{"truncate",
                           Map({{"prefix_filter", Member(PrefixFilter(in.roots), "prefix_filter")},
                                {"max_distance_from_prefix", KUVOmxAny(in.depth)}})}})}));
}

// Works on a single root, the first one or a null id. The family's filter comes before the user's
// here, the reverse of CheckUserFiltersThen, so that helper does not fit.
void CheckExploreInContext(const Inputs& in, KUVIPLMQuorviV2Filter* filter) {
  const Root root = in.roots.empty() ? Root{} : in.roots[0];
  KUVOmxJsonObject built;
  QueryServices::AddExploreInContextBatchToObject(root.id, in.exploreIds, filter, built);
  const KUVOmxAny batch = SingleBatch(Sent(built), in, BatchRoot({root}));
  // If no id can be quoted the query is empty, and both the filter and the truncation are still
  // expected with the empty text.
  const std::string query = ExploreQuery(in.exploreIds);
  const KUVOmxAny filters = Member(Member(Member(batch, "filter"), "and"), "filters");
  const std::vector<KUVOmxAny> user = UserFilters(in);
  Require(filters.IsArray() && filters.Size() == 1 + static_cast<int>(user.size()),
          "the explore filter's length");
  RequireSame("the explore query", filters[1], SequenceFilter(query));
  for (std::size_t i = 0; i < user.size(); ++i)
    RequireSame("a user filter", filters[static_cast<int>(i) + 2], user[i]);
  // The truncation repeats the query of the filter. The three further members are added after it
  // because member order counts in the comparison.
  KUVOmxAny truncation = SequenceFilter(query);
  truncation.MapPut("max_distance_from_prefix", KUVOmxAny(0));
  truncation.MapPut("compute_matching_subpaths_lengths", KUVOmxAny(1));
  truncation.MapPut("match_only_refs", KUVOmxAny(1));
  RequireSame("the explore truncation", Member(batch, "aggregation_processors"),
              Array({Map({{"truncate", truncation}})}));
}

void CheckTypesFilterText(const Inputs& in) {
  // The builder takes its lists by non-const reference, so it works on copies while the expected
  // text comes from the untouched input.
  KUVListValKUVUnicodeString types = in.types;
  KUVListValKUVUnicodeString relationTypes = in.relationTypes;
  // The builder appends to this text, so what is already there must survive at the front.
  KUVUnicodeString text("select ");
  QueryServices::BuildTypesFilterUQLForSelectClause(types, relationTypes, text);
  const std::string expected =
      "select ((typecode:0 OR typecode:1) AND (" +
      QuotedNames(in.types, "flattenedtaxonomies:\"types/") + ")) OR (typecode:2 AND (" +
      QuotedNames(in.relationTypes, "flattenedtaxonomies:\"reltypes/") + "))";
  // Compared as raw bytes, before JSON replaces what is not UTF-8. With no usable names the inner
  // parentheses are expected to be empty.
  Require(text.str() == expected, "the type filter text");
  KUVOmxJsonObject built;
  QueryServices::BuildSequenceFilterObject(text, built);
  RequireSame("the type filter", Sent(built), SequenceFilter(expected));
}

void CheckOutputs() {
  // The three builders share one signature, so they can run through one loop. Each gets a fresh
  // object, so one builder's outputs cannot satisfy the check for another.
  for (auto add : {QueryServices::AddOutputsToObject, QueryServices::AddBoundingBoxOutputsToObject,
                   QueryServices::AddExploreInContextOutputsToObject}) {
    KUVOmxJsonObject built;
    add(built);
    Require(Member(Sent(built), "outputs").IsMap(), "the outputs");
  }
}

// ---- Addresses ----------------------------------------------------------------------------------

int HexValue(char c) {
  // Lower-case digits give -1, so %2f is refused where %2F is accepted: the addresses have to use
  // upper-case escapes.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The unreserved characters of RFC 3986. Everything else has to arrive as an escape, so a plus
// sign standing for a space is refused.
bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The decoded value of an encoded one: unreserved characters and %HH only.
std::optional<std::string> Decode(std::string_view encoded) {
  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (IsUnreserved(encoded[i])) {
      decoded += encoded[i];
      continue;
    }
    // Two characters must follow the percent sign, and the bound is tested before they are read.
    // In %41 the last index is 2 and passes; a value ending in %4 is refused.
    if (encoded[i] != '%' || i + 2 >= encoded.size() || HexValue(encoded[i + 1]) < 0 ||
        HexValue(encoded[i + 2]) < 0)
      return std::nullopt;
    decoded += static_cast<char>(HexValue(encoded[i + 1]) * 16 + HexValue(encoded[i + 2]));
    // Skips the two digits; the loop's own step passes the percent sign.
    i += 2;
  }
  return decoded;
}

// Splits the parameters and compares them by position, so their order counts as well as their
// names and values. The query form has output_format in front; the fetch form does not.
void CheckAddress(const std::string& address, const std::string& service, bool query,
                  const Inputs& in) {
  const std::string start = kBase + "/qvservlet/" + service + "?";
  Require(address.compare(0, start.size(), start) == 0, "the address's base, path or '?'");
  std::vector<std::string_view> parameters;
  std::string_view rest = std::string_view(address).substr(start.size());
  for (;;) {
    // Splitting happens before decoding, so an ampersand left bare inside a value shows up as one
    // parameter too many. Without a further ampersand the rest is taken whole.
    const std::size_t end = rest.find('&');
    parameters.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::vector<std::pair<std::string, std::string>> expected;
  if (query) expected.emplace_back("output_format", "qvjson");
  expected.emplace_back("SecurityContext", ExpectedSecurityContext(in));
  expected.emplace_back("tenant", ExpectedTenant(in));
  Require(parameters.size() == expected.size(), "the address's parameters");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string_view parameter = parameters[i];
    const std::string& name = expected[i].first;
    Require(parameter.size() > name.size() && parameter.substr(0, name.size()) == name &&
                parameter[name.size()] == '=',
            "a parameter's name");
    const std::optional<std::string> value = Decode(parameter.substr(name.size() + 1));
    Require(value.has_value(), "a parameter value that is not percent-encoded");
    // The decoded bytes are compared with the input directly, without Written: bytes that are not
    // UTF-8 must come through an address unchanged.
    Require(*value == expected[i].second, "a parameter's value");
  }
}

void CheckAddresses(const Inputs& in) {
  for (const char* service : {"progressiveexpand/v2", "fetch/v2", "indexingdate"}) {
    // Reused for both calls, so each builder has to replace the earlier address and not append to
    // it.
    KUVUnicodeString address;
    QueryServices::GetQVWebServiceUrl(service, address);
    CheckAddress(address.str(), service, true, in);
    QueryServices::GetQVWebServiceFetchUrl(service, address);
    CheckAddress(address.str(), service, false, in);
  }
}

// The connection the input asks for, for as long as it lives.
std::optional<kuvtest::ScopedConnection> Connect(const Inputs& in) {
  using Instance = kuvtest::ScopedConnection::Instance;
  // The failing instance carries the input's context and user as well, so the checks notice if a
  // builder uses them despite the failure.
  switch (in.connection) {
    case Inputs::Connection::Connected:
      return std::make_optional<kuvtest::ScopedConnection>(in.securityContext, in.user);
    case Inputs::Connection::NoSecurityContext:
      return std::make_optional<kuvtest::ScopedConnection>(
          std::vector<Instance>{{S_OK, std::nullopt, in.user, true}});
    case Inputs::Connection::NotConnected:
      return std::make_optional<kuvtest::ScopedConnection>(
          std::vector<Instance>{{E_FAIL, in.securityContext, in.user, true}});
    case Inputs::Connection::NoService:
      break;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // The whole input is decoded first, because the connection, the arguments and the filter below
  // are all set up from it.
  const Inputs in = Read(input);

  // The builders tell the assertion hook about the names they leave out.
  const kuvtest::AssertionRecorder assertions;
  // The connection and the arguments apply while these objects live, so both have to stay in scope
  // until the last check.
  const std::optional<kuvtest::ScopedConnection> connection = Connect(in);
  std::vector<HLMSysApplicationArguments::Argument> arguments{{"Url", kBase}};
  // Added only when drawn, so that the environment variable and the default name are reached too.
  if (in.tenant) arguments.emplace_back("tenant", *in.tenant);
  const kuvtest::ScopedArguments scopedArguments(std::move(arguments));

  // Reference-counted and created here, so this function gives it up with Release at the end. The
  // checks only borrow it. Objects without members are added too; the builders have to leave them
  // out.
  auto* filter = new KUVIPLMQuorviV2Filter();
  for (const KUVOmxJsonObject& object : in.userFilters) filter->AddJsonFilter(object);

  // Addresses depend on the connection and the arguments but not on the family, so they are
  // checked for every input.
  CheckAddresses(in);
  // One family an input, so that the fuzzer learns which bytes matter to which.
  switch (in.family) {
    case 0:
      CheckExpand(in, filter);
      break;
    case 1:
      CheckRay(in, filter);
      break;
    case 2:
      CheckVolumic(in, filter);
      break;
    case 3:
      CheckRefreshVisu(in, filter);
      break;
    case 4:
      CheckBoundingBox(in);
      break;
    case 5:
      CheckExploreInContext(in, filter);
      break;
    // Reached by family 6, the top of the range in Read. A new family needs both a case here and a
    // wider range there.
    default:
      CheckTypesFilterText(in);
      CheckOutputs();
      break;
  }

  filter->Release();
  return 0;
}
