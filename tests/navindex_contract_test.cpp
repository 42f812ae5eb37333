// navindex's contract with the scripts and people that run it: exit statuses that tell the truth,
// one error line instead of a summary when there is no answer, usage errors before anything is
// sent, reasons a person can act on, no password shown, and the conventions of its command line
// (help, version, environment, completion). navindex runs as a process against loopback stand-ins
// of the index service that answer what each case needs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "navindex_process.h"

namespace {

using namespace navtest;

const char* const kOneHitAnswer =
    R"({"results":[{"resourceid":"R1","rx4n:type":"ProductReference","majorid":"M1",)"
    R"("logicalid":"L1","matrixtxt":"1,0,0,0,1,0,0,0,1,0,0,0"},{"Path":["R1"]}]})";
const char* const kBoxAnswer =
    R"({"results":[{"resourceid":"BIKE","rx4n:type":"ProductReference","matrixtxt":"",)"
    R"("boundingbox":{"min":[0,0,0],"max":[1,2,3]}}]})";
const char* const kDateAnswer = R"({"EXPAND":{"allvaultsacl":1766448000}})";
const char* const kSignInPage =
    "<!DOCTYPE html>\n<html><head><title>Sign in &amp; continue</title></head>"
    "<body><form>...</form></body></html>\n";
const char* const kBadGatewayPage =
    "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad "
    "Gateway</h1></center>\r\n</body>\r\n</html>\r\n";

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += word + ' ';
  return text;
}

// A folder of its own for a test's files, removed at the end.
class ScratchFolder {
public:
  ScratchFolder() {
    char name[] = "/tmp/navindex-contract-XXXXXX";
    path_ = mkdtemp(name) ? name : "";
  }
  ~ScratchFolder() {
    for (const std::string& file : files_) std::remove(file.c_str());
    rmdir(path_.c_str());
  }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << text;
    files_.push_back(file);
    return file;
  }
  std::string File(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }
  const std::string& Path() const { return path_; }

private:
  std::string path_;
  std::vector<std::string> files_;
};

// What a run that got no usable answer must print: nothing but the one error line on stdout.
void ExpectOneErrorLine(const Outcome& run, int exitStatus, const std::string& shown) {
  ASSERT_EQ(run.lines.size(), 1U) << shown << run.out;
  EXPECT_EQ(Text(run.lines[0], "kind"), "error") << shown;
  std::int64_t exit = 0;
  Member(run.lines[0], "exit").GetInteger(exit);
  EXPECT_EQ(exit, exitStatus) << shown;
  EXPECT_EQ(Text(run.lines[0], "hresult").rfind("0x", 0), 0U) << shown;
  EXPECT_FALSE(Text(run.lines[0], "message").empty()) << shown;
}

TEST(NavindexExitStatus, EachOutcomeHasItsOwnStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // after --json --url SERVICE
    Answer answer;                       // of every request
    int exitStatus;
    std::string reason;  // a part of stderr ("" when nothing is required)
  };
  Answer html200{200, kSignInPage, "text/html; charset=utf-8"};
  Answer gateway{502, kBadGatewayPage, "text/html"};
  const std::vector<std::string> expand{"expand", "--root", "BIKE"};
  const std::vector<std::string> bbox{"bbox", "BIKE"};
  const std::vector<std::string> status{"status", "--root", "BIKE"};
  const std::vector<Case> cases = {
      {"a path", expand, {200, kOneHitAnswer}, 0, ""},
      {"no result", expand, {200, R"({"results":[]})"}, 1, ""},
      {"a sign-in page", expand, html200, 2, "Sign in & continue (text/html"},
      {"an empty body", expand, {200, ""}, 2, "not JSON"},
      {"not an answer", expand, {200, "{}"}, 2, "neither \"results\" nor \"errors\""},
      {"a bad gateway", expand, gateway, 2, "HTTP 502: 502 Bad Gateway (text/html, "},
      {"a missing service",
       expand,
       {404, R"({"error":"no such service"})"},
       2,
       "HTTP 404: no such service"},
      {"a notification",
       expand,
       {200, R"({"errors":[{"reason":"Config:no index for BIKE","code":"INVALID_CONFIG"}]})"},
       3,
       "INVALID_CONFIG: no index for BIKE"},
      {"another error",
       expand,
       {200, R"({"errors":[{"reason":"busy","code":"OVERLOADED"}]})"},
       3,
       "OVERLOADED: busy"},
      {"a box", bbox, {200, kBoxAnswer}, 0, ""},
      {"no box", bbox, {200, R"({"results":[]})"}, 1, ""},
      {"a sign-in page for a box", bbox, html200, 2, "Sign in"},
      {"a known root", status, {200, kBoxAnswer}, 0, ""},
      {"a sign-in page for the status", status, html200, 2, "Sign in"},
      {"values",
       {"attributes", "--ids", "A"},
       {200, R"({"results":[[{"attributes":[{"format":"attribute","value":"Bolt"}]}]]})"},
       0,
       ""},
      {"no value",
       {"attributes", "--ids", "A"},
       {200, R"({"results":[[{"attributes":[{"format":"attribute","value":""}]}]]})"},
       1,
       ""},
  };
  for (const Case& c : cases) {
    LoopbackServer service;
    service.SetDefaultAnswer(c.answer);
    // The index date comes from a service of its own.
    if (c.arguments == status && c.exitStatus == 0)
      service.SetAnswer("/qvservlet/indexingdate", {200, kDateAnswer});
    std::vector<std::string> arguments{"--json", "--url", service.BaseUrl()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Outcome run = Navindex(arguments);
    EXPECT_EQ(run.status, c.exitStatus) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << c.name << ": " << run.err;
    if (c.exitStatus >= 2) {
      ExpectOneErrorLine(run, c.exitStatus, c.name);
    } else {
      ASSERT_FALSE(run.lines.empty()) << c.name << ": " << run.out;
      EXPECT_NE(Text(run.lines.back(), "kind"), "error") << c.name;
    }
  }
}

