/*
 * Checks and converts the texts given as option values. Validators run first and return an empty
 * string to accept a text or a message to refuse it; the conversions to points, vectors and
 * matrices then rely on that check and do not repeat it. Both sides go through ParseNumbers, so
 * they agree on what counts as a number. Lists and identifiers are split here as well, and the
 * JSON validator may replace the option's text with a file's content.
 */
#include "CliValues.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

#include "navindex/KUVOmxJson.h"

namespace navindex {

namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Dereferences the result unchecked: the text must have passed a validator that asks for the same
// count, otherwise the behaviour is undefined.
std::vector<double> Numbers(std::string_view text, std::size_t count) {
  return *ParseNumbers(text, count);
}

}  // namespace

// Takes one part per comma and stops at the first bad one. With a count of 3, "1, +2.5 ,3" gives
// 1, 2.5 and 3, while "1,2," fails on the empty part after its last comma.
std::optional<std::vector<double>> ParseNumbers(std::string_view text, std::size_t count) {
  std::vector<double> numbers;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view part =
        Trim(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    double value = 0.0;
    const char* end = part.data() + part.size();
    // from_chars takes no leading '+': a user may still write one.
    const char* begin = !part.empty() && part.front() == '+' ? part.data() + 1 : part.data();
    const auto [stop, error] = std::from_chars(begin, end, value);
    // stop must reach the end, or "1x" would pass as 1. from_chars also reads "inf" and "nan",
    // which only the isfinite test refuses.
    if (part.empty() || error != std::errc() || stop != end || !std::isfinite(value))
      return std::nullopt;
    numbers.push_back(value);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (numbers.size() != count) return std::nullopt;
  return numbers;
}

KUVMathPoint ParsePoint(std::string_view text) {
  const auto n = Numbers(text, 3);
  return {n[0], n[1], n[2]};
}

KUVMathVector ParseVector(std::string_view text) {
  const auto n = Numbers(text, 3);
  return {n[0], n[1], n[2]};
}

KUVMathTransformation ParseMatrix(std::string_view text) {
  const auto n = Numbers(text, KUVMathTransformation::kCoefficientCount);
  return KUVMathTransformation(n.data());
}

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    // Without a further comma the item runs to the end of the text, and start then becomes size +
    // 1, which ends the loop. "A,,B" gives A and B.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = Trim(text.substr(start, comma - start));
    if (!item.empty()) items.emplace_back(item);
    start = comma + 1;
  }
  return items;
}

namespace {

// Repository name, location and type are built from the same constants for each id, so only the
// physical id tells two results apart.
KUVPLMID_Simple SimpleIdentifier(std::string_view physicalId) {
  KUVPLMTypeId type;
  KUVPLMTypeH(KUVUnicodeString(""), KUVPLMRepositoryName_Null).GetPLMTypeId(type);
  const unsigned char location = 1;
  KUVPLMID_Simple simple;
  KUVPLMID_Simple_Builder::GeneratePLMID(
      KUVPLMRepositoryName("PLM1"), KUVPLMID_RepositoryLocation(1, &location), type,
      KUVPLMID_Any::OfText(physicalId), KUVPLMID_Any_Null, KUVPLMID_Any_Null, simple);
  return simple;
}

}  // namespace

// "R/I" appends R and then I, root first. An empty part would be appended as an empty id, which is
// why IdentifierValidator refuses slashes at either end or doubled.
KUVPLMID MakeIdentifier(std::string_view text) {
  if (text.find('/') == std::string_view::npos) return KUVPLMID(SimpleIdentifier(text));
  KUVPLMID path;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    path.Append(SimpleIdentifier(
        text.substr(start, slash == std::string_view::npos ? slash : slash - start)));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return path;
}

std::string IdentifierText(const KUVPLMID& id) {
  KUVListVal<KUVPLMID> levels;
  // An identifier whose path cannot be read gives an empty text, not an error.
  if (FAILED(id.GetElementaryPath(levels))) return {};
  std::string text;
  for (const KUVPLMID& level : levels) {
    if (!text.empty()) text.push_back('/');
    text.append(level.GetPhysicalId().ToString());
  }
  return text;
}

namespace {

// The one number of a text, or nullopt when it is not a finite number.
std::optional<double> OneNumber(std::string_view text) {
  const auto numbers = ParseNumbers(text, 1);
  if (!numbers) return std::nullopt;
  return numbers->front();
}

// The validator keeps the expected pointer, not a copy of its text, so callers must pass a string
// that outlives it, such as a literal. admits is a plain function pointer and takes only lambdas
// without captures.
CLI::Validator NumberRule(const char* expected, const char* shown, bool (*admits)(double)) {
  return CLI::Validator(
      [expected, admits](std::string& value) {
        const auto number = OneNumber(value);
        return number && admits(*number)
                   ? std::string()
                   : std::string("expected ") + expected + ", got \"" + value + "\"";
      },
      shown);
}

}  // namespace

CLI::Validator NonNegativeNumber() {
  return NumberRule("a number of 0 or more", "NUMBER", [](double v) { return v >= 0.0; });
}

CLI::Validator PositiveNumber() {
  return NumberRule("a number above 0", "NUMBER", [](double v) { return v > 0.0; });
}

// The value is judged as a number, not by its spelling: "1e3" is admitted and "2.5" is not. The
// upper bound is the largest 32-bit signed integer.
CLI::Validator WholeNonNegativeNumber() {
  return NumberRule("a whole number of 0 or more", "N",
                    [](double v) { return v >= 0.0 && v == std::floor(v) && v <= 2147483647.0; });
}

