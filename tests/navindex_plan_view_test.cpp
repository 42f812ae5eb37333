// The plan view's SVG: well-formed XML whatever the input, one box rectangle per drawable box,
// the query drawn, labels escaped, model coordinates mapped with one scale and y up.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "PlanView.h"

namespace navindex {
namespace {

// Feeds boxes and queries to PlanViewSvg and judges the SVG text that comes back, without
// rendering it. ExpectSound is the shared gate: XmlRoot walks the markup, Count compares the box
// rectangles with the expected number, and Attribute reads the page size. The builders Bike, Ray,
// Sphere, Box and Frustum supply the inputs, and QueryGroup cuts out the part drawn for the query.
// The tests then add what is particular to them: shapes and legend, scale and direction, escaping,
// or mere survival of degenerate numbers.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Enough of XML to catch what a writer gets wrong: tags nest and balance, one root element,
// attribute values quoted, '<' and '&' only as markup or entities, no control characters.
// Returns the root's name, or "error: ..." for the first fault.
std::string XmlRoot(const std::string& doc) {
  std::vector<std::string> open;
  std::string root;
  std::size_t i = 0;
  // Accepts a ';' at most 8 characters after the '&', so a name has up to 7 characters. Of a
  // numeric reference only the '#' and one further character are required; its digits are not
  // checked.
  const auto entityAt = [&](std::size_t at) {
    const std::size_t end = doc.find(';', at);
    if (end == std::string::npos || end - at > 8) return false;
    const std::string name = doc.substr(at + 1, end - at - 1);
    return name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos" ||
           (name.size() > 1 && name[0] == '#');
  };
  if (doc.rfind("<?xml", 0) == 0) i = doc.find("?>") + 2;
  while (i < doc.size()) {
    const char c = doc[i];
    // The cast keeps bytes from 0x80 up out of this test where char is signed, so UTF-8 text
    // passes.
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r' && c != '\t')
      return "error: control character";
    // Only the '&' is stepped over; the rest of the entity is then read as ordinary text.
    if (c == '&') {
      if (!entityAt(i)) return "error: bare &";
      ++i;
      continue;
    }
    if (c != '<') {
      if (open.empty() && !std::isspace(static_cast<unsigned char>(c)))
        return "error: text outside the root";
      ++i;
      continue;
    }
    if (doc.compare(i, 4, "<!--") == 0) {
      const std::size_t end = doc.find("-->", i);
      if (end == std::string::npos) return "error: open comment";
      i = end + 3;
      continue;
    }
    const bool closing = i + 1 < doc.size() && doc[i + 1] == '/';
    std::size_t j = i + (closing ? 2 : 1);
    std::string name;
    // A '!' or '?' ends the name at once, so a doctype or a later processing instruction is
    // reported as a tag without a name.
    while (j < doc.size() &&
           (std::isalnum(static_cast<unsigned char>(doc[j])) || doc[j] == '-' || doc[j] == ':'))
      name += doc[j++];
    if (name.empty()) return "error: tag without a name";
    // Attributes: name="value" pairs up to '>' or '/>'.
    bool empty = false;
    // Both ways out of this loop leave j on the closing '>', which the step to j + 1 at the end of
    // the outer loop relies on. For "/>" that takes the extra increment.
    while (true) {
      while (j < doc.size() && std::isspace(static_cast<unsigned char>(doc[j]))) ++j;
      if (j >= doc.size()) return "error: open tag";
      if (doc[j] == '>') break;
      if (doc.compare(j, 2, "/>") == 0 && !closing) {
        empty = true;
        ++j;
        break;
      }
      if (closing) return "error: attribute in a closing tag";
      const std::size_t equals = doc.find('=', j);
      if (equals == std::string::npos || equals + 1 >= doc.size() ||
          (doc[equals + 1] != '"' && doc[equals + 1] != '\''))
        return "error: unquoted attribute in <" + name + ">";
      const char quote = doc[equals + 1];
      const std::size_t end = doc.find(quote, equals + 2);
      if (end == std::string::npos) return "error: open attribute value";
      for (std::size_t k = equals + 2; k < end; ++k) {
        if (doc[k] == '<') return "error: '<' in an attribute value";
        if (doc[k] == '&' && !entityAt(k)) return "error: bare & in an attribute value";
      }
      j = end + 1;
    }
    if (closing) {
      if (open.empty() || open.back() != name) return "error: </" + name + "> closes nothing open";
      open.pop_back();
    } else {
      // The stack is empty both before the root and after it has closed; root, already filled,
      // tells the two apart. A self-closing root is recorded but never pushed, so anything but
      // blanks and comments after it is still refused.
      if (open.empty()) {
        if (!root.empty()) return "error: a second root <" + name + ">";
        root = name;
      }
      if (!empty) open.push_back(name);
    }
    i = j + 1;
  }
  if (!open.empty()) return "error: <" + open.back() + "> left open";
  return root.empty() ? "error: no root" : root;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The number in attribute name="..." of the first element that holds marker (the last one
// the marker opens, when it opens several).
double Attribute(const std::string& svg, const std::string& marker, const std::string& name) {
  const std::size_t at = svg.find(marker);
  if (at == std::string::npos) return kNaN;
  // A marker that holds '<' starts the element at its last one: "<title>low</title><rect
  // class=..." reads the rect, not the title. A marker such as class="scale-bar" has none, so the
  // search goes back through the SVG to the tag around it.
  const std::size_t inMarker = marker.rfind('<');
  const std::size_t start = inMarker != std::string::npos ? at + inMarker : svg.rfind('<', at);
  const std::size_t end = svg.find('>', at);
  const std::string element = svg.substr(start, end - start);
  // The leading space keeps "width" from matching inside "stroke-width". The number starts
  // name.size() + 3 characters on, past the space, the '=' and the quote.
  const std::size_t key = element.find(" " + name + "=\"");
  if (key == std::string::npos) return kNaN;
  return std::stod(element.substr(key + name.size() + 3));
}

// What every document must be, whatever it was asked to draw.
void ExpectSound(const std::string& svg, std::size_t boxes) {
  EXPECT_EQ(XmlRoot(svg), "svg");
  EXPECT_EQ(Count(svg, "<rect class=\"box\""), boxes);
  // Catches numbers printed as nan or inf in either case. The search covers text as well, so box
  // labels and query titles in these tests must not contain those letters.
  const std::string lower = Lower(svg);
  EXPECT_EQ(lower.find("nan"), std::string::npos);
  EXPECT_EQ(lower.find("inf"), std::string::npos);
  const double height = Attribute(svg, "<svg ", "height");
  EXPECT_GE(height, 300.0);
  EXPECT_LE(height, 1200.0);
  EXPECT_EQ(Attribute(svg, "<svg ", "width"), 900.0);
}

// Four boxes that overlap in plan, spanning x from -0.9 to 0.9 and y from -0.3 to 0.3. Tests that
// use them expect a count of 4.
std::vector<PlanBox> Bike() {
  return {{"bike/rear_wheel", {-0.9, -0.02, 0.0}, {-0.2, 0.02, 0.7}},
          {"bike/front_wheel", {0.2, -0.02, 0.0}, {0.9, 0.02, 0.7}},
          {"bike/frame", {-0.55, -0.05, 0.3}, {0.55, 0.05, 0.9}},
          {"bike/handlebar", {0.45, -0.3, 0.95}, {0.6, 0.3, 1.05}}};
}

PlanQuery Ray(KUVMathVector direction) {
  PlanQuery query;
  query.kind = PlanQuery::Kind::Ray;
  query.title = "ray";
  // Above all the bike's boxes, and in plan inside the handlebar but just clear of the frame,
  // which ends at x = 0.55.
  query.origin = {0.56, 0.0, 3.0};
  query.direction = direction;
  return query;
}

PlanQuery Sphere(double radius) {
  PlanQuery query;
  query.kind = PlanQuery::Kind::Sphere;
  query.title = "sphere";
  query.center = {0.5, 0.2, 1.0};
  query.radius = radius;
  return query;
}

// The placement is nine numbers of rotation followed by three of shift; the corners are given
// before it is applied.
PlanQuery Box(const std::array<double, 12>& placement) {
  PlanQuery query;
  query.kind = PlanQuery::Kind::Box;
  query.title = "box";
  query.cornerMin = {-0.2, -0.1, 0.0};
  query.cornerMax = {0.2, 0.1, 0.5};
  query.placement = KUVMathTransformation(placement);
  return query;
}

PlanQuery Frustum(KUVMathPoint eye, KUVMathVector sight, KUVMathVector up, double angle) {
  PlanQuery query;
  query.kind = PlanQuery::Kind::Frustum;
  query.title = "view";
  query.origin = eye;
  query.direction = sight;
  query.up = up;
  query.angle = angle;
  query.ratio = 1.5;
  return query;
}

// The query group's content.
std::string QueryGroup(const std::string& svg) {
  const std::size_t start = svg.find("<g class=\"query\"");
  if (start == std::string::npos) return "";
  // Stops at the first "</g>", so the query's shapes have to lie directly in the group: a nested
  // group would cut the content short.
  return svg.substr(start, svg.find("</g>", start) - start);
}

TEST(PlanView, DrawsEachQueryKindOverTheBoxes) {
  const double c = std::cos(0.5);
  const double s = std::sin(0.5);
  struct Case {
    const char* name;
    PlanQuery query;
    std::vector<std::string> drawn;  // in the query group
    std::string legend;
  };
  // The ray with x = 1e-9 is not exactly vertical, yet must be drawn end-on, since its direction
  // in plan is too short to show. The turned box needs a polygon because half a radian takes its
  // sides off the axes. The frustum looking down from z = 3 must report that it covers the whole
  // plan.
  const std::vector<Case> cases = {
      {"ray across",
       Ray({1.0, -0.3, -0.2}),
       {"<line", "<polygon"},
       "ray (origin and direction in plan)"},
      {"ray down", Ray({0.0, 0.0, -1.0}), {"<circle", "<line"}, "ray seen end-on (along -z)"},
      {"ray nearly up", Ray({1e-9, 0.0, 1.0}), {"<circle"}, "ray seen end-on (along +z)"},
      {"sphere", Sphere(0.15), {"<circle"}, "sphere"},
      {"turned box",
       Box({c, s, 0.0, -s, c, 0.0, 0.0, 0.0, 1.0, 0.3, 0.1, 0.0}),
       {"<polygon"},
       "query box"},
      {"frustum from the side",
       Frustum({-2.5, -1.5, 1.2}, {1.0, 0.6, -0.2}, {0.0, 0.0, 1.0}, 0.6),
       {"<polygon", "<line", "<circle"},
       "view pyramid in plan"},
      {"frustum looking down",
       Frustum({0.0, 0.0, 3.0}, {0.0, 0.0, -1.0}, {0.0, 1.0, 0.0}, 0.5),
       {"<rect", "<line", "<polygon"},
       "covers the whole plan"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string svg = PlanViewSvg(Bike(), test.query, "");
    ExpectSound(svg, 4);
    const std::string group = QueryGroup(svg);
    ASSERT_FALSE(group.empty());
    for (const std::string& element : test.drawn)
      EXPECT_NE(group.find(element), std::string::npos) << element;
    // Looked for in the whole SVG, because the legend need not be inside the query group.
    EXPECT_NE(svg.find(test.legend), std::string::npos);
    EXPECT_NE(svg.find("#d62728"), std::string::npos);
  }
  // Without a query, the boxes alone.
  const std::string plain = PlanViewSvg(Bike(), PlanQuery{}, "");
  ExpectSound(plain, 4);
  EXPECT_EQ(plain.find("class=\"query\""), std::string::npos);
}

TEST(PlanView, MapsTheModelWithOneScaleAndYUp) {
  const std::vector<PlanBox> boxes = {{"low", {0.0, 0.0, 0.0}, {1.0, 0.5, 1.0}},
                                      {"high", {0.0, 2.0, 0.0}, {3.0, 2.5, 1.0}}};
  const std::string svg = PlanViewSvg(boxes, PlanQuery{}, "");
  ExpectSound(svg, 2);
  // Depends on each box's title standing directly before its rectangle, which ties a label to its
  // own coordinates.
  const auto rect = [&](const std::string& label, const std::string& name) {
    return Attribute(svg, "<title>" + label + "</title><rect class=\"box\"", name);
  };
  // Higher y is further up the page.
  EXPECT_LT(rect("high", "y"), rect("low", "y"));
  // One scale for x and y: 1 x 0.5 and 3 x 0.5.
  const double scale = rect("low", "width");
  EXPECT_NEAR(rect("low", "height"), 0.5 * scale, 0.02);
  EXPECT_NEAR(rect("high", "width"), 3.0 * scale, 0.02);
  EXPECT_NEAR(rect("low", "x"), rect("high", "x"), 0.01);
  EXPECT_GT(rect("low", "x"), 0.0);
  EXPECT_LT(rect("high", "x") + rect("high", "width"), 900.0);

  // The scale bar: a round length, drawn at the boxes' scale.
  const std::size_t label = svg.find("<tspan class=\"scale-label\">");
  ASSERT_NE(label, std::string::npos);
  // 27 is the length of the tspan's opening tag, so the number starts right after it; stod stops
  // at whatever follows the digits.
  const double length = std::stod(svg.substr(label + 27));
  // Brings the length into 1 to 10: 0.5 has a logarithm of about -0.3, floored to -1, and 0.5 /
  // 0.1 gives 5. The 1e-9 keeps an exact power of ten from falling to the exponent below through
  // rounding, which would give 10 instead of 1.
  const double mantissa = length / std::pow(10.0, std::floor(std::log10(length) + 1e-9));
  EXPECT_TRUE(std::abs(mantissa - 1.0) < 1e-9 || std::abs(mantissa - 2.0) < 1e-9 ||
              std::abs(mantissa - 5.0) < 1e-9)
      << length;
  const double bar =
      Attribute(svg, "class=\"scale-bar\"", "x2") - Attribute(svg, "class=\"scale-bar\"", "x1");
  EXPECT_NEAR(bar, length * scale, 0.05);
}

TEST(PlanView, EscapesLabelsTitleAndNote) {
  // The first label holds all five characters XML has entities for. The second holds a control
  // character that XmlRoot refuses if it is written out raw.
  const std::vector<PlanBox> boxes = {{"bench/vise/j<&>\"'aw", {0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}},
                                      {"bench/odd\x01\xff", {2.0, 0.0, 0.0}, {3.0, 1.0, 1.0}}};
  PlanQuery query = Sphere(0.2);
  query.title = "sphere <at> \"centre\" & more";
  const std::string svg = PlanViewSvg(boxes, query, "first 2 of <3>");
  ExpectSound(svg, 2);
  EXPECT_NE(svg.find("<title>bench/vise/j&lt;&amp;&gt;&quot;&apos;aw</title>"), std::string::npos);
  // The short label, inside its box.
  EXPECT_NE(svg.find(">j&lt;&amp;&gt;&quot;&apos;aw</text>"), std::string::npos);
  EXPECT_EQ(svg.find("<&>"), std::string::npos);
  EXPECT_NE(svg.find("sphere &lt;at&gt; &quot;centre&quot; &amp; more"), std::string::npos);
  EXPECT_NE(svg.find("first 2 of &lt;3&gt;"), std::string::npos);
}

TEST(PlanView, StaysSoundOnDegenerateInput) {
  // Finite, and so is the width of 2e300 it gives the remote box, so a check for infinity alone
  // would not catch that box.
  const double huge = 1e300;
  struct Case {
    const char* name;
    std::vector<PlanBox> boxes;
    PlanQuery query;
    std::size_t drawn;
  };
  // The count is of rectangles expected, not boxes given. A box of zero size still counts, and so
  // does the screw, which beside a hall 2000 long would be far less than one unit wide on a page
  // of 900. Of the four boxes with swapped, non-finite or remote corners just one may be drawn.
  // The frustum whose up is parallel to its sight leaves no sideways direction from their cross
  // product, and at 3.14159 the tangent of half the angle is about 750,000.
  const std::vector<Case> cases = {
      {"nothing at all", {}, PlanQuery{}, 0},
      {"a query alone", {}, Sphere(0.3), 0},
      {"a zero-size box", {{"point", {1.0, 2.0, 3.0}, {1.0, 2.0, 3.0}}}, PlanQuery{}, 1},
      {"tiny next to huge",
       {{"hall", {-1000.0, -400.0, 0.0}, {1000.0, 400.0, 10.0}},
        {"screw", {0.0, 0.0, 0.0}, {1e-3, 1e-3, 1e-3}}},
       Ray({0.0, 0.0, -1.0}),
       2},
      {"boxes with corners swapped or not finite",
       {{"swapped", {1.0, 1.0, 1.0}, {0.0, 0.0, 0.0}},
        {"hole", {kNaN, 0.0, 0.0}, {1.0, 1.0, 1.0}},
        {"far", {0.0, 0.0, 0.0}, {kInf, 1.0, 1.0}},
        {"remote", {-huge, 0.0, 0.0}, {huge, 1.0, 1.0}}},
       Sphere(kNaN),
       1},
      {"ray of no direction", Bike(), Ray({0.0, 0.0, 0.0}), 4},
      {"ray of an infinite direction", Bike(), Ray({kInf, 0.0, 0.0}), 4},
      {"box of a placement not finite", Bike(), Box({kNaN, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}), 4},
      {"box squashed flat", Bike(), Box({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 4},
      {"frustum of no sight", Bike(),
       Frustum({0.0, 0.0, 3.0}, {0.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, 0.5), 4},
      {"frustum of an up along the sight", Bike(),
       Frustum({-2.0, 0.0, 0.5}, {1.0, 0.0, 0.0}, {2.0, 0.0, 0.0}, 0.5), 4},
      {"frustum of a flat angle", Bike(),
       Frustum({-2.0, 0.0, 0.5}, {1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, 3.14159), 4},
      {"frustum with its eye far out", Bike(),
       Frustum({-1e9, 0.0, 0.5}, {1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, 0.5), 4},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Bad queries must leave the boxes and the page intact; what is drawn for the query itself is
    // left open here.
    ExpectSound(PlanViewSvg(test.boxes, test.query, ""), test.drawn);
  }
}

}  // namespace
}  // namespace navindex
