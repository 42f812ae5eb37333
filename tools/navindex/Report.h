#pragma once
// What navindex prints of an answer: aligned tables for people, or JSON lines for programs (one
// object per line, its "kind" first). Lines go into one output buffer, written out when it fills
// and at the end of each call that ends a command's output (EndAnswer, Error, Box, Values, Status).
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OutputBuffer.h"
#include "PathLine.h"
#include "TextTable.h"
#include "navindex/KUVMath.h"
#include "navindex/KUVResult.h"
#include "navindex/ZUNNavIndexV2AnswerView.h"

namespace navindex {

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

  // An answer, line by line as its reading hands it over: every path, then every object met on
  // them, then EndAnswer with the reading's result and the counts. A table of paths or objects is
  // printed a block of rows at a time (TextTable), followed by a blank line.
  void Path(const PathLine& path);
  void Object(const ZUNNavIndexV2HitView& hit);
  void EndAnswer(HRESULT result, std::size_t paths, std::size_t objects);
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
  // Prints the table under way, if any, and the blank line after it.
  void EndTable();

  bool json_;
  OutputBuffer out_;
  std::optional<TextTable> table_;
  bool objectTable_ = false;  // whether table_ holds objects (else paths)
  std::string joined_;        // a path's ids joined by '/', for its row
};

}  // namespace navindex
