// The plan view's SVG: well-formed XML whatever the input, one box rectangle per drawable box,
// each projection's axes, the answer framed, labels that never overlap, numbered ray hits, the
// empty answer, and the size of a large view.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "PlanView.h"

namespace navindex {
namespace {

// NaN also serves the helpers below as the answer for something missing. An ordering comparison
// with NaN is false, so a missing attribute fails such a check instead of passing as zero.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Enough of XML to catch what a writer gets wrong: tags nest and balance, one root element,
// attribute values quoted, '<' and '&' only as markup or entities, no control characters.
// Returns the root's name, or "error: ..." for the first fault.
std::string XmlRoot(const std::string& doc) {
  // Names of the tags opened and not yet closed, innermost last. An empty stack means that the
  // scan is outside the root.
  std::vector<std::string> open;
  std::string root;
  std::size_t i = 0;
  // Says whether the '&' at this place starts a known named entity or a numeric one. The ';' must
  // come within eight characters, so a bare '&' isn't excused by a semicolon much later in the
  // text.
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
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and the UTF-8
    // of a label would be taken for control characters.
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r' && c != '\t')
      return "error: control character";
    if (c == '&') {
      // Only the '&' is stepped over. The rest of the entity is then read as ordinary text.
      if (!entityAt(i)) return "error: bare &";
      ++i;
      continue;
    }
    if (c != '<') {
      // Between tags, white space may stand outside the root, but nothing else.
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
    while (j < doc.size() &&
           (std::isalnum(static_cast<unsigned char>(doc[j])) || doc[j] == '-' || doc[j] == ':'))
      name += doc[j++];
    if (name.empty()) return "error: tag without a name";
    // Attributes: name="value" pairs up to '>' or '/>'.
    bool empty = false;
    // Leaves j on the tag's '>' in both endings: for "/>" it steps over the slash first. The scan
    // then goes on at j + 1.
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
      // A '>' inside a value is allowed, as in XML, because the scan jumps from the opening quote
      // to the closing one.
      for (std::size_t k = equals + 2; k < end; ++k) {
        if (doc[k] == '<') return "error: '<' in an attribute value";
        if (doc[k] == '&' && !entityAt(k)) return "error: bare & in an attribute value";
      }
      j = end + 1;
    }
    if (closing) {
      // A closing tag must name the innermost open one, which catches crossed tags as well as
      // surplus ones.
      if (open.empty() || open.back() != name) return "error: </" + name + "> closes nothing open";
      open.pop_back();
    } else {
      // An element that starts while nothing is open is the root. A second one is an error, even
      // if the first closed itself with "/>".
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
  // The search resumes one character after each match, so overlapping matches would be counted
  // too.
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

// An element read back: its attributes, the text up to the next tag, where it starts.
struct Element {
  std::map<std::string, std::string> attributes;
  std::string text;
  std::size_t at = 0;

  // A missing attribute gives NaN, while one that doesn't start with a number makes stod throw and
  // so fails the test.
  double Number(const std::string& name) const {
    const auto found = attributes.find(name);
    return found == attributes.end() ? kNaN : std::stod(found->second);
  }
  bool Has(const std::string& name) const { return attributes.count(name) != 0; }
};

// The elements whose opening tag starts with start, between from and to.
std::vector<Element> Elements(const std::string& svg, const std::string& start,
                              std::size_t from = 0, std::size_t to = std::string::npos) {
  std::vector<Element> found;
  // A light reader for the drawing's own output, not for XML in general: it expects attributes in
  // double quotes, separated by blanks, as in name="value".
  for (std::size_t at = svg.find(start, from); at != std::string::npos && at < to;
       at = svg.find(start, at + 1)) {
    Element element;
    element.at = at;
    // The first '>' is taken as the end of the tag, so an attribute value holding a raw '>' would
    // be cut short here.
    const std::size_t end = svg.find('>', at);
    const std::string tag = svg.substr(at, end - at);
    for (std::size_t key = tag.find('='); key != std::string::npos; key = tag.find('=', key + 1)) {
      // Walks back from '=' to the blank before the name. In x="12" the value starts two
      // characters after the '=' sign's position, past the sign and the quote.
      std::size_t nameStart = key;
      while (nameStart > 0 && tag[nameStart - 1] != ' ') --nameStart;
      const std::size_t valueEnd = tag.find('"', key + 2);
      element.attributes[tag.substr(nameStart, key - nameStart)] =
          tag.substr(key + 2, valueEnd - key - 2);
      // Moving on to the closing quote keeps an '=' inside a value from being taken for another
      // attribute.
      key = valueEnd;
    }
    // For a box this is empty, because its title follows at once. It gives the words of <text>
    // elements.
    element.text = svg.substr(end + 1, svg.find('<', end) - end - 1);
    found.push_back(element);
  }
  return found;
}

// The part of the document inside the first group of the class.
std::string Group(const std::string& svg, const std::string& className) {
  const std::size_t start = svg.find("<g class=\"" + className + "\"");
  if (start == std::string::npos) return "";
  // The group ends at the first "</g>" that is followed by a line end. A group nested inside would
  // cut the result short if it closed in the same way.
  return svg.substr(start, svg.find("</g>\n", start) - start);
}

// The document without its legend.
std::string Drawing(const std::string& svg) {
  // The legend repeats some classes in its samples, so counts of what is drawn are taken from the
  // part before it. A document without a legend is returned whole.
  return svg.substr(0, svg.find("<g class=\"legend\">"));
}

struct Box2 {
  // Page coordinates, with y growing downwards: y0 is the top edge and y1 the bottom one.
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
  // The comparisons are strict, so rectangles that merely touch along an edge don't overlap.
  bool Overlaps(const Box2& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  bool Within(const Box2& o) const {
    // An x and a width rounded to two decimals may each be off by 0.005, so a right edge computed
    // from both may be off by 0.01.
    const double slack = 0.01;  // two decimals
    return x0 >= o.x0 - slack && x1 <= o.x1 + slack && y0 >= o.y0 - slack && y1 <= o.y1 + slack;
  }
  double CentreY() const { return 0.5 * (y0 + y1); }
};

Box2 RectOf(const Element& rect) {
  const double x = rect.Number("x");
  const double y = rect.Number("y");
  return {x, y, x + rect.Number("width"), y + rect.Number("height")};
}

Box2 Frame(const std::string& svg) {
  const std::vector<Element> frame = Elements(svg, "<rect class=\"frame\"");
  // Without a frame the corners are NaN, so Within() is false and the missing frame shows up as a
  // failure.
  return frame.empty() ? Box2{kNaN, kNaN, kNaN, kNaN} : RectOf(frame.front());
}

// The drawn box of the box titled label (its label, then its path).
Box2 BoxRect(const std::string& svg, const std::string& label) {
  for (const Element& rect : Elements(svg, "<rect class=\"box\"")) {
    // The 7 is the length of "<title>". Only the beginning of the title is compared, so a label
    // that begins another box's label could find that box instead.
    if (svg.compare(svg.find('>', rect.at) + 1, 7 + label.size(), "<title>" + label) == 0)
      return RectOf(rect);
  }
  // The failure is recorded without stopping the test, and the NaN corners make the comparisons
  // that follow fail too.
  ADD_FAILURE() << "no box titled " << label;
  return {kNaN, kNaN, kNaN, kNaN};
}

// Every number of a coordinate or size attribute, which must be finite and plain.
void ExpectFiniteNumbers(const std::string& svg) {
  static const std::vector<std::string> numeric = {
      "x", "y", "width", "height", "cx", "cy", "r", "x1", "y1", "x2", "y2", "points", "viewBox"};
  for (const char* tag : {"<rect", "<circle", "<line", "<polygon", "<text", "<svg"}) {
    for (const Element& element : Elements(svg, tag)) {
      for (const std::string& name : numeric) {
        // The root's size is a share of the window.
        if (tag == std::string("<svg") && name != "viewBox") continue;
        const auto found = element.attributes.find(name);
        if (found == element.attributes.end()) continue;
        std::string value = found->second;
        // Turns the points list "x,y x,y" into plain blank-separated numbers, so one loop reads
        // it, the viewBox and single values alike.
        std::replace(value.begin(), value.end(), ',', ' ');
        for (std::size_t i = 0; i < value.size();) {
          while (i < value.size() && value[i] == ' ') ++i;
          if (i == value.size()) break;
          std::size_t used = 0;
          const double number = std::stod(value.substr(i), &used);
          EXPECT_TRUE(std::isfinite(number)) << tag << " " << name << "=" << found->second;
          // The bound keeps shapes that reach far outside the page from being written with their
          // full coordinates.
          EXPECT_LE(std::abs(number), 1e7) << tag << " " << name;
          const std::string token = value.substr(i, used);
          // stod also accepts "nan", "inf" and "1e+06", so the characters it consumed are checked
          // as well: only digits, a minus sign and a point may appear.
          EXPECT_EQ(token.find_first_not_of("-.0123456789"), std::string::npos) << token;
          const std::size_t point = token.find('.');
          if (point != std::string::npos) {
            // For "12.345" this gives 6 - 2 - 1 = 3 decimals, one too many.
            EXPECT_LE(token.size() - point - 1, 2U) << token;
          }
          i += used;
        }
      }
    }
  }
}

// What every document must be, whatever it was asked to draw.
void ExpectSound(const std::string& svg, std::size_t boxes) {
  // The shared check behind nearly all tests here. boxes is the number of boxes that must be
  // drawn, which is smaller than the number given when some can't be.
  EXPECT_EQ(XmlRoot(svg), "svg");
  const std::vector<Element> root = Elements(svg, "<svg ");
  ASSERT_EQ(root.size(), 1U);
  EXPECT_EQ(root[0].attributes.at("width"), "100%");
  EXPECT_EQ(root[0].attributes.at("height"), "100%");
  EXPECT_EQ(root[0].attributes.at("preserveAspectRatio"), "xMidYMid meet");
  double width = 0.0;
  double height = 0.0;
  ASSERT_EQ(std::sscanf(root[0].attributes.at("viewBox").c_str(), "0 0 %lf %lf", &width, &height),
            2);
  // Between the shapes of 16:9 and 4:3 screens, so that any window shows it large.
  EXPECT_EQ(width, 1200.0);
  // At a width of 1200, 16:9 gives 1200 * 9 / 16 = 675 and 4:3 gives 1200 * 3 / 4 = 900.
  EXPECT_GE(height, 675.0);
  EXPECT_LE(height, 900.0);
  ExpectFiniteNumbers(svg);
  const std::vector<Element> drawn = Elements(svg, "<rect class=\"box\"");
  EXPECT_EQ(drawn.size(), boxes);
  const Box2 frame = Frame(svg);
  for (const Element& rect : drawn) {
    EXPECT_TRUE(RectOf(rect).Within(frame)) << rect.attributes.at("x");
    // The title must follow the box's opening tag at once. BoxRect and Lightness find boxes by it.
    EXPECT_EQ(svg.compare(svg.find('>', rect.at) + 1, 7, "<title>"), 0);
  }
}

std::vector<PlanBox> Bike() {
  // Four boxes that overlap in places, with the handlebar the widest in y. Tests that use them
  // expect 4 drawn boxes.
  return {{"Rear wheel", "BIKE/BIKE.REARWHEEL", {-0.9, -0.02, 0.0}, {-0.2, 0.02, 0.7}},
          {"Front wheel", "BIKE/BIKE.FRONTWHEEL", {0.2, -0.02, 0.0}, {0.9, 0.02, 0.7}},
          {"Frame", "BIKE/BIKE.FRAME", {-0.55, -0.05, 0.3}, {0.55, 0.05, 0.9}},
          {"Handlebar", "BIKE/BIKE.COCKPIT", {0.45, -0.3, 0.95}, {0.6, 0.3, 1.05}}};
}

PlanExtent BikeExtent() {
  // The smallest extent holding the four boxes of Bike(): x from the wheels, y and the top from
  // the handlebar.
  return {{-0.9, -0.3, 0.0}, {0.9, 0.3, 1.05}};
}

PlanQuery Ray(KUVMathPoint origin, KUVMathVector direction) {
  PlanQuery query;
  query.kind = PlanQuery::Kind::Ray;
  query.title = "ray";
  query.origin = origin;
  query.direction = direction;
  return query;
}

PlanQuery Sphere(KUVMathPoint centre, double radius) {
  PlanQuery query;
  query.kind = PlanQuery::Kind::Sphere;
  query.title = "sphere";
  query.center = centre;
  query.radius = radius;
  return query;
}

PlanQuery Box(KUVMathPoint low, KUVMathPoint high, const std::array<double, 12>& placement) {
  PlanQuery query;
  query.kind = PlanQuery::Kind::Box;
  query.title = "box";
  query.cornerMin = low;
  query.cornerMax = high;
  query.placement = KUVMathTransformation(placement);
  return query;
}

// Nine numbers for the turning, three by three, then three for the shift. The ones therefore stand
// at places 0, 4 and 8.
constexpr std::array<double, 12> kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

PlanQuery Shape(std::optional<PlanExtent> shape, double distance) {
  PlanQuery query;
  query.kind = PlanQuery::Kind::Shape;
  query.title = "proximity";
  query.shapeBox = shape;
  query.distance = distance;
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
  // The ratio is the same for the frustums of all tests; they vary the eye, the directions and the
  // angle.
  query.ratio = 1.5;
  return query;
}

PlanScene Scene(std::vector<PlanBox> boxes, PlanQuery query,
                PlanProjection projection = PlanProjection::XY) {
  // The root's box, the note and the count of occurrences without a box keep their defaults. Tests
  // that need them set them on the returned scene.
  PlanScene scene;
  scene.boxes = std::move(boxes);
  scene.query = std::move(query);
  scene.projection = projection;
  return scene;
}

struct Projection {
  PlanProjection projection;
  const char* caption;
};
// The captions must match the drawing's wording, because the first test looks for them in the
// text.
const std::array<Projection, 3> kProjections = {
    Projection{PlanProjection::XY, "x-y, seen from above"},
    Projection{PlanProjection::XZ, "x-z, seen from the front"},
    Projection{PlanProjection::YZ, "y-z, seen from the side"}};

// Draws the same four boxes with each kind of query in all three projections, and looks for the
// shape in the query group and for its words in the document.
TEST(PlanView, IsSoundForEveryQueryKindInEveryProjection) {
  // The cosine and sine of half a radian turn the query box about the z axis, so seen from above
  // its sides aren't parallel to the page.
  const double c = std::cos(0.5);
  const double s = std::sin(0.5);
  struct Case {
    const char* name;
    PlanQuery query;
    std::string drawn;  // an element of the query group, in every projection
    std::string legend;
  };
  const std::vector<Case> cases = {
      {"no query", PlanQuery{}, "", ""},
      {"ray across", Ray({-1.5, -0.2, 0.75}, {1.0, 0.1, -0.3}), "<polygon", "ray, from its origin"},
      {"ray down", Ray({0.56, 0.0, 3.0}, {0.0, 0.0, -1.0}), "<line", "ray"},
      {"sphere", Sphere({0.5, 0.0, 0.5}, 0.15), "<circle", "sphere of radius 0.15"},
      {"turned box",
       Box({-0.2, -0.1, 0.0}, {0.2, 0.1, 0.5}, {c, s, 0, -s, c, 0, 0, 0, 1, 0.3, 0.1, 0.2}),
       "<polygon", "query box as placed"},
      {"shape within a distance", Shape(PlanExtent{{0.4, -0.1, 0.9}, {0.6, 0.1, 1.0}}, 0.1),
       "class=\"q dash\"", "within 0.1 of it"},
      {"shape of no known place", Shape(std::nullopt, 0.1), "", "its place is not known"},
      {"frustum from the side", Frustum({-2.5, -1.5, 1.2}, {1.0, 0.6, -0.2}, {0, 0, 1}, 0.6),
       "<polygon", "view pyramid"},
      {"frustum looking down", Frustum({0.0, 0.0, 3.0}, {0, 0, -1}, {0, 1, 0}, 0.5), "<line",
       "view pyramid"},
  };
  for (const Case& test : cases) {
    for (const Projection& projection : kProjections) {
      SCOPED_TRACE(std::string(test.name) + ", " + projection.caption);
      PlanScene scene = Scene(Bike(), test.query, projection.projection);
      scene.rootBox = BikeExtent();
      const std::string svg = PlanViewSvg(scene);
      ExpectSound(svg, 4);
      EXPECT_NE(svg.find(projection.caption), std::string::npos);
      EXPECT_EQ(svg.find("nothing met the question"), std::string::npos);
      EXPECT_EQ(Elements(Drawing(svg), "<rect class=\"root\"").size(), 1U);
      const std::string group = Group(svg, "query");
      // The query group must be there exactly when a kind of query is set, even for a shape whose
      // place isn't known.
      EXPECT_EQ(group.empty(), test.query.kind == PlanQuery::Kind::None);
      if (!test.drawn.empty()) {
        EXPECT_NE(group.find(test.drawn), std::string::npos);
      }
      EXPECT_NE(svg.find(test.legend), std::string::npos);
    }
  }
}

// The fill of the shading group a box is drawn in, as a grey level (0 black, 1 white).
double Lightness(const std::string& svg, const std::string& label) {
  const std::size_t title = svg.find("<title>" + label);
  // Searches backwards from the title for the nearest opening of a filled group, the one the box
  // stands in. The box itself carries no fill that this could read.
  const std::size_t group = svg.rfind("<g fill=\"#", title);
  if (title == std::string::npos || group == std::string::npos) return kNaN;
  // The opening text searched for is 10 characters long, so the six hex digits start right after
  // it. "808080" gives 3 * 128 / 765, about 0.50.
  const std::string hex = svg.substr(group + 10, 6);
  double sum = 0.0;
  for (std::size_t i = 0; i < 3; ++i) sum += std::stoi(hex.substr(2 * i, 2), nullptr, 16);
  return sum / (3.0 * 255.0);
}

// Finds out which way each axis runs on the page by comparing a cube at the origin with cubes
// moved along one axis at a time.
TEST(PlanView, MapsEachProjectionsAxesAndShadesByDepth) {
  // One unit cube at the origin and one moved five units along each axis, either way.
  const auto cube = [](const std::string& label, double x, double y, double z) {
    return PlanBox{label, label, {x, y, z}, {x + 1.0, y + 1.0, z + 1.0}};
  };
  const std::vector<PlanBox> boxes = {cube("o", 0, 0, 0), cube("+x", 5, 0, 0), cube("+y", 0, 5, 0),
                                      cube("+z", 0, 0, 5), cube("-y", 0, -5, 0)};
  struct Case {
    PlanProjection projection;
    const char* right;  // the box to the right of the origin's
    const char* up;     // and the one above it
    const char* near;   // and one nearer the viewer, drawn after it and darker
  };
  // The third name depends on where the viewer stands: from above a larger z is nearer, from the
  // front a smaller y, which is why it is -y there, and from the side a larger x.
  const std::vector<Case> cases = {{PlanProjection::XY, "+x", "+y", "+z"},
                                   {PlanProjection::XZ, "+x", "+z", "-y"},
                                   {PlanProjection::YZ, "+y", "+z", "+x"}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.right + std::string(" ") + test.up);
    const std::string svg = PlanViewSvg(Scene(boxes, PlanQuery{}, test.projection));
    ExpectSound(svg, boxes.size());
    const Box2 origin = BoxRect(svg, "o");
    const Box2 right = BoxRect(svg, test.right);
    const Box2 up = BoxRect(svg, test.up);
    EXPECT_GT(right.x0, origin.x1);
    // The allowance of 0.02 covers the rounding of the written coordinates. A cube moved to the
    // right must keep its height on the page.
    EXPECT_NEAR(right.y0, origin.y0, 0.02);
    // Page y grows downwards, so the cube above must end at a smaller y than the one at which the
    // origin's begins.
    EXPECT_LT(up.y1, origin.y0);
    EXPECT_NEAR(up.x0, origin.x0, 0.02);
    // Seen along the depth axis, the nearer box covers the origin's.
    const Box2 near = BoxRect(svg, test.near);
    EXPECT_NEAR(near.x0, origin.x0, 0.02);
    EXPECT_NEAR(near.y0, origin.y0, 0.02);
    // SVG paints in document order and later shapes cover earlier ones, so the nearer box has to
    // come later in the text.
    EXPECT_GT(svg.find("<title>" + std::string(test.near)), svg.find("<title>o"));
    EXPECT_LT(Lightness(svg, test.near), Lightness(svg, "o"));
  }
}

TEST(PlanView, UsesOneScaleForBothAxesAndTheScaleBar) {
  const std::vector<PlanBox> boxes = {{"low", "low", {0.0, 0.0, 0.0}, {1.0, 0.5, 1.0}},
                                      {"high", "high", {0.0, 2.0, 0.0}, {3.0, 2.5, 1.0}}};
  const std::string svg = PlanViewSvg(Scene(boxes, PlanQuery{}));
  ExpectSound(svg, 2);
  const Box2 low = BoxRect(svg, "low");
  const Box2 high = BoxRect(svg, "high");
  // The low box is one unit wide, so its drawn width is the number of pixels per unit. The other
  // checks are measured against it.
  const double scale = low.x1 - low.x0;
  EXPECT_NEAR(low.y1 - low.y0, 0.5 * scale, 0.02);
  EXPECT_NEAR(high.x1 - high.x0, 3.0 * scale, 0.02);
  // The tops of the boxes lie at y = 0.5 and y = 2.5 in the model, two units apart, and the higher
  // one has the smaller y on the page.
  EXPECT_NEAR(high.y0, low.y0 - 2.0 * scale, 0.02);

  // The scale bar: a round length, drawn at the boxes' scale.
  const std::size_t label = svg.find("<tspan class=\"scale-label\">");
  ASSERT_NE(label, std::string::npos);
  // The 27 is the length of the opening tag searched for above, so the number is read from just
  // behind it.
  const double length = std::stod(svg.substr(label + 27));
  // Strips the power of ten: for 0.5 the logarithm's floor is -1 and the mantissa 5. The small
  // addition keeps a power of ten whose logarithm comes out a hair too low from giving 10 instead
  // of 1.
  const double mantissa = length / std::pow(10.0, std::floor(std::log10(length) + 1e-9));
  EXPECT_TRUE(std::abs(mantissa - 1.0) < 1e-9 || std::abs(mantissa - 2.0) < 1e-9 ||
              std::abs(mantissa - 5.0) < 1e-9)
      << length;
  const std::vector<Element> bar = Elements(svg, "<line x1");
  const auto scaleBar = std::find_if(bar.begin(), bar.end(), [](const Element& line) {
    return line.attributes.count("class") != 0 &&
           line.attributes.at("class").find("scale-bar") != std::string::npos;
  });
  ASSERT_NE(scaleBar, bar.end());
  // The allowance is wider than for the boxes because scale comes from rounded coordinates and its
  // error is multiplied by length.
  EXPECT_NEAR(scaleBar->Number("x2") - scaleBar->Number("x1"), length * scale, 0.05);
}

// The frame has to follow the boxes, not the query. A query many times larger or farther away must
// not shrink them, and a mark shows on which sides it goes on.
TEST(PlanView, FramesTheAnswerAndMarksWhereTheQueryGoesOn) {
  // Parts within a tenth of a unit, asked with volumes far larger, or reaching from far out.
  const std::vector<PlanBox> cluster = {{"a", "a", {0.0, 0.0, 0.0}, {0.04, 0.02, 0.01}},
                                        {"b", "b", {0.06, 0.05, 0.0}, {0.1, 0.06, 0.01}}};
  struct Case {
    const char* name;
    PlanQuery query;
    PlanProjection projection;
    std::size_t marks;  // sides of the frame the query goes beyond
    std::string named;  // what a mark says lies out there
  };
  // The camera's angle of 0.0005 spreads to only about 0.015 over its 30 units of distance, less
  // than the cluster's height of 0.06. Its pyramid so crosses the frame sideways, and two sides
  // are marked.
  const std::vector<Case> cases = {
      {"a large box", Box({-100, -100, -100}, {100, 100, 100}, kIdentity), PlanProjection::XY, 4,
       ""},
      {"a large sphere", Sphere({0.05, 0.03, 0.0}, 50.0), PlanProjection::XZ, 4, ""},
      {"a ray from far above", Ray({0.02, 0.01, 40.0}, {0.0, 0.0, -1.0}), PlanProjection::XZ, 1,
       "origin"},
      {"a sphere off to the side", Sphere({9.0, 0.0, 0.0}, 0.5), PlanProjection::XY, 1, "sphere"},
      {"a narrow camera far away", Frustum({-30, 0.03, 0.0}, {1, 0, 0}, {0, 0, 1}, 0.0005),
       PlanProjection::XY, 2, "eye"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string svg = PlanViewSvg(Scene(cluster, test.query, test.projection));
    ExpectSound(svg, 2);
    const Box2 frame = Frame(svg);
    const Box2 a = BoxRect(svg, "a");
    const Box2 b = BoxRect(svg, "b");
    const double spanX = (std::max(a.x1, b.x1) - std::min(a.x0, b.x0)) / (frame.x1 - frame.x0);
    const double spanY = (std::max(a.y1, b.y1) - std::min(a.y0, b.y0)) / (frame.y1 - frame.y0);
    // One scale serves both axes, so as a rule the boxes can fill the frame in one direction only.
    // The larger share is the one tested.
    EXPECT_GT(std::max(spanX, spanY), 0.8);
    // The drawing's marks, and the legend's swatch that explains them.
    EXPECT_EQ(Count(svg, "class=\"beyond\""), test.marks + 1);
    EXPECT_NE(svg.find("the query goes on beyond the frame"), std::string::npos);
    if (!test.named.empty()) {
      EXPECT_NE(svg.find("class=\"off\">" + test.named + "<"), std::string::npos);
    }
  }
  // A query within the frame needs no mark.
  const std::string inside = PlanViewSvg(Scene(cluster, Sphere({0.05, 0.03, 0.0}, 0.01)));
  // Zero, not one: the legend's sample must go as well when there is no mark to explain.
  EXPECT_EQ(Count(inside, "class=\"beyond\""), 0U);
  EXPECT_EQ(inside.find("the query goes on beyond the frame"), std::string::npos);
}

// A board of parts: a few hundred small ones, some on the back, and larger ones among them.
std::vector<PlanBox> Board(std::size_t parts, std::size_t pathLength = 0) {
  // The board itself is the first box, so the result holds parts + 1 boxes.
  std::vector<PlanBox> boxes = {{"Board", "PANEL/BOARD", {0.0, 0.0, -0.0008}, {0.2, 0.15, 0.0008}}};
  // A fixed start gives the same board on each run. The arithmetic is unsigned, so overflow wraps
  // round in a defined way.
  unsigned state = 12345;
  const auto next = [&] {
    state = state * 1103515245U + 12345U;
    // Takes 16 bits above the lowest eight and divides by 65536, which gives a number from 0 up to
    // but not including 1.
    return static_cast<double>((state >> 8) & 0xFFFFU) / 65536.0;
  };
  for (std::size_t i = 0; i < parts; ++i) {
    const bool large = i % 10 == 0;
    const double w = large ? 0.008 : 0.0016;
    const double h = large ? 0.006 : 0.0008;
    // Subtracting the part's width keeps it on the board: its right edge stays below 0.005 + 0.19
    // = 0.195 of 0.2. x is drawn before y from the same sequence, so swapping these lines would
    // give another board.
    const double x = 0.005 + next() * (0.19 - w);
    const double y = 0.005 + next() * (0.14 - h);
    // Each tenth part is also a fifth one, so the large parts all lie on the back, along with as
    // many small ones.
    const bool back = i % 5 == 0;
    // Parts are 0.001 thick, so those on the back reach from -0.0026 to -0.0016 and those in front
    // from 0.0016 to 0.0026, at equal distances from the board.
    const double z = back ? -0.0026 : 0.0016;
    const std::string label = (large ? "U" : "R") + std::to_string(i + 1);
    std::string path = "PANEL/BOARD/FP." + label + (back ? ".MIRROR" : "");
    // Pads short paths to the length asked for, so the size of the document can be tested. Longer
    // paths stay as they are.
    if (path.size() < pathLength) path.append(pathLength - path.size(), 'x');
    boxes.push_back({label, path, {x, y, z}, {x + w, y + h, z + 0.001}});
  }
  return boxes;
}

// Crowds the page until not all labels fit, then checks that those shown are legible and apart and
// that the legend accounts for the rest.
TEST(PlanView, PlacesLabelsThatNeverOverlapAndCountsTheOthers) {
  struct Case {
    const char* name;
    std::vector<PlanBox> boxes;
    PlanQuery query;
    PlanProjection projection;
  };
  std::vector<PlanBox> bikeAndParts = Bike();
  for (int i = 0; i < 40; ++i) {
    // The bolts stand 0.04 apart from -0.8 to 0.76 and share one label but not one path, so 40
    // equal texts compete for a narrow strip.
    const double x = -0.8 + 0.04 * i;
    bikeAndParts.push_back(
        {"Bolt M5", "BIKE/BOLT." + std::to_string(i), {x, -0.01, 0.5}, {x + 0.01, 0.01, 0.51}});
  }
  const std::vector<Case> cases = {
      {"a board from above", Board(400), PlanQuery{}, PlanProjection::XY},
      {"a board from the front", Board(400), PlanQuery{}, PlanProjection::XZ},
      {"a bicycle and its bolts", bikeAndParts, Ray({-1.5, 0, 0.505}, {1, 0, 0}),
       PlanProjection::XZ},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string svg = PlanViewSvg(Scene(test.boxes, test.query, test.projection));
    ExpectSound(svg, test.boxes.size());
    const std::string group = Group(svg, "labels");
    const std::vector<Element> rects = Elements(group, "<rect class=\"label\"");
    const std::vector<Element> texts = Elements(group, "<text");
    // Rectangles and texts are paired by their order, so a differing count would make the checks
    // below compare the wrong ones.
    ASSERT_EQ(rects.size(), texts.size());
    ASSERT_GT(rects.size(), 3U);
    const Box2 frame = Frame(svg);
    std::vector<Box2> drawn;
    for (std::size_t i = 0; i < rects.size(); ++i) {
      const Box2 r = RectOf(rects[i]);
      // The text starts inside its rectangle, which holds it at a common sans-serif's width.
      const double x = texts[i].Number("x");
      const double y = texts[i].Number("y");
      EXPECT_TRUE(x >= r.x0 && y > r.y0 && y <= r.y1) << texts[i].text;
      // Half the font size of 11 is taken as the width of a character: "Handlebar" with its nine
      // letters needs 49.5 pixels to the right of where it starts.
      EXPECT_GE(r.x1 - x, 0.5 * 11.0 * static_cast<double>(texts[i].text.size())) << texts[i].text;
      EXPECT_TRUE(r.Within(frame)) << texts[i].text;
      // Each label is held against those before it, so by the end of the loop each pair has been
      // compared once.
      for (const Box2& other : drawn) EXPECT_FALSE(r.Overlaps(other)) << texts[i].text;
      drawn.push_back(r);
    }
    // Legible: the labels' font stays at 11 pixels in a 1200-pixel-wide window.
    EXPECT_NE(svg.find(".labels text{font-size:11px}"), std::string::npos);
    // The legend counts what was left out.
    const std::size_t labelled = test.boxes.size();
    // Labels shown and left out must add up to the number of boxes. For the board that is 401, the
    // board itself included.
    const std::string counted = "labels: " + std::to_string(rects.size()) + " shown, " +
                                std::to_string(labelled - rects.size()) + " left out";
    EXPECT_NE(svg.find(counted), std::string::npos) << counted;
  }
  // With room for all, all are shown.
  const std::string few = PlanViewSvg(Scene(Bike(), PlanQuery{}, PlanProjection::XZ));
  EXPECT_NE(few.find("all 4 labels shown"), std::string::npos);
}

TEST(PlanView, NumbersRayHitsNearestFirst) {
  // Three parts stacked under a ray going down, given in answer order.
  std::vector<PlanBox> hits = {{"top", "S/top", {0.0, 0.0, 2.0}, {1.0, 1.0, 2.2}, 1},
                               {"middle", "S/middle", {0.2, 0.2, 1.0}, {0.8, 0.8, 1.5}, 2},
                               {"bottom", "S/bottom", {-0.5, -0.5, 0.0}, {1.5, 1.5, 0.3}, 3}};
  // The ray passes through all three parts and enters them from above at z = 2.2, 1.5 and 0.3,
  // that is after 2.8, 3.5 and 4.7 units, in the order of their numbers.
  const PlanQuery down = Ray({0.5, 0.5, 5.0}, {0.0, 0.0, -1.0});
  for (const Projection& projection : kProjections) {
    SCOPED_TRACE(projection.caption);
    const std::string svg = PlanViewSvg(Scene(hits, down, projection.projection));
    ExpectSound(svg, 3);
    const std::string group = Group(svg, "badges");
    const std::vector<Element> badges = Elements(group, "<rect");
    const std::vector<Element> numbers = Elements(group, "<text");
    ASSERT_EQ(badges.size(), 3U);
    ASSERT_EQ(numbers.size(), 3U);
    std::vector<Box2> drawn;
    for (std::size_t i = 0; i < 3; ++i) {
      // The badges must stand in the document in the order of their numbers, so badge i below
      // belongs to hit i + 1.
      EXPECT_EQ(numbers[i].text, std::to_string(i + 1));
      const Box2 badge = RectOf(badges[i]);
      // Seen from above the ray meets the three parts at a single point of the page, so there the
      // badges have to be moved apart.
      for (const Box2& other : drawn) EXPECT_FALSE(badge.Overlaps(other));
      drawn.push_back(badge);
    }
    if (projection.projection != PlanProjection::XY) {
      // Seen from the side the ray goes down the page, and its hits follow it.
      EXPECT_LT(drawn[0].CentreY(), drawn[1].CentreY());
      EXPECT_LT(drawn[1].CentreY(), drawn[2].CentreY());
      EXPECT_NE(Group(svg, "query").find("<line"), std::string::npos);
    } else {
      EXPECT_NE(svg.find("ray seen end-on, going away from you"), std::string::npos);
    }
    // A box's title has its label, its path and its hit number on separate lines, written as the
    // character reference &#10;.
    EXPECT_NE(svg.find("<title>middle&#10;S/middle&#10;hit 2</title>"), std::string::npos);
  }
}

// Without boxes there is no answer to frame, so the view falls back on the root's extent if there
// is one, and says why the page is empty.
TEST(PlanView, FramesTheRootWhenNothingMetTheQuestion) {
  struct Case {
    const char* name;
    PlanScene scene;
    std::string says;
  };
  // The sphere lies at z = 9, far above the model's top at 1.05, so it is out of sight once the
  // root fills the frame.
  PlanScene far = Scene({}, Sphere({0.0, 0.0, 9.0}, 0.3), PlanProjection::XZ);
  far.rootBox = BikeExtent();
  PlanScene alone = Scene({}, Sphere({0.0, 0.0, 9.0}, 0.3));
  PlanScene boxless = Scene({}, PlanQuery{});
  // Three occurrences did meet the question but have no box, so the page must not claim that
  // nothing was found.
  boxless.withoutBox = 3;
  boxless.rootBox = BikeExtent();
  const std::vector<Case> cases = {{"a root's box", far, "nothing met the question"},
                                   {"no root's box", alone, "nothing met the question"},
                                   {"occurrences without boxes", boxless, "no box to draw"}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string svg = PlanViewSvg(test.scene);
    ExpectSound(svg, 0);
    EXPECT_NE(svg.find(">" + test.says + "</text>"), std::string::npos);
    // The two messages exclude each other, so the one that doesn't apply must be absent.
    EXPECT_EQ(svg.find(test.says == "no box to draw" ? "nothing met" : "no box to draw"),
              std::string::npos);
    const std::vector<Element> root = Elements(Drawing(svg), "<rect class=\"root\"");
    ASSERT_EQ(root.size(), test.scene.rootBox ? 1U : 0U);
    if (!test.scene.rootBox) continue;
    // The model's extent fills the frame.
    const Box2 frame = Frame(svg);
    const Box2 extent = RectOf(root.front());
    EXPECT_TRUE(extent.Within(frame));
    EXPECT_GT(std::max((extent.x1 - extent.x0) / (frame.x1 - frame.x0),
                       (extent.y1 - extent.y0) / (frame.y1 - frame.y0)),
              0.8);
  }
  // The query, beyond the frame, is marked as such, and no large shape covers the page.
  const std::string svg = PlanViewSvg(far);
  // No circle is drawn for a sphere outside the frame. What remains of it is the mark at the edge,
  // which names it.
  EXPECT_EQ(Group(svg, "query").find("<circle"), std::string::npos);
  EXPECT_NE(svg.find("class=\"off\">sphere<"), std::string::npos);
}

TEST(PlanView, DrawsAThousandBoxesInLessThan300Kilobytes) {
  // Paths as long as a panel's footprint instances have them.
  PlanScene scene = Scene(Board(999, 60), Box({0, 0, -1}, {0.1, 0.1, 1}, kIdentity));
  scene.rootBox = PlanExtent{{0.0, 0.0, -0.01}, {0.2, 0.15, 0.01}};
  scene.note = "the first 1000 of 1604 occurrences";
  const std::string svg = PlanViewSvg(scene);
  ExpectSound(svg, 1000);
  EXPECT_LT(svg.size(), 300U * 1000U);
}

// Labels, paths, the query's title and the note come from outside the drawing, so markup
// characters in them must be written as entities wherever they appear.
TEST(PlanView, EscapesLabelsPathsTitleAndNote) {
  const std::vector<PlanBox> boxes = {
      {"j<&>\"'aw", "bench/vise/j<&>", {0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}},
      {"odd\x01\xff", "bench/odd", {2.0, 0.0, 0.0}, {3.0, 1.0, 1.0}}};
  PlanScene scene = Scene(boxes, Sphere({0.5, 0.5, 0.5}, 0.2));
  scene.query.title = "sphere <at> \"centre\" & more";
  scene.note = "first 2 of <3>";
  const std::string svg = PlanViewSvg(scene);
  ExpectSound(svg, 2);
  EXPECT_NE(svg.find("<title>j&lt;&amp;&gt;&quot;&apos;aw&#10;bench/vise/j&lt;&amp;&gt;</title>"),
            std::string::npos);
  // The label, inside its box.
  EXPECT_NE(svg.find(">j&lt;&amp;&gt;&quot;&apos;aw</text>"), std::string::npos);
  // The control character becomes a blank and the byte that isn't UTF-8 becomes the replacement
  // character U+FFFD, whose three bytes are spelled out here.
  EXPECT_NE(svg.find(">odd \xEF\xBF\xBD</text>"), std::string::npos);
  EXPECT_EQ(svg.find("<&>"), std::string::npos);
  EXPECT_NE(svg.find("sphere &lt;at&gt; &quot;centre&quot; &amp; more"), std::string::npos);
  EXPECT_NE(svg.find("first 2 of &lt;3&gt;"), std::string::npos);
}

// Feeds sizes and directions from which no sensible picture follows, and asks only for a sound
// document with the right number of boxes, not for what the query looks like.
TEST(PlanView, StaysSoundOnDegenerateInput) {
  const double huge = 1e300;
  struct Case {
    const char* name;
    std::vector<PlanBox> boxes;
    PlanQuery query;
    // How many boxes must still appear. A zero-size box counts, but one with a NaN corner can't,
    // since ExpectSound accepts only finite numbers.
    std::size_t drawn;
  };
  // Several cases aim at one step of the geometry. An up direction along the sight leaves no
  // sideways direction, an angle of 3.14159 has a half-angle tangent of about 750000, and a sphere
  // of radius 1e6 centred 1e6 away has its edge running through the bicycle.
  const std::vector<Case> cases = {
      {"nothing at all", {}, PlanQuery{}, 0},
      {"a query alone", {}, Sphere({0.5, 0.2, 1.0}, 0.3), 0},
      {"a zero-size box", {{"point", "p", {1.0, 2.0, 3.0}, {1.0, 2.0, 3.0}}}, PlanQuery{}, 1},
      {"tiny next to huge",
       {{"hall", "h", {-1000.0, -400.0, 0.0}, {1000.0, 400.0, 10.0}},
        {"screw", "s", {0.0, 0.0, 0.0}, {1e-3, 1e-3, 1e-3}}},
       Ray({0.0, 0.0, 50.0}, {0.0, 0.0, -1.0}),
       2},
      {"boxes with corners swapped or not finite",
       {{"swapped", "s", {1.0, 1.0, 1.0}, {0.0, 0.0, 0.0}},
        {"hole", "h", {kNaN, 0.0, 0.0}, {1.0, 1.0, 1.0}},
        {"far", "f", {0.0, 0.0, 0.0}, {kInf, 1.0, 1.0}},
        {"remote", "r", {-huge, 0.0, 0.0}, {huge, 1.0, 1.0}}},
       Sphere({0.5, 0.2, 1.0}, kNaN),
       1},
      {"coordinates at the limit",
       {{"edge", "e", {-1e15, -1e15, 0.0}, {1e15, 1e15, 1.0}}, {"dot", "d", {0, 0, 0}, {0, 0, 0}}},
       Sphere({1e15, 0.0, 0.0}, 1e15),
       2},
      {"a sphere a billion times the frame", Bike(), Sphere({0.3, 0.0, 0.5}, 1e9), 4},
      {"a sphere whose edge crosses the frame from afar", Bike(), Sphere({1e6, 0.0, 0.5}, 1e6), 4},
      {"ray of no direction", Bike(), Ray({0.56, 0.0, 3.0}, {0.0, 0.0, 0.0}), 4},
      {"ray of an infinite direction", Bike(), Ray({0.56, 0.0, 3.0}, {kInf, 0.0, 0.0}), 4},
      {"ray from a point not finite", Bike(), Ray({kNaN, 0.0, 3.0}, {1.0, 0.0, 0.0}), 4},
      {"ray far out, grazing", Bike(), Ray({-1e14, 0.0, 0.5}, {1.0, 1e-14, 0.0}), 4},
      {"box of a placement not finite", Bike(),
       Box({0, 0, 0}, {1, 1, 1}, {kNaN, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}), 4},
      {"box squashed flat", Bike(), Box({0, 0, 0}, {1, 1, 1}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
       4},
      {"shape of corners not finite", Bike(),
       Shape(PlanExtent{{kNaN, 0.0, 0.0}, {1.0, 1.0, 1.0}}, 0.1), 4},
      {"shape at a distance not finite", Bike(),
       Shape(PlanExtent{{0.0, 0.0, 0.0}, {0.1, 0.1, 0.1}}, kInf), 4},
      {"shape at a huge distance", Bike(),
       Shape(PlanExtent{{0.0, 0.0, 0.0}, {0.1, 0.1, 0.1}}, 1e12), 4},
      {"frustum of no sight", Bike(), Frustum({0.0, 0.0, 3.0}, {0, 0, 0}, {0, 1, 0}, 0.5), 4},
      {"frustum of an up along the sight", Bike(),
       Frustum({-2.0, 0.0, 0.5}, {1.0, 0.0, 0.0}, {2.0, 0.0, 0.0}, 0.5), 4},
      {"frustum of a flat angle", Bike(),
       Frustum({-2.0, 0.0, 0.5}, {1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, 3.14159), 4},
      {"frustum with its eye far out", Bike(),
       Frustum({-1e9, 0.0, 0.5}, {1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, 0.5), 4},
  };
  for (const Case& test : cases) {
    for (const Projection& projection : kProjections) {
      SCOPED_TRACE(std::string(test.name) + ", " + projection.caption);
      PlanScene scene = Scene(test.boxes, test.query, projection.projection);
      // The root's box has a NaN corner in each case, so it too must be kept out of the frame's
      // size and out of the written numbers.
      scene.rootBox = PlanExtent{{kNaN, 0.0, 0.0}, {1.0, 1.0, 1.0}};
      ExpectSound(PlanViewSvg(scene), test.drawn);
    }
  }
}

}  // namespace
}  // namespace navindex