// Both ends are excluded: "3.14159" passes, "3.1416" is already above pi.
CLI::Validator OpeningAngle() {
  return NumberRule("an angle in radians above 0 and below pi (3.14159...)", "RADIANS",
                    [](double v) { return v > 0.0 && v < std::numbers::pi; });
}

// The cross product's length is the product of both lengths times the sine of the angle, so this
// admits a sine up to 1e-12. Opposite vectors count as parallel, and a zero vector passes because
// 0 <= 0.
bool Parallel(const KUVMathVector& a, const KUVMathVector& b) {
  const double x = a.y * b.z - a.z * b.y;
  const double y = a.z * b.x - a.x * b.z;
  const double z = a.x * b.y - a.y * b.x;
  const double lengths =
      std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z) * std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
  // Relative to the lengths, so that the test does not depend on the units.
  return std::sqrt(x * x + y * y + z * z) <= 1e-12 * lengths;
}

// Expands along the first row of a 3x3 part stored column by column, so c[0], c[3] and c[6] are
// the factors. A diagonal of 2, 3, 4 gives 24; a mirroring part gives a negative value.
double Determinant(const KUVMathTransformation& matrix) {
  const auto& c = matrix.Coefficients();
  return c[0] * (c[4] * c[8] - c[5] * c[7]) - c[3] * (c[1] * c[8] - c[2] * c[7]) +
         c[6] * (c[1] * c[5] - c[2] * c[4]);
}

CLI::Validator TripleValidator() {
  return CLI::Validator(
      [](std::string& value) {
        return ParseNumbers(value, 3) ? std::string()
                                      : "expected three numbers X,Y,Z, got \"" + value + "\"";
      },
      "X,Y,Z");
}

CLI::Validator DirectionValidator() {
  return CLI::Validator(
      [](std::string& value) {
        const auto numbers = ParseNumbers(value, 3);
        if (!numbers) return "expected three numbers X,Y,Z, got \"" + value + "\"";
        // An exact comparison: a tiny vector such as "1e-300,0,0" is still accepted as a
        // direction.
        if ((*numbers)[0] == 0.0 && (*numbers)[1] == 0.0 && (*numbers)[2] == 0.0)
          return std::string("expected a direction X,Y,Z that is not zero");
        return std::string();
      },
      "X,Y,Z");
}

CLI::Validator MatrixValidator() {
  return CLI::Validator(
      [](std::string& value) {
        const auto numbers = ParseNumbers(value, KUVMathTransformation::kCoefficientCount);
        if (!numbers)
          return "expected 12 numbers (the 3x3 part column by column, then the translation), "
                 "got \"" +
                 value + "\"";
        const KUVMathTransformation matrix(numbers->data());
        const auto& c = matrix.Coefficients();
        // The determinant grows with the cube of the coefficients, hence scale three times. A
        // uniform scaling by 0.001 has a determinant of 1e-9 against a limit of 1e-21 and passes;
        // an all-zero part gives 0 <= 0 and is refused. The absolute value lets mirroring
        // placements through.
        double scale = 0.0;
        for (int i = 0; i < 9; ++i)
          scale = std::max(scale, std::fabs(c[static_cast<std::size_t>(i)]));
        // Relative to the coefficients' size: a placement that flattens the volume to a plane,
        // a line or a point.
        if (std::fabs(Determinant(matrix)) <= 1e-12 * scale * scale * scale)
          return std::string(
              "expected a placement whose 3x3 part can be inverted (this one "
              "flattens the volume)");
        return std::string();
      },
      "M11,...,T3");
}

CLI::Validator IdentifierValidator() {
  return CLI::Validator(
      [](std::string& value) {
        if (value.empty()) return std::string("expected a physical id or a path ROOT/INSTANCE/...");
        if (value.front() == '/' || value.back() == '/' || value.find("//") != std::string::npos)
          return "an empty id in the path \"" + value + "\"";
        return std::string();
      },
      "ID");
}

CLI::Validator ListValidator() {
  return CLI::Validator(
      [](std::string& value) {
        // Uses the same split as the later reading, so a text of only commas and blanks is
        // refused.
        return SplitList(value).empty() ? std::string("expected one or more ids, comma-separated")
                                        : std::string();
      },
      "ID,ID,...");
}

CLI::Validator JsonObjectValidator() {
  return CLI::Validator(
      [](std::string& value) {
        // No JSON text begins with '@', so the prefix cannot be mistaken for an object.
        if (!value.empty() && value.front() == '@') {
          const std::string file = value.substr(1);
          std::ifstream in(file, std::ios::binary);
          std::ostringstream text;
          text << in.rdbuf();
          // A file that could not be opened leaves the stream failed, so this one test after the
          // read covers it.
          if (!in) return "cannot read the filter file \"" + file + "\"";
          // value is the option's own text, so what is read after validation is the file's content
          // and no longer "@FILE".
          value = text.str();
        }
        KUVOmxAny parsed;
        if (KUVOmxJson::parse(KUVOmxUTF8String(std::string_view(value)), parsed) != S_OK)
          return std::string("not valid JSON: ") + value;
        // Valid JSON of another kind, such as an array or a number, is refused here.
        return parsed.IsMap() ? std::string() : std::string("expected a JSON object, got ") + value;
      },
      "JSON|@FILE");
}

}  // namespace navindex
