// The matrix text of a hit is read without streams; these tests hold that reading against what a
// classic-locale std::istringstream doing `>> double >> char` twelve times accepts and reads.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "matrix_stream_reading.h"
#include "reading/ZUNNavIndexV2MatrixText.h"

namespace {

using Values = std::array<double, 12>;

bool SameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Both readings agree on acceptance and, when accepted, on every value to the bit.
void ExpectSameAsStream(const std::string& text) {
  Values expected{};
  Values actual{};
  const bool streamAccepts = navtest::StreamMatrixReading(text, expected);
  const bool accepts = zun_navindex::ReadMatrixText(text, actual);
  ASSERT_EQ(accepts, streamAccepts) << "text: [" << text << "]";
  if (!accepts) return;
  for (std::size_t i = 0; i < 12; ++i) {
    ASSERT_TRUE(SameBits(actual[i], expected[i]))
        << "text: [" << text << "] number " << i + 1 << ": " << actual[i] << " vs " << expected[i];
  }
}

TEST(MatrixText, ReadsTwelveNumbersAsTheStreamDoes) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {"1,0,0,0,1,0,0,0,1,10,20,30", true},
      {"1,0,0,0,1,0,0,0,1,10,20,30,", true},
      {"  1 ,0 ,\t0,0,1,0,0,0,1,10,20,30 ", true},
      {"1,0,0,0,1,0,0,0,1,10,20", false},       // eleven numbers
      {"1,0,0,0,1,0,0,0,1,10,20,", false},      // eleven and a separator
      {"1,0,0,0,1,0,0,0,1,10,20,30,40", true},  // thirteen: the last is never read
      {"1 0 0 0 1 0 0 0 1 1 2 3", false},       // each blank skipped, a digit taken
      {"1  0  0", false},
      {"1;0;0;0;1;0;0;0;1;10;20;30", true},    // any separator
      {"1,,0,0,0,1,0,0,0,1,10,20,30", false},  // a doubled separator meets ","
      {"+1,-0,0.5,.5,5.,1e3,1E-3,-1.5e+2,0,0,0,0", true},
      {"1e,0,0,0,1,0,0,0,1,10,20,30", false},  // exponent without digits
      {"1e+,0,0,0,1,0,0,0,1,10,20,30", false},
      {".,0,0,0,1,0,0,0,1,10,20,30", false},  // a lone point
      {"-,0,0,0,1,0,0,0,1,10,20,30", false},  // a lone sign
      {"+-1,0,0,0,1,0,0,0,1,10,20,30", false},
      {"inf,0,0,0,1,0,0,0,1,10,20,30", false},  // no words for numbers
      {"nan,0,0,0,1,0,0,0,1,10,20,30", false},
      {"0x1p3,0,0,0,1,0,0,0,1,10,20,30", true},   // 0, "x", 1, "p", 3: a split number
      {"0x1,0x1,0x1,0x1,0x1,0x1", true},          // so are these twelve numbers
      {"1e400,0,0,0,1,0,0,0,1,10,20,30", false},  // overflow
      {"-1e400,0,0,0,1,0,0,0,1,10,20,30", false},
      {"1e-400,0,0,0,1,0,0,0,1,10,20,30", true},  // underflow reads as 0
      {"-1e-400,0,0,0,1,0,0,0,1,10,20,30", true},
      {"4.9e-324,2.2250738585072011e-308,0,0,1,0,0,0,1,10,20,30", true},  // denormals
      {"1.7976931348623157e308,1.7976931348623159e308,0,0,1,0,0,0,1,10,20,30", false},
      {"0.1000000000000000055511151231257827021181583404541015625,0,0,0,1,0,0,0,1,1,2,3", true},
      {"00000000000000000000001,0,0,0,1,0,0,0,1,10,20,30", true},
      {"1..5,0,0,0,1,0,0,0,1,10,20,30", true},  // "1.", the separator ".", then 5
      {"1.5.5,0,0,0,1,0,0,0,1,10,20", true},
      {"1.e5,0,0,0,1,0,0,0,1,10,20,30", true},
      {"1e5e5,0,0,0,1,0,0,0,1,10,20", true},
      {"", false},
      {"   ", false},
      {"1,0,0,0,1,0,0,0,1,10,20,30garbage", true},
      {"\v1\f,\r0\n,0,0,1,0,0,0,1,10,20,30", true},
      // Around the limits of the exact conversion: 2^53, 19 and 20 digits, powers of ten 22
      // and 23, digits after many zeros.
      {"9007199254740992,9007199254740993,-9007199254740995,1234567890123456789,"
       "12345678901234567891,1e22,1e23,123e-22,123e-23,-0,-0.0e5,0.000000000000000000000000123",
       true},
      {"9007199254740991e-22,4503599627370497e22,9007199254740991e22,3.14159e-5,1e0000000000000001,"
       "1e-0000000000000000001,1,1,1,1,1,1",
       true},
      // Halfway between two doubles, and just off it: ties go to the even one.
      {"4503599627370496.5,4503599627370497.5,9007199254740993.0,9007199254740993.00000000001,"
       "-0.70710678118654757,0.1234567890123456789,1.7976931348623157e-19,1,1,1,1,1",
       true},
  };
  for (const Case& c : cases) {
    Values values{};
    EXPECT_EQ(zun_navindex::ReadMatrixText(c.text, values), c.accepted) << c.text;
    ExpectSameAsStream(c.text);
  }
  // A long exponent against as many zeros after the point: 1e4.
  ExpectSameAsStream("0." + std::string(100000, '0') + "1e100005,0,0,0,1,0,0,0,1,10,20,30");
}

