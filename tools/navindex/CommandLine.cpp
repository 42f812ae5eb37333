#include "CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <vector>

#include "CliValues.h"
#include "ExitStatus.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/KUVOmxJson.h"
#include "navindex/ZUNNavIndexV2Version.h"

namespace navindex {

namespace {

// The global options, as a set: each command reads some of them.
enum Global : unsigned {
  kUrl = 1U << 0,
  kData = 1U << 1,
  kTenant = 1U << 2,
  kContext = 1U << 3,
  kUser = 1U << 4,
  kJson = 1U << 5,
  kShowRequest = 1U << 6,
  kTrace = 1U << 7,
  kFilter = 1U << 8,
  kSvg = 1U << 9,
  kPlan = 1U << 10,
};
constexpr unsigned kClient =
    kUrl | kData | kTenant | kContext | kUser | kJson | kShowRequest | kTrace;
constexpr unsigned kDrawn = kSvg | kPlan;
constexpr unsigned kEveryGlobal = kClient | kFilter | kDrawn;

struct CommandSpec {
  Command command;
  const char* name;
  const char* description;
  unsigned globals;
};

const CommandSpec kCommands[] = {
    {Command::Expand, "expand", "the occurrences under the roots", kClient | kFilter | kDrawn},
    {Command::Ray, "ray", "the parts a ray meets, nearest first", kClient | kFilter | kDrawn},
    {Command::Sphere, "sphere", "the parts that meet a sphere", kClient | kFilter | kDrawn},
    {Command::Box, "box", "the parts that meet a box, placed by a matrix",
     kClient | kFilter | kDrawn},
    {Command::Proximity, "proximity",
     "the parts near another object (the library sends the same request as for zone)",
     kClient | kFilter | kDrawn},
    {Command::Zone, "zone",
     "the parts in the zone of another object (the library sends the same request as for "
     "proximity)",
     kClient | kFilter | kDrawn},
    {Command::Frustum, "frustum", "the parts a camera sees", kClient | kFilter | kDrawn},
    {Command::Bbox, "bbox", "the bounding box of an object (of a path: in its root's coordinates)",
     kClient | kDrawn},
    {Command::Explore, "explore", "where objects occur under a root", kClient | kFilter},
    {Command::Attributes, "attributes", "the label and attributes of objects, one row per value",
     kClient},
    {Command::Status, "status", "whether a root is indexed, and the index's date", kClient},
    {Command::Serve, "serve", "run the reference index service until interrupted", kData},
    {Command::Demo, "demo", "a guided tour: every command on the bundled sample", kClient & ~kJson},
};

// The environment variables that stand in for options left out.
struct EnvironmentOption {
  Global option;
  const char* variable;
  std::string GlobalOptions::*value;
};
const EnvironmentOption kEnvironment[] = {
    {kUrl, "NAVINDEX_URL", &GlobalOptions::url},
    {kContext, "NAVINDEX_SECURITY_CONTEXT", &GlobalOptions::securityContext},
    {kTenant, "NAVINDEX_TENANT", &GlobalOptions::tenant},
};

const char* const kDescription =
    "navindex: ask a navigation index service spatial and structural questions, or serve one.\n"
    "Without --url it starts the reference index service on 127.0.0.1 over the bundled sample\n"
    "bicycle (or --data FILE) and asks it.";

const char* const kFooter =
    "Environment: NAVINDEX_URL, NAVINDEX_SECURITY_CONTEXT and NAVINDEX_TENANT stand in for --url,\n"
    "--security-context and --tenant when those are not given.\n"
    "\n"
    "Exit status: 0 an answer holding at least one result; 1 an answer in which nothing met the\n"
    "question; 2 no answer (connection, TLS, proxy, HTTP status, deadline, a body that is not a\n"
    "JSON answer); 3 the service answered with an error notification; 64 usage error (nothing\n"
    "sent); 65 the --data file cannot be read or is invalid; 73 the --svg file cannot be written;\n"
    "130 interrupted.\n"
    "\n"
    "Run 'navindex help COMMAND' for a command's options.";

CLI::Validator DataFileValidator() {
  return CLI::Validator(
      [](std::string& value) {
        // "-": the structure comes from standard input.
        return value == "-" ? std::string() : CLI::ExistingFile(value);
      },
      "FILE|-");
}

// The global options that command reads, added to it (bound to the same values as those before
// the command), so that its help lists them and they may stand after it too.
void AddGlobals(CLI::App* command, GlobalOptions& global, unsigned which) {
  if (which & kUrl)
    command->add_option("--url", global.url,
                        "base address of the index service, http(s)://HOST[:PORT][/PATH] "
                        "(default: $NAVINDEX_URL, else the embedded reference service)");
  if (which & kData)
    command
        ->add_option("--data", global.dataFile,
                     "product structure file of the embedded reference service (-: standard "
                     "input; default: the bundled sample)")
        ->check(DataFileValidator());
  if (which & kTenant)
    command->add_option("--tenant", global.tenant,
                        "tenant of the service's addresses (default: $NAVINDEX_TENANT)");
  if (which & kContext)
    command->add_option(
        "--security-context", global.securityContext,
        "security context of the current connection (default: $NAVINDEX_SECURITY_CONTEXT)");
  if (which & kUser)
    command->add_option("--user", global.user, "user id of the current connection")
        ->capture_default_str();
  if (which & kJson)
    command->add_flag("--json", global.json, "results as JSON lines on stdout instead of tables");
  if (which & kShowRequest)
    command->add_flag("--show-request", global.showRequest,
                      "print each request's address and document on stderr");
  if (which & kTrace)
    command->add_flag("--trace", global.trace,
                      "print each exchange's status, sizes and time on stderr");
  if (which & kFilter)
    command
        ->add_option("--filter", global.filters,
                     "a JSON object of the navigation filter, or @FILE holding one (repeatable, "
                     "in order)")
        ->transform(JsonObjectValidator());
  if (which & kSvg)
    command->add_option("--svg", global.svg, "write a plan view of the answer to this SVG file");
  if (which & kPlan)
    command
        ->add_option("--plan", global.plan,
                     "the plan view's projection: xy (from above), xz (from the front) or yz "
                     "(from the side)")
        ->capture_default_str()
        ->check(CLI::IsMember({"xy", "xz", "yz"}));
}

// The long name of a global option ("--url"), for messages.
const char* GlobalName(unsigned option) {
  switch (option) {
    case kUrl:
      return "--url";
    case kData:
      return "--data";
    case kTenant:
      return "--tenant";
    case kContext:
      return "--security-context";
    case kUser:
      return "--user";
    case kJson:
      return "--json";
    case kShowRequest:
      return "--show-request";
    case kTrace:
      return "--trace";
    case kFilter:
      return "--filter";
    case kSvg:
      return "--svg";
    case kPlan:
      return "--plan";
    default:
      return "";
  }
}

void AddRoots(CLI::App* command, QueryOptions& options) {
  command
      ->add_option("--root", options.roots,
                   "structure root: a physical id or an instance path ROOT/INSTANCE/... "
                   "(repeatable)")
      ->required()
      ->check(IdentifierValidator());
}

void AddMode(CLI::App* command, QueryOptions& options) {
  command
      ->add_option("--mode", options.mode,
                   "intersection mode: intersect (boxes meeting the volume) or inside")
      ->capture_default_str()
      ->check(CLI::IsMember({"intersect", "inside"}));
}

void AddMatrix(CLI::App* command, QueryOptions& options, const char* what) {
  command
      ->add_option("--matrix", options.matrix,
                   std::string("placement of the ") + what +
                       ": 12 numbers, the 3x3 part column by column, then the "
                       "translation (default: the identity)")
      ->check(MatrixValidator());
}

// The edits that turn a into b (insertions, deletions, substitutions).
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The option of command nearest to the first unknown option among words (at most two edits
// away), or empty.
std::string NearestOption(const CLI::App& command, const std::vector<std::string>& words) {
  const auto unknown = std::find_if(
      words.begin(), words.end(), [](const std::string& word) { return word.rfind("--", 0) == 0; });
  if (unknown == words.end()) return {};
  const std::string word = unknown->substr(0, unknown->find('='));
  std::string nearest;
  std::size_t best = 3;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      const std::size_t distance = EditDistance(word, "--" + name);
      if (distance < best) {
        best = distance;
        nearest = "--" + name;
      }
    }
  }
  return nearest;
}

std::string UnknownCommandMessage(const std::string& word) {
  std::string message = "navindex: unknown command \"" + word + "\"";
  const std::string nearest = NearestCommand(word);
  if (!nearest.empty()) message += "; did you mean " + nearest + "?";
  return message + "\nRun 'navindex help' for the commands.\n";
}

// The address of --url as the library is to use it, or the reason it cannot be one. A query or
// a fragment would end up inside the service addresses the library appends to it.
std::string CheckServiceAddress(std::string& url) {
  const std::size_t scheme = url.find("://");
  std::string lower = url.substr(0, scheme == std::string::npos ? 0 : scheme);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme == std::string::npos || (lower != "http" && lower != "https"))
    return "expected http://HOST[:PORT][/PATH] or https://..., got \"" + url + "\"";
  if (url.find_first_of("?#") != std::string::npos)
    return "the address may hold no query (?...) or fragment (#...): the service addresses are "
           "made by appending to it";
  const std::size_t host = scheme + 3;
  const std::size_t hostEnd = url.find('/', host);
  if (url.substr(host, hostEnd == std::string::npos ? hostEnd : hostEnd - host).empty())
    return "expected a host after \"" + url.substr(0, host) + "\"";
  while (url.size() > host && url.back() == '/') url.pop_back();
  return {};
}

