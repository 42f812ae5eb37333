#pragma once
// What navindex prints of an answer: aligned tables for people, or JSON lines for programs (one
// object per line, its "kind" first).
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "navindex/KUVMath.h"
#include "navindex/KUVResult.h"

namespace navindex {

// One call of the processor: a path of the answer as the library hands it over.
struct PathRecord {
  std::vector<std::string> ids;  // physical ids, root first
  int matrices = 0;
  std::string url;
  int timeStamp = 0;
  std::string type;
  std::vector<KUVMathPoint> minCorners;
  std::vector<KUVMathPoint> maxCorners;
};

// A parsed object of the answer, as the library holds it.
struct ObjectRecord {
  std::string physicalId;
  std::string type;
  std::string url;
  int timeStamp = 0;
  std::optional<KUVMathTransformation> matrix;
  std::optional<KUVMathPoint> min;
  std::optional<KUVMathPoint> max;
};

// One value of the attribute fetch: of which object, which attribute (the label first).
struct ValueRecord {
  std::string id;
  std::string attribute;
  std::string value;
};

// "0x" and eight upper-case hex digits.
std::string HresultText(HRESULT result);
// The JSON text re-indented for reading; the text itself when it is not JSON.
std::string PrettyJson(std::string_view text);

class Report {
public:
  Report(bool json, std::ostream& out) : json_(json), out_(out) {}

  // An answer read with a processor: its paths, its objects, the reading's result.
  void Answer(const std::vector<PathRecord>& paths, const std::vector<ObjectRecord>& objects,
              HRESULT result);
  // A command that got no usable answer, or an error notification: with JSON lines, one line
  // {"kind":"error","exit":N,"hresult":"0x...","message":"..."}; a table prints nothing (the
  // reason goes to stderr).
  void Error(int exitStatus, HRESULT result, const std::string& message);
  void Box(HRESULT result, const std::optional<std::pair<KUVMathPoint, KUVMathPoint>>& box);
  void Values(const std::vector<ValueRecord>& values, HRESULT result);
  // lastUpdate: the index's date as the library gives it (unsigned), none when it is not known.
  void Status(bool indexed, HRESULT result, std::optional<unsigned long long> lastUpdate,
              HRESULT dateResult);

private:
  void ResultLine(HRESULT result, std::size_t paths, std::size_t objects);

  bool json_;
  std::ostream& out_;
};

}  // namespace navindex