TEST(NavindexExitStatus, TheIndexDateIsUnsigned) {
  LoopbackServer service;
  service.SetDefaultAnswer({200, kBoxAnswer});
  service.SetAnswer("/qvservlet/indexingdate", {200, R"({"EXPAND":{"allvaultsacl":-1}})"});
  const Outcome run = Navindex({"--json", "--url", service.BaseUrl(), "status", "--root", "BIKE"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(R"("last_update":18446744073709551615)"), std::string::npos) << run.out;
}

TEST(NavindexExitStatus, TablesPrintNoSummaryWithoutAnAnswer) {
  LoopbackServer service;
  service.SetDefaultAnswer({200, kSignInPage, "text/html"});
  const Outcome run = Navindex({"--url", service.BaseUrl(), "expand", "--root", "BIKE"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("navindex: the answer is not JSON: Sign in & continue"), std::string::npos)
      << run.err;

  const Outcome nobody = Navindex({"--url", "http://127.0.0.1:1", "status", "--root", "BIKE"});
  EXPECT_EQ(nobody.status, 2);
  EXPECT_EQ(nobody.out, "");
}

TEST(NavindexExitStatus, FilesThatCannotBeReadOrWritten) {
  ScratchFolder folder;
  const std::string bad = folder.Write("bad.json", R"({"references": [], "roots": [{}]})");
  const Outcome query = Navindex({"--data", bad, "status", "--root", "BIKE"});
  EXPECT_EQ(query.status, 65) << query.err;
  const Outcome serve = Navindex({"serve", "--data", bad});
  EXPECT_EQ(serve.status, 65) << serve.err;

  // A structure the library's filter cannot see is served, with a warning.
  const std::string unfiltered = folder.Write(
      "unfiltered.json",
      R"({"references": [{"physicalid": "R", "type": "ProductReference", "label": "R",)"
      R"( "box": {"min": [0, 0, 0], "max": [1, 1, 1]}}], "instances": [],)"
      R"( "roots": [{"physicalid": "R"}]})");
  const Outcome warned = Navindex({"--data", unfiltered, "status", "--root", "R"});
  EXPECT_EQ(warned.status, 0) << warned.err;
  EXPECT_NE(warned.err.find("navindex: warning: 1 reference has no typecode"), std::string::npos)
      << warned.err;

  // The answer is still printed when its plan view cannot be written.
  const Outcome svg = Navindex({"--json", "--svg", folder.Path() + "/no/such/folder/ray.svg", "ray",
                                "--root", "BIKE", "--origin", "0.56,0,3", "--direction", "0,0,-1"});
  EXPECT_EQ(svg.status, 73) << svg.err;
  EXPECT_FALSE(OfKind(svg, "path").empty()) << svg.out;
  EXPECT_NE(svg.err.find("cannot write the plan view"), std::string::npos) << svg.err;
}

TEST(NavindexUsage, WhatTheServiceWouldRefuseIsRefusedBeforeSending) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;  // a part of what stderr says
  };
  const std::vector<std::string> frustum{"frustum", "--root", "BIKE",     "--eye", "0,4,0",
                                         "--width", "100",    "--height", "100"};
  const auto with = [](std::vector<std::string> words, std::vector<std::string> more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  const std::vector<Case> cases = {
      {{"sphere", "--root", "BIKE", "--center", "0,0,0", "--radius", "nan"},
       "--radius: expected a number of 0 or more, got \"nan\""},
      {{"sphere", "--root", "BIKE", "--center", "0,0,0", "--radius", "-1"},
       "--radius: expected a number of 0 or more, got \"-1\""},
      {{"sphere", "--root", "BIKE", "--center", "0,0,inf", "--radius", "1"}, "three numbers"},
      {{"sphere", "--root", "BIKE", "--center", "0,0,0", "--radius", "1", "--mode", "outside"},
       "--mode"},
      {{"expand", "--root", "BIKE", "--density", "-1"},
       "--density: expected a whole number of 0 or more, got \"-1\""},
      {{"expand", "--root", "BIKE", "--density", "abc"}, "a whole number of 0 or more"},
      {{"proximity", "--root", "BIKE", "--shape", "CHAIN", "--distance", "-1"},
       "--distance: expected a number of 0 or more"},
      {{"ray", "--root", "BIKE", "--origin", "0,0,0", "--direction", "0,0,0"},
       "--direction: expected a direction X,Y,Z that is not zero"},
      {with(frustum, {"--sight", "0,0,0", "--up", "0,0,1", "--angle", "0.8"}), "--sight"},
      {with(frustum, {"--sight", "0,-1,0", "--up", "0,0,0", "--angle", "0.8"}), "--up"},
      {with(frustum, {"--sight", "0,-1,0", "--up", "0,2,0", "--angle", "0.8"}),
       "--up: expected a direction that is not along --sight"},
      {with(frustum, {"--sight", "0,-1,0", "--up", "0,0,1", "--angle", "0"}),
       "--angle: expected an angle in radians above 0"},
      {{"box", "--root", "BIKE", "--min", "0,0,2", "--max", "1,1,1"},
       "--min: expected a corner that is not above --max"},
      {{"box", "--root", "BIKE", "--min", "0,0,0", "--max", "1,1,1", "--matrix",
        "0,0,0,0,0,0,0,0,0,0,0,0"},
       "can be inverted"},
      {{"box", "--root", "BIKE", "--min", "0,0,0", "--max", "1,1,1", "--matrix",
        "1,0,0,2,0,0,0,0,1,0,0,0"},
       "can be inverted"},
      {{"--url", "http://127.0.0.1:1/nav?x=1", "status", "--root", "BIKE"}, "--url"},
      {{"--url", "http://127.0.0.1:1/nav#top", "status", "--root", "BIKE"}, "--url"},
      {{"--url", "127.0.0.1:1", "status", "--root", "BIKE"}, "--url: expected http://"},
      {{"--svg", "x.svg", "status", "--root", "BIKE"}, "--svg does not apply to status"},
      {{"--svg", "x.svg", "explore", "--root", "BIKE", "--ids", "BOLT"},
       "--svg does not apply to explore"},
      {{"--plan", "xz", "expand", "--root", "BIKE"}, "give --svg FILE too"},
      {{"--svg", "x.svg", "--plan", "zx", "expand", "--root", "BIKE"}, "--plan"},
      {{"expnd", "--root", "BIKE"}, "did you mean expand?"},
      {{"help", "sever"}, "did you mean serve?"},
      {{"ray", "--root", "BIKE", "--orign", "0,0,0", "--direction", "0,0,1"},
       "did you mean --origin?"},
      {{"serve", "--synthetic", "10", "--data", "x.json"}, "--data"},
  };
  for (const Case& c : cases) {
    // A request sent to port 1 would end with 2, not 64.
    std::vector<std::string> arguments = c.arguments;
    if (c.arguments.front() != "--url" && c.arguments.front() != "serve")
      arguments.insert(arguments.begin(), {"--url", "http://127.0.0.1:1"});
    const Outcome run = Navindex(arguments);
    EXPECT_EQ(run.status, 64) << Joined(c.arguments) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << Joined(c.arguments) << run.err;
    EXPECT_EQ(run.out, "") << Joined(c.arguments);
    // Short messages: no 309-digit bound.
    EXPECT_LT(run.err.size(), 400U) << run.err;
  }
}

TEST(NavindexErrors, ReasonsAPersonCanActOn) {
  LoopbackServer service;
  Answer moved{301, ""};
  moved.headers = {{"Location", "https://index.example/nav/qvservlet/progressiveexpand/v2?x=1"}};
  service.SetDefaultAnswer(moved);
  const Outcome redirect =
      Navindex({"--trace", "--url", service.Url("/old"), "expand", "--root", "BIKE"});
  EXPECT_EQ(redirect.status, 2);
  EXPECT_NE(redirect.err.find("HTTP 301: moved to https://index.example/nav/qvservlet/"
                              "progressiveexpand/v2; redirects are not followed: give "
                              "https://index.example/nav as --url"),
            std::string::npos)
      << redirect.err;
  // The trace line says where it points too.
  EXPECT_NE(redirect.err.find("status 301"), std::string::npos) << redirect.err;

  // A proxy that wants credentials, for a service reached through it.
  LoopbackServer proxy;
  Answer credentials{407,
                     "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\">\n<html><head>"
                     "<title>ERROR: Cache Access Denied</title></head><body>...</body></html>",
                     "text/html"};
  credentials.headers = {{"Proxy-Authenticate", "Basic realm=\"proxy\""}};
  proxy.SetDefaultAnswer(credentials);
  const Outcome denied =
      Navindex({"--url", "http://index.invalid/nav", "status", "--root", "BIKE"},
               {{"http_proxy", proxy.BaseUrl()}, {"no_proxy", ""}, {"NO_PROXY", ""}});
  EXPECT_EQ(denied.status, 2);
  EXPECT_NE(denied.err.find("proxy: it asks for credentials (HTTP 407)"), std::string::npos)
      << denied.err;

  // A notification while a security context is given may come from the context's rights.
  LoopbackServer refusing;
  refusing.SetDefaultAnswer(
      {200, R"({"errors":[{"reason":"Config:no index for BIKE","code":"INVALID_CONFIG"}]})"});
  const Outcome context = Navindex({"--url", refusing.BaseUrl(), "--security-context",
                                    "Viewer.Lab.Parts", "expand", "--root", "BIKE"});
  EXPECT_EQ(context.status, 3);
  EXPECT_NE(context.err.find("the security context \"Viewer.Lab.Parts\" may not be allowed"),
            std::string::npos)
      << context.err;
}

TEST(NavindexSecrets, NoPasswordIsShownWhateverTheOutcome) {
  LoopbackServer ok;
  ok.SetDefaultAnswer({200, kOneHitAnswer});
  LoopbackServer failing;
  failing.SetDefaultAnswer({503, R"({"error":"overloaded"})"});
  LoopbackServer moving;
  Answer moved{302, ""};
  moved.headers = {{"Location", "http://mover:s3cret@127.0.0.1:1/elsewhere"}};
  moving.SetDefaultAnswer(moved);
  const std::string secret = "s3cret";
  const auto withPassword = [&](const std::string& base) {
    return base.substr(0, base.find("://") + 3) + "reader:" + secret + "@" +
           base.substr(base.find("://") + 3);
  };
  const std::vector<std::string> addresses = {
      withPassword(ok.BaseUrl()), withPassword(failing.BaseUrl()), withPassword(moving.BaseUrl()),
      withPassword("http://127.0.0.1:1"),
      // TLS with a server that speaks plain HTTP: the handshake fails.
      "https://reader:" + secret + "@127.0.0.1:" + std::to_string(ok.Port())};
  for (const std::string& address : addresses) {
    for (const char* format : {"--json", "--trace"}) {
      const Outcome run = Navindex(
          {format, "--trace", "--show-request", "--url", address, "expand", "--root", "BIKE"});
      EXPECT_EQ(run.out.find(secret), std::string::npos) << address << run.out;
      EXPECT_EQ(run.err.find(secret), std::string::npos) << address << run.err;
      EXPECT_NE(run.err.find("reader:***@"), std::string::npos) << address << run.err;
    }
  }
  // The credentials still reach the service.
  ASSERT_FALSE(ok.Requests().empty());
  EXPECT_EQ(ok.Requests().front().Header("Authorization").rfind("Basic ", 0), 0U);
  EXPECT_EQ(ok.Requests().front().Header("User-Agent").rfind("navindex/", 0), 0U);
}

TEST(NavindexConventions, HelpVersionAndSuggestions) {
  const Outcome version = Navindex({"--version"});
  EXPECT_EQ(version.status, 0);
  for (const char* part : {"navindex ", "ZUNNavIndexV2Services ", "libcurl/", "simdjson/"})
    EXPECT_NE(version.out.find(part), std::string::npos) << part << version.out;

  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> shown;  // each in stdout
  };
  const std::vector<Case> cases = {
      {{"--help"}, {"expand", "serve", "NAVINDEX_URL", "Exit status"}},
      {{"help"}, {"expand", "completion"}},
      {{"help", "ray"}, {"--direction", "--url", "--svg", "--filter", "--trace"}},
      {{"ray", "--help"}, {"--direction", "--url"}},
      {{"serve", "--help"}, {"--data", "--port"}},
      {{"help", "proximity"}, {"the same request as for zone"}},
      {{"help", "status"}, {"--root", "--security-context"}},
  };
  for (const Case& c : cases) {
    const Outcome run = Navindex(c.arguments);
    EXPECT_EQ(run.status, 0) << Joined(c.arguments) << run.err;
    for (const std::string& part : c.shown)
      EXPECT_NE(run.out.find(part), std::string::npos) << Joined(c.arguments) << part;
  }
  const Outcome status = Navindex({"help", "status"});
  EXPECT_EQ(status.out.find("--svg TEXT"), std::string::npos) << "status draws no plan";
}

