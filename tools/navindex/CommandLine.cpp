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

// The environment variables that stand in for options left out.
struct EnvironmentOption {
  GlobalOption option;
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

// The description in a zsh _arguments word: brackets and colons would end it early.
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

// The names of the options of command that stand alone (not positional), each followed by a
// blank.
std::string OptionWords(const CLI::App& command) {
  std::string words;
  for (const CLI::Option* option : command.get_options()) {
    if (option->nonpositional()) words += option->get_name() + " ";
  }
  return words;
}

// The options of navindex and its commands that take a value other than a file name, once
// each, joined by '|' (a bash case pattern).
std::string ValuedOptions(const CLI::App& app) {
  std::vector<const CLI::Option*> options = app.get_options();
  for (const CLI::App* sub : app.get_subcommands({})) {
    for (const CLI::Option* option : sub->get_options()) options.push_back(option);
  }
  std::string valued;
  for (const CLI::Option* option : options) {
    const std::string name = option->get_name();
    if (!option->nonpositional() || option->get_items_expected_max() == 0 || IsFileOption(option) ||
        ("|" + valued + "|").find("|" + name + "|") != std::string::npos)
      continue;
    if (!valued.empty()) valued += '|';
    valued += name;
  }
  return valued;
}

// Completion for bash: commands, then the options of the command on the line; file names after
// --data and --svg, nothing of its own after other options that take a value.
void PrintBashCompletion(const CLI::App& app, std::ostream& out) {
  std::string commands;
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
         "    --data|--svg) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
         "    "
      << ValuedOptions(app)
      << ") COMPREPLY=(); return ;;\n"
         "  esac\n"
         "  local words\n"
         "  case $command in\n";
  for (const CLI::App* sub : app.get_subcommands({})) {
    std::string words = OptionWords(*sub);
    if (sub->get_name() == "help" || sub->get_name() == "completion")
      words += sub->get_name() == "help" ? commands : "bash zsh";
    out << "    " << sub->get_name() << ") words=" << BashQuoted(words) << " ;;\n";
  }
  out << "    *) words=" << BashQuoted(commands + OptionWords(app)) << " ;;\n"
      << "  esac\n"
         "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "}\n"
         "complete -o default -F _navindex navindex\n";
}

std::string ZshOptionArgument(const CLI::Option* option) {
  std::string word =
      "'" + option->get_name() + "[" + ZshDescription(option->get_description()) + "]";
  if (option->get_items_expected_max() > 0)
    word += IsFileOption(option) ? ":file:_files" : ":value: ";
  return word + "'";
}

// The _arguments words of the options of command that stand alone.
void PrintZshOptions(const CLI::App& command, std::ostream& out) {
  for (const CLI::Option* option : command.get_options()) {
    if (option->nonpositional()) out << " \\\n        " << ZshOptionArgument(option);
  }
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
    PrintZshOptions(*sub, out);
    if (sub->get_name() == "help") out << " \\\n        '1:command:((${commands}))'";
    if (sub->get_name() == "completion") out << " \\\n        '1:shell:(bash zsh)'";
    out << " ;;\n";
  }
  out << "    *)\n      _arguments";
  PrintZshOptions(app, out);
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

// The steps from the words of a command line to an invocation: the program with its global
// options and commands (each bound to the invocation's values), the parse, and the checks that
// follow it.
class CommandLineParser {
public:
  CommandLineParser(std::ostream& out, std::ostream& err);
  ParsedCommandLine Parse(int argc, const char* const* argv);

private:
  struct Command {
    const CommandEntry* entry;
    CLI::App* app;
  };

  void AddCommands();
  // The exit status when the run ends with the parse: after --help or --version, or on a usage
  // error.
  std::optional<int> ReadWords(int argc, const char* const* argv);
  void ReportParseError(const CLI::ParseError& error);
  // `navindex help [COMMAND]`; its exit status.
  int ShowHelp();
  void PrintCompletion();
  // What is wrong with the global options given for command, or empty.
  std::string CheckGlobals(const Command& command) const;
  // The variables that stand in for the global options of entry left out.
  void ReadEnvironment(const CommandEntry& entry);
  ParsedCommandLine Ended(int exitStatus) const;
  ParsedCommandLine Usage(const std::string& message) const;

  std::ostream& out_;
  std::ostream& err_;
  Invocation invocation_;
  CLI::App app_{kDescription, "navindex"};
  std::vector<Command> commands_;  // in the table's order
  CLI::App* help_ = nullptr;
  std::string helpTopic_;
  CLI::App* completion_ = nullptr;
  std::string shell_;
};

CommandLineParser::CommandLineParser(std::ostream& out, std::ostream& err) : out_(out), err_(err) {
  app_.require_subcommand(1);
  app_.footer(kFooter);
  app_.set_version_flag("--version", VersionText,
                        "print the versions of navindex and its libraries");
  AddGlobals(&app_, invocation_.global, kEveryGlobal);
  AddCommands();
  help_ = app_.add_subcommand("help", "show the help of navindex or of one command");
  help_->add_option("command", helpTopic_, "the command");
  completion_ = app_.add_subcommand("completion", "print a completion script for bash or zsh");
  completion_->add_option("shell", shell_, "bash or zsh")
      ->required()
      ->check(CLI::IsMember({"bash", "zsh"}));
}

