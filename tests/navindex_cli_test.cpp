// navindex as a user runs it: a process against the embedded reference service over the bundled
// sample, its JSON lines read back, its tables, its exit statuses and usage errors.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "navindex_process.h"
#include "refindex/ProductStructure.h"
#include "refindex/SampleStructure.h"

namespace {

using namespace navtest;

// Keeps its own copy of the sample, loaded once for the suite, and takes expected boxes, labels
// and dates from it instead of from the program's output. The tests together pin the exit
// statuses: 0 for an answer, 1 when nothing met the question, 2 when no answer could be had or
// read, 3 for an unknown root, 64 for wrong usage and 130 after an interrupt.
class NavindexCli : public testing::Test {
protected:
  static void SetUpTestSuite() {
    std::string error;
    structure_ = refindex::ProductStructure::Load(refindex::SampleStructureText(), "sample", error);
    ASSERT_TRUE(structure_) << error;
  }
  // Frees the structure when the suite ends instead of leaving it to the destruction of static
  // objects.
  static void TearDownTestSuite() { structure_.reset(); }

  // The service's world box of the occurrence at a path of ids (root, instance, reference, ...).
  static refindex::Box WorldBox(const std::string& path) {
    // Walks down from occurrence 0 of the first root, one level for each instance id in the path.
    // An id that matches no child leaves the walk where it is, so callers must pass a path that
    // exists, or they get the box of an occurrence further up.
    const refindex::Root& root = structure_->Roots()[0];
    std::uint32_t at = 0;
    std::size_t position = 0;
    // The last piece is the one with no slash after it: to is then npos, and the loop ends once
    // that piece has been handled.
    for (std::size_t from = 0, to = 0; to != std::string::npos; from = to + 1, ++position) {
      to = path.find('/', from);
      // Instances sit at the odd positions: of BIKE/BIKE.FRONTWHEEL/WHEEL.ASM only BIKE.FRONTWHEEL
      // is looked up.
      if (position % 2 == 0) continue;  // the root and the references
      const std::string id = path.substr(from, to - from);
      // An occurrence's subtree lies directly behind it up to subtreeEnd, so the first child is at
      // + 1 and each jump to subtreeEnd reaches the next sibling.
      for (std::uint32_t c = at + 1; c < root.occurrences[at].subtreeEnd;
           c = root.occurrences[c].subtreeEnd) {
        // A match also ends the inner loop: the next c is the subtreeEnd of the new at, which the
        // loop condition excludes.
        if (structure_->Instances()[root.occurrences[c].instance].physicalId == id) at = c;
      }
    }
    return root.occurrences[at].worldBox;
  }

