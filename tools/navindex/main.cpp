// navindex: the command-line client of the navigation index service, on the client library's
// public API, and the reference index service behind it.
#include <CLI/CLI.hpp>
#include <iostream>

#include "CliValues.h"
#include "ClientSession.h"
#include "Commands.h"
#include "refindex/Serve.h"

namespace {

using navindex::QueryOptions;

// The option writes into options.roots by reference, so the options object must outlive the
// parsing.
void AddRoots(CLI::App* command, QueryOptions& options) {
  command
      ->add_option("--root", options.roots,
                   "structure root: a physical id or an instance path ROOT/INSTANCE/...")
      ->required()
      ->check(navindex::IdentifierValidator());
}

// capture_default_str copies the value that options.mode has at this moment into the help text, so
// a default must be set before this call.
void AddMode(CLI::App* command, QueryOptions& options) {
  command
      ->add_option("--mode", options.mode,
                   "intersection mode: intersect (boxes meeting the volume) or inside")
      ->capture_default_str();
}

// The word in what only completes the help text: "box" gives "placement of the box". In the order
// described, the identity is 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, with the translation in the last
// three places.
void AddMatrix(CLI::App* command, QueryOptions& options, const char* what) {
  command
      ->add_option("--matrix", options.matrix,
                   std::string("placement of the ") + what +
                       ": 12 numbers, the 3x3 part column by column, then the "
                       "translation (default: the identity)")
      ->check(navindex::MatrixValidator());
}

}  // namespace