std::string BashQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A zsh _arguments spec's description: brackets and colons would end it early.
std::string ZshDescription(const std::string& text) {
  std::string plain;
  for (char c : text.substr(0, text.find('\n'))) {
    if (c == '[' || c == ']') {
      plain += c == '[' ? '(' : ')';
    } else if (c == ':') {
      plain += "\\:";
    } else if (c == '\'') {
      plain += "'\\''";
    } else {
      plain += c;
    }
  }
  return plain;
}

bool IsFileOption(const CLI::Option* option) {
  const std::string name = option->get_name();
  return name == "--data" || name == "--svg";
}

// Completion for bash: commands, then the options of the command on the line; file names after
// --data and --svg, nothing of its own after other options that take a value.
void PrintBashCompletion(const CLI::App& app, std::ostream& out) {
  std::string commands;
  std::string valued;
  for (const CLI::App* sub : app.get_subcommands({})) commands += sub->get_name() + " ";
  out << "# bash completion for navindex: eval \"$(navindex completion bash)\"\n"
         "_navindex() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command= word\n"
         "  for word in \"${COMP_WORDS[@]:1:COMP_CWORD-1}\"; do\n"
         "    case \" "
      << commands
      << "\" in *\" $word \"*) command=$word; break ;; esac\n"
         "  done\n"
         "  case $prev in\n"
         "    --data|--svg) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
  for (const CLI::Option* option : app.get_options()) {
    if (option->nonpositional() && option->get_items_expected_max() > 0 && !IsFileOption(option))
      valued += (valued.empty() ? "" : "|") + option->get_name();
  }
  for (const CLI::App* sub : app.get_subcommands({})) {
    for (const CLI::Option* option : sub->get_options()) {
      const std::string name = option->get_name();
      if (option->nonpositional() && option->get_items_expected_max() > 0 &&
          !IsFileOption(option) && ("|" + valued + "|").find("|" + name + "|") == std::string::npos)
        valued += "|" + name;
    }
  }
  out << "    " << valued << ") COMPREPLY=(); return ;;\n"
      << "  esac\n"
         "  local words\n"
         "  case $command in\n";
  for (const CLI::App* sub : app.get_subcommands({})) {
    std::string words;
    for (const CLI::Option* option : sub->get_options()) {
      if (option->nonpositional()) words += option->get_name() + " ";
    }
    if (sub->get_name() == "help" || sub->get_name() == "completion")
      words += sub->get_name() == "help" ? commands : "bash zsh";
    out << "    " << sub->get_name() << ") words=" << BashQuoted(words) << " ;;\n";
  }
  std::string top = commands;
  for (const CLI::Option* option : app.get_options()) {
    if (option->nonpositional()) top += option->get_name() + " ";
  }
  out << "    *) words=" << BashQuoted(top) << " ;;\n"
      << "  esac\n"
         "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "}\n"
         "complete -o default -F _navindex navindex\n";
}