  static inline std::unique_ptr<const refindex::ProductStructure> structure_;
};

// The ray starts at height 3 and points straight down at x = 0.56, so nearest first means that the
// tops of the boxes met never rise from one path to the next.
TEST_F(NavindexCli, RayMeetsThePartsBelowItNearestFirst) {
  const Outcome run = Navindex(
      {"--json", "ray", "--root", "BIKE", "--origin", "0.56,0,3", "--direction", "0,0,-1"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_FALSE(run.lines.empty()) << run.out;
  const auto paths = OfKind(run, "path");
  ASSERT_GE(paths.size(), 3U);
  // Starts at the height of the ray's origin, so the first box must lie below that too.
  double previousTop = 3.0;
  for (const KUVOmxAny& path : paths) {
    const refindex::Box box = WorldBox(Joined(Member(path, "ids")));
    EXPECT_LE(box.min.x, 0.56);
    EXPECT_GE(box.max.x, 0.56);
    EXPECT_LE(box.max.z, previousTop + 1e-12) << Joined(Member(path, "ids"));
    previousTop = box.max.z;
  }
  const auto result = OfKind(run, "result");
  ASSERT_EQ(result.size(), 1U);
  EXPECT_EQ(Text(result[0], "hresult"), "0x00000000");
  std::int64_t count = 0;
  // count stays 0 if the member cannot be read, and the comparison then fails because there are at
  // least three paths.
  Member(result[0], "paths").GetInteger(count);
  EXPECT_EQ(count, static_cast<std::int64_t>(paths.size()));
  // Every object met is listed once, after the paths.
  EXPECT_EQ(Text(run.lines.back(), "kind"), "result");
  EXPECT_FALSE(OfKind(run, "object").empty());
}

// The command is given the root and the instance ids only, while the path for WorldBox has the
// references in between as well. Both name the same occurrence, since WorldBox skips the
// references.
TEST_F(NavindexCli, BboxOfAPathIsTheServiceWorldBox) {
  const std::string path =
      "BIKE/BIKE.FRAME/FRAME.ASM/FRAME.ASM.FORK/FORK.ASM/FORK.ASM.CROWN/FORK.CROWN";
  const Outcome run = Navindex({"--json", "bbox", "BIKE/BIKE.FRAME/FRAME.ASM.FORK/FORK.ASM.CROWN"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 1U) << run.out;
  EXPECT_EQ(Text(run.lines[0], "kind"), "bbox");
  EXPECT_EQ(Text(run.lines[0], "hresult"), "0x00000000");
  const refindex::Box box = WorldBox(path);
  const KUVOmxAny min = Member(run.lines[0], "min");
  const KUVOmxAny max = Member(run.lines[0], "max");
  // Elements of a KUVOmxAny array count from 1, so 1 is x and 3 is z.
  EXPECT_NEAR(Number(min[1]), box.min.x, 1e-12);
  EXPECT_NEAR(Number(min[3]), box.min.z, 1e-12);
  EXPECT_NEAR(Number(max[1]), box.max.x, 1e-12);
  EXPECT_NEAR(Number(max[3]), box.max.z, 1e-12);
}

// Each command must return one known path and none that contains a given text, so an answer that
// is too wide fails just as one that is too narrow does.
TEST_F(NavindexCli, QueryCommandsAnswerOnTheSample) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string expectedPath;  // a path the answer holds
    std::string absentPart;    // a text no path holds
  };
  // In the turned box the matrix lists the three axes and then the origin. It sends x to y, so the
  // thin box of length 2 runs from (0.56, -1, 0.35) to (0.56, 1, 0.35), across the front hub and
  // away from the rear wheel. The expand case must stop at the seat assembly, above the saddle,
  // and the frustum case must drop the bolts by its pixel limit while it keeps the tire.
  const Case cases[] = {
      {"expand",
       {"expand", "--root", "BIKE", "--density", "1"},
       "BIKE/BIKE.SEAT/SEAT.ASM",
       "SADDLE"},
      {"sphere",
       {"sphere", "--root", "BIKE", "--center", "-0.27,0,1.05", "--radius", "0.04"},
       "BIKE/BIKE.SEAT/SEAT.ASM/SEAT.ASM.SADDLE/SADDLE",
       "WHEEL"},
      {"turned box",
       {"box", "--root", "BIKE", "--min", "0,-0.005,-0.005", "--max", "2,0.005,0.005", "--matrix",
        "0,1,0,-1,0,0,0,0,1,0.56,-1,0.35"},
       "BIKE/BIKE.FRONTWHEEL/WHEEL.ASM/WHEEL.ASM.HUB/HUB",
       "REARWHEEL"},
      {"proximity",
       {"proximity", "--root", "BIKE", "--shape", "CHAIN", "--distance", "0.01"},
       "BIKE/BIKE.DRIVETRAIN/DRIVETRAIN.ASM/DRIVETRAIN.ASM.CRANKSET/CRANKSET.ASM/"
       "CRANKSET.ASM.CHAINRING/CHAINRING",
       "SADDLE"},
      {"zone",
       {"zone", "--root", "BIKE", "--shape", "CHAIN", "--distance", "0.01", "--mode", "inside"},
       "BIKE/BIKE.DRIVETRAIN/DRIVETRAIN.ASM/DRIVETRAIN.ASM.CRANKSET/CRANKSET.ASM/"
       "CRANKSET.ASM.CHAINRING/CHAINRING",
       "WHEEL"},
      {"frustum",
       {"frustum", "--root", "BIKE", "--eye", "0,4,0.6", "--sight", "0,-1,0", "--up", "0,0,1",
        "--angle", "0.8", "--width", "1280", "--height", "720", "--pixel-culling", "60"},
       "BIKE/BIKE.FRONTWHEEL/WHEEL.ASM/WHEEL.ASM.TIRE/TIRE",
       "BOLT"},
  };
  for (const Case& c : cases) {
    // Options that hold for every command come before the command's name.
    std::vector<std::string> arguments{"--json"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Outcome run = Navindex(arguments);
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    bool found = false;
    for (const KUVOmxAny& path : OfKind(run, "path")) {
      const std::string joined = Joined(Member(path, "ids"));
      found = found || joined == c.expectedPath;
      // Checked on every path, also after the expected one has been found.
      EXPECT_EQ(joined.find(c.absentPart), std::string::npos) << c.name << ": " << joined;
    }
    EXPECT_TRUE(found) << c.name << ": " << run.out;
  }
}

// The same part is placed many times in the sample; asking for its id must give one path for each
// place, each ending in the part itself.
TEST_F(NavindexCli, ExploreListsEveryOccurrenceOfARepeatedPart) {
  const Outcome run = Navindex({"--json", "explore", "--root", "BIKE", "--ids", "BOLT"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto paths = OfKind(run, "path");
  EXPECT_EQ(paths.size(), 19U);
  for (const KUVOmxAny& path : paths) {
    const KUVOmxAny ids = Member(path, "ids");
    // Counting from 1, the element at Size() is the last one.
    EXPECT_EQ(ids[ids.Size()].StringView(), "BOLT");
  }
}

TEST_F(NavindexCli, AttributesAndStatus) {
  // One row per id and attribute, in the order asked; an id the index does not know has empty
  // values.
  const Outcome values =
      Navindex({"--json", "attributes", "--ids", "SADDLE,NO.SUCH,HUB", "--attr", "material"});
  ASSERT_EQ(values.status, 0) << values.err;
  const auto rows = OfKind(values, "value");
  // Three ids with two attributes each: label comes along although only material was asked for.
  ASSERT_EQ(rows.size(), 6U) << values.out;
  const char* const expected[][2] = {{"SADDLE", "label"},  {"SADDLE", "material"},
                                     {"NO.SUCH", "label"}, {"NO.SUCH", "material"},
                                     {"HUB", "label"},     {"HUB", "material"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(Text(rows[i], "id"), expected[i][0]) << i;
    EXPECT_EQ(Text(rows[i], "attribute"), expected[i][1]) << i;
  }
  // The label must match the loaded sample; for the material of HUB further down it is enough that
  // there is one.
  EXPECT_EQ(Text(rows[0], "value"), structure_->Object(*structure_->Find("SADDLE")).label);
  EXPECT_EQ(Text(rows[2], "value"), "");
  EXPECT_EQ(Text(rows[3], "value"), "");
  EXPECT_EQ(Text(rows[4], "value"), structure_->Object(*structure_->Find("HUB")).label);
  EXPECT_FALSE(Text(rows[5], "value").empty());

  const Outcome status = Navindex({"--json", "status", "--root", "BIKE"});
  ASSERT_EQ(status.status, 0) << status.err;
  ASSERT_EQ(status.lines.size(), 1U) << status.out;
  // Starts as false, and date below as 0, so a member that is absent or of another type fails the
  // check.
  bool indexed = false;
  Member(status.lines[0], "indexed").GetBoolean(indexed);
  EXPECT_TRUE(indexed);
  std::int64_t date = 0;
  Member(status.lines[0], "last_update").GetInteger(date);
  EXPECT_EQ(date, structure_->IndexDate());
  EXPECT_EQ(Text(status.lines[0], "date_hresult"), "0x00000000");
}

// Run without --json. An unknown root is reported by a status of its own, apart from the 2 for an
// answer that never came, and the notification's text goes to stderr.
TEST_F(NavindexCli, UnknownRootShowsTheNotificationAndExits3) {
  const Outcome run = Navindex({"expand", "--root", "NO.SUCH.ROOT"});
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("INVALID_CONFIG: "), std::string::npos) << run.err;
}

// Even without an answer, --json gives one line, whose hresult is E_FAIL; the reason in words is
// on stderr.
TEST_F(NavindexCli, NoAnswerSaysWhyAndExits2) {
  // Port 1 on loopback: nobody listens there.
  const Outcome run =
      Navindex({"--json", "--url", "http://127.0.0.1:1", "expand", "--root", "BIKE"});
  EXPECT_EQ(run.status, 2);
  ASSERT_EQ(run.lines.size(), 1U) << run.out;
  EXPECT_EQ(Text(run.lines[0], "hresult"), "0x80004005");
  EXPECT_NE(run.err.find("navindex: no answer: "), std::string::npos) << run.err;
}

// The budget of 10000 bytes is set only in the environment of the started process. The answer to
// this expand does not fit, and the message has to name the variable that sets the limit.
TEST_F(NavindexCli, AnswerAboveTheMemoryBudgetSaysWhyAndExits2) {
  const Outcome run =
      Navindex({"expand", "--root", "BIKE"}, {{"NAVINDEX_ANSWER_MEMORY_BUDGET_BYTES", "10000"}});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("navindex: the answer cannot be read: the answer of "), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("NAVINDEX_ANSWER_MEMORY_BUDGET_BYTES"), std::string::npos) << run.err;
}

// The signal must reach the program while it waits for the answer, so the test first waits until
// the server has seen the request.
TEST_F(NavindexCli, CtrlCDuringAQueryCancelsItAndExits130) {
  // A service that holds every request (30 s at most): only the cancellation ends the query.
  navtest::LoopbackServer server;
  navtest::Answer held{200, "{}"};
  held.never = true;
  server.SetDefaultAnswer(held);
  using Clock = std::chrono::steady_clock;
  Clock::time_point interrupted;
  // The callback gets the id of the running process. It polls every 10 ms, for 10 s at most; if no
  // request comes it still sends the signal, and the check on the request count then fails.
  const Outcome run =
      Navindex({"--url", server.BaseUrl(), "expand", "--root", "BIKE"}, {}, [&](pid_t child) {
        // The request has arrived: navindex is in the exchange.
        for (int turn = 0; turn < 1000 && server.Requests().empty(); ++turn) usleep(10000);
        // Taken just before the signal, so that took covers the cancellation and not the start of
        // the process.
        interrupted = Clock::now();
        kill(child, SIGINT);
      });
  const Clock::duration took = Clock::now() - interrupted;
  // Exactly one request: a cancelled query is not sent again.
  EXPECT_EQ(server.Requests().size(), 1U);
  // 130 is 128 plus 2, the number of SIGINT, as shells report a process ended by Ctrl-C.
  EXPECT_EQ(run.status, 130) << run.err;
  EXPECT_NE(run.err.find("navindex: no answer: cancelled"), std::string::npos) << run.err;
  // The held answer would have taken 30 s.
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(NavindexCli, LoopbackIsReachedDirectlyWhateverTheProxySettings) {
  // A proxy nobody answers: a request handed to it would fail.
  const std::string proxy = "http://127.0.0.1:1";
  // The two no_proxy variables are set to empty, so an exception for loopback in the environment
  // of the test run cannot make it pass.
  const Outcome run = Navindex({"status", "--root", "BIKE"}, {{"http_proxy", proxy},
                                                              {"HTTP_PROXY", proxy},
                                                              {"https_proxy", proxy},
                                                              {"ALL_PROXY", proxy},
                                                              {"no_proxy", ""},
                                                              {"NO_PROXY", ""}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("indexed"), std::string::npos) << run.out;
}

// The place of the word MATRICES in the header fixes the column. Each row up to the first blank
// line must have a space just before that place and text at it.
TEST_F(NavindexCli, TablesAreAlignedForPeople) {
  const Outcome run = Navindex({"expand", "--root", "BIKE", "--density", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string header;
  std::getline(lines, header);
  // rfind with position 0 can match only at the start, which makes it a test for a prefix.
  ASSERT_EQ(header.rfind("PATH", 0), 0U) << run.out;
  const std::size_t column = header.find("MATRICES");
  ASSERT_NE(column, std::string::npos);
  // Every row's second column starts where its header does.
  for (std::string line; std::getline(lines, line) && !line.empty();) {
    // Has to stop the test on a short row, because the next two checks index into the line.
    ASSERT_GT(line.size(), column) << line;
    EXPECT_EQ(line[column - 1], ' ') << line;
    EXPECT_NE(line[column], ' ') << line;
  }
  EXPECT_NE(run.out.find("7 paths"), std::string::npos) << run.out;
}

// The address and the request document go to stderr while the answer still goes to stdout, so the
// output can be piped on as usual. The port differs between runs, so the address is checked up to
// the colon and again from the path on.
TEST_F(NavindexCli, ShowRequestPrintsTheAddressAndTheDocument) {
  const Outcome run = Navindex({"--show-request", "--security-context", "Designer.Workshop.Bikes",
                                "--tenant", "T1", "expand", "--root", "PROTO"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("POST http://127.0.0.1:"), std::string::npos) << run.err;
  EXPECT_NE(
      run.err.find(
          "/qvservlet/progressiveexpand/v2?output_format=qvjson&SecurityContext=Designer.Workshop."
          "Bikes&tenant=T1"),
      std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("\"physical_id\": \"PROTO\""), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("PROTO/PROTO.RACK/RACK"), std::string::npos) << run.out;
}

// Runs each kind of query with --svg and checks three things: the picture is complete and shows a
// known text, it draws the right number of boxes, and fetching what the answer lacks takes no more
// than the given number of requests.
TEST_F(NavindexCli, PlanViewOfEachKindDrawsTheAnswerInFewRequests) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitStatus;
    std::size_t boxes;     // drawn; kPaths: one per path of the answer
    std::size_t requests;  // at most, the query's own included
    std::string shown;     // a text the picture holds
  };
  // The largest size_t, which no real count reaches, marks the cases whose number of boxes is
  // worked out from the answer.
  constexpr std::size_t kPaths = static_cast<std::size_t>(-1);
  const std::vector<Case> cases = {
      {"ray",
       {"ray", "--root", "BIKE", "--origin", "0.56,0,3", "--direction", "0,0,-1"},
       0,
       kPaths,
       3,
       "Tire"},
      {"ray from the side",
       {"--plan", "xz", "ray", "--root", "BIKE", "--origin", "0.56,0,3", "--direction", "0,0,-1"},
       0,
       kPaths,
       3,
       ">1<"},
      {"sphere",
       {"sphere", "--root", "BIKE", "--center", "-0.27,0,1.05", "--radius", "0.04"},
       0,
       kPaths,
       3,
       "Saddle"},
      {"turned box",
       {"box", "--root", "BIKE", "--min", "0,-0.005,-0.005", "--max", "2,0.005,0.005", "--matrix",
        "0,1,0,-1,0,0,0,0,1,0.56,-1,0.35"},
       0,
       kPaths,
       3,
       "Hub"},
      // The shape's place takes one more request: the answer does not hold it.
      {"proximity",
       {"proximity", "--root", "BIKE", "--shape", "CHAIN", "--distance", "0.01"},
       0,
       kPaths,
       4,
       "proximity of CHAIN"},
      {"frustum",
       {"frustum", "--root", "BIKE", "--eye", "0,4,0.6", "--sight", "0,-1,0", "--up", "0,0,1",
        "--angle", "0.8", "--width", "1280", "--height", "720"},
       0,
       kPaths,
       3,
       "view from"},
      {"expand", {"expand", "--root", "BIKE", "--density", "2"}, 0, kPaths, 3, "BIKE"},
      {"bbox", {"bbox", "BIKE/BIKE.FRONTWHEEL"}, 0, 1, 2, "BIKE/BIKE.FRONTWHEEL"},
      {"nothing met",
       {"sphere", "--root", "BIKE", "--center", "9,9,9", "--radius", "0.1"},
       1,
       0,
       2,
       "nothing met the question"},
  };
  // mkdtemp writes the final name over the X characters, so this has to be an array that can be
  // changed.
  char folder[] = "/tmp/navindex-svg-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/plan.svg";
  for (const Case& c : cases) {
    // --trace writes a line for each exchange to stderr; the requests are counted from these
    // lines.
    std::vector<std::string> arguments{"--json", "--trace", "--svg", file};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Outcome run = Navindex(arguments);
    ASSERT_EQ(run.status, c.exitStatus) << c.name << ": " << run.err;
    std::ifstream in(file);
    // If no file was written the text is empty, and the check for the XML header stops the test.
    const std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Removed before the next case, so a run that writes no picture cannot pass with the one
    // before it.
    std::remove(file.c_str());
    ASSERT_EQ(svg.rfind("<?xml", 0), 0U) << c.name << svg.substr(0, 100);
    EXPECT_NE(svg.find("</svg>"), std::string::npos) << c.name;
    EXPECT_NE(svg.find(c.shown), std::string::npos) << c.name;
    std::size_t boxes = 0;
    for (auto at = svg.find("class=\"box\""); at != std::string::npos;
         at = svg.find("class=\"box\"", at + 1))
      ++boxes;
    // One box per path whose last object has geometry.
    std::size_t withBox = 0;
    // A path counts if its last id is known to the sample, names a reference rather than an
    // instance, and that reference has a box of its own. Each such path adds 1.
    for (const KUVOmxAny& path : OfKind(run, "path")) {
      const KUVOmxAny ids = Member(path, "ids");
      const auto leaf = structure_->Find(ids[ids.Size()].StringView());
      withBox += leaf && !leaf->isInstance && structure_->References()[leaf->index].box;
    }
    // A case with a number of its own does not depend on the paths: bbox draws one box, and a
    // question that nothing met draws none.
    EXPECT_EQ(boxes, c.boxes == kPaths ? withBox : c.boxes) << c.name;
    // Every exchange is one trace line on stderr, after it ended.
    std::size_t requests = 0;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);)
      requests += line.rfind("POST ", 0) == 0 && line.find(": status ") != std::string::npos;
    // An upper limit, so a drawing that needs fewer requests passes as well.
    EXPECT_LE(requests, c.requests) << c.name << ": " << run.err;
  }
  // rmdir removes only an empty folder, which it is because each case removed its picture.
  rmdir(folder);
}

// The demo needs no further arguments. It names its steps on stdout and prints the requests there
// as well, unlike --show-request, which uses stderr.
TEST_F(NavindexCli, DemoRunsEveryCommand) {
  const Outcome run = Navindex({"demo"});
  EXPECT_EQ(run.status, 0) << run.err;
  for (const char* step :
       {"(status)", "(ray)", "(sphere)", "(frustum)", "(explore in context)", "(attribute fetch)"})
    EXPECT_NE(run.out.find(step), std::string::npos) << step;
  EXPECT_NE(run.out.find("POST http://127.0.0.1:"), std::string::npos);
}

// Wrong arguments must be caught before any exchange. 64 is the usual status for a usage error
// (EX_USAGE), and the message has to name the option or say what was expected.
TEST_F(NavindexCli, UsageErrorsExit64BeforeAnythingIsSent) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;  // a part of what stderr says
  };
  // Every case points at a port nobody listens on: a request sent would end with 2, not 64.
  const Case cases[] = {
      {{}, "A subcommand is required"},
      {{"spin"}, "spin"},
      {{"expand"}, "--root is required"},
      {{"ray", "--root", "BIKE", "--origin", "1,2", "--direction", "0,0,-1"}, "--origin"},
      {{"ray", "--root", "BIKE", "--origin", "1,2,x", "--direction", "0,0,-1"}, "three numbers"},
      {{"box", "--root", "BIKE", "--min", "0,0,0", "--max", "1,1,1", "--matrix", "1,0,0"},
       "12 numbers"},
      {{"sphere", "--root", "BIKE", "--center", "0,0,0", "--radius", "wide"}, "--radius"},
      {{"--filter", "[1]", "expand", "--root", "BIKE"}, "expected a JSON object"},
      {{"--filter", "{", "expand", "--root", "BIKE"}, "not valid JSON"},
      {{"bbox", "BIKE//WHEEL"}, "an empty id"},
      {{"explore", "--root", "BIKE", "--ids", ","}, "one or more ids"},
  };
  for (const Case& c : cases) {
    // The address comes first and the case's arguments follow, so the case without arguments still
    // runs with a valid --url and fails only for want of a subcommand.
    std::vector<std::string> arguments{"--url", "http://127.0.0.1:1"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Outcome run = Navindex(arguments);
    std::string shown;
    // Joins the arguments for the failure message, since the cases have no names.
    for (const std::string& a : c.arguments) shown += a + " ";
    EXPECT_EQ(run.status, 64) << shown << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << shown << run.err;
  }
  // Asking for help is not an error: the status is 0 and the text goes to stdout.
  const Outcome help = Navindex({"ray", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--direction"), std::string::npos);
}

}  // namespace