// Declares all options with the variables they fill, parses once, then takes one of two routes.
// The serve command runs the service and returns without opening a client session. Any other
// command needs an open session, and its exit status becomes that of the process unless the run
// was interrupted.
int main(int argc, char** argv) {
  CLI::App app{
      "navindex: ask a navigation index service spatial and structural questions, or serve one.\n"
      "Without --url it starts the reference index service on 127.0.0.1 over the bundled sample\n"
      "bicycle (or --data FILE) and asks it."};
  // Exactly one command is required; with none, parsing throws and ends in the catch block below.
  app.require_subcommand(1);
  // Global options may stand before or after the command.
  app.fallthrough();

  navindex::GlobalOptions global;
  app.add_option("--url", global.url,
                 "base address of the index service (default: the embedded reference service)");
  app.add_option("--data", global.dataFile,
                 "product structure file of the embedded reference service")
      ->check(CLI::ExistingFile);
  app.add_option("--tenant", global.tenant, "tenant of the service's addresses");
  app.add_option("--security-context", global.securityContext,
                 "security context of the current connection");
  app.add_option("--user", global.user, "user id of the current connection")->capture_default_str();
  app.add_flag("--json", global.json, "results as JSON lines on stdout instead of tables");
  app.add_flag("--show-request", global.showRequest,
               "print each request's address and document on stderr");
  app.add_flag("--trace", global.trace, "print each exchange's status, sizes and time on stderr");
  app.add_option("--filter", global.filters,
                 "one JSON object of the navigation filter (repeatable, in order)")
      ->check(navindex::JsonObjectValidator());
  app.add_option("--svg", global.svg,
                 "spatial queries: write a plan view (x-y) of the answer to this SVG file");

  // All query commands share this one object, and several bind the same field, as explore and
  // attributes do with ids. That works because a single run accepts only one command.
  QueryOptions query;
  CLI::App* expand = app.add_subcommand("expand", "the occurrences under the roots");
  AddRoots(expand, query);
  // The check has to let 0 through, since 0 asks for the whole structure.
  expand
      ->add_option("--density", query.density,
                   "instance levels below each root (0: the whole structure)")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);

  CLI::App* ray = app.add_subcommand("ray", "the parts a ray meets, nearest first");
  AddRoots(ray, query);
  // The validator runs during parsing, so a malformed triple ends as a usage error before any
  // session is opened.
  ray->add_option("--origin", query.origin, "where the ray starts, X,Y,Z in model units")
      ->required()
      ->check(navindex::TripleValidator());
  ray->add_option("--direction", query.direction, "its direction X,Y,Z (any length)")
      ->required()
      ->check(navindex::TripleValidator());

  CLI::App* sphere = app.add_subcommand("sphere", "the parts that meet a sphere");
  AddRoots(sphere, query);
  sphere->add_option("--center", query.center, "its centre X,Y,Z")
      ->required()
      ->check(navindex::TripleValidator());
  // A radius of 0 is accepted; only negative numbers are refused.
  sphere->add_option("--radius", query.radius, "its radius, in model units")
      ->required()
      ->check(CLI::NonNegativeNumber);
  AddMode(sphere, query);

  CLI::App* box = app.add_subcommand("box", "the parts that meet a box, placed by a matrix");
  AddRoots(box, query);
  box->add_option("--min", query.cornerMin, "its minimum corner X,Y,Z")
      ->required()
      ->check(navindex::TripleValidator());
  box->add_option("--max", query.cornerMax, "its maximum corner X,Y,Z")
      ->required()
      ->check(navindex::TripleValidator());
  AddMatrix(box, query, "box");
  AddMode(box, query);

  CLI::App* proximity = app.add_subcommand("proximity", "the parts near another object");
  CLI::App* zone = app.add_subcommand("zone", "the parts in the zone of another object");
  // Both commands take the same options, so they are registered together. They differ later, in
  // the flag that run passes to Shape. An option added here appears on both.
  for (CLI::App* command : {proximity, zone}) {
    AddRoots(command, query);
    command->add_option("--shape", query.shape, "the other object's physical id")->required();
    command->add_option("--distance", query.distance, "how near, in model units")
        ->required()
        ->check(CLI::NonNegativeNumber);
    AddMatrix(command, query, "shape");
    AddMode(command, query);
  }

  CLI::App* frustum = app.add_subcommand("frustum", "the parts a camera sees");
  AddRoots(frustum, query);
  frustum->add_option("--eye", query.eye, "the camera's position X,Y,Z")
      ->required()
      ->check(navindex::TripleValidator());
  frustum->add_option("--sight", query.sight, "where it looks, X,Y,Z")
      ->required()
      ->check(navindex::TripleValidator());
  frustum->add_option("--up", query.up, "its up direction X,Y,Z")
      ->required()
      ->check(navindex::TripleValidator());
  // Both ends of the range are accepted. The upper one lies just below pi, where the tangent of
  // half the opening would no longer be finite.
  frustum->add_option("--angle", query.angle, "the full vertical opening, in radians")
      ->required()
      ->check(CLI::Range(0.0, 3.14159));
  frustum->add_option("--width", query.width, "screen width, in pixels")
      ->required()
      ->check(CLI::PositiveNumber);
  // Like the width, the height must be above zero, so the ratio of width to height is defined.
  frustum->add_option("--height", query.height, "screen height, in pixels")
      ->required()
      ->check(CLI::PositiveNumber);
  // No default is captured for the help here; the text says in words where it comes from.
  frustum->add_option(
      "--pixel-culling", query.pixelCulling,
      "leave out parts smaller than this on the screen, in pixels (default: the navigator's "
      "setting, 25 without one)");

  CLI::App* bbox = app.add_subcommand(
      "bbox", "the bounding box of an object (of a path: in its root's coordinates)");
  // A name without dashes makes this a positional argument, so the id is written directly after
  // the command.
  bbox->add_option("id", query.id, "a physical id or an instance path ROOT/INSTANCE/...")
      ->required()
      ->check(navindex::IdentifierValidator());

  CLI::App* explore = app.add_subcommand("explore", "where objects occur under a root");
  // Fills the single root field, not the roots list that AddRoots fills for the spatial commands.
  explore->add_option("--root", query.root, "the root: a physical id or an instance path")
      ->required()
      ->check(navindex::IdentifierValidator());
  explore->add_option("--ids", query.ids, "the objects' physical ids, comma-separated")
      ->required()
      ->check(navindex::ListValidator());

  CLI::App* attributes = app.add_subcommand("attributes", "the label and attributes of objects");
  attributes->add_option("--ids", query.ids, "the objects' physical ids, comma-separated")
      ->required()
      ->check(navindex::ListValidator());
  // Takes zero or more values, so --attr with no names after it still parses.
  attributes
      ->add_option("--attr", query.attributes, "attribute names (the label always comes first)")
      ->expected(0, -1);

  CLI::App* status =
      app.add_subcommand("status", "whether a root is indexed, and the index's date");
  status->add_option("--root", query.root, "the root's physical id")
      ->required()
      ->check(navindex::IdentifierValidator());

  refindex::ServeOptions serve;
  // Kept apart from serve.synthetic, which is assigned only when the option was given. An explicit
  // --synthetic 0 therefore remains different from no option at all.
  std::size_t synthetic = 0;
  CLI::App* serveCommand =
      app.add_subcommand("serve", "run the reference index service until interrupted");
  serveCommand->add_option("--bind", serve.server.host, "address to listen on")
      ->capture_default_str();
  serveCommand->add_option("--port", serve.server.port, "port to listen on (0: any free port)")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  // The option pointer is kept because its count, read after parsing, tells whether the option was
  // present.
  auto* syntheticOption = serveCommand->add_option(
      "--synthetic", synthetic, "serve a generated structure of about N occurrences");
  serveCommand->add_option("--seed", serve.seed, "seed of the generated structure")
      ->capture_default_str();
  serveCommand
      ->add_option("--max-body-bytes", serve.server.maxBodyBytes,
                   "largest request body accepted, in bytes")
      ->capture_default_str();
  // At least one thread is required, and 256 is the highest number accepted.
  serveCommand->add_option("--threads", serve.server.threads, "threads answering requests")
      ->capture_default_str()
      ->check(CLI::Range(1, 256));

  CLI::App* demo = app.add_subcommand("demo", "a guided tour: every command on the bundled sample");

  try {
    app.parse(argc, argv);
    // The two options name competing sources for the served structure. Throwing inside the try
    // block sends this conflict through the same catch as the parser's own errors, so it gets the
    // same usage exit status.
    if (serveCommand->parsed() && syntheticOption->count() > 0 && !global.dataFile.empty())
      throw CLI::ExcludesError("--synthetic", "--data");
  } catch (const CLI::ParseError& error) {
    // A word that is no command is named, rather than reported as a missing command.
    const std::vector<std::string> extra = app.remaining();
    // Applies only when no command was recognised and the first leftover word does not start with
    // a dash. "navindex sphre" is therefore named as an unknown command, while "navindex --foo"
    // falls through to the parser's own message.
    if (!app.get_subcommands().size() && !extra.empty() && extra.front().rfind("-", 0) != 0) {
      std::cerr << "navindex: unknown command \"" << extra.front()
                << "\"\nRun with --help for the commands.\n";
      return navindex::kExitUsage;
    }
    // A request for help also arrives as a ParseError, but with exit code 0, which is kept. The
    // parser's various error codes are all reduced to kExitUsage. The call to exit prints the help
    // or the message as well.
    return app.exit(error) == 0 ? 0 : navindex::kExitUsage;
  }

  // Must come before the session is opened, since serving needs no client.
  if (serveCommand->parsed()) {
    serve.dataFile = global.dataFile;
    // Left untouched when --synthetic is absent, so the value from ServeOptions stands.
    if (syntheticOption->count() > 0) serve.synthetic = synthetic;
    return refindex::Serve(serve, std::cout, std::cerr);
  }

  navindex::ClientSession session;
  std::string error;
  // The message goes to stderr, which keeps stdout free for results, including JSON lines.
  if (!session.Open(global, error)) {
    std::cerr << "navindex: " << error << '\n';
    return navindex::kExitNoAnswer;
  }
  navindex::Report report(global.json, std::cout);
  // Declared after session and report, so it is destroyed before the two objects it was built
  // from.
  navindex::Commands commands(session, report);
  // Exactly one of these tests holds after a successful parse. A new command needs a branch here
  // as well as its registration above, or it ends at the final kExitUsage. The return type is
  // deduced, so every branch must return the same type.
  const auto run = [&] {
    if (expand->parsed()) return commands.Expand(query);
    if (ray->parsed()) return commands.Ray(query);
    if (sphere->parsed()) return commands.Sphere(query);
    if (box->parsed()) return commands.Box(query);
    // The flag is what tells the two commands apart: false for proximity, true for zone.
    if (proximity->parsed()) return commands.Shape(query, false);
    if (zone->parsed()) return commands.Shape(query, true);
    if (frustum->parsed()) return commands.Frustum(query);
    if (bbox->parsed()) return commands.Bbox(query);
    if (explore->parsed()) return commands.Explore(query);
    if (attributes->parsed()) return commands.Attributes(query);
    if (status->parsed()) return commands.Status(query);
    if (demo->parsed()) return commands.Demo();
    return navindex::kExitUsage;
  };
  // The command has to finish before the interruption is queried, because it may happen during the
  // run. An interruption then replaces whatever status the command returned, even a successful
  // one.
  const int exitStatus = run();
  // The command has reported the cancelled exchange ("cancelled").
  return navindex::ClientSession::Interrupted() ? navindex::kExitInterrupted : exitStatus;
}
