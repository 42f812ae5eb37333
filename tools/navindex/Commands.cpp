/*
 * Turns checked options into library queries, and their answers into a report, an exit status and,
 * with --svg, a plan view. Most queries hand Streamed a callable that runs the library call while
 * a printer receives the paths as they are read; Bbox, Attributes and Status call the library
 * directly. Each of them first calls BeginCommand on the session, because the session's record of
 * the exchange is what later explains a failure. Outcomes become a Verdict through Refusal and
 * Judge, and failing ones leave through Fail. Demo runs the other commands in turn and compares
 * their statuses with the expected ones.
 */
#include "Commands.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>

#include "CliValues.h"
#include "PathPrinter.h"
#include "navindex/KUVHandle.h"
#include "navindex/KUVNavigator.h"
#include "navindex/KUVOmxIOUtils.h"
#include "navindex/KUVSettings.h"
#include "navindex/KUVViewer.h"
#include "navindex/ZUNNavIndexV23DQueryParser.h"
#include "navindex/ZUNNavIndexV2AnswerView.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "navindex/ZUNNavIndexViewpoint.h"

namespace navindex {

namespace {

using Services = ZUNNavIndexV2QueryServices;
using StreamedQueries = ZUNNavIndexV2StreamedQueries;

// Keeps the order and any duplicates. Attributes depends on this: the answer refers to ids by
// their position in the list sent.
KUVListValKUVPLMID Identifiers(const std::vector<std::string>& texts) {
  KUVListValKUVPLMID ids;
  for (const std::string& text : texts) ids.Append(MakeIdentifier(text));
  return ids;
}

// Made for titles, not for values that are sent: %g keeps six significant digits, so 0.04 stays
// 0.04 but 1234567 becomes 1.23457e+06.
std::string NumberText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Also used for directions, which callers wrap in a point. Three %g numbers with their punctuation
// stay well below the 96 bytes.
std::string PointText(const KUVMathPoint& p) {
  char text[96];
  std::snprintf(text, sizeof text, "(%g, %g, %g)", p.x, p.y, p.z);
  return text;
}

// A step of the demo: what it shows, the command that shows it on the bicycle, and the exit
// status it ends with.
struct DemoStep {
  const char* explanation;
  // A step calls the same method as the command line does, but without the validators of the
  // command table, so the options written in DemoSteps must be valid as they stand.
  int (Commands::*run)(const QueryOptions&);
  QueryOptions options;
  // Found unless a step says otherwise; the last step asks for an unknown root and counts as
  // passed only when it ends with kExitNotification.
  int expected = kExitFound;
};

std::vector<DemoStep> DemoSteps() {
  const std::vector<std::string> bike{"BIKE"};
  // Fields not named keep the defaults of QueryOptions. The rod of the box step is 2 long on its
  // own x axis. The first matrix column 0,1,0 lays that axis along y, and the translation
  // 0.56,-1,0.35 moves the start to y = -1. Its far end (2,0,0) lands on (0.56,1,0.35), so the rod
  // crosses the bicycle from y = -1 to y = 1 at the hub.
  return {
      {"Is the bicycle indexed, and when was the index last updated? (status)",
       &Commands::Status,
       {.roots = bike, .root = "BIKE"}},
      {"The bicycle and the assemblies directly under it (expand, density 1)",
       &Commands::Expand,
       {.roots = bike, .density = 1}},
      {"What lies below a point 3 m above the front hub, nearest first (ray)",
       &Commands::Ray,
       {.roots = bike, .origin = "0.56,0,3", .direction = "0,0,-1"}},
      {"What comes within 4 cm of a point above the saddle (sphere)",
       &Commands::Sphere,
       {.roots = bike, .center = "-0.27,0,1.05", .radius = 0.04}},
      {"A thin rod through the front hub, turned a quarter about z to run across the bicycle (box "
       "with a matrix)",
       &Commands::Box,
       {.roots = bike,
        .cornerMin = "0,-0.005,-0.005",
        .cornerMax = "2,0.005,0.005",
        .matrix = "0,1,0,-1,0,0,0,0,1,0.56,-1,0.35"}},
      {"What comes within 1 cm of the chain (proximity)",
       &Commands::Proximity,
       {.roots = bike, .shape = "CHAIN", .distance = 0.01}},
      {"What a camera 4 m to the left sees, parts under 100 pixels left out (frustum)",
       &Commands::Frustum,
       {.roots = bike,
        .eye = "0,4,0.6",
        .sight = "0,-1,0",
        .up = "0,0,1",
        .angle = 0.8,
        .width = 1280,
        .height = 720,
        .pixelCulling = 100}},
      {"The front wheel's box in the bicycle's coordinates (bbox of an instance path)",
       &Commands::Bbox,
       {.roots = bike, .id = "BIKE/BIKE.FRONTWHEEL"}},
      {"Where the pedal occurs in the bicycle (explore in context)",
       &Commands::Explore,
       {.roots = bike, .root = "BIKE", .ids = "PEDAL"}},
      {"Labels and materials of the saddle and the hub (attribute fetch)",
       &Commands::Attributes,
       {.roots = bike, .ids = "SADDLE,HUB", .attributes = {"material"}}},
      {"A root the index does not know: the service answers with an error notification",
       &Commands::Expand,
       {.roots = {"NO.SUCH.ROOT"}},
       kExitNotification},
  };
}

}  // namespace

// Looks at the body itself, for the case where the library reported nothing found. Returns empty
// when the body has the shape of an answer, else the verdict to fail with. The result is only
// carried into the verdict; it plays no part in the decision.
std::optional<Commands::Verdict> Commands::NotAnAnswer(std::string_view body, HRESULT result) {
  KUVOmxAny document;
  const HRESULT parsed = KUVOmxJson::parse(KUVOmxUTF8String(body), document);
  if (FAILED(parsed))
    return Verdict{kExitNoAnswer, result,
                   "the answer is not valid JSON (" + HresultText(parsed) + ")"};
  KUVOmxAny results;
  KUVOmxAny errors;
  // Compared with S_OK rather than tested with SUCCEEDED, so another success code would count as
  // the key being absent.
  const bool hasResults = document.MapGetValue("results", results) == S_OK;
  const bool hasErrors = document.MapGetValue("errors", errors) == S_OK;
  if (!hasResults && !hasErrors)
    return Verdict{kExitNoAnswer, result,
                   "the answer holds neither \"results\" nor \"errors\": it is not an answer of "
                   "the index service"};
  // Errors beside at least one result do not fail the command; only an answer with errors and no
  // results does.
  if (results.Size() == 0 && errors.Size() > 0) {
    // An error other than the one the library notifies: a failure all the same.
    const KUVOmxAny first = errors[1];
    KUVOmxAny code;
    KUVOmxAny reason;
    first.MapGetValue("code", code);
    first.MapGetValue("reason", reason);
    return Verdict{kExitNotification, result,
                   "the service answered with an error: " + std::string(code.StringView()) + ": " +
                       std::string(reason.StringView())};
  }
  return std::nullopt;
}

// Builds the verdict for an exchange that brought no answer. The result is E_FAIL because callers
// have no more telling one to pass. The text grows in steps: the bare cause, then the prefix, then
// advice on a redirect.
Commands::Verdict Commands::NoAnswer() const {
  Verdict verdict{kExitNoAnswer, E_FAIL, session_.FailureReason()};
  // An exchange refused before it was sent (an address the client cannot use) is not traced.
  if (!session_.ExchangeFailed()) verdict.reason = KUVOmxHttpGetLastError().str();
  // With a cause such as "timed out" this gives "no answer: timed out"; without one it stays "no
  // answer", with no dangling colon.
  verdict.reason = "no answer" + (verdict.reason.empty() ? "" : ": " + verdict.reason);
  // The base address to suggest can be empty even when a redirect target is known; the text then
  // says "that address" instead.
  if (!session_.RedirectTarget().empty()) {
    const std::string base = session_.RedirectedBaseUrl();
    verdict.reason += "; redirects are not followed: give " +
                      (base.empty() ? std::string("that address") : base) + " as --url";
  }
  return verdict;
}

// Tells whether something kept the answer from being judged at all. The order decides which cause
// is reported when several apply: memory, then the exchange, then a notification, then a body that
// is not JSON. An empty return does not mean that result succeeded, only that none of these causes
// was seen.
std::optional<Commands::Verdict> Commands::Refusal(HRESULT result) const {
  if (result == E_OUTOFMEMORY) {
    // Refused by the answer memory budget (the last error says so), or memory ran out.
    const std::string why = KUVOmxHttpGetLastError().str();
    return Verdict{
        kExitNoAnswer, result,
        "the answer cannot be read: " + (why.empty() ? std::string("out of memory") : why)};
  }
  if (session_.ExchangeFailed()) return NoAnswer();
  // The security context is mentioned only when one was given, as a possible reason why an
  // existing root looks unknown.
  if (!session_.Notification().empty()) {
    std::string reason = session_.Notification();
    if (!session_.Options().securityContext.empty())
      reason += " (the security context \"" + session_.Options().securityContext +
                "\" may not be allowed to see the root)";
    return Verdict{kExitNotification, result, reason};
  }
  if (!session_.NonJsonAnswer().empty())
    return Verdict{kExitNoAnswer, result, "the answer is not JSON: " + session_.NonJsonAnswer()};
  return std::nullopt;
}

// Weighs the outcome once the query is over. A refusal outranks anything found, so an answer that
// broke off after some paths still fails. With nothing found, lookAgain has the kept body parsed
// once more, to tell an empty answer from something that is no answer; when that finds no fault,
// the verdict is kExitNothingMet, which is not a failure.
Commands::Verdict Commands::Judge(HRESULT result, std::size_t found, bool lookAgain) const {
  if (std::optional<Verdict> refused = Refusal(result)) return *refused;
  if (found > 0) return {kExitFound, result, {}};
  // A large answer in which nothing was found is no common case, and is taken for one that holds
  // no result.
  if (const std::optional<std::string>& body = session_.SmallAnswer(); lookAgain && body) {
    if (std::optional<Verdict> shape = NotAnAnswer(*body, result)) return *shape;
  }
  return {kExitNothingMet, result, {}};
}

// Gives the reason both to std::cerr and to the report, then returns the status, so that a caller
// can end with return Fail(...).
int Commands::Fail(const Verdict& verdict) {
  std::cerr << "navindex: " << verdict.reason << '\n';
  report_.Error(verdict.exitStatus, verdict.result, verdict.reason);
  return verdict.exitStatus;
}

// Runs a query whose paths are printed while the answer is still being read, so a failure can come
// to light after paths were already given to the report. The plan may be null, for a command that
// draws nothing.
int Commands::Streamed(const StreamedQuery& query, const PlanRequest* plan) {
  // Declared before the printer, whose lookup function refers to it: it has to outlive the
  // printer.
  ZUNNavIndexV2StreamedReading reading;
  // Boxes are gathered only when a plan was passed and --svg names a file. Otherwise the printer
  // is given a limit of 0 and keeps none.
  const bool planned = plan && !session_.Options().svg.empty();
  PathPrinter printer(
      report_, [&reading](std::string_view id) { return reading.FindHit(id); },
      planned ? kMostPlanBoxes : 0);
  const ZUNNavIndexV2StreamedQueries::Outcome outcome = query(reading, printer);
  // Comes before every return below, so the list of paths is closed before an error is reported.
  printer.EndPaths();
  // Without an answer the command must fail, even if Refusal finds no particular cause; NoAnswer
  // is the fallback.
  if (!outcome.answered) {
    if (std::optional<Verdict> refused = Refusal(outcome.result)) return Fail(*refused);
    return Fail(NoAnswer());
  }
  // An answer without paths printed nothing yet: it may be no answer at all.
  const Verdict verdict = Judge(outcome.result, printer.Paths(), true);
  // This test, repeated in the other commands, needs the failing statuses to be numbered from
  // kExitNoAnswer upwards, with found and nothing met below it.
  if (verdict.exitStatus >= kExitNoAnswer) return Fail(verdict);
  printer.Finish(outcome.result);
  // The plan is written after the report is finished. If the file cannot be written the paths are
  // already out, and only the exit status changes. An answer without paths gets a plan too.
  if (planned && !WritePlan(GatherPlan(printer.Planned(), *plan))) return kExitCannotWrite;
  return verdict.exitStatus;
}

// Any projection other than xz and yz, an empty one included, gives the xy view. With several
// roots the first one is taken as the plan's root; commands with a single --root have an empty
// list, so theirs is used.
PlanRequest Commands::PlanOf(const QueryOptions& options) const {
  PlanRequest plan;
  const std::string& projection = session_.Options().plan;
  plan.projection = projection == "xz"   ? PlanProjection::XZ
                    : projection == "yz" ? PlanProjection::YZ
                                         : PlanProjection::XY;
  plan.root = options.roots.empty() ? options.root : options.roots.front();
  return plan;
}

bool Commands::WritePlan(const PlanScene& scene) {
  if (!scene.note.empty()) std::cerr << "navindex: the plan view shows " << scene.note << '\n';
  const std::string& file = session_.Options().svg;
  // Opening the stream empties an existing file. Binary mode keeps line ends as they were
  // generated on every platform.
  std::ofstream out(file, std::ios::binary);
  out << PlanViewSvg(scene);
  // Closed before the test because buffered output may reach the disk only now; a full disk would
  // otherwise go unnoticed. One test then covers opening, writing and closing.
  out.close();
  if (!out) {
    std::cerr << "navindex: cannot write the plan view to " << file << ": " << std::strerror(errno)
              << '\n';
    return false;
  }
  return true;
}

int Commands::Expand(const QueryOptions& options) {
  session_.BeginCommand();
  PlanRequest plan = PlanOf(options);
  // A density of 3 under BIKE reads "the occurrences under BIKE, 3 levels"; 0 means the whole
  // structure and adds nothing. Needs at least one root, which the required --root ensures.
  plan.query.title =
      "the occurrences under " + options.roots.front() +
      (options.density > 0 ? ", " + std::to_string(options.density) + " levels" : "");
  // The callable captures by reference, here and in the other queries. That holds because Streamed
  // calls it before returning, while the options and locals are still alive.
  return Streamed(
      [&](ZUNNavIndexV2StreamedReading& reading, ZUNNavIndexV2PathVisitor& visitor) {
        return StreamedQueries::Query3DQuorviV2(Identifiers(options.roots), options.density,
                                                session_.Filter(), reading, visitor);
      },
      &plan);
}

int Commands::Ray(const QueryOptions& options) {
  session_.BeginCommand();
  KUVMathPoint origin = ParsePoint(options.origin);
  KUVMathVector direction = ParseVector(options.direction);
  PlanRequest plan = PlanOf(options);
  // The paths of a ray come nearest first, so their order carries meaning; this is the one command
  // that asks for numbers in the plan.
  plan.numbered = true;
  plan.query.kind = PlanQuery::Kind::Ray;
  plan.query.origin = origin;
  plan.query.direction = direction;
  plan.query.title = "ray from " + PointText(origin) + " along " +
                     PointText({direction.x, direction.y, direction.z});
  return Streamed(
      [&](ZUNNavIndexV2StreamedReading& reading, ZUNNavIndexV2PathVisitor& visitor) {
        // The library takes the direction before the origin, the reverse of the order on the
        // command line.
        return StreamedQueries::QueryRayQuorviV2(Identifiers(options.roots), direction, origin,
                                                 session_.Filter(), reading, visitor);
      },
      &plan);
}

int Commands::Sphere(const QueryOptions& options) {
  session_.BeginCommand();
  PlanRequest plan = PlanOf(options);
  plan.query.kind = PlanQuery::Kind::Sphere;
  plan.query.center = ParsePoint(options.center);
  plan.query.radius = options.radius;
  plan.query.title = "sphere of radius " + NumberText(options.radius) + " at " +
                     PointText(plan.query.center) + ", " + options.mode;
  return Streamed(
      [&](ZUNNavIndexV2StreamedReading& reading, ZUNNavIndexV2PathVisitor& visitor) {
        // Sphere, box and shape queries share this call, and the query name says which one is
        // meant. Arguments that belong to the others get neutral values: here default corners, a
        // default placement, an empty identifier and distance 0.0.
        return StreamedQueries::QueryVolumicOnQuorviV2(
            Identifiers(options.roots), plan.query.center, options.radius,
            KUVUnicodeString(options.mode), {}, {}, KUVMathTransformation(), KUVPLMID(), 0.0,
            session_.Filter(), "SphereQuery", reading, visitor);
      },
      &plan);
}

int Commands::Box(const QueryOptions& options) {
  session_.BeginCommand();
  PlanRequest plan = PlanOf(options);
  PlanQuery& box = plan.query;
  box.kind = PlanQuery::Kind::Box;
  box.cornerMin = ParsePoint(options.cornerMin);
  box.cornerMax = ParsePoint(options.cornerMax);
  // Without --matrix the placement keeps the default of PlanQuery. The same object goes into the
  // request and the drawing, so the two cannot disagree.
  if (!options.matrix.empty()) box.placement = ParseMatrix(options.matrix);
  box.title = "box " + PointText(box.cornerMin) + " to " + PointText(box.cornerMax) +
              (options.matrix.empty() ? "" : ", placed") + ", " + options.mode;
  return Streamed(
      [&](ZUNNavIndexV2StreamedReading& reading, ZUNNavIndexV2PathVisitor& visitor) {
        return StreamedQueries::QueryVolumicOnQuorviV2(
            Identifiers(options.roots), {}, 0.0, KUVUnicodeString(options.mode), box.cornerMin,
            box.cornerMax, box.placement, KUVPLMID(), 0.0, session_.Filter(), "CuboidQuery",
            reading, visitor);
      },
      &plan);
}

// Does the work of Proximity and Zone, which differ in the title and the query name alone. An
// object to stay near replaces the explicit volume, so centre, radius and corners are left
// neutral.
int Commands::Shape(const QueryOptions& options, bool zone) {
  session_.BeginCommand();
  const KUVMathTransformation placement =
      options.matrix.empty() ? KUVMathTransformation() : ParseMatrix(options.matrix);
  PlanRequest plan = PlanOf(options);
  plan.query.kind = PlanQuery::Kind::Shape;
  plan.query.distance = options.distance;
  plan.query.title = std::string(zone ? "zone" : "proximity") + " of " + options.shape +
                     " within " + NumberText(options.distance) + ", " + options.mode;
  // The drawing needs the other object and its placement as well, since the request gives only an
  // identifier and not a shape that could be drawn. The placement is the one sent with the query.
  plan.shape = options.shape;
  plan.shapePlacement = placement;
  return Streamed(
      [&](ZUNNavIndexV2StreamedReading& reading, ZUNNavIndexV2PathVisitor& visitor) {
        return StreamedQueries::QueryVolumicOnQuorviV2(
            Identifiers(options.roots), {}, 0.0, KUVUnicodeString(options.mode), {}, {}, placement,
            MakeIdentifier(options.shape), options.distance, session_.Filter(),
            zone ? "ZoneQuery" : "ProximityQuery", reading, visitor);
      },
      &plan);
}

int Commands::Proximity(const QueryOptions& options) {
  return Shape(options, false);
}

int Commands::Zone(const QueryOptions& options) {
  return Shape(options, true);
}

int Commands::Frustum(const QueryOptions& options) {
  session_.BeginCommand();
  const KUVMathPoint eye = ParsePoint(options.eye);
  const KUVMathVector sight = ParseVector(options.sight);
  const KUVMathVector up = ParseVector(options.up);
  // A viewer stand-in holds the camera, as a navigator's viewer would.
  KUV3DViewpoint camera;
  // The camera takes floats, so the request works with rounded values, while the plan below keeps
  // the doubles that were parsed.
  camera.SetCamera(
      {static_cast<float>(eye.x), static_cast<float>(eye.y), static_cast<float>(eye.z)},
      {static_cast<float>(sight.x), static_cast<float>(sight.y), static_cast<float>(sight.z)},
      {static_cast<float>(up.x), static_cast<float>(up.y), static_cast<float>(up.z)});
  camera.SetViewAngle(static_cast<float>(options.angle));
  KUVSupport screen;
  screen.SetSize(static_cast<float>(options.width), static_cast<float>(options.height));
  ZUNNavIndexViewpoint viewpoint;
  viewpoint.Reset(&camera, screen);
  // Pixel culling is no argument of the query; it is passed through this settings repository and
  // so has to be set before the query runs.
  KUVSettingRepository* settings = KUVSettingRepository::GetRepository("WBXNavigator");
  if (options.pixelCulling) {
    const unsigned int bound = *options.pixelCulling;
    settings->WriteSetting("PixelCulling", &bound, 1);
  } else {
    // Removed rather than left alone, so that a bound written by an earlier frustum query in the
    // same process does not carry over.
    settings->RemoveSetting("PixelCulling");
  }
  PlanRequest plan = PlanOf(options);
  PlanQuery& view = plan.query;
  view.kind = PlanQuery::Kind::Frustum;
  view.origin = eye;
  view.direction = sight;
  view.up = up;
  view.angle = options.angle;
  // Width over height, as doubles: 1280 by 720 gives about 1.78. The validator of --height keeps
  // the divisor above zero.
  view.ratio = options.width / options.height;
  view.title = "view from " + PointText(eye) + " along " + PointText({sight.x, sight.y, sight.z});
  return Streamed(
      [&](ZUNNavIndexV2StreamedReading& reading, ZUNNavIndexV2PathVisitor& visitor) {
        return StreamedQueries::QueryRefreshVisuQuorviV2(Identifiers(options.roots), &viewpoint,
                                                         session_.Filter(), reading, visitor);
      },
      &plan);
}

int Commands::Bbox(const QueryOptions& options) {
  session_.BeginCommand();
  // The library writes the corners only when it found the box: NaN tells that it did not.
  const double unset = std::numeric_limits<double>::quiet_NaN();
  KUVMathPoint low(unset, unset, unset);
  KUVMathPoint high = low;
  const HRESULT result = Services::GetBoundingBoxAndCount(MakeIdentifier(options.id), low, high, 0);
  std::optional<std::pair<KUVMathPoint, KUVMathPoint>> box;
  // A successful result alone is not enough: the call may succeed without writing corners, and
  // low.x is then still NaN. No box means nothing met, unless Refusal finds a cause to fail.
  if (SUCCEEDED(result) && !std::isnan(low.x)) box.emplace(low, high);
  const Verdict verdict = Judge(result, box ? 1 : 0);
  if (verdict.exitStatus >= kExitNoAnswer) return Fail(verdict);
  report_.Box(result, box);
  if (!session_.Options().svg.empty()) {
    // The one box inside its root's box.
    PlanScene scene;
    scene.projection = PlanOf(options).projection;
    scene.query.title = "the box of " + options.id;
    // Takes the part before the first slash: BIKE/BIKE.FRONTWHEEL gives BIKE. A plain id has no
    // slash, so find returns npos and the whole id is kept; root then equals the id and no
    // surrounding box is looked up.
    const std::string root = options.id.substr(0, options.id.find('/'));
    if (box) scene.boxes.push_back({options.id, options.id, box->first, box->second, 0});
    if (root != options.id) scene.rootBox = ObjectBox(root);
    // The verdict was settled above, so a missing root box does not change the status; only a file
    // that cannot be written does.
    if (!WritePlan(scene)) return kExitCannotWrite;
  }
  return verdict.exitStatus;
}

// The ids are passed as text and not as identifiers, as this query expects. The null plan means
// that no drawing is made.
int Commands::Explore(const QueryOptions& options) {
  session_.BeginCommand();
  KUVListValKUVUnicodeString ids;
  for (const std::string& id : SplitList(options.ids)) ids.Append(KUVUnicodeString(id));
  return Streamed(
      [&](ZUNNavIndexV2StreamedReading& reading, ZUNNavIndexV2PathVisitor& visitor) {
        return StreamedQueries::QueryExploreInContextQuorviV2(MakeIdentifier(options.root), ids,
                                                              session_.Filter(), reading, visitor);
      },
      nullptr);
}

int Commands::Attributes(const QueryOptions& options) {
  session_.BeginCommand();
  const std::vector<std::string> ids = SplitList(options.ids);
  KUVListValKUVUnicodeString names;
  for (const std::string& name : options.attributes) names.Append(KUVUnicodeString(name));
  KUVOmxHttpEntity* entity = Services::FetchAttributesValues(Identifiers(ids), names);
  // A null entity is the only sign of failure here, as the call returns no result code; NoAnswer
  // gets the cause from the session.
  if (!entity) return Fail(NoAnswer());
  const auto answer = KUVHandle<KUVOmxHttpEntity>::Attach(entity);
  KUVIOmxInputStream* stream = nullptr;
  if (FAILED(entity->GetContent(stream)) || !stream)
    return Fail({kExitNoAnswer, E_FAIL, "the answer cannot be read"});
  std::vector<ZUNNavIndexV2AttributeValue> read;
  HRESULT result = E_FAIL;
  {
    ZUNNavIndexV23DQueryParser parser(stream, nullptr, NavIndexQuery3D);
    // Drops this method's own reference as soon as the parser exists. The parser goes on reading
    // from the stream, so it must hold a reference of its own.
    stream->Release();
    result = parser.ParseQueryToAttributeValues(read);
  }
  // The answer holds one result per id asked, in each item one entry per attribute asked, the
  // label first. Every pair of id and attribute gets a row, empty when the answer has no value
  // for it (the service answers no entry at all for an id it does not know); an entry beyond
  // the pairs asked is named by its position.
  std::vector<std::string> attributeNames{"label"};
  attributeNames.insert(attributeNames.end(), options.attributes.begin(), options.attributes.end());
  std::vector<ValueRecord> values;
  // Lays out the full grid before reading any value: all attributes of the first id, then those of
  // the second, and so on. The index computed below depends on this order.
  for (const std::string& id : ids) {
    for (const std::string& name : attributeNames) values.push_back({id, name, {}});
  }
  // Positions count from 1. With two ids, position 2 gives the second id and position 3 gives
  // "#3".
  const auto name = [](const std::vector<std::string>& texts, std::size_t position) {
    return position <= texts.size() ? texts[position - 1] : "#" + std::to_string(position);
  };
  for (const ZUNNavIndexV2AttributeValue& value : read) {
    const auto id = static_cast<std::size_t>(value.resultPosition);
    const auto attribute = static_cast<std::size_t>(value.attributePosition);
    std::string text = value.value.str();
    if (id <= ids.size() && attribute <= attributeNames.size()) {
      // For the ids SADDLE,HUB and the attribute material there are two names, label and material.
      // Result 2 with attribute 1 gives (2 - 1) * 2 + 1 - 1 = 2, the label of HUB. Extra rows are
      // appended behind the grid, so they do not shift this index.
      std::string& cell = values[(id - 1) * attributeNames.size() + attribute - 1].value;
      // When several values arrive for one cell, the first that is not empty is kept.
      if (cell.empty()) cell = std::move(text);
    } else {
      values.push_back({name(ids, id), name(attributeNames, attribute), std::move(text)});
    }
  }
  // Rows exist for every pair asked, so their number says nothing; only those with a value count.
  // If all are empty, Judge looks at the body again.
  const auto found = static_cast<std::size_t>(std::count_if(
      values.begin(), values.end(), [](const ValueRecord& v) { return !v.value.empty(); }));
  const Verdict verdict = Judge(result, found, true);
  if (verdict.exitStatus >= kExitNoAnswer) return Fail(verdict);
  report_.Values(values, result);
  return verdict.exitStatus;
}

int Commands::Status(const QueryOptions& options) {
  session_.BeginCommand();
  auto* component = new KUVPLMComponentObject(MakeIdentifier(options.root));
  KUVBaseUnknown_var root = KUVBaseUnknown_var::Attach(new KUVImmOccurrence(component, nullptr));
  // Gives up the reference from new once the occurrence has been built on the component; from here
  // on the occurrence has to keep it alive.
  component->Release();
  unsigned char indexed = 0;
  const HRESULT result = Services::AreAllRootsIndexed(root, indexed);
  unsigned long long date = 0;
  // Takes no root: the date is that of the index as a whole. It has a result of its own, and
  // without success the report gets no date.
  const HRESULT dateResult = Services::GetLastIndexUpdateDate(date);
  // Whether the root is indexed is known once its answer was read, even when it is not.
  const Verdict verdict = Judge(result, 1);
  if (verdict.exitStatus >= kExitNoAnswer) return Fail(verdict);
  // A root that is not indexed still ends with kExitFound, because the question was answered; a
  // script has to read the report to tell the two apart.
  report_.Status(indexed != 0, result,
                 SUCCEEDED(dateResult) ? std::optional<unsigned long long>(date) : std::nullopt,
                 dateResult);
  return verdict.exitStatus;
}

// Runs every step even after one has failed, then returns 0 when all ended as expected and 1
// otherwise, not the status of a step. Requests are echoed for the length of the tour and switched
// off at its end.
int Commands::Demo(const QueryOptions& /*unread*/) {
  std::cout << "navindex demo: the library's queries against the index service at "
            << session_.BaseUrl() << '\n';
  session_.EchoRequests(true);
  int failed = 0;
  for (const DemoStep& step : DemoSteps()) {
    // Flushed so that the heading appears before anything the step writes to std::cerr, which does
    // not wait for std::cout's buffer.
    std::cout << "\n== " << step.explanation << '\n' << std::flush;
    const int status = (this->*step.run)(step.options);
    // Compared with the expected status and not with success, so the step that provokes an error
    // notification passes when the error comes.
    if (status != step.expected) {
      std::cerr << "navindex demo: the step ended with " << status << ", not " << step.expected
                << '\n';
      ++failed;
    }
  }
  session_.EchoRequests(false);
  return failed == 0 ? 0 : 1;
}

}  // namespace navindex