// Each command lists its own options first, then the global ones it reads (bound to the same
// values as those before the command).
void CommandLineParser::AddCommands() {
  for (const CommandEntry& entry : CommandTable()) {
    CLI::App* command = app_.add_subcommand(entry.name, entry.help);
    if (entry.addOptions) entry.addOptions(*command, invocation_);
    AddGlobals(command, invocation_.global, entry.globals);
    commands_.push_back({&entry, command});
  }
}

ParsedCommandLine CommandLineParser::Parse(int argc, const char* const* argv) {
  if (const std::optional<int> ended = ReadWords(argc, argv)) return Ended(*ended);
  if (help_->parsed()) return Ended(ShowHelp());
  if (completion_->parsed()) {
    PrintCompletion();
    return Ended(0);
  }
  const auto chosen = std::find_if(commands_.begin(), commands_.end(),
                                   [](const Command& command) { return command.app->parsed(); });
  if (chosen == commands_.end())
    return Usage("a command is required; run 'navindex help' for the commands");
  const CommandEntry& entry = *chosen->entry;
  if (const std::string problem = CheckGlobals(*chosen); !problem.empty()) return Usage(problem);
  ReadEnvironment(entry);
  if (!invocation_.global.url.empty()) {
    const std::string problem = CheckServiceAddress(invocation_.global.url);
    if (!problem.empty()) return Usage("--url: " + problem);
  }
  if (entry.check) {
    if (const std::string problem = entry.check(invocation_); !problem.empty())
      return Usage(problem);
  }
  invocation_.command = &entry;
  ParsedCommandLine parsed;
  parsed.invocation = std::move(invocation_);
  return parsed;
}

std::optional<int> CommandLineParser::ReadWords(int argc, const char* const* argv) {
  try {
    app_.parse(argc, argv);
  } catch (const CLI::CallForHelp& call) {
    return app_.exit(call, out_, err_);
  } catch (const CLI::CallForVersion& call) {
    return app_.exit(call, out_, err_);
  } catch (const CLI::ParseError& error) {
    ReportParseError(error);
    return kExitUsage;
  }
  return std::nullopt;
}

void CommandLineParser::ReportParseError(const CLI::ParseError& error) {
  // A word that is no command is named, with the nearest command.
  const std::vector<std::string> extra = app_.remaining();
  if (app_.get_subcommands().empty() && !extra.empty() && extra.front().rfind('-', 0) != 0) {
    err_ << UnknownCommandMessage(extra.front());
    return;
  }
  const CLI::App* failing = app_.get_subcommands().empty() ? &app_ : app_.get_subcommands().back();
  err_ << "navindex: " << error.what();
  if (const std::string nearest = NearestOption(*failing, failing->remaining()); !nearest.empty())
    err_ << "; did you mean " << nearest << "?";
  err_ << "\nRun 'navindex help" << (failing == &app_ ? "" : " " + failing->get_name())
       << "' for the options.\n";
}

int CommandLineParser::ShowHelp() {
  if (helpTopic_.empty()) {
    // app_.help() would give the help of the command parsed, which is help itself.
    out_ << app_.get_formatter()->make_help(&app_, "navindex", CLI::AppFormatMode::Normal);
    return 0;
  }
  for (const Command& command : commands_) {
    if (helpTopic_ == command.entry->name) {
      out_ << command.app->help();
      return 0;
    }
  }
  if (helpTopic_ == "help" || helpTopic_ == "completion") {
    out_ << (helpTopic_ == "help" ? help_ : completion_)->help();
    return 0;
  }
  err_ << UnknownCommandMessage(helpTopic_);
  return kExitUsage;
}

void CommandLineParser::PrintCompletion() {
  if (shell_ == "bash") {
    PrintBashCompletion(app_, out_);
  } else {
    PrintZshCompletion(app_, out_);
  }
}

std::string CommandLineParser::CheckGlobals(const Command& command) const {
  // A global option given before a command that does not read it would be silently ignored.
  for (unsigned option = 1; option <= kLastGlobal; option <<= 1) {
    if ((command.entry->globals & option) || app_.get_option(GlobalName(option))->count() == 0)
      continue;
    std::string readers;
    for (const CommandEntry& entry : CommandTable()) {
      if (!(entry.globals & option)) continue;
      if (!readers.empty()) readers += ", ";
      readers += entry.name;
    }
    return std::string(GlobalName(option)) + " does not apply to " + command.entry->name +
           " (it is read by " + readers + ")";
  }
  const CLI::Option* plan = command.app->get_option_no_throw("--plan");
  if (invocation_.global.svg.empty() &&
      (app_.get_option("--plan")->count() > 0 || (plan && plan->count() > 0)))
    return "--plan applies to the plan view: give --svg FILE too";
  return {};
}

void CommandLineParser::ReadEnvironment(const CommandEntry& entry) {
  for (const EnvironmentOption& variable : kEnvironment) {
    std::string& value = invocation_.global.*variable.value;
    if (!(entry.globals & variable.option) || !value.empty()) continue;
    if (const char* set = std::getenv(variable.variable)) value = set;
  }
}

ParsedCommandLine CommandLineParser::Ended(int exitStatus) const {
  ParsedCommandLine parsed;
  parsed.exitStatus = exitStatus;
  return parsed;
}

ParsedCommandLine CommandLineParser::Usage(const std::string& message) const {
  err_ << "navindex: " << message << '\n';
  return Ended(kExitUsage);
}

}  // namespace

std::string NearestCommand(const std::string& word) {
  std::string nearest;
  std::size_t best = 3;
  for (const CommandEntry& entry : CommandTable()) {
    const std::string name = entry.name;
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
  return CommandLineParser(out, err).Parse(argc, argv);
}

}  // namespace navindex