std::string ZshOptionSpec(const CLI::Option* option) {
  std::string spec =
      "'" + option->get_name() + "[" + ZshDescription(option->get_description()) + "]";
  if (option->get_items_expected_max() > 0)
    spec += IsFileOption(option) ? ":file:_files" : ":value: ";
  return spec + "'";
}

// Completion for zsh: the commands with their descriptions, then each command's options.
void PrintZshCompletion(const CLI::App& app, std::ostream& out) {
  out << "#compdef navindex\n"
         "# zsh completion for navindex: navindex completion zsh > \"${fpath[1]}/_navindex\"\n"
         "_navindex() {\n"
         "  local -a commands\n"
         "  commands=(\n";
  for (const CLI::App* sub : app.get_subcommands({}))
    out << "    '" << sub->get_name() << ":" << ZshDescription(sub->get_description()) << "'\n";
  out << "  )\n"
         "  local command word\n"
         "  for word in ${words[2,CURRENT-1]}; do\n"
         "    (( ${commands[(I)$word:*]} )) && { command=$word; break; }\n"
         "  done\n"
         "  case $command in\n";
  for (const CLI::App* sub : app.get_subcommands({})) {
    out << "    " << sub->get_name() << ")\n      _arguments";
    for (const CLI::Option* option : sub->get_options()) {
      if (option->nonpositional()) out << " \\\n        " << ZshOptionSpec(option);
    }
    if (sub->get_name() == "help") out << " \\\n        '1:command:((${commands}))'";
    if (sub->get_name() == "completion") out << " \\\n        '1:shell:(bash zsh)'";
    out << " ;;\n";
  }
  out << "    *)\n      _arguments";
  for (const CLI::Option* option : app.get_options()) {
    if (option->nonpositional()) out << " \\\n        " << ZshOptionSpec(option);
  }
  out << " \\\n        '1:command:->command' '*::argument:->argument'\n"
         "      [[ $state == command ]] && _describe command commands ;;\n"
         "  esac\n"
         "}\n"
         "_navindex \"$@\"\n";
}

