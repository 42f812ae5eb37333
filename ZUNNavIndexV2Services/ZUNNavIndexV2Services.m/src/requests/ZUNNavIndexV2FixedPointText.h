#pragma once
// The text form of numbers in requests that carry coordinates as strings: fixed notation with 14
// digits after the point, classic locale ('-' for negatives, no '+', no grouping, no exponent), as
// a fresh standard stream set to fixed and precision 14 writes a double.
#include "navindex/KUVText.h"

namespace zun_navindex {

KUVUnicodeString FixedPointText(double value);

}  // namespace zun_navindex
