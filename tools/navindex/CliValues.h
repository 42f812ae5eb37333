#pragma once
// The values navindex reads from its command line: points and vectors "X,Y,Z", transformations
// of 12 numbers, identifiers (a physical id, or an instance path "ROOT/INSTANCE/..."), lists
// "A,B,C" and navigation-filter objects. Each has a CLI11 validator that names the option and
// says what is wrong before anything is sent.
#include <CLI/CLI.hpp>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "navindex/KUVMath.h"
#include "navindex/KUVPLMID.h"

namespace navindex {

// The numbers of a comma-separated text, or nullopt when one of them is not a finite number or
// the count differs.
std::optional<std::vector<double>> ParseNumbers(std::string_view text, std::size_t count);

KUVMathPoint ParsePoint(std::string_view text);  // text already validated
KUVMathVector ParseVector(std::string_view text);
KUVMathTransformation ParseMatrix(std::string_view text);
// The texts between commas, blanks around them dropped, empty ones left out.
std::vector<std::string> SplitList(std::string_view text);

// A simple identifier of a physical id, or an instance path of ids joined by '/'.
KUVPLMID MakeIdentifier(std::string_view text);
// The physical ids of an identifier's elements, joined by '/'.
std::string IdentifierText(const KUVPLMID& id);

// Validators for options holding a point, a direction (not zero), a transformation (its 3x3 part
// not singular), a list or a JSON object ("@FILE": the object in that file, which the validator
// reads in place of the text).
CLI::Validator TripleValidator();
CLI::Validator DirectionValidator();
CLI::Validator MatrixValidator();
CLI::Validator IdentifierValidator();
CLI::Validator ListValidator();
CLI::Validator JsonObjectValidator();

// Validators for numbers: finite (nan and infinities are refused), within a range. Each message
// says what is expected: "expected a number of 0 or more, got \"-1\"".
CLI::Validator NonNegativeNumber();
CLI::Validator PositiveNumber();
CLI::Validator WholeNonNegativeNumber();
CLI::Validator OpeningAngle();  // above 0 and below pi

// Whether two vectors point along one line (or one of them is zero).
bool Parallel(const KUVMathVector& a, const KUVMathVector& b);
// The determinant of a transformation's 3x3 part.
double Determinant(const KUVMathTransformation& matrix);

}  // namespace navindex