TEST(NavindexConventions, EnvironmentStandsInForOptions) {
  LoopbackServer service;
  service.SetDefaultAnswer({200, kOneHitAnswer});
  const Outcome run =
      Navindex({"expand", "--root", "BIKE"}, {{"NAVINDEX_URL", service.BaseUrl() + "/"},
                                              {"NAVINDEX_SECURITY_CONTEXT", "Viewer.Lab.Parts"},
                                              {"NAVINDEX_TENANT", "T7"}});
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(service.Requests().size(), 1U);
  const RecordedRequest request = service.Requests().front();
  // The trailing slash is dropped: the service path follows the base directly.
  EXPECT_EQ(request.path, "/qvservlet/progressiveexpand/v2");
  EXPECT_NE(request.query.find("SecurityContext=Viewer.Lab.Parts"), std::string::npos);
  EXPECT_NE(request.query.find("tenant=T7"), std::string::npos);

  // An option wins over its variable.
  const Outcome option =
      Navindex({"--url", service.BaseUrl(), "--tenant", "T8", "expand", "--root", "BIKE"},
               {{"NAVINDEX_URL", "http://127.0.0.1:1"}, {"NAVINDEX_TENANT", "T7"}});
  EXPECT_EQ(option.status, 0) << option.err;
  ASSERT_EQ(service.Requests().size(), 2U);
  EXPECT_NE(service.Requests().back().query.find("tenant=T8"), std::string::npos);
}

