/*
 * Binds each command name to the functions that add its options, check them together and run it.
 * The adders give CLI11 references into the caller's Invocation, so parsing writes straight into
 * the fields that the check and run functions read later. Validators attached to an option see
 * that option alone; comparisons between options wait for the check functions, when every value is
 * in place. Client commands run through one template that opens a session and a report around a
 * Commands method, while serve loads a structure and runs without a session.
 */
#include "CommandTable.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <utility>

#include "CliValues.h"
#include "ExitStatus.h"

namespace navindex {

namespace {

// Runs a command of the client: the session configured from the global options, the report in
// the form they ask for.
template <int (Commands::*kRun)(const QueryOptions&)>
int OnSession(const Invocation& invocation) {
  // The run pointer in the table is a plain function pointer, so the method is a template
  // argument: each instantiation is an ordinary function with the method fixed at compile time.
  // Commands is built from the session and the report, so both have to exist before it.
  ClientSession session;
  std::string error;
  // A session that does not open ends the run here with its own status, before a report exists.
  // The reason goes to std::cerr, which keeps std::cout for the report.
  if (const int status = session.Open(invocation.global, error); status != 0) {
    std::cerr << "navindex: " << error << '\n';
    return status;
  }
  Report report(invocation.global.json, std::cout);
  Commands commands(session, report);
  // The command finishes before the interruption is asked about, so an interrupt during the
  // exchange replaces whatever status the command gave, even a successful one.
  const int exitStatus = (commands.*kRun)(invocation.query);
  // The command has reported the cancelled exchange ("cancelled").
  return ClientSession::Interrupted() ? kExitInterrupted : exitStatus;
}

// The invocation is const and --data is a global option, so the serve options are copied and the
// copy gets the file name. CheckServe has already refused --data together with --synthetic, so at
// most one source is named here.
int RunServe(const Invocation& invocation) {
  refindex::ServeOptions serve = invocation.serve;
  serve.dataFile = invocation.global.dataFile;
  std::string error;
  // A null structure means that loading failed and error says why; the run then ends with
  // kExitBadData without Serve having been called.
  auto structure = refindex::LoadStructure(serve, error);
  if (!structure) {
    std::cerr << "navindex serve: " << error << '\n';
    return kExitBadData;
  }
  // The structure is handed over for good: nothing here may use it after the move. The exit status
  // is the one Serve returns.
  return refindex::Serve(std::move(structure), serve.server, std::cout, std::cerr);
}

// Being required, the option leaves at least one root in the list. Commands::Expand relies on that
// when it calls roots.front() without a test.
void AddRoots(CLI::App& command, QueryOptions& options) {
  command
      .add_option("--root", options.roots,
                  "structure root: a physical id or an instance path ROOT/INSTANCE/... "
                  "(repeatable)")
      ->required()
      ->check(IdentifierValidator());
}

// The default shown in the help is whatever options.mode holds when this runs, so QueryOptions
// must have its default before the options are added. The word is later sent to the library as it
// stands, which makes this membership check the place where a misspelt mode is stopped.
void AddMode(CLI::App& command, QueryOptions& options) {
  command
      .add_option("--mode", options.mode,
                  "intersection mode: intersect (boxes meeting the volume) or inside")
      ->capture_default_str()
      ->check(CLI::IsMember({"intersect", "inside"}));
}

// An omitted matrix leaves the string empty, and the commands take empty as no placement. Column
// by column means that the first three numbers are where the x axis goes: 0,1,0 turns x onto y.
// The argument what only names the placed object in the help.
void AddMatrix(CLI::App& command, QueryOptions& options, const char* what) {
  command
      .add_option("--matrix", options.matrix,
                  std::string("placement of the ") + what +
                      ": 12 numbers, the 3x3 part column by column, then the "
                      "translation (default: the identity)")
      ->check(MatrixValidator());
}

void AddExpandOptions(CLI::App& command, Invocation& invocation) {
  QueryOptions& query = invocation.query;
  AddRoots(command, query);
  command
      .add_option("--density", query.density,
                  "instance levels below each root (0: the whole structure)")
      ->capture_default_str()
      ->check(WholeNonNegativeNumber());
}

// The direction gets its own validator because three well-formed numbers are not enough: 0,0,0 is
// a valid origin but points nowhere.
void AddRayOptions(CLI::App& command, Invocation& invocation) {
  QueryOptions& query = invocation.query;
  AddRoots(command, query);
  command.add_option("--origin", query.origin, "where the ray starts, X,Y,Z in model units")
      ->required()
      ->check(TripleValidator());
  command.add_option("--direction", query.direction, "its direction X,Y,Z (any length but zero)")
      ->required()
      ->check(DirectionValidator());
}

void AddSphereOptions(CLI::App& command, Invocation& invocation) {
  QueryOptions& query = invocation.query;
  AddRoots(command, query);
  command.add_option("--center", query.center, "its centre X,Y,Z")
      ->required()
      ->check(TripleValidator());
  command.add_option("--radius", query.radius, "its radius, in model units")
      ->required()
      ->check(NonNegativeNumber());
  AddMode(command, query);
}

// Each corner is checked here only for its form. Their order relative to each other is left to
// CheckBox, since --max may come before or after --min on the line.
void AddBoxOptions(CLI::App& command, Invocation& invocation) {
  QueryOptions& query = invocation.query;
  AddRoots(command, query);
  command.add_option("--min", query.cornerMin, "its minimum corner X,Y,Z")
      ->required()
      ->check(TripleValidator());
  command.add_option("--max", query.cornerMax, "its maximum corner X,Y,Z (not below --min)")
      ->required()
      ->check(TripleValidator());
  AddMatrix(command, query, "box");
  AddMode(command, query);
}

// Compares the corners in the box's own coordinates, before any --matrix is applied. Equal
// coordinates pass, so a flat box is allowed; 0,0,5 with 1,1,4 is refused because 5 is above 4 on
// z. Both texts have passed TripleValidator by now, so they can be parsed without a further check.
std::string CheckBox(const Invocation& invocation) {
  const KUVMathPoint low = ParsePoint(invocation.query.cornerMin);
  const KUVMathPoint high = ParsePoint(invocation.query.cornerMax);
  if (low.x > high.x || low.y > high.y || low.z > high.z)
    return "--min: expected a corner that is not above --max on any axis";
  return {};
}

// proximity and zone.
void AddShapeOptions(CLI::App& command, Invocation& invocation) {
  // One adder serves both commands because they read the same options; they part only in the flag
  // that Commands::Proximity and Commands::Zone pass to Commands::Shape.
  QueryOptions& query = invocation.query;
  AddRoots(command, query);
  command.add_option("--shape", query.shape, "the other object's physical id")
      ->required()
      ->check(IdentifierValidator());
  command.add_option("--distance", query.distance, "how near, in model units")
      ->required()
      ->check(NonNegativeNumber());
  AddMatrix(command, query, "shape");
  AddMode(command, query);
}

void AddFrustumOptions(CLI::App& command, Invocation& invocation) {
  QueryOptions& query = invocation.query;
  AddRoots(command, query);
  command.add_option("--eye", query.eye, "the camera's position X,Y,Z")
      ->required()
      ->check(TripleValidator());
  command.add_option("--sight", query.sight, "where it looks, X,Y,Z (not zero)")
      ->required()
      ->check(DirectionValidator());
  command.add_option("--up", query.up, "its up direction X,Y,Z (not zero, not along --sight)")
      ->required()
      ->check(DirectionValidator());
  command
      .add_option("--angle", query.angle,
                  "the full vertical opening, in radians (above 0, below pi)")
      ->required()
      ->check(OpeningAngle());
  command.add_option("--width", query.width, "screen width, in pixels")
      ->required()
      ->check(PositiveNumber());
  command.add_option("--height", query.height, "screen height, in pixels")
      ->required()
      ->check(PositiveNumber());
  // No default is captured: the field stays unset when the option is absent, and Commands::Frustum
  // tells that apart from an explicit 0.
  command
      .add_option("--pixel-culling", query.pixelCulling,
                  "leave out parts smaller than this on the screen, in pixels (default: the "
                  "navigator's setting, 25 without one)")
      ->check(WholeNonNegativeNumber());
}

// An up direction along the line of sight would leave the camera's roll undetermined. With sight
// 0,-1,0 an up of 0,0,1 passes, while 0,-2,0 is refused: the length does not matter.
std::string CheckFrustum(const Invocation& invocation) {
  if (Parallel(ParseVector(invocation.query.sight), ParseVector(invocation.query.up)))
    return "--up: expected a direction that is not along --sight";
  return {};
}

// A name without dashes makes this a positional argument: the id is written directly after the
// command.
void AddBboxOptions(CLI::App& command, Invocation& invocation) {
  command
      .add_option("id", invocation.query.id, "a physical id or an instance path ROOT/INSTANCE/...")
      ->required()
      ->check(IdentifierValidator());
}

// This command takes a single --root, kept in query.root and not in the roots list of the other
// queries. The ids stay one comma-separated string here and are split when the command runs.
void AddExploreOptions(CLI::App& command, Invocation& invocation) {
  QueryOptions& query = invocation.query;
  command.add_option("--root", query.root, "the root: a physical id or an instance path")
      ->required()
      ->check(IdentifierValidator());
  command.add_option("--ids", query.ids, "the objects' physical ids, comma-separated")
      ->required()
      ->check(ListValidator());
}

void AddAttributesOptions(CLI::App& command, Invocation& invocation) {
  QueryOptions& query = invocation.query;
  command.add_option("--ids", query.ids, "the objects' physical ids, comma-separated")
      ->required()
      ->check(ListValidator());
  // The negative upper bound means no limit, so several names may follow one --attr.
  command
      .add_option("--attr", query.attributes,
                  "attribute names (the label always comes first; repeatable)")
      ->expected(0, -1);
}

void AddStatusOptions(CLI::App& command, Invocation& invocation) {
  command.add_option("--root", invocation.query.root, "the root's physical id")
      ->required()
      ->check(IdentifierValidator());
}

// Every option writes into the ServeOptions of the invocation, and the captured defaults are the
// values that structure starts with; changing a default there changes the help too.
void AddServeOptions(CLI::App& command, Invocation& invocation) {
  refindex::ServeOptions& serve = invocation.serve;
  command.add_option("--bind", serve.server.host, "address to listen on")->capture_default_str();
  command.add_option("--port", serve.server.port, "port to listen on (0: any free port)")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  command
      .add_option("--synthetic", serve.synthetic,
                  "serve a generated structure of about N occurrences")
      ->check(WholeNonNegativeNumber());
  command.add_option("--seed", serve.seed, "seed of the generated structure")
      ->capture_default_str();
  command
      .add_option("--max-body-bytes", serve.server.maxBodyBytes,
                  "largest request body accepted, in bytes")
      ->capture_default_str();
  command
      .add_option("--threads", serve.server.threads, "worker threads selecting and writing answers")
      ->capture_default_str()
      ->check(CLI::Range(1, 256));
  command
      .add_option("--io-threads", serve.server.ioThreads,
                  "threads accepting, reading and writing connections")
      ->capture_default_str()
      ->check(CLI::Range(1, 256));
  command
      .add_option("--max-connections", serve.server.maxConnections,
                  "open connections beyond this are answered 503 and closed")
      ->capture_default_str()
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20));
  command
      .add_option("--max-header-bytes", serve.server.maxHeaderBytes,
                  "largest request line and header fields, in bytes (431 beyond)")
      ->capture_default_str()
      ->check(CLI::Range(std::size_t{256}, std::size_t{1} << 30));
  // The value is taken by reference because CLI11 keeps writing to it when the line is parsed,
  // long after this lambda has returned. The range starts at 0.001, so a timeout cannot be
  // switched off with 0; its upper end, 1e6 seconds, is about eleven and a half days.
  const auto seconds = [&command](const char* name, double& value, const char* what) {
    command.add_option(name, value, what)->capture_default_str()->check(CLI::Range(0.001, 1e6));
  };
  seconds("--header-timeout", serve.server.headerTimeoutSeconds,
          "seconds a request header may take from its first byte (408 beyond)");
  seconds("--body-grace", serve.server.bodyGraceSeconds,
          "seconds a request body may take before its minimum rate applies");
  // The bounds are written as std::size_t to match the field, and because a shift by 40 would
  // overflow an int. This needs a std::size_t of 64 bits.
  command
      .add_option("--body-min-rate", serve.server.bodyMinBytesPerSecond,
                  "bytes per second a body must average after its grace time (408 below)")
      ->capture_default_str()
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 40));
  seconds("--keep-alive-timeout", serve.server.keepAliveTimeoutSeconds,
          "seconds a connection may wait for its next request");
  seconds("--send-timeout", serve.server.sendTimeoutSeconds,
          "seconds a client may take none of its answer before its connection is closed");
  seconds("--drain-timeout", serve.server.drainSeconds,
          "seconds answers under way get to finish once SIGINT or SIGTERM came");
  // The figure in the help is put together from the structure's own constant, so the text follows
  // when the size of an occurrence changes.
  command
      .add_option("--max-occurrences", serve.maxOccurrences,
                  "largest structure served, in occurrences over all roots (default: what half "
                  "the memory holds at " +
                      std::to_string(refindex::ProductStructure::kBytesPerOccurrence) +
                      " bytes each)")
      ->capture_default_str()
      ->check(CLI::Range(std::size_t{1}, refindex::ProductStructure::kLargestMaxOccurrences));
}

