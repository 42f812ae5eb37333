#pragma once
// The commands of navindex, each on the library's public API: it sends one query (or asks one
// navigation service), reads the answer as a host would, prints it, and gives the exit status of
// ExitStatus.h. A command that gets no usable answer (2) or an error notification (3) prints no
// summary: the reason goes to stderr, and with --json one error line to stdout. Answers are read
// while they arrive, each path printed as it comes: when an answer fails after some paths (it is
// cut short, or passes the answer memory budget), their lines stay and the error line follows.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ClientSession.h"
#include "ExitStatus.h"
#include "PlanAnswer.h"
#include "PlanView.h"
#include "Report.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/ZUNNavIndexV2StreamedQueries.h"

namespace navindex {

// The spatial and structural queries' inputs, as validated texts and numbers. Every field has a
// default, so that a demo step names only what it sets.
struct QueryOptions {
  std::vector<std::string> roots{};
  int density = 0;
  std::string origin{}, direction{};  // ray
  std::string center{};               // sphere
  double radius = 0.0;
  std::string cornerMin{}, cornerMax{}, matrix{};  // box, proximity, zone (matrix empty: identity)
  std::string mode = "intersect";
  std::string shape{};  // proximity, zone
  double distance = 0.0;
  std::string eye{}, sight{}, up{};  // frustum
  double angle = 0.0;
  double width = 0.0, height = 0.0;
  std::optional<unsigned> pixelCulling{};
  std::string root{};                     // explore, status
  std::string ids{};                      // explore, attributes
  std::vector<std::string> attributes{};  // attributes
  std::string id{};                       // bbox
};

class Commands {
public:
  Commands(ClientSession& session, Report& report) : session_(session), report_(report) {}

  int Expand(const QueryOptions& options);
  int Ray(const QueryOptions& options);
  int Sphere(const QueryOptions& options);
  int Box(const QueryOptions& options);
  int Proximity(const QueryOptions& options);
  int Zone(const QueryOptions& options);
  int Frustum(const QueryOptions& options);
  int Bbox(const QueryOptions& options);
  int Explore(const QueryOptions& options);
  int Attributes(const QueryOptions& options);
  int Status(const QueryOptions& options);
  // Every command on the bundled sample, each with a line saying what it shows; the steps set
  // their own options, so the command's are not read.
  int Demo(const QueryOptions& unread);

private:
  // What a command's exchanges and reading came to: the exit status, the reading's result, and
  // for a failure the reason.
  struct Verdict {
    int exitStatus = 0;
    HRESULT result = S_OK;
    std::string reason;
  };

  // proximity and zone, which send one request but for the name of the query.
  int Shape(const QueryOptions& options, bool zone);
  // A query that reads its answer while it arrives, into the reading, handing each path to the
  // visitor.
  using StreamedQuery = std::function<ZUNNavIndexV2StreamedQueries::Outcome(
      ZUNNavIndexV2StreamedReading& reading, ZUNNavIndexV2PathVisitor& visitor)>;
  // Runs query and prints each path as it is handed over, then the objects and the summary;
  // draws the plan view of its paths when the options ask for one and plan is given.
  int Streamed(const StreamedQuery& query, const PlanRequest* plan);
  // A plan of the command's root in the projection the options ask for.
  PlanRequest PlanOf(const QueryOptions& options) const;
  // The verdict when a query gave no entity.
  Verdict NoAnswer() const;
  // The verdict of no answer or of a notification that the exchanges of a command and its
  // reading's result give whatever the answer holds; nullopt when they refuse nothing.
  std::optional<Verdict> Refusal(HRESULT result) const;
  // The verdict after the exchanges of a command whose answer was read with result and held
  // found results. When nothing was found and lookAgain is set, a small answer's body is looked
  // at once more, to tell an empty answer from one that is not an answer at all.
  Verdict Judge(HRESULT result, std::size_t found, bool lookAgain = false) const;
  // The verdict on an answer in which the reading found nothing when it is no answer of the index
  // service (not JSON, neither results nor errors) or an error answer; nullopt when it is an
  // answer that holds no result.
  static std::optional<Verdict> NotAnAnswer(std::string_view body, HRESULT result);
  // Reports a verdict of no answer or of a notification (stderr, and the JSON error line) and
  // gives its exit status.
  int Fail(const Verdict& verdict);
  // Writes the plan view to the --svg file; false when it cannot be written.
  bool WritePlan(const PlanScene& scene);

  ClientSession& session_;
  Report& report_;
};

}  // namespace navindex