TEST(NavindexConventions, InputsFromFilesAndStandardInput) {
  ScratchFolder folder;
  const Outcome fromStdin =
      Navindex({"--json", "--data", "-", "status", "--root", "BIKE"}, {}, nullptr,
               std::string(NAVINDEX_TESTDATA_DIR) + "/../../data/bicycle.json");
  EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;

  LoopbackServer service;
  service.SetDefaultAnswer({200, kOneHitAnswer});
  const std::string filter = folder.Write("filter.json", R"({"sample_filter": {"value": "BIKE"}})");
  const Outcome filtered =
      Navindex({"--url", service.BaseUrl(), "--filter", "@" + filter, "expand", "--root", "BIKE"});
  EXPECT_EQ(filtered.status, 0) << filtered.err;
  ASSERT_EQ(service.Requests().size(), 1U);
  EXPECT_NE(service.Requests().front().body.find("sample_filter"), std::string::npos);

  const Outcome missing =
      Navindex({"--url", service.BaseUrl(), "--filter", "@" + folder.Path() + "/none.json",
                "expand", "--root", "BIKE"});
  EXPECT_EQ(missing.status, 64);
  EXPECT_NE(missing.err.find("cannot read the filter file"), std::string::npos) << missing.err;
}

TEST(NavindexConventions, CompletionScriptsComplete) {
  ScratchFolder folder;
  const Outcome bash = Navindex({"completion", "bash"});
  ASSERT_EQ(bash.status, 0) << bash.err;
  const std::string script = folder.Write("navindex.bash", bash.out);
  struct Case {
    std::string words;  // the line so far, the last word being completed
    std::string offered;
  };
  const Case cases[] = {
      {"navindex ra", "ray"},
      {"navindex ray --dir", "--direction"},
      {"navindex --json sphere --rad", "--radius"},
      {"navindex completion z", "zsh"},
  };
  for (const Case& c : cases) {
    const std::string reply = folder.File("reply");
    const std::string command = "bash -c 'source " + script + "; COMP_WORDS=(" + c.words +
                                "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); _navindex; "
                                "echo \"${COMPREPLY[*]}\"' > " +
                                reply;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(reply);
    std::string offered;
    std::getline(in, offered);
    EXPECT_EQ(offered, c.offered) << c.words;
  }
  const Outcome zsh = Navindex({"completion", "zsh"});
  EXPECT_EQ(zsh.status, 0);
  EXPECT_EQ(zsh.out.rfind("#compdef navindex", 0), 0U);
}

}  // namespace
