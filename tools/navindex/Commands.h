#pragma once
// The commands of navindex, each on the library's public API: it sends one query (or asks one
// navigation service), reads the answer as a host would, prints it, and gives the exit status.
//
// Exit status: 0 when an answer arrived and was read (whatever the reading's result, which the
// result line shows); 2 when no answer arrived or it could not be read for want of memory (the
// reason on stderr); 3 when the service
// answered with an error notification (shown on stderr); 64 for usage errors; 130 when Ctrl-C
// cancelled it.
#include <optional>
#include <string>
#include <vector>

#include "ClientSession.h"
#include "PlanView.h"
#include "Report.h"
#include "navindex/KUVOmxHttp.h"

namespace navindex {

inline constexpr int kExitNoAnswer = 2;
inline constexpr int kExitNotification = 3;
inline constexpr int kExitUsage = 64;

// The spatial and structural queries' inputs, as validated texts and numbers.
struct QueryOptions {
  std::vector<std::string> roots;
  int density = 0;
  std::string origin, direction;  // ray
  std::string center;             // sphere
  double radius = 0.0;
  std::string cornerMin, cornerMax, matrix;  // box, proximity, zone (matrix empty: identity)
  std::string mode = "intersect";
  std::string shape;  // proximity, zone
  double distance = 0.0;
  std::string eye, sight, up;  // frustum
  double angle = 0.0;
  double width = 0.0, height = 0.0;
  std::optional<unsigned> pixelCulling;
  std::string root;                     // explore, status
  std::string ids;                      // explore, attributes
  std::vector<std::string> attributes;  // attributes
  std::string id;                       // bbox
};

class Commands {
public:
  Commands(ClientSession& session, Report& report) : session_(session), report_(report) {}

  int Expand(const QueryOptions& options);
  int Ray(const QueryOptions& options);
  int Sphere(const QueryOptions& options);
  int Box(const QueryOptions& options);
  int Shape(const QueryOptions& options, bool zone);
  int Frustum(const QueryOptions& options);
  int Bbox(const QueryOptions& options);
  int Explore(const QueryOptions& options);
  int Attributes(const QueryOptions& options);
  int Status(const QueryOptions& options);
  // Every command on the bundled sample, each with a line saying what it shows.
  int Demo();

private:
  // Reads the answer of a query (null: none arrived) and prints it; draws the plan view of its
  // paths when the options ask for one and plan is given.
  int Answered(KUVOmxHttpEntity* entity, int reading, const PlanQuery* plan);
  // The exit status after a command, from what its exchanges and the reading's result told.
  int ExitStatus(HRESULT reading = S_OK) const;
  void WritePlan(const std::vector<PathRecord>& paths, const PlanQuery& plan);

  ClientSession& session_;
  Report& report_;
};

}  // namespace navindex
