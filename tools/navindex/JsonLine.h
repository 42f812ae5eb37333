#pragma once
// One line of navindex's JSON output, written straight into the output buffer member by member:
// no JSON value is built for it. Its bytes are those of the platform's JSON writer
// (KUVOmxJson::ToString) for an object holding the same members in the same order.
#include <span>
#include <string_view>

#include "OutputBuffer.h"
#include "navindex/KUVMath.h"

namespace navindex {

class JsonLine {
public:
  // Starts the line with its "kind" member.
  JsonLine(OutputBuffer& out, std::string_view kind);
  JsonLine(const JsonLine&) = delete;
  JsonLine& operator=(const JsonLine&) = delete;

  JsonLine& String(std::string_view key, std::string_view value);
  JsonLine& Integer(std::string_view key, long long value);
  JsonLine& Unsigned(std::string_view key, unsigned long long value);
  JsonLine& Boolean(std::string_view key, bool value);
  JsonLine& Null(std::string_view key);
  JsonLine& Strings(std::string_view key, std::span<const std::string_view> values);
  JsonLine& Numbers(std::string_view key, std::span<const double> values);
  // [x,y,z]
  JsonLine& Point(std::string_view key, const KUVMathPoint& point);
  // [[x,y,z],...]
  JsonLine& Points(std::string_view key, std::span<const KUVMathPoint> points);
  // Closes the object and the line.
  void End();

private:
  // key: a plain name of this program's (letters, digits, '_'), written without escaping.
  void Key(std::string_view key);
  void Text(std::string_view text);
  void Number(double value);
  void Triple(const KUVMathPoint& point);

  OutputBuffer& out_;
};

}  // namespace navindex
