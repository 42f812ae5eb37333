/*
 * Turns model boxes and one query into a standalone SVG page looking down the z axis, with x to
 * the right and y up. PlanViewSvg works in stages whose order matters: it gathers the extent of
 * what can be drawn, lays out the legend, whose wrapped rows decide the height left for the
 * drawing, fixes one scale for both axes, and only then writes elements from back to front.
 * Geometry stays in model coordinates until toPx turns it into pixels and flips y. The elements go
 * through Document, which appends them to a single output string, so the order of calls is the
 * stacking order on the page.
 */
#include "PlanView.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string_view>

namespace navindex {

namespace {

// Coordinates beyond this are treated like non-finite ones: their differences would overflow
// or lose every digit of a product-sized drawing.
constexpr double kLimit = 1e15;

// Layout, in pixels.
constexpr double kWidth = 900.0;
constexpr double kSide = 20.0;         // left and right page margin
constexpr double kInset = 12.0;        // between the drawing's frame and its content
constexpr double kMinDrawing = 200.0;  // height of the drawing area, before the page bounds
// These bound the page height. With a header of 40 and a footer of 46, the drawing area is between
// 214 and 1114 pixels high: a flat extent gets spare room around it, a tall one is scaled down.
constexpr double kMinPage = 300.0;
constexpr double kMaxPage = 1200.0;
constexpr double kLabelFont = 11.0;
constexpr double kLegendFont = 12.0;
constexpr double kMinBoxPixels = 3.0;  // a zero-size box still shows as a small square

constexpr const char* kBoxFill = "#1f77b4";
constexpr const char* kBoxStroke = "#1f4e79";
constexpr const char* kQueryColour = "#d62728";

// Serves both for plan points in the model and for pixels, and the type does not tell which. Only
// toPx converts, so a value must pass through it once before it is drawn.
struct P2 {
  double x = 0.0;
  double y = 0.0;
};

// Guards what enters the extent: one NaN or infinity there would reach the scale and with it the
// coordinates of the whole page. The limit itself still passes.
bool Usable(double v) {
  return std::isfinite(v) && std::abs(v) <= kLimit;
}
// z counts although the plan drops it, because the section of a view pyramid is taken at the
// boxes' z levels.
bool Usable(const KUVMathPoint& p) {
  return Usable(p.x) && Usable(p.y) && Usable(p.z);
}

// Scaled so that its largest component is 1: the length of a huge or tiny vector stays finite.
std::optional<KUVMathVector> Direction(const KUVMathVector& v) {
  // Only finiteness is asked here, not kLimit, since the division removes the magnitude: (0,
  // 3e200, -6e200) becomes (0, 0.5, -1), while squaring the original values would overflow.
  if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return std::nullopt;
  const double largest = std::max({std::abs(v.x), std::abs(v.y), std::abs(v.z)});
  // A zero vector has no direction. The result is not of unit length, so callers that need that
  // pass it through Unit.
  if (!(largest > 0.0)) return std::nullopt;
  return KUVMathVector(v.x / largest, v.y / largest, v.z / largest);
}

double Dot(const KUVMathVector& a, const KUVMathVector& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
// Right-handed: x cross y gives z. FrustumEdges relies on this to tell right from left.
KUVMathVector Cross(const KUVMathVector& a, const KUVMathVector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
KUVMathVector Scaled(const KUVMathVector& v, double k) {
  return {v.x * k, v.y * k, v.z * k};
}
KUVMathVector Sum(const KUVMathVector& a, const KUVMathVector& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
// A zero vector comes back unchanged instead of dividing by zero. The squares could overflow for
// huge components, so raw input goes through Direction first.
KUVMathVector Unit(const KUVMathVector& v) {
  const double length = std::sqrt(Dot(v, v));
  return length > 0.0 ? Scaled(v, 1.0 / length) : v;
}

// Pixel values with at most two decimals, and never a non-finite one.
std::string Num(double value) {
  // Catching small values here also keeps a tiny negative one from being printed as "-0.00" and
  // trimmed to "-0".
  if (!std::isfinite(value) || std::abs(value) < 0.005) return "0";
  // Bounds the length of the text: the longest, "-10000000.00", fits the buffer easily.
  value = std::clamp(value, -1e7, 1e7);
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string result(text);
  while (result.back() == '0') result.pop_back();
  // The point stops the trimming of zeros, so whole numbers keep theirs: "100.00" becomes "100."
  // and then "100", and "12.50" becomes "12.5".
  if (result.back() == '.') result.pop_back();
  return result;
}

// A model value for reading, e.g. "0.85" or "1e+03".
std::string Value(double value) {
  if (!std::isfinite(value)) return "?";
  // Rounding noise, and a negative zero too, reads as plain "0". Larger values keep four
  // significant digits, so 12345.6 reads "1.235e+04".
  if (std::abs(value) < 1e-12) value = 0.0;
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

// Expects a valid code point and checks nothing; Decode has already replaced surrogates and values
// past U+10FFFF. For example U+00E9 becomes the bytes C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The code points of UTF-8 text; a byte that starts no valid sequence reads as U+FFFD.
std::u32string Decode(std::string_view text) {
  std::u32string result;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      length = 1;
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      // Leads C0 and C1 are left out because they could only begin overlong forms of ASCII. They,
      // the continuation bytes 80 to BF and the bytes from F5 up leave length at 0, which marks
      // them invalid below.
      length = 2;
      c = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      c = lead & 0x0FU;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      c = lead & 0x07U;
    }
    // A sequence cut off by the end of the text is invalid, and testing this first keeps the loop
    // below from reading past the end.
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0U) == 0x80U;
      c = (c << 6) | (next & 0x3FU);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text either.
    if (valid && ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
                  (c >= 0xD800 && c <= 0xDFFF)))
      valid = false;
    if (!valid) {
      result += U'\uFFFD';
      // Only the lead byte is skipped, so that a good character right after a broken sequence
      // survives: the bytes E2 41 read as U+FFFD followed by 'A'.
      ++i;
    } else {
      result += c;
      i += length;
    }
  }
  return result;
}

// Text for an XML attribute or element: markup characters as entities, characters XML does not
// allow (control characters, invalid UTF-8) replaced.
std::string Escape(std::string_view text) {
  std::string out;
  for (const char32_t c : Decode(text)) {
    switch (c) {
      case U'&':
        out += "&amp;";
        break;
      case U'<':
        out += "&lt;";
        break;
      case U'>':
        out += "&gt;";
        break;
      case U'"':
        out += "&quot;";
        break;
      case U'\'':
        out += "&apos;";
        break;
      default:
        // Tabs and line breaks are below 0x20 as well, so a label or note stays on one line.
        // U+FFFE and U+FFFF decode as valid UTF-8 but are not XML characters.
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF)
          out += ' ';
        else
          AppendUtf8(out, c);
    }
  }
  return out;
}

// Estimated width of a line of sans-serif text: glyphs average a little over half the font size.
double TextWidth(std::string_view text, double font) {
  // Counts code points rather than bytes, so an accented letter is as wide as a plain one. Ten
  // characters at size 12 come to 66 pixels. The legend's wrapping, the title's font and the label
  // boxes all rest on this estimate.
  return 0.55 * font * static_cast<double>(Decode(text).size());
}

// The part after the last '/', trailing slashes ignored.
std::string ShortLabel(std::string_view label) {
  while (!label.empty() && label.back() == '/') label.remove_suffix(1);
  // "/site/pump-2/" gives "pump-2", and text without a slash is kept whole. A label made of
  // slashes alone is empty by now, and the label placement skips it.
  const std::size_t slash = label.rfind('/');
  return std::string(slash == std::string_view::npos ? label : label.substr(slash + 1));
}

// The flag is what tells an empty extent from one that holds the origin, since both have zeros in
// the fields. Add tests nothing, so callers pass only values that went through Usable.
struct Bounds {
  double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;
  bool empty = true;
  void Add(double x, double y) {
    if (empty) {
      minX = maxX = x;
      minY = maxY = y;
      empty = false;
    } else {
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  }
};

// Convex hull, counter-clockwise, without collinear points.
std::vector<P2> Hull(std::vector<P2> points) {
  // This is the monotone chain method: one pass over the sorted points builds the lower side, a
  // second pass backwards the upper one. The order by x and then y is what lets each pass decide
  // from its last two points alone.
  std::sort(points.begin(), points.end(),
            [](const P2& a, const P2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  points.erase(std::unique(points.begin(), points.end(),
                           [](const P2& a, const P2& b) { return a.x == b.x && a.y == b.y; }),
               points.end());
  // One point or a segment is returned as it is, so callers must cope with fewer than three
  // corners. Collinear input of three or more points likewise ends as its two extreme points.
  if (points.size() < 3) return points;
  // Twice the signed area of the triangle: positive for a left turn, zero on a line. From (0,0)
  // over (1,0) to (1,1) it is 1. Popping at zero as well is what drops collinear points.
  const auto turn = [](const P2& o, const P2& a, const P2& b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
  };
  // Room for both passes at once; k is the number of entries in use.
  std::vector<P2> hull(2 * points.size());
  std::size_t k = 0;
  for (const P2& p : points) {
    while (k >= 2 && turn(hull[k - 2], hull[k - 1], p) <= 0.0) --k;
    hull[k++] = p;
  }
  // Keeps the second pass from popping the lower side, whose last point is also where the upper
  // side starts.
  const std::size_t lower = k + 1;
  // The first index seen is size - 2, as the last point is already on the hull. The test comes
  // before the decrement, so the body does not run with an index wrapped below zero.
  for (std::size_t i = points.size() - 1; i-- > 0;) {
    while (k >= lower && turn(hull[k - 2], hull[k - 1], points[i]) <= 0.0) --k;
    hull[k++] = points[i];
  }
  // The second pass ends on the starting point again, and this drops the repeat. For a unit square
  // k is 5 here and four corners remain.
  hull.resize(k - 1);
  return hull;
}

// The placed box's corners in plan.
std::vector<P2> BoxCorners(const PlanQuery& query) {
  std::vector<P2> corners;
  if (!Usable(query.cornerMin) || !Usable(query.cornerMax)) return corners;
  // Bits 0, 1 and 2 of i choose the maximum for x, y and z, so i = 5 is max x, min y, max z. All
  // eight corners are needed because a tilted placement can bring any of them to the outline.
  for (unsigned i = 0; i < 8; ++i) {
    const KUVMathPoint corner((i & 1U) != 0 ? query.cornerMax.x : query.cornerMin.x,
                              (i & 2U) != 0 ? query.cornerMax.y : query.cornerMin.y,
                              (i & 4U) != 0 ? query.cornerMax.z : query.cornerMin.z);
    const KUVMathPoint placed = query.placement * corner;
    // One unusable corner drops the whole box: a hull of the others would show a smaller shape
    // than the query's. The empty list is what the legend and the drawing test for.
    if (!Usable(placed)) return {};
    corners.push_back({placed.x, placed.y});
  }
  return corners;
}

// The camera's four edge directions (unit depth along the sight), as the reference service
// builds them: left-bottom, right-bottom, left-top, right-top. nullopt for a camera it refuses.
std::optional<std::array<KUVMathVector, 4>> FrustumEdges(const PlanQuery& query) {
  // Direction first and Unit after it, so that the squares taken in Unit cannot overflow for long
  // input vectors.
  const auto sight = Direction(query.direction);
  const auto up = Direction(query.up);
  // The comparisons are negated so that a NaN angle or ratio is refused too.
  if (!sight || !up || !(query.angle > 0.0 && query.angle < std::numbers::pi) ||
      !(query.ratio > 0.0) || !std::isfinite(query.ratio))
    return std::nullopt;
  const KUVMathVector s = Unit(*sight);
  const KUVMathVector unitUp = Unit(*up);
  // Removes from the up vector its part along the sight, leaving what is perpendicular to it. If
  // the two are parallel almost nothing is left, the camera's roll is undefined, and the next test
  // refuses it.
  const KUVMathVector across = Sum(unitUp, Scaled(s, -Dot(unitUp, s)));
  if (!(std::sqrt(Dot(across, across)) > 1e-9)) return std::nullopt;
  const KUVMathVector u = Unit(across);
  // Points to the viewer's right: with the sight along +y and up along +z it is +x. It has unit
  // length because s and u are perpendicular unit vectors.
  const KUVMathVector r = Cross(s, u);
  // The angle is the full vertical opening and the ratio is width over height. An angle of pi/2
  // with a ratio of 1.5 gives a vertical half-size of 1 and a horizontal one of 1.5 at unit depth.
  const double vertical = std::tan(0.5 * query.angle);
  const double horizontal = query.ratio * vertical;
  if (!Usable(vertical) || !Usable(horizontal)) return std::nullopt;
  std::array<KUVMathVector, 4> edges;
  // Bit 0 selects the right side and bit 1 the top. Drawing the section later depends on this
  // order to walk round its outline.
  for (unsigned i = 0; i < 4; ++i) {
    const double side = (i & 1U) != 0 ? horizontal : -horizontal;
    const double height = (i & 2U) != 0 ? vertical : -vertical;
    edges[i] = Sum(s, Sum(Scaled(r, side), Scaled(u, height)));
  }
  return edges;
}

// The plan of a pyramid of apex at the eye: the 2D cone its edges' projections span.
struct Wedge {
  // Empty stays when no valid camera was found or no edge has a direction in plan. Everything
  // means that the pyramid contains the vertical, and then start and span are not set.
  enum class Shape { Empty, Sector, Everything } shape = Shape::Empty;
  double start = 0.0;  // radians, counter-clockwise in model coordinates
  double span = 0.0;
  std::vector<double> edges;  // the angles of the edges that are not vertical
};

Wedge PlanWedge(const std::array<KUVMathVector, 4>& edges) {
  Wedge wedge;
  for (const KUVMathVector& e : edges) {
    const double across = std::hypot(e.x, e.y);
    // An almost vertical edge projects to nearly a point, and its angle would be rounding noise.
    // The threshold is relative to the edge's length.
    if (across > 1e-9 * std::sqrt(Dot(e, e))) wedge.edges.push_back(std::atan2(e.y, e.x));
  }
  if (wedge.edges.empty()) return wedge;
  std::vector<double> angles = wedge.edges;
  std::sort(angles.begin(), angles.end());
  // The widest empty gap between consecutive directions: the cone is what lies outside it.
  double gap = angles.front() + 2.0 * std::numbers::pi - angles.back();
  // Index of the direction that follows the widest gap; 0 stands for the gap that wraps from the
  // last angle round to the first.
  std::size_t after = 0;
  for (std::size_t i = 1; i < angles.size(); ++i) {
    if (angles[i] - angles[i - 1] > gap) {
      gap = angles[i] - angles[i - 1];
      after = i;
    }
  }
  // With no gap of half a turn the directions surround the eye, as with edges at 45, 135, 225 and
  // 315 degrees, where the gap is 90. The tolerance lets an exact half plane count as a sector.
  if (gap < std::numbers::pi - 1e-9) {
    wedge.shape = Wedge::Shape::Everything;
    return wedge;
  }
  wedge.shape = Wedge::Shape::Sector;
  // The sector starts where the gap ends. Edges at -170, -150, 150 and 170 degrees have their
  // widest gap, 300, before 150: the start is 150 and the span 60, so the sector crosses the 180
  // degree seam correctly.
  wedge.start = angles[after];
  // When all edges share one direction the gap is a full turn, and rounding could take the
  // difference slightly below zero.
  wedge.span = std::max(0.0, 2.0 * std::numbers::pi - gap);
  return wedge;
}

// In pixels, so y0 is the top. The members must be ordered low to high, as Rectangle writes their
// differences as width and height. Rectangles that merely touch do not overlap, and one that
// reaches the border is still within.
struct Rect {
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
  bool Overlaps(const Rect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  bool Within(const Rect& o) const { return x0 >= o.x0 && x1 <= o.x1 && y0 >= o.y0 && y1 <= o.y1; }
};

// The area is kept apart from px because px may have been widened to the minimum size, which would
// make tiny boxes look equal in the ordering.
struct DrawnBox {
  std::size_t index = 0;  // in the caller's list
  Rect px;
  double area = 0.0;  // in the model, for the drawing order
};

// A legend entry: its swatch and its text.
struct LegendItem {
  // None takes no room, so its text starts at the entry's left edge; the others take 26 pixels.
  // The layout and the drawing of the legend both apply this rule and must change together.
  enum class Swatch {
    None,
    Boxes,
    Line,
    Arrow,
    EndOnDown,
    EndOnUp,
    Dot,
    Circle,
    Polygon,
    Wedge
  } swatch;
  std::string text;
};

// Holds a reference, so the string must outlive it. Text content is escaped here, but extra is
// inserted as it stands: it must begin with a space and hold complete, already valid attributes.
// Raw escapes nothing either.
class Document {
public:
  explicit Document(std::string& out) : out_(out) {}

  void Text(double x, double y, const std::string& text, double font,
            const std::string& extra = "") {
    out_ += "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\" font-size=\"" + Num(font) + "\"" +
            extra + ">" + Escape(text) + "</text>\n";
  }
  void Line(P2 a, P2 b, const std::string& extra) {
    out_ += "<line x1=\"" + Num(a.x) + "\" y1=\"" + Num(a.y) + "\" x2=\"" + Num(b.x) + "\" y2=\"" +
            Num(b.y) + "\"" + extra + "/>\n";
  }
  void Circle(P2 c, double r, const std::string& extra) {
    out_ += "<circle cx=\"" + Num(c.x) + "\" cy=\"" + Num(c.y) + "\" r=\"" + Num(r) + "\"" + extra +
            "/>\n";
  }
  void Polygon(const std::vector<P2>& points, const std::string& extra) {
    out_ += "<polygon points=\"";
    for (std::size_t i = 0; i < points.size(); ++i)
      out_ += (i == 0 ? "" : " ") + Num(points[i].x) + "," + Num(points[i].y);
    out_ += "\"" + extra + "/>\n";
  }
  void Rectangle(const Rect& r, const std::string& extra, const std::string& className = "") {
    out_ += (className.empty() ? std::string("<rect") : "<rect class=\"" + className + "\"") +
            " x=\"" + Num(r.x0) + "\" y=\"" + Num(r.y0) + "\" width=\"" + Num(r.x1 - r.x0) +
            "\" height=\"" + Num(r.y1 - r.y0) + "\"" + extra + "/>\n";
  }
  void Raw(std::string_view text) { out_ += text; }

  // An arrowhead with its tip at tip, pointing along the unit pixel direction d.
  void Arrowhead(P2 tip, P2 d, const std::string& extra) {
    const double length = 12.0;
    const double half = 5.0;
    const P2 base{tip.x - d.x * length, tip.y - d.y * length};
    // (-d.y, d.x) is d turned by a right angle. With the tip at (100, 50) and d = (1, 0), the base
    // is at (88, 50) and the other corners at (88, 55) and (88, 45).
    Polygon({tip,
             {base.x - d.y * half, base.y + d.x * half},
             {base.x + d.y * half, base.y - d.x * half}},
            extra);
  }
  // A circle with a cross (going away from the viewer) or a dot (coming towards the viewer).
  void EndOn(P2 c, double r, bool down, const std::string& colour) {
    Circle(c, r,
           " fill=\"#ffffff\" fill-opacity=\"0.85\" stroke=\"" + colour + "\" stroke-width=\"2\"");
    if (down) {
      // The cosine of 45 degrees, which puts the ends of the cross on the circle.
      const double k = r * 0.7071;
      const std::string stroke = " stroke=\"" + colour + "\" stroke-width=\"2\"";
      Line({c.x - k, c.y - k}, {c.x + k, c.y + k}, stroke);
      Line({c.x - k, c.y + k}, {c.x + k, c.y - k}, stroke);
    } else {
      Circle(c, r * 0.3, " fill=\"" + colour + "\"");
    }
  }

private:
  std::string& out_;
};

std::string QueryStroke(double width, const std::string& more = "") {
  // The explicit "none" matters for polygons, which SVG would otherwise fill with black.
  std::string attributes = " fill=\"none\" stroke=\"";
  attributes.append(kQueryColour).append("\" stroke-width=\"").append(Num(width)).append("\"");
  return attributes.append(more);
}

// A translucent area of the query's colour, outlined in it (strokeWidth > 0) or not.
std::string QueryArea(double fillOpacity, double strokeWidth) {
  std::string attributes = " fill=\"";
  attributes.append(kQueryColour).append("\" fill-opacity=\"").append(Num(fillOpacity));
  // The quote around the opacity is still open at this point, so both endings begin by closing it.
  if (strokeWidth <= 0.0) return attributes.append("\" stroke=\"none\"");
  attributes.append("\" stroke=\"").append(kQueryColour).append("\" stroke-width=\"");
  return attributes.append(Num(strokeWidth)).append("\"");
}

// 1, 2 or 5 times a power of ten, at most limit (limit > 0).
double RoundLength(double limit) {
  double power = std::pow(10.0, std::floor(std::log10(limit)));
  // log10 may round across a power of ten: keep the result at most limit.
  while (power > limit) power /= 10.0;
  while (power * 10.0 <= limit) power *= 10.0;
  // The larger step is tried first, so the longest fitting length wins: a limit of 7 gives 5, 30
  // gives 20 and 15 gives 10.
  for (const double step : {5.0, 2.0}) {
    if (power * step <= limit) return power * step;
  }
  return power;
}

}  // namespace

// Unusable input does not stop the drawing: such boxes are counted in the legend, and a query that
// cannot be drawn is named there with the reason. With nothing to show, the page is still built,
// over a unit area and with a message in it.
std::string PlanViewSvg(const std::vector<PlanBox>& boxes, const PlanQuery& query,
                        const std::string& note) {
  // What is drawn and where it lies in the model.
  Bounds extent;
  // Indices into boxes rather than copies, so that the label and the z range can still be looked
  // up.
  std::vector<std::size_t> usable;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const PlanBox& box = boxes[i];
    if (!Usable(box.min) || !Usable(box.max)) continue;
    usable.push_back(i);
    // Both corners go in one by one, so min and max may be swapped in the input without harm.
    extent.Add(box.min.x, box.min.y);
    extent.Add(box.max.x, box.max.y);
  }
  std::vector<P2> boxHull;
  std::optional<std::array<KUVMathVector, 4>> edges;
  const bool originUsable = Usable(query.origin);
  switch (query.kind) {
    case PlanQuery::Kind::Ray:
      // A ray has no end, so only its origin counts; the arrow is later run out to the frame,
      // whatever the scale turns out to be.
      if (originUsable) extent.Add(query.origin.x, query.origin.y);
      break;
    case PlanQuery::Kind::Sphere:
      if (Usable(query.center)) {
        // A negative radius counts by its size. With an unusable one the centre is still shown, as
        // a small circle.
        const double r = Usable(query.radius) ? std::abs(query.radius) : 0.0;
        extent.Add(query.center.x - r, query.center.y - r);
        extent.Add(query.center.x + r, query.center.y + r);
      }
      break;
    case PlanQuery::Kind::Box:
      boxHull = Hull(BoxCorners(query));
      for (const P2& p : boxHull) extent.Add(p.x, p.y);
      break;
    case PlanQuery::Kind::Frustum:
      if (originUsable) extent.Add(query.origin.x, query.origin.y);
      edges = FrustumEdges(query);
      break;
    case PlanQuery::Kind::None:
      break;
  }
  Wedge wedge;
  if (edges) wedge = PlanWedge(*edges);
  // Looking down or up, the section of the pyramid at the boxes' nearest face says where it meets
  // them.
  std::optional<std::array<P2, 4>> section;
  double sectionZ = 0.0;
  if (edges && originUsable && !usable.empty()) {
    // Both corners are looked at for each bound, again in case a box has them swapped.
    double low = boxes[usable.front()].min.z;
    double high = boxes[usable.front()].max.z;
    for (const std::size_t i : usable) {
      low = std::min({low, boxes[i].min.z, boxes[i].max.z});
      high = std::max({high, boxes[i].min.z, boxes[i].max.z});
    }
    // The nearer level is tried first. With the eye at z = 10 and boxes from 0 to 4, the distances
    // are 10 and 6, so the order becomes 4, then 0.
    std::array<double, 2> levels{low, high};
    if (std::abs(high - query.origin.z) < std::abs(low - query.origin.z))
      std::swap(levels[0], levels[1]);
    for (const double z : levels) {
      std::array<P2, 4> points;
      bool reached = true;
      for (std::size_t i = 0; i < 4 && reached; ++i) {
        const KUVMathVector& e = (*edges)[i];
        // How far along the edge the plane z is met: from z = 10 with e.z = -1, the plane at 4 is
        // met at t = 6. A horizontal edge gets -1, which fails the next test just like a plane
        // behind the eye.
        const double t = e.z != 0.0 ? (z - query.origin.z) / e.z : -1.0;
        reached = t > 0.0 && Usable(t);
        points[i] = {query.origin.x + t * e.x, query.origin.y + t * e.y};
        reached = reached && Usable(points[i].x) && Usable(points[i].y);
      }
      // All four edges must meet the plane, otherwise the section is open and has no outline. The
      // first level that succeeds is kept, so the farther one is tried only if the nearer fails,
      // for example when it lies behind the eye.
      if (reached) {
        section = points;
        sectionZ = z;
        break;
      }
    }
  }
  // The section counts in the extent unless it lies far out, as at a grazing sight.
  if (section) {
    Bounds own;
    for (const P2& p : *section) own.Add(p.x, p.y);
    // With other content 10 units wide, a section up to 40 units still widens the view. A larger
    // one is drawn all the same, but clipped at the frame, so that it does not shrink the boxes to
    // specks.
    const double others =
        extent.empty ? 0.0 : std::max(extent.maxX - extent.minX, extent.maxY - extent.minY);
    if (std::max(own.maxX - own.minX, own.maxY - own.minY) <= 4.0 * others)
      for (const P2& p : *section) extent.Add(p.x, p.y);
  }
  // Must be read before the placeholder square goes in, as after that the extent is no longer
  // empty.
  const bool nothing = extent.empty;
  if (extent.empty) {
    extent.Add(0.0, 0.0);
    extent.Add(1.0, 1.0);
  }
  double size = std::max(extent.maxX - extent.minX, extent.maxY - extent.minY);
  // A single point gets a unit area around it, or one its coordinates can still tell apart.
  if (!(size > 0.0)) {
    // At a coordinate of 5e8 the side is 500 units rather than 1, so that the two edges remain
    // clearly distinct numbers.
    size = std::max({std::abs(extent.minX) * 1e-6, std::abs(extent.minY) * 1e-6, 1.0});
    // A copy is needed: the first Add below moves minX and minY, and the second would then start
    // from the wrong centre.
    const P2 centre{extent.minX, extent.minY};
    extent.Add(centre.x - 0.5 * size, centre.y - 0.5 * size);
    extent.Add(centre.x + 0.5 * size, centre.y + 0.5 * size);
  }
  const double margin = 0.05 * size;
  const double viewMinX = extent.minX - margin;
  const double viewMaxY = extent.maxY + margin;
  const double viewW = std::max(extent.maxX - extent.minX + 2.0 * margin, size * 1e-6);
  const double viewH = std::max(extent.maxY - extent.minY + 2.0 * margin, size * 1e-6);

  // The query's legend entries decide the footer's height, which decides the page's.
  std::vector<LegendItem> legend;
  // Entries are laid out and drawn in the order they are added here.
  legend.push_back({LegendItem::Swatch::Boxes, "boxes (" + std::to_string(usable.size()) + ")"});
  if (usable.size() < boxes.size())
    legend.push_back({LegendItem::Swatch::None, std::to_string(boxes.size() - usable.size()) +
                                                    " without usable coordinates, not drawn"});
  const auto direction = Direction(query.direction);
  bool endOn = false;
  bool down = true;
  if (query.kind == PlanQuery::Kind::Ray && direction) {
    // Within a microradian of the vertical, the arrow would run across the page for a ray that
    // stays above one point.
    endOn = std::hypot(direction->x, direction->y) <= 1e-6;
    // When the ray is end-on the scaled direction has a z of 1 or -1, so its sign decides between
    // cross and dot.
    down = direction->z < 0.0;
  }
  switch (query.kind) {
    case PlanQuery::Kind::Ray:
      if (!originUsable)
        legend.push_back({LegendItem::Swatch::None, "ray (origin not usable, not drawn)"});
      else if (!direction)
        legend.push_back({LegendItem::Swatch::Dot, "ray origin (direction zero or not finite)"});
      else if (endOn)
        legend.push_back({down ? LegendItem::Swatch::EndOnDown : LegendItem::Swatch::EndOnUp,
                          std::string("ray seen end-on (along ") + (down ? "-z" : "+z") + ")"});
      else
        legend.push_back({LegendItem::Swatch::Arrow, "ray (origin and direction in plan)"});
      break;
    case PlanQuery::Kind::Sphere:
      if (Usable(query.center))
        legend.push_back({LegendItem::Swatch::Circle, "sphere"});
      else
        legend.push_back({LegendItem::Swatch::None, "sphere (centre not usable, not drawn)"});
      break;
    case PlanQuery::Kind::Box:
      // BoxCorners gives either all eight corners or none, so an empty hull means unusable input
      // and not a flat box.
      if (boxHull.empty())
        legend.push_back({LegendItem::Swatch::None, "query box (corners not usable, not drawn)"});
      else
        legend.push_back({LegendItem::Swatch::Polygon, "query box (its placed corners in plan)"});
      break;
    case PlanQuery::Kind::Frustum:
      if (!originUsable)
        legend.push_back({LegendItem::Swatch::None, "view (eye not usable, not drawn)"});
      else if (!edges)
        legend.push_back({LegendItem::Swatch::Dot, "eye and sight (camera not valid)"});
      else if (wedge.shape == Wedge::Shape::Everything)
        legend.push_back(
            {LegendItem::Swatch::Wedge, "eye; the view pyramid covers the whole plan"});
      else
        legend.push_back({LegendItem::Swatch::Wedge, "eye and view pyramid in plan"});
      // A section exists only with a usable eye and a valid camera, so this entry can follow only
      // the two wedge entries.
      if (section)
        legend.push_back(
            {LegendItem::Swatch::Line, "dashed: its section at z = " + Value(sectionZ)});
      break;
    case PlanQuery::Kind::None:
      break;
  }

  // Page layout.
  const double headerHeight = note.empty() ? 40.0 : 58.0;
  const double drawLeft = kSide;
  const double drawRight = kWidth - kSide;
  const double drawWidth = drawRight - drawLeft;
  const double legendLeft = kSide + 230.0;           // the scale bar's place comes first
  const double legendRight = kWidth - kSide - 60.0;  // the axes' glyph comes last
  // Positions in the footer, with y counted from the first row; barY is added when the entries are
  // drawn.
  std::vector<P2> legendAt;
  {
    double x = legendLeft;
    double row = 0.0;
    for (const LegendItem& item : legend) {
      const double width = (item.swatch == LegendItem::Swatch::None ? 0.0 : 26.0) +
                           TextWidth(item.text, kLegendFont) + 18.0;
      // An entry that is wider than the row still goes in when it is the first one there, as
      // wrapping it would only leave an empty row.
      if (x > legendLeft && x + width > legendRight) {
        x = legendLeft;
        row += 20.0;
      }
      legendAt.push_back({x, row});
      x += width;
    }
  }
  // The last entry is in the lowest row, so its offset is the extra height that wrapping costs.
  const double footerHeight = 46.0 + (legendAt.empty() ? 0.0 : legendAt.back().y);
  // The height at which the content fills the full width without distortion. A view of 10 by 5
  // units needs 836 * 5 / 10 + 24 = 442 pixels.
  const double desired = (drawWidth - 2.0 * kInset) * viewH / viewW + 2.0 * kInset;
  const double drawHeight =
      std::clamp(desired, std::max(kMinDrawing, kMinPage - headerHeight - footerHeight),
                 kMaxPage - headerHeight - footerHeight);
  const double drawTop = headerHeight;
  const double drawBottom = drawTop + drawHeight;
  const double pageHeight = std::ceil(drawBottom + footerHeight);
  // The smaller of the two ratios serves both axes, so shapes keep their proportions and nothing
  // crosses the inset. In the 10 by 5 example both are 83.6 pixels per unit.
  const double scale =
      std::min((drawWidth - 2.0 * kInset) / viewW, (drawHeight - 2.0 * kInset) / viewH);
  // Centred in the drawing area on the axis with room to spare.
  const double offsetX = drawLeft + 0.5 * (drawWidth - viewW * scale);
  const double offsetY = drawTop + 0.5 * (drawHeight - viewH * scale);
  const auto toPx = [&](double x, double y) -> P2 {
    // Pixel y grows downwards, so it is measured from the top of the view: a larger model y gives
    // a smaller pixel y.
    return {offsetX + (x - viewMinX) * scale, offsetY + (viewMaxY - y) * scale};
  };
  const Rect area{drawLeft, drawTop, drawRight, drawBottom};

  std::string out;
  // Only an estimate to save reallocations; the string grows past it if needed.
  out.reserve(4096 + 400 * usable.size());
  Document svg(out);
  svg.Raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  svg.Raw("<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + Num(kWidth) +
          "\" height=\"" + Num(pageHeight) + "\" viewBox=\"0 0 " + Num(kWidth) + " " +
          Num(pageHeight) + "\" font-family=\"Helvetica, Arial, sans-serif\">\n");
  svg.Raw("<title>" + Escape(query.title.empty() ? "plan view" : query.title) + "</title>\n");
  svg.Raw("<defs><clipPath id=\"plan-area\">");
  // The same rectangle as the frame. The groups of boxes and query marks refer to this clip path,
  // which lets lines and areas be drawn well past the frame.
  svg.Rectangle(area, "");
  svg.Raw("</clipPath></defs>\n");
  svg.Rectangle({0.0, 0.0, kWidth, pageHeight}, " class=\"background\" fill=\"#ffffff\"");
  // A long title or note gets a smaller font rather than running off the page.
  const auto fitted = [](const std::string& text, double font) {
    const double width = TextWidth(text, font) * 1.1;  // bold glyphs are wider
    // Width grows in step with the font size, so one division gives the size that fits. The font
    // does not go below 10.
    return width > kWidth - 2.0 * kSide ? std::max(10.0, font * (kWidth - 2.0 * kSide) / width)
                                        : font;
  };
  const std::string title = query.title.empty() ? "plan view" : query.title;
  svg.Text(kSide, 25.0, title, fitted(title, 16.0),
           " class=\"title\" font-weight=\"bold\" fill=\"#222222\"");
  if (!note.empty())
    svg.Text(kSide, 45.0, note, fitted(note, kLegendFont), " class=\"note\" fill=\"#555555\"");
  svg.Rectangle(area, " class=\"frame\" fill=\"#fcfcfc\" stroke=\"#cccccc\" stroke-width=\"1\"");

  // The boxes, largest first so that the small ones lie on top and keep their hover titles.
  std::vector<DrawnBox> drawn;
  for (const std::size_t i : usable) {
    const PlanBox& box = boxes[i];
    // The upper left corner in pixels: the smallest x with the largest y, because y is flipped.
    // Taking min and max here also orders a box whose corners are swapped.
    const P2 a = toPx(std::min(box.min.x, box.max.x), std::max(box.min.y, box.max.y));
    const P2 b = toPx(std::max(box.min.x, box.max.x), std::min(box.min.y, box.max.y));
    Rect px{a.x, a.y, b.x, b.y};
    // Treats both axes alike through pointers into px. A side from 100 to 101 grows about its
    // middle to 99 to 102.
    for (auto [lo, hi] : {std::pair{&px.x0, &px.x1}, std::pair{&px.y0, &px.y1}}) {
      if (*hi - *lo < kMinBoxPixels) {
        const double middle = 0.5 * (*lo + *hi);
        *lo = middle - 0.5 * kMinBoxPixels;
        *hi = middle + 0.5 * kMinBoxPixels;
      }
    }
    // Flat boxes have an area of 0, so they are drawn last and get the first choice of label
    // places.
    const double modelArea = std::abs((box.max.x - box.min.x) * (box.max.y - box.min.y));
    drawn.push_back({i, px, modelArea});
  }
  // Stable, so boxes of equal area keep the caller's order and the same input gives the same page.
  std::stable_sort(drawn.begin(), drawn.end(),
                   [](const DrawnBox& a, const DrawnBox& b) { return a.area > b.area; });
  // The boxes inherit their colours from this group, so each rectangle carries just its class and
  // position.
  svg.Raw("<g class=\"boxes\" clip-path=\"url(#plan-area)\" fill=\"" + std::string(kBoxFill) +
          "\" fill-opacity=\"0.25\" stroke=\"" + kBoxStroke + "\" stroke-width=\"1\">\n");
  for (const DrawnBox& box : drawn) {
    // A title inside its own group is what a browser shows on hover. It holds the full label,
    // while the visible text is shortened.
    svg.Raw("<g><title>" + Escape(boxes[box.index].label) + "</title>");
    svg.Rectangle(box.px, "", "box");
    svg.Raw("</g>\n");
  }
  svg.Raw("</g>\n");

  // The query, over the boxes.
  if (query.kind != PlanQuery::Kind::None)
    svg.Raw("<g class=\"query\" clip-path=\"url(#plan-area)\">\n");
  const std::string colour = kQueryColour;
  const std::string dotFill = " fill=\"" + colour + "\"";
  switch (query.kind) {
    case PlanQuery::Kind::Ray: {
      if (!originUsable) break;
      const P2 o = toPx(query.origin.x, query.origin.y);
      if (!direction) {
        svg.Circle(o, 4.0, dotFill);
      } else if (endOn) {
        svg.EndOn(o, 8.0, down, colour);
      } else {
        // Across the drawing: from the origin to the frame, in pixels (y flipped).
        const double length = std::hypot(direction->x, direction->y);
        // Safe to divide: the end-on branch has already taken lengths up to 1e-6. The minus sign
        // turns the direction into pixel space.
        const P2 d{direction->x / length, -direction->y / length};
        // Each axis the ray moves along gives the distance to the side ahead, and the smallest is
        // the side met first, less 2 pixels. From x = 100 straight right to the frame's edge at
        // 880 that is 778.
        double t = std::numeric_limits<double>::max();
        if (d.x > 0.0) t = std::min(t, (area.x1 - 2.0 - o.x) / d.x);
        if (d.x < 0.0) t = std::min(t, (area.x0 + 2.0 - o.x) / d.x);
        if (d.y > 0.0) t = std::min(t, (area.y1 - 2.0 - o.y) / d.y);
        if (d.y < 0.0) t = std::min(t, (area.y0 + 2.0 - o.y) / d.y);
        // An origin close to the frame would leave no room for the 12 pixel arrowhead, so the
        // arrow has a minimum length.
        t = std::max(t, 16.0);
        const P2 tip{o.x + d.x * t, o.y + d.y * t};
        // The line stops under the arrowhead, otherwise its round cap would blunt the tip.
        svg.Line(o, {tip.x - d.x * 8.0, tip.y - d.y * 8.0},
                 QueryStroke(2.5, " stroke-opacity=\"0.85\" stroke-linecap=\"round\""));
        svg.Arrowhead(tip, d, dotFill);
        svg.Circle(o, 4.5, dotFill + " stroke=\"#ffffff\" stroke-width=\"1\"");
      }
      break;
    }
    case PlanQuery::Kind::Sphere: {
      if (!Usable(query.center)) break;
      const P2 c = toPx(query.center.x, query.center.y);
      const double r = std::max(2.0, (Usable(query.radius) ? std::abs(query.radius) : 0.0) * scale);
      svg.Circle(c, r, QueryArea(0.12, 2.0) + " stroke-opacity=\"0.9\"");
      svg.Circle(c, 2.5, dotFill);
      break;
    }
    case PlanQuery::Kind::Box: {
      if (boxHull.empty()) break;
      std::vector<P2> points;
      points.reserve(boxHull.size());
      for (const P2& p : boxHull) points.push_back(toPx(p.x, p.y));
      // All corners fall on one point when the box has no width in plan, and a polygon would leave
      // hardly a mark. Two points still work as a polygon, which shows as a line through its
      // stroke.
      if (points.size() == 1) {
        svg.Circle(points.front(), 3.0, dotFill);
      } else {
        svg.Polygon(points,
                    QueryArea(0.12, 2.0) + " stroke-opacity=\"0.9\" stroke-linejoin=\"round\"");
      }
      break;
    }
    case PlanQuery::Kind::Frustum: {
      if (!originUsable) break;
      const P2 eye = toPx(query.origin.x, query.origin.y);
      // Far enough to leave the drawing from any eye inside it.
      const double reach = 2.0 * std::hypot(area.x1 - area.x0, area.y1 - area.y0);
      const auto along = [&](double angle) {
        return P2{eye.x + reach * std::cos(angle), eye.y - reach * std::sin(angle)};
      };
      const std::string fill = QueryArea(0.08, 0.0);
      if (wedge.shape == Wedge::Shape::Everything) {
        svg.Rectangle(area, QueryArea(0.05, 0.0));
      } else if (wedge.shape == Wedge::Shape::Sector) {
        std::vector<P2> points{eye};
        // Slices of at most pi/32, about 5.6 degrees, stand in for the arc: a span of 60 degrees
        // takes 11. At least one is needed to have a second side even when the span is 0.
        const int steps =
            std::max(1, static_cast<int>(std::ceil(wedge.span / (std::numbers::pi / 32.0))));
        for (int k = 0; k <= steps; ++k)
          points.push_back(along(wedge.start + wedge.span * k / steps));
        svg.Polygon(points, fill);
      }
      for (const double angle : wedge.edges) {
        // The outer edges of the sector are drawn heavier than those inside it. The remainder
        // folds a difference into half a turn either way, so that -150 and 210 degrees compare as
        // equal.
        const bool outer =
            wedge.shape == Wedge::Shape::Sector &&
            (std::abs(std::remainder(angle - wedge.start, 2.0 * std::numbers::pi)) < 1e-9 ||
             std::abs(std::remainder(angle - wedge.start - wedge.span, 2.0 * std::numbers::pi)) <
                 1e-9);
        svg.Line(eye, along(angle),
                 outer ? QueryStroke(2.0, " stroke-opacity=\"0.9\"")
                       : QueryStroke(1.0, " stroke-opacity=\"0.6\""));
      }
      // The dotted line of sight needs a direction in plan, so it is left out when looking
      // straight up or down. It is drawn for an invalid camera too, in line with the legend's "eye
      // and sight".
      if (direction && std::hypot(direction->x, direction->y) > 1e-6) {
        const double angle = std::atan2(direction->y, direction->x);
        svg.Line(eye, along(angle),
                 QueryStroke(1.0, " stroke-opacity=\"0.7\" stroke-dasharray=\"2,4\""));
      }
      if (section) {
        std::vector<P2> points;
        // The corners are stored left-bottom, right-bottom, left-top, right-top; swapping the last
        // two walks round the outline. In stored order the polygon would cross itself.
        for (const std::size_t i : {0U, 1U, 3U, 2U})
          points.push_back(toPx((*section)[i].x, (*section)[i].y));
        svg.Polygon(points, QueryStroke(1.5, " stroke-dasharray=\"6,4\""));
      }
      // Drawn last in this group, so that the edges meeting at the eye do not cover it.
      svg.Circle(eye, 5.0, dotFill + " stroke=\"#ffffff\" stroke-width=\"1.5\"");
      break;
    }
    case PlanQuery::Kind::None:
      break;
  }
  if (query.kind != PlanQuery::Kind::None) svg.Raw("</g>\n");
  if (nothing)
    svg.Text(0.5 * (area.x0 + area.x1), 0.5 * (area.y0 + area.y1), "no boxes and no query to draw",
             14.0, " text-anchor=\"middle\" fill=\"#888888\"");

  // Labels last, over everything, where they fit without covering another: inside their box
  // first, then just above or below it; smaller boxes choose first.
  std::vector<Rect> taken;
  // The query's marks stay uncovered.
  const auto keep = [&](const KUVMathPoint& p) {
    if (!Usable(p)) return;
    const P2 at = toPx(p.x, p.y);
    // Reserves a square of 18 pixels in the list that labels are tested against.
    taken.push_back({at.x - 9.0, at.y - 9.0, at.x + 9.0, at.y + 9.0});
  };
  if (query.kind == PlanQuery::Kind::Ray || query.kind == PlanQuery::Kind::Frustum)
    keep(query.origin);
  if (query.kind == PlanQuery::Kind::Sphere) keep(query.center);
  // Kept apart from taken, which also holds the query's marks, for which no label is drawn. The
  // pointers refer to elements of drawn, so drawn must not change from here on.
  std::vector<std::pair<const DrawnBox*, Rect>> placed;
  std::vector<const DrawnBox*> order;
  order.reserve(drawn.size());
  for (const DrawnBox& box : drawn) order.push_back(&box);
  std::stable_sort(order.begin(), order.end(),
                   [](const DrawnBox* a, const DrawnBox* b) { return a->area < b->area; });
  const double textHeight = kLabelFont + 3.0;
  // A place must lie wholly in the drawing area and clear of the places already given out. The
  // labels are not clipped, so the first test is what keeps them off the header and footer.
  const auto free = [&](const Rect& r) {
    if (!r.Within(area)) return false;
    return std::none_of(taken.begin(), taken.end(), [&](const Rect& t) { return t.Overlaps(r); });
  };
  std::vector<bool> done(order.size(), false);
  // Beside their boxes, labels of a crowded drawing would only bury it.
  const int passes = order.size() <= 60 ? 2 : 1;
  // The inside pass ends for all boxes before the outside one begins, so a label beside its box
  // cannot take the room of one that fits inside its own.
  for (int pass = 0; pass < passes; ++pass) {
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (done[k]) continue;
      const DrawnBox& box = *order[k];
      const std::string label = ShortLabel(boxes[box.index].label);
      if (label.empty()) continue;
      // Two pixels of padding on each side of the text; the text is later placed 2 pixels in from
      // the left to match.
      const double width = TextWidth(label, kLabelFont) + 4.0;
      std::vector<Rect> candidates;
      if (pass == 0) {
        // The extra 4 pixels leave a gap of 2 to the box's outline on all sides.
        if (box.px.x1 - box.px.x0 >= width + 4.0 && box.px.y1 - box.px.y0 >= textHeight + 4.0)
          candidates.push_back({box.px.x0 + 2.0, box.px.y0 + 2.0, box.px.x0 + 2.0 + width,
                                box.px.y0 + 2.0 + textHeight});
      } else {
        const double x = std::clamp(box.px.x0, area.x0 + 1.0, area.x1 - 1.0 - width);
        // Above is preferred; below is tried if that place is taken or reaches out of the area. If
        // neither is free the box has no visible label, only its hover title.
        candidates.push_back({x, box.px.y0 - 1.0 - textHeight, x + width, box.px.y0 - 1.0});
        candidates.push_back({x, box.px.y1 + 1.0, x + width, box.px.y1 + 1.0 + textHeight});
      }
      for (const Rect& r : candidates) {
        if (!free(r)) continue;
        taken.push_back(r);
        placed.emplace_back(&box, r);
        done[k] = true;
        break;
      }
    }
  }
  svg.Raw("<g class=\"labels\" fill=\"#1a1a1a\">\n");
  for (const auto& [box, r] : placed) {
    svg.Rectangle(r, " fill=\"#ffffff\" fill-opacity=\"0.7\" stroke=\"none\"");
    svg.Text(r.x0 + 2.0, r.y1 - 3.5, ShortLabel(boxes[box->index].label), kLabelFont);
  }
  svg.Raw("</g>\n");

  // Footer: scale bar, legend, axes.
  svg.Raw("<g class=\"legend\" fill=\"#333333\">\n");
  const double barY = drawBottom + 26.0;
  // The model length that 150 pixels stand for, rounded down to a handy number. At 83.6 pixels per
  // unit the limit is about 1.79, so the bar stands for 1 unit and is 83.6 pixels long. It ends by
  // x = 170, which leaves room for its label before the legend.
  const double barLength = RoundLength(150.0 / scale);
  const double barPx = barLength * scale;
  const std::string barStroke = " stroke=\"#333333\" stroke-width=\"1.5\"";
  svg.Line({kSide, barY}, {kSide + barPx, barY}, barStroke + " class=\"scale-bar\"");
  svg.Line({kSide, barY - 5.0}, {kSide, barY + 5.0}, barStroke);
  svg.Line({kSide + barPx, barY - 5.0}, {kSide + barPx, barY + 5.0}, barStroke);
  // Written raw because Text would escape the tspan around the number.
  svg.Raw("<text x=\"" + Num(kSide + barPx + 8.0) + "\" y=\"" + Num(barY + 4.0) +
          "\" font-size=\"" + Num(kLegendFont) + "\">" + "<tspan class=\"scale-label\">" +
          Value(barLength) + "</tspan> units</text>\n");
  for (std::size_t i = 0; i < legend.size(); ++i) {
    const P2 at{legendAt[i].x, barY + legendAt[i].y};
    const P2 mid{at.x + 10.0, at.y};
    switch (legend[i].swatch) {
      case LegendItem::Swatch::None:
        break;
      case LegendItem::Swatch::Boxes:
        svg.Rectangle({at.x, at.y - 7.0, at.x + 20.0, at.y + 7.0},
                      std::string(" fill=\"") + kBoxFill + "\" fill-opacity=\"0.25\" stroke=\"" +
                          kBoxStroke + "\"");
        break;
      case LegendItem::Swatch::Line:
        svg.Line({at.x, at.y}, {at.x + 20.0, at.y}, QueryStroke(1.5, " stroke-dasharray=\"6,4\""));
        break;
      case LegendItem::Swatch::Arrow:
        svg.Line({at.x, at.y}, {at.x + 12.0, at.y}, QueryStroke(2.5));
        svg.Polygon({{at.x + 20.0, at.y}, {at.x + 11.0, at.y - 4.0}, {at.x + 11.0, at.y + 4.0}},
                    dotFill);
        break;
      case LegendItem::Swatch::EndOnDown:
      case LegendItem::Swatch::EndOnUp:
        svg.EndOn(mid, 6.0, legend[i].swatch == LegendItem::Swatch::EndOnDown, colour);
        break;
      case LegendItem::Swatch::Dot:
        svg.Circle(mid, 4.0, dotFill);
        break;
      case LegendItem::Swatch::Circle:
        svg.Circle(mid, 7.0, QueryArea(0.12, 2.0));
        break;
      case LegendItem::Swatch::Polygon:
        svg.Polygon({{at.x, at.y + 2.0},
                     {at.x + 8.0, at.y - 7.0},
                     {at.x + 20.0, at.y - 2.0},
                     {at.x + 12.0, at.y + 7.0}},
                    QueryArea(0.12, 2.0));
        break;
      case LegendItem::Swatch::Wedge:
        svg.Polygon({{at.x, at.y}, {at.x + 20.0, at.y - 7.0}, {at.x + 20.0, at.y + 7.0}},
                    QueryArea(0.15, 1.5));
        svg.Circle({at.x, at.y}, 3.0, dotFill);
        break;
    }
    // The same 26 pixels as in the layout above, so the text ends where the wrapping assumed.
    svg.Text(at.x + (legend[i].swatch == LegendItem::Swatch::None ? 0.0 : 26.0), at.y + 4.0,
             legend[i].text, kLegendFont);
  }
  // Axes: x to the right, y up.
  const P2 axes{kWidth - kSide - 40.0, barY + 10.0};
  const std::string axis = " stroke=\"#555555\" stroke-width=\"1.5\"";
  svg.Line(axes, {axes.x + 20.0, axes.y}, axis);
  svg.Polygon(
      {{axes.x + 24.0, axes.y}, {axes.x + 18.0, axes.y - 3.0}, {axes.x + 18.0, axes.y + 3.0}},
      " fill=\"#555555\"");
  svg.Line(axes, {axes.x, axes.y - 20.0}, axis);
  svg.Polygon(
      {{axes.x, axes.y - 24.0}, {axes.x - 3.0, axes.y - 18.0}, {axes.x + 3.0, axes.y - 18.0}},
      " fill=\"#555555\"");
  svg.Text(axes.x + 27.0, axes.y + 4.0, "x", 11.0);
  svg.Text(axes.x + 6.0, axes.y - 16.0, "y", 11.0);
  svg.Raw("</g>\n</svg>\n");
  return out;
}

}  // namespace navindex