// A structure comes from a file or from the generator, not from both. Giving neither passes this
// check.
std::string CheckServe(const Invocation& invocation) {
  if (invocation.serve.synthetic && !invocation.global.dataFile.empty())
    return "--synthetic and --data exclude each other";
  return {};
}

// What the volume, ray and expand queries read: they send the session's filter and can draw their
// answer.
constexpr unsigned kQueried = kClient | kFilter | kDrawn;

// The globals of an entry must match what its method uses. Bbox has no kFilter because its library
// call takes no filter, and explore has no kDrawn because it gives Streamed no plan. Demo drops
// kJson since it prints headings between the reports, which would break up JSON output. A null in
// the fourth or fifth place means no options or no joint check.
const CommandEntry kCommands[] = {
    {"expand", "the occurrences under the roots", kQueried, AddExpandOptions, nullptr,
     OnSession<&Commands::Expand>},
    {"ray", "the parts a ray meets, nearest first", kQueried, AddRayOptions, nullptr,
     OnSession<&Commands::Ray>},
    {"sphere", "the parts that meet a sphere", kQueried, AddSphereOptions, nullptr,
     OnSession<&Commands::Sphere>},
    {"box", "the parts that meet a box, placed by a matrix", kQueried, AddBoxOptions, CheckBox,
     OnSession<&Commands::Box>},
    {"proximity", "the parts near another object (the library sends the same request as for zone)",
     kQueried, AddShapeOptions, nullptr, OnSession<&Commands::Proximity>},
    {"zone",
     "the parts in the zone of another object (the library sends the same request as for "
     "proximity)",
     kQueried, AddShapeOptions, nullptr, OnSession<&Commands::Zone>},
    {"frustum", "the parts a camera sees", kQueried, AddFrustumOptions, CheckFrustum,
     OnSession<&Commands::Frustum>},
    {"bbox", "the bounding box of an object (of a path: in its root's coordinates)",
     kClient | kDrawn, AddBboxOptions, nullptr, OnSession<&Commands::Bbox>},
    {"explore", "where objects occur under a root", kClient | kFilter, AddExploreOptions, nullptr,
     OnSession<&Commands::Explore>},
    {"attributes", "the label and attributes of objects, one row per value", kClient,
     AddAttributesOptions, nullptr, OnSession<&Commands::Attributes>},
    {"status", "whether a root is indexed, and the index's date", kClient, AddStatusOptions,
     nullptr, OnSession<&Commands::Status>},
    {"serve", "run the reference index service until interrupted", kData, AddServeOptions,
     CheckServe, RunServe},
    {"demo", "a guided tour: every command on the bundled sample", kClient & ~kJson, nullptr,
     nullptr, OnSession<&Commands::Demo>},
};

}  // namespace

// The span refers to an array of static storage, so pointers to its entries, such as
// Invocation::command, stay valid for the whole run.
std::span<const CommandEntry> CommandTable() {
  return kCommands;
}

}  // namespace navindex