std::string VersionText() {
  return std::string("navindex ") + ZUN_NAVINDEX_VERSION_STRING + "\nZUNNavIndexV2Services " +
         ZUNNavIndexV2LibraryVersion() + "\n" + KUVOmxHttpClientVersion() + "\n" +
         KUVOmxJsonParserVersion();
}

}  // namespace

std::string NearestCommand(const std::string& word) {
  std::string nearest;
  std::size_t best = 3;
  for (const CommandSpec& spec : kCommands) {
    const std::string name = spec.name;
    const std::size_t distance =
        !word.empty() && name.rfind(word, 0) == 0 ? 0 : EditDistance(word, name);
    if (distance < best) {
      best = distance;
      nearest = name;
    }
  }
  return nearest;
}

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, std::ostream& out,
                                   std::ostream& err) {
  CLI::App app{kDescription, "navindex"};
  app.require_subcommand(1);
  app.footer(kFooter);
  app.set_version_flag("--version", VersionText,
                       "print the versions of navindex and its libraries");

  Invocation invocation;
  GlobalOptions& global = invocation.global;
  QueryOptions& query = invocation.query;
  AddGlobals(&app, global, kEveryGlobal);

  std::vector<std::pair<const CommandSpec*, CLI::App*>> commands;
  const auto command = [&](Command which) {
    for (const CommandSpec& spec : kCommands) {
      if (spec.command != which) continue;
      CLI::App* sub = app.add_subcommand(spec.name, spec.description);
      commands.emplace_back(&spec, sub);
      return sub;
    }
    return static_cast<CLI::App*>(nullptr);
  };

  CLI::App* expand = command(Command::Expand);
  AddRoots(expand, query);
  expand
      ->add_option("--density", query.density,
                   "instance levels below each root (0: the whole structure)")
      ->capture_default_str()
      ->check(WholeNonNegativeNumber());

  CLI::App* ray = command(Command::Ray);
  AddRoots(ray, query);
  ray->add_option("--origin", query.origin, "where the ray starts, X,Y,Z in model units")
      ->required()
      ->check(TripleValidator());
  ray->add_option("--direction", query.direction, "its direction X,Y,Z (any length but zero)")
      ->required()
      ->check(DirectionValidator());

  CLI::App* sphere = command(Command::Sphere);
  AddRoots(sphere, query);
  sphere->add_option("--center", query.center, "its centre X,Y,Z")
      ->required()
      ->check(TripleValidator());
  sphere->add_option("--radius", query.radius, "its radius, in model units")
      ->required()
      ->check(NonNegativeNumber());
  AddMode(sphere, query);

  CLI::App* box = command(Command::Box);
  AddRoots(box, query);
  box->add_option("--min", query.cornerMin, "its minimum corner X,Y,Z")
      ->required()
      ->check(TripleValidator());
  box->add_option("--max", query.cornerMax, "its maximum corner X,Y,Z (not below --min)")
      ->required()
      ->check(TripleValidator());
  AddMatrix(box, query, "box");
  AddMode(box, query);

  for (Command which : {Command::Proximity, Command::Zone}) {
    CLI::App* shape = command(which);
    AddRoots(shape, query);
    shape->add_option("--shape", query.shape, "the other object's physical id")
        ->required()
        ->check(IdentifierValidator());
    shape->add_option("--distance", query.distance, "how near, in model units")
        ->required()
        ->check(NonNegativeNumber());
    AddMatrix(shape, query, "shape");
    AddMode(shape, query);
  }

  CLI::App* frustum = command(Command::Frustum);
  AddRoots(frustum, query);
  frustum->add_option("--eye", query.eye, "the camera's position X,Y,Z")
      ->required()
      ->check(TripleValidator());
  frustum->add_option("--sight", query.sight, "where it looks, X,Y,Z (not zero)")
      ->required()
      ->check(DirectionValidator());
  frustum->add_option("--up", query.up, "its up direction X,Y,Z (not zero, not along --sight)")
      ->required()
      ->check(DirectionValidator());
  frustum
      ->add_option("--angle", query.angle,
                   "the full vertical opening, in radians (above 0, below pi)")
      ->required()
      ->check(OpeningAngle());
  frustum->add_option("--width", query.width, "screen width, in pixels")
      ->required()
      ->check(PositiveNumber());
  frustum->add_option("--height", query.height, "screen height, in pixels")
      ->required()
      ->check(PositiveNumber());
  frustum
      ->add_option("--pixel-culling", query.pixelCulling,
                   "leave out parts smaller than this on the screen, in pixels (default: the "
                   "navigator's setting, 25 without one)")
      ->check(WholeNonNegativeNumber());

  CLI::App* bbox = command(Command::Bbox);
  bbox->add_option("id", query.id, "a physical id or an instance path ROOT/INSTANCE/...")
      ->required()
      ->check(IdentifierValidator());

  CLI::App* explore = command(Command::Explore);
  explore->add_option("--root", query.root, "the root: a physical id or an instance path")
      ->required()
      ->check(IdentifierValidator());
  explore->add_option("--ids", query.ids, "the objects' physical ids, comma-separated")
      ->required()
      ->check(ListValidator());

  CLI::App* attributes = command(Command::Attributes);
  attributes->add_option("--ids", query.ids, "the objects' physical ids, comma-separated")
      ->required()
      ->check(ListValidator());
  attributes
      ->add_option("--attr", query.attributes,
                   "attribute names (the label always comes first; repeatable)")
      ->expected(0, -1);

  CLI::App* status = command(Command::Status);
  status->add_option("--root", query.root, "the root's physical id")
      ->required()
      ->check(IdentifierValidator());

  refindex::ServeOptions& serve = invocation.serve;
  std::size_t synthetic = 0;
  CLI::App* serveCommand = command(Command::Serve);
  serveCommand->add_option("--bind", serve.server.host, "address to listen on")
      ->capture_default_str();
  serveCommand->add_option("--port", serve.server.port, "port to listen on (0: any free port)")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  CLI::Option* syntheticOption = serveCommand->add_option(
      "--synthetic", synthetic, "serve a generated structure of about N occurrences");
  syntheticOption->check(WholeNonNegativeNumber());
  serveCommand->add_option("--seed", serve.seed, "seed of the generated structure")
      ->capture_default_str();
  serveCommand
      ->add_option("--max-body-bytes", serve.server.maxBodyBytes,
                   "largest request body accepted, in bytes")
      ->capture_default_str();
  serveCommand->add_option("--threads", serve.server.threads, "threads answering requests")
      ->capture_default_str()
      ->check(CLI::Range(1, 256));

  command(Command::Demo);
  for (auto& [spec, sub] : commands) AddGlobals(sub, global, spec->globals);

  std::string helpTopic;
  CLI::App* help = app.add_subcommand("help", "show the help of navindex or of one command");
  help->add_option("command", helpTopic, "the command");
  std::string shell;
  CLI::App* completion =
      app.add_subcommand("completion", "print a completion script for bash or zsh");
  completion->add_option("shell", shell, "bash or zsh")
      ->required()
      ->check(CLI::IsMember({"bash", "zsh"}));

  ParsedCommandLine parsed;
  const auto usage = [&](const std::string& message) {
    err << "navindex: " << message << '\n';
    parsed.exitStatus = kExitUsage;
    return parsed;
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& call) {
    parsed.exitStatus = app.exit(call, out, err);
    return parsed;
  } catch (const CLI::CallForVersion& call) {
    parsed.exitStatus = app.exit(call, out, err);
    return parsed;
  } catch (const CLI::ParseError& error) {
    // A word that is no command is named, with the nearest command.
    const std::vector<std::string> extra = app.remaining();
    if (app.get_subcommands().empty() && !extra.empty() && extra.front().rfind("-", 0) != 0) {
      err << UnknownCommandMessage(extra.front());
      parsed.exitStatus = kExitUsage;
      return parsed;
    }
    const CLI::App* failing = app.get_subcommands().empty() ? &app : app.get_subcommands().back();
    err << "navindex: " << error.what();
    if (const std::string nearest = NearestOption(*failing, failing->remaining()); !nearest.empty())
      err << "; did you mean " << nearest << "?";
    err << "\nRun 'navindex help" << (failing == &app ? "" : " " + failing->get_name())
        << "' for the options.\n";
    parsed.exitStatus = kExitUsage;
    return parsed;
  }

  if (help->parsed()) {
    if (helpTopic.empty()) {
      // app.help() would give the help of the command parsed, which is help itself.
      out << app.get_formatter()->make_help(&app, "navindex", CLI::AppFormatMode::Normal);
      return parsed;
    }
    for (const auto& [spec, sub] : commands) {
      if (helpTopic == spec->name) {
        out << sub->help();
        return parsed;
      }
    }
    if (helpTopic == "help" || helpTopic == "completion") {
      out << (helpTopic == "help" ? help : completion)->help();
      return parsed;
    }
    err << UnknownCommandMessage(helpTopic);
    parsed.exitStatus = kExitUsage;
    return parsed;
  }
  if (completion->parsed()) {
    if (shell == "bash") {
      PrintBashCompletion(app, out);
    } else {
      PrintZshCompletion(app, out);
    }
    return parsed;
  }

  const CommandSpec* chosen = nullptr;
  const CLI::App* chosenApp = nullptr;
  for (const auto& [spec, sub] : commands) {
    if (sub->parsed()) {
      chosen = spec;
      chosenApp = sub;
    }
  }
  if (!chosen) return usage("a command is required; run 'navindex help' for the commands");
  invocation.command = chosen->command;

  // A global option given before a command that does not read it would be silently ignored.
  for (unsigned option = 1; option <= kPlan; option <<= 1) {
    if ((chosen->globals & option) || app.get_option(GlobalName(option))->count() == 0) continue;
    std::string readers;
    for (const CommandSpec& spec : kCommands) {
      if (spec.globals & option) readers += std::string(readers.empty() ? "" : ", ") + spec.name;
    }
    return usage(std::string(GlobalName(option)) + " does not apply to " + chosen->name +
                 " (it is read by " + readers + ")");
  }
  const CLI::Option* plan = chosenApp->get_option_no_throw("--plan");
  if (global.svg.empty() && (app.get_option("--plan")->count() > 0 || (plan && plan->count() > 0)))
    return usage("--plan applies to the plan view: give --svg FILE too");
  for (const EnvironmentOption& variable : kEnvironment) {
    std::string& value = global.*variable.value;
    if (!(chosen->globals & variable.option) || !value.empty()) continue;
    if (const char* set = std::getenv(variable.variable)) value = set;
  }
  if (!global.url.empty()) {
    const std::string problem = CheckServiceAddress(global.url);
    if (!problem.empty()) return usage("--url: " + problem);
  }

  // Checks that involve two options.
  if (chosen->command == Command::Frustum &&
      Parallel(ParseVector(query.sight), ParseVector(query.up)))
    return usage("--up: expected a direction that is not along --sight");
  if (chosen->command == Command::Box) {
    const KUVMathPoint low = ParsePoint(query.cornerMin);
    const KUVMathPoint high = ParsePoint(query.cornerMax);
    if (low.x > high.x || low.y > high.y || low.z > high.z)
      return usage("--min: expected a corner that is not above --max on any axis");
  }
  if (chosen->command == Command::Serve) {
    if (syntheticOption->count() > 0 && !global.dataFile.empty())
      return usage("--synthetic and --data exclude each other");
    serve.dataFile = global.dataFile;
    if (syntheticOption->count() > 0) serve.synthetic = synthetic;
  }
  parsed.invocation = std::move(invocation);
  return parsed;
}

}  // namespace navindex