TEST(MatrixText, KeepsTheOrderOfTheNumbers) {
  Values values{};
  ASSERT_TRUE(zun_navindex::ReadMatrixText("1,2,3,4,5,6,7,8,9,10,20,30", values));
  EXPECT_EQ(values, (Values{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30}));
}

// Texts made of the pieces that matter to the stream: numbers of every form, blanks, missing,
// doubled and odd separators, trailing garbage, 11 to 13 numbers; and mutations of valid texts.
class TextMaker {
public:
  explicit TextMaker(std::uint32_t seed) : random_(seed) {}

  std::string Number() {
    static const char* const kForms[] = {"0",
                                         "1",
                                         "-1",
                                         "+1",
                                         "10",
                                         "0.5",
                                         ".5",
                                         "5.",
                                         "-.5",
                                         "1e3",
                                         "1E-3",
                                         "-2.5e+10",
                                         "1e",
                                         "1e+",
                                         ".",
                                         "-",
                                         "+",
                                         "1e400",
                                         "1e-400",
                                         "4.9e-324",
                                         "0x10",
                                         "inf",
                                         "nan",
                                         "00012",
                                         "1.2.3",
                                         "9007199254740993",
                                         "0.30000000000000004"};
    if (Chance(3)) return kForms[Below(std::size(kForms))];
    // A random decimal: up to 20 significant digits, a point, an exponent.
    std::string text;
    if (Chance(3)) text += Chance(2) ? '-' : '+';
    const std::size_t digits = 1 + Below(20);
    const std::size_t point = Below(digits + 2);
    for (std::size_t i = 0; i < digits; ++i) {
      if (i == point) text += '.';
      text += static_cast<char>('0' + Below(10));
    }
    if (Chance(3)) {
      text += Chance(2) ? 'e' : 'E';
      if (Chance(2)) text += Chance(2) ? '-' : '+';
      text += std::to_string(Below(330));
    }
    return text;
  }

  std::string Separator() {
    static const char* const kSeparators[] = {",",   ",", ",", ";", " ", " , ", ",,", "",
                                              "\t,", "x", "e", ".", "-", "\n",  ", "};
    return kSeparators[Below(std::size(kSeparators))];
  }

  std::string Text() {
    const std::size_t count = 11 + Below(3);
    std::string text;
    if (Chance(8)) text += ' ';
    for (std::size_t i = 0; i < count; ++i) {
      text += Number();
      if (i + 1 < count || Chance(2)) text += Separator();
    }
    if (Chance(6)) text += "garbage";
    return text;
  }

  // A valid text with one change: a character dropped, doubled, replaced or inserted.
  std::string Mutated() {
    std::string text;
    for (int i = 0; i < 12; ++i) {
      if (i) text += ',';
      text += Number();
    }
    static const char kAlphabet[] = "0123456789+-.eE, \t;x";
    const std::size_t at = Below(text.size() + 1);
    switch (Below(4)) {
      case 0:
        if (at < text.size()) text.erase(at, 1);
        break;
      case 1:
        if (at < text.size()) text.insert(at, 1, text[at]);
        break;
      case 2:
        if (at < text.size()) text[at] = kAlphabet[Below(sizeof kAlphabet - 1)];
        break;
      default:
        text.insert(at, 1, kAlphabet[Below(sizeof kAlphabet - 1)]);
    }
    return text;
  }

private:
  std::size_t Below(std::size_t bound) {
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
  }
  bool Chance(std::size_t oneIn) { return Below(oneIn) == 0; }

  std::mt19937 random_;
};

TEST(MatrixText, AgreesWithTheStreamOnRandomAndMutatedTexts) {
  TextMaker maker(20250203u);
  for (int i = 0; i < 100000; ++i) {
    ExpectSameAsStream(maker.Text());
    ExpectSameAsStream(maker.Mutated());
    if (testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
