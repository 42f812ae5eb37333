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

// The page, in the viewBox's units: one unit is one pixel in a 1200 x 900 window, which the page
// fits whole; another window scales it. Its shape follows the drawing's, between the common
// screens' shapes, so that any window shows it large.
constexpr double kPageWidth = 1200.0;
constexpr double kMinPageHeight = 675.0;  // 16:9
constexpr double kMaxPageHeight = 900.0;  // 4:3
constexpr double kSide = 12.0;            // page edge to frame
constexpr double kPad = 24.0;             // frame to the framed content: room for badges and marks
constexpr double kBeyond = 4.0;           // how far past the frame the query's outlines are cut
constexpr double kTitleFont = 17.0;
constexpr double kSmallFont = 12.0;  // note, caption, legend
constexpr double kLabelFont = 11.0;
constexpr double kLabelHeight = 14.0;
constexpr double kBadgeHeight = 16.0;
constexpr double kMinBoxPixels = 3.0;  // a zero-size box still shows as a small square
constexpr double kRowHeight = 20.0;    // of the legend
constexpr double kSwatch = 22.0;
constexpr double kScaleZone = 210.0;  // the legend's first row starts after the scale bar
constexpr double kAxesZone = 90.0;    // and ends before the axes' glyph
// A label stays off a box smaller than this many times its own area: it would hide it.
constexpr double kCoverable = 2.5;
// A box larger than this share of the frame is drawn lighter.
constexpr double kLargeBox = 0.04;
// A label that repeats one placed this close (centre to centre) says nothing new.
constexpr double kRepeatDistance = 150.0;

// Boxes are shaded in steps from pale (far from the viewer) to dark (near).
constexpr int kShades = 8;
constexpr std::array<const char*, kShades> kShadeFill = {
    "#d4e4f4", "#b7d3ec", "#94bfe2", "#6fa8d6", "#4a8fc7", "#2f74b5", "#1b5a9a", "#0b3d78"};
constexpr std::array<const char*, kShades> kShadeStroke = {
    "#7f9fc0", "#6b90b8", "#5480ad", "#3d6fa0", "#2a5e92", "#1d4c80", "#123c6a", "#07274f"};

// Shared by every element of a class, so that a thousand boxes do not repeat it.
constexpr const char* kStyle =
    "text{font-family:Helvetica,Arial,sans-serif;fill:#222}"
    ".legend text{font-size:12px;fill:#333}"
    ".title{font-weight:bold}.note,.caption{fill:#555}"
    ".frame{fill:#fbfbfb;stroke:#c8c8c8}"
    ".root{fill:none;stroke:#777;stroke-width:1.2;stroke-dasharray:7 4}"
    ".box{fill-opacity:.7;stroke-width:.75}"
    ".q{fill:#d62728;stroke:#d62728}"
    ".area{fill-opacity:.1;stroke-width:2;stroke-linejoin:round}"
    ".wedge{fill-opacity:.06;stroke:none}"
    ".edge{fill:none;stroke-width:1.2;stroke-opacity:.7}"
    ".dash{fill:none;stroke-width:1.5;stroke-dasharray:6 4}"
    ".ray{fill:none;stroke-width:2.5;stroke-linecap:round}"
    ".mark{stroke:#fff;stroke-width:1.2}"
    ".tick,.hollow{fill:#fff;stroke-width:1.5}"
    ".beyond{fill:#d62728;stroke:#fff;stroke-width:1}"
    ".off{fill:#d62728;font-size:11px;text-anchor:middle}"
    ".badges rect{fill:#a50f15;stroke:#fff;stroke-width:1.2}"
    ".badges line{stroke:#a50f15;stroke-width:1}"
    ".badges text{fill:#fff;font-size:11px;font-weight:bold;text-anchor:middle}"
    ".labels rect{fill:#fff;fill-opacity:.8}"
    ".labels text{font-size:11px}"
    ".empty{font-size:18px;fill:#666;text-anchor:middle}"

    ".axes{stroke:#555;stroke-width:1.5}";

struct P2 {
  double x = 0.0;
  double y = 0.0;
};
P2 operator+(P2 a, P2 b) {
  return {a.x + b.x, a.y + b.y};
}
P2 operator-(P2 a, P2 b) {
  return {a.x - b.x, a.y - b.y};
}
P2 operator*(P2 a, double k) {
  return {a.x * k, a.y * k};
}
double Length(P2 a) {
  return std::hypot(a.x, a.y);
}

// In pixels: y down.
struct Rect {
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
  double Width() const { return x1 - x0; }
  double Height() const { return y1 - y0; }
  P2 Centre() const { return {0.5 * (x0 + x1), 0.5 * (y0 + y1)}; }
  bool Overlaps(const Rect& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
  bool Within(const Rect& o) const { return x0 >= o.x0 && x1 <= o.x1 && y0 >= o.y0 && y1 <= o.y1; }
  bool Holds(P2 p) const { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
  Rect Grown(double d) const { return {x0 - d, y0 - d, x1 + d, y1 + d}; }
};

Rect Around(P2 c, double halfWidth, double halfHeight) {
  return {c.x - halfWidth, c.y - halfHeight, c.x + halfWidth, c.y + halfHeight};
}

// A polygon's area, whichever its orientation.
double Area(const std::vector<P2>& polygon) {
  double twice = 0.0;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const P2 a = polygon[i];
    const P2 b = polygon[(i + 1) % polygon.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return 0.5 * std::abs(twice);
}

std::vector<P2> Corners(const Rect& r) {
  return {{r.x0, r.y0}, {r.x1, r.y0}, {r.x1, r.y1}, {r.x0, r.y1}};
}

// In the model's plane: y up.
struct Bounds {
  double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;
  bool empty = true;
  void Add(P2 p) {
    if (empty) {
      minX = maxX = p.x;
      minY = maxY = p.y;
      empty = false;
    } else {
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
    }
  }
  void Add(const Bounds& b) {
    if (b.empty) return;
    Add(P2{b.minX, b.minY});
    Add(P2{b.maxX, b.maxY});
  }
};

bool Usable(double v) {
  return std::isfinite(v) && std::abs(v) <= kLimit;
}
bool Usable(const KUVMathPoint& p) {
  return Usable(p.x) && Usable(p.y) && Usable(p.z);
}
bool Usable(P2 p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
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

// Advance widths of the printable ASCII characters in thousandths of the font size, in the
// metrics that the common sans-serif faces share.
constexpr std::array<unsigned short, 95> kAdvance = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333,  278, 278, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667,
    611, 778, 722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667,  611, 722, 667, 944, 667,
    667, 611, 278, 278, 278, 469, 556, 333, 556, 556, 500, 556, 556, 278,  556, 556, 222, 222, 500,
    222, 833, 556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500,  500, 334, 260, 334, 584};

// Estimated width of a line of text, a little generous so that estimated extents that do not
// overlap do not overlap on the screen either.
double TextWidth(std::string_view text, double font, bool bold = false) {
  double width = 0.0;
  for (const char32_t c : Decode(text)) {
    if (c >= 0x20 && c < 0x7F)
      width += kAdvance[c - 0x20] / 1000.0;
    else if (c >= 0x1100 && (c < 0x2000 || c >= 0x2E80))
      width += 1.0;  // wide scripts
    else
      width += 0.65;
  }
  return width * font * (bold ? 1.1 : 1.04);
}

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

// The part of a polygon inside r (Sutherland-Hodgman): convex shapes stay one polygon.
std::vector<P2> Clip(std::vector<P2> polygon, const Rect& r) {
  for (int side = 0; side < 4 && !polygon.empty(); ++side) {
    const auto inside = [&](P2 p) {
      switch (side) {
        case 0:
          return p.x >= r.x0;
        case 1:
          return p.x <= r.x1;
        case 2:
          return p.y >= r.y0;
        default:
          return p.y <= r.y1;
      }
    };
    const auto cut = [&](P2 a, P2 b) {
      if (side < 2) {
        const double x = side == 0 ? r.x0 : r.x1;
        return P2{x, a.y + (x - a.x) / (b.x - a.x) * (b.y - a.y)};
      }
      const double y = side == 2 ? r.y0 : r.y1;
      return P2{a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x), y};
    };
    std::vector<P2> kept;
    for (std::size_t i = 0; i < polygon.size(); ++i) {
      const P2 current = polygon[i];
      const P2 previous = polygon[(i + polygon.size() - 1) % polygon.size()];
      const bool in = inside(current);
      if (in != inside(previous)) kept.push_back(cut(previous, current));
      if (in) kept.push_back(current);
    }
    polygon.swap(kept);
  }
  return polygon;
}

// The parameters [t0, t1] of the part of p + t d (t0 <= t <= t1) inside r; nullopt when the
// line misses r.
std::optional<std::pair<double, double>> ClipLine(P2 p, P2 d, const Rect& r, double t0, double t1) {
  const std::array<std::pair<double, double>, 4> sides = {
      std::pair{-d.x, p.x - r.x0}, {d.x, r.x1 - p.x}, {-d.y, p.y - r.y0}, {d.y, r.y1 - p.y}};
  for (const auto& [towards, room] : sides) {
    if (towards == 0.0) {
      if (room < 0.0) return std::nullopt;
      continue;
    }
    const double t = room / towards;
    if (towards < 0.0)
      t0 = std::max(t0, t);
    else
      t1 = std::min(t1, t);
  }
  if (!(t0 <= t1) || !std::isfinite(t0) || !std::isfinite(t1)) return std::nullopt;
  return std::pair{t0, t1};
}

// A rectangle grown by radius with rounded corners (a circle around a zero-size core), as a
// polygon whose straight pieces stray less than a third of a pixel from the curve.
std::vector<P2> RoundedRect(const Rect& core, double radius) {
  if (!(radius > 0.0)) return Corners(core);
  const double step = 2.0 * std::acos(std::max(-1.0, 1.0 - 0.3 / radius));
  const int perQuarter = static_cast<int>(
      std::clamp(std::ceil(0.5 * std::numbers::pi / std::max(step, 1e-9)), 2.0, 2048.0));
  const std::array<P2, 4> corners = {P2{core.x1, core.y1}, P2{core.x0, core.y1},
                                     P2{core.x0, core.y0}, P2{core.x1, core.y0}};
  std::vector<P2> points;
  points.reserve(4 * static_cast<std::size_t>(perQuarter + 1));
  for (int quarter = 0; quarter < 4; ++quarter) {
    for (int k = 0; k <= perQuarter; ++k) {
      // Pixels have y down: angles run clockwise on the screen.
      const double angle = 0.5 * std::numbers::pi * (quarter + static_cast<double>(k) / perQuarter);
      points.push_back(corners[static_cast<std::size_t>(quarter)] +
                       P2{radius * std::cos(angle), radius * std::sin(angle)});
    }
  }
  return points;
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
  enum class Shape { Empty, Sector, Everything } shape = Shape::Empty;
  double start = 0.0;  // radians, counter-clockwise in the model's plane
  double span = 0.0;
  std::vector<double> edges;  // the angles of the edges not seen end-on
};

Wedge PlanWedge(const std::array<P2, 4>& edges, const std::array<double, 4>& lengths) {
  Wedge wedge;
  for (std::size_t i = 0; i < 4; ++i) {
    if (Length(edges[i]) > 1e-9 * lengths[i])
      wedge.edges.push_back(std::atan2(edges[i].y, edges[i].x));
  }
  if (wedge.edges.empty()) return wedge;
  std::vector<double> angles = wedge.edges;
  std::sort(angles.begin(), angles.end());
  // The widest empty gap between consecutive directions: the cone is what lies outside it.
  double gap = angles.front() + 2.0 * std::numbers::pi - angles.back();
  std::size_t after = 0;
  for (std::size_t i = 1; i < angles.size(); ++i) {
    if (angles[i] - angles[i - 1] > gap) {
      gap = angles[i] - angles[i - 1];
      after = i;
    }
  }
  if (gap < std::numbers::pi - 1e-9) {
    wedge.shape = Wedge::Shape::Everything;
    return wedge;
  }
  wedge.shape = Wedge::Shape::Sector;
  wedge.start = angles[after];
  wedge.span = std::max(0.0, 2.0 * std::numbers::pi - gap);
  return wedge;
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

// What each projection shows and how it says so.
struct View {
  const char* right;    // the axis drawn to the right
  const char* up;       // and up
  const char* caption;  // how the model is seen
  const char* depth;    // the axis towards the viewer
  double depthSign;     // +1 when the depth axis points at the viewer
  const char* far;      // the legend's words for the two ends of the shading
  const char* near;
};

View ViewOf(PlanProjection projection) {
  switch (projection) {
    case PlanProjection::XZ:
      return {"x",
              "z",
              "x-z, seen from the front (\u2212y towards you)",
              "y",
              -1.0,
              "back (+y)",
              "front (\u2212y)"};
    case PlanProjection::YZ:
      return {"y",         "z", "y-z, seen from the side (+x towards you)",
              "x",         1.0, "back (\u2212x)",
              "front (+x)"};
    case PlanProjection::XY:
      break;
  }
  return {"x", "y", "x-y, seen from above (+z towards you)", "z", 1.0, "lower", "higher"};
}

// The plane's coordinates (right, up) and the depth (towards the viewer) of model values.
class Projector {
public:
  explicit Projector(PlanProjection projection) : projection_(projection) {}
  P2 Plane(double x, double y, double z) const {
    switch (projection_) {
      case PlanProjection::XZ:
        return {x, z};
      case PlanProjection::YZ:
        return {y, z};
      case PlanProjection::XY:
        break;
    }
    return {x, y};
  }
  double Depth(double x, double y, double z) const {
    switch (projection_) {
      case PlanProjection::XZ:
        return -y;
      case PlanProjection::YZ:
        return x;
      case PlanProjection::XY:
        break;
    }
    return z;
  }
  P2 Plane(const KUVMathPoint& p) const { return Plane(p.x, p.y, p.z); }
  P2 Plane(const KUVMathVector& v) const { return Plane(v.x, v.y, v.z); }
  double Depth(const KUVMathPoint& p) const { return Depth(p.x, p.y, p.z); }
  double Depth(const KUVMathVector& v) const { return Depth(v.x, v.y, v.z); }
  // An axis-aligned box's outline in the plane.
  Bounds Outline(const KUVMathPoint& a, const KUVMathPoint& b) const {
    Bounds bounds;
    bounds.Add(Plane(a));
    bounds.Add(Plane(b));
    return bounds;
  }

private:
  PlanProjection projection_;
};

// Where along a ray (origin o, direction d) it enters the box: nullopt when it misses it.
std::optional<double> Entry(const KUVMathPoint& o, const KUVMathVector& d, const KUVMathPoint& a,
                            const KUVMathPoint& b) {
  double t0 = 0.0;
  double t1 = std::numeric_limits<double>::max();
  const std::array<std::array<double, 4>, 3> slabs = {
      std::array{o.x, d.x, a.x, b.x}, {o.y, d.y, a.y, b.y}, {o.z, d.z, a.z, b.z}};
  for (const auto& [origin, along, low, high] : slabs) {
    const double lo = std::min(low, high);
    const double hi = std::max(low, high);
    if (along == 0.0) {
      if (origin < lo || origin > hi) return std::nullopt;
      continue;
    }
    double near = (lo - origin) / along;
    double far = (hi - origin) / along;
    if (near > far) std::swap(near, far);
    t0 = std::max(t0, near);
    t1 = std::min(t1, far);
  }
  if (!(t0 <= t1)) return std::nullopt;
  return t0;
}

// A legend entry: what comes before its swatch, the swatch, and what comes after.
struct LegendItem {
  enum class Swatch {
    None,
    Shades,
    Root,
    Arrow,
    Away,
    Towards,
    Dot,
    Circle,
    Area,
    Dashed,
    Wedge,
    Beyond,
    Badge,
    Labels
  } swatch = Swatch::None;
  std::string text;
  std::string before;
  P2 at;
  double width = 0.0;
  bool shown = true;
};

double ItemWidth(const LegendItem& item) {
  double width = TextWidth(item.text, kSmallFont);
  if (!item.before.empty()) width += TextWidth(item.before, kSmallFont) + 6.0;
  if (item.swatch == LegendItem::Swatch::Shades)
    width += 8.0 * kShades + 6.0;
  else if (item.swatch != LegendItem::Swatch::None && item.swatch != LegendItem::Swatch::Labels)
    width += kSwatch + 6.0;
  return width;
}

class Writer {
public:
  explicit Writer(std::string& out) : out_(out) {}

  void Raw(std::string_view text) { out_ += text; }
  void Text(P2 at, std::string_view text, std::string_view attributes = "") {
    out_ += "<text x=\"" + Num(at.x) + "\" y=\"" + Num(at.y) + "\"";
    out_ += attributes;
    out_ += ">" + Escape(text) + "</text>\n";
  }
  void Line(P2 a, P2 b, std::string_view attributes) {
    out_ += "<line x1=\"" + Num(a.x) + "\" y1=\"" + Num(a.y) + "\" x2=\"" + Num(b.x) + "\" y2=\"" +
            Num(b.y) + "\"";
    out_ += attributes;
    out_ += "/>\n";
  }
  void Circle(P2 c, double r, std::string_view attributes) {
    out_ += "<circle cx=\"" + Num(c.x) + "\" cy=\"" + Num(c.y) + "\" r=\"" + Num(r) + "\"";
    out_ += attributes;
    out_ += "/>\n";
  }
  void Polygon(const std::vector<P2>& points, std::string_view attributes) {
    out_ += "<polygon points=\"";
    // Appended piece by piece: GCC 12 takes `" " + text` for an overlapping copy (-Wrestrict)
    // once inlined.
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (i > 0) out_ += ' ';
      out_ += Num(points[i].x);
      out_ += ',';
      out_ += Num(points[i].y);
    }
    out_ += "\"";
    out_ += attributes;
    out_ += "/>\n";
  }
  // The rectangle's opening tag without its end, for a class or a child to follow.
  void RectStart(const Rect& r, std::string_view className) {
    out_ += "<rect";
    if (!className.empty()) out_ += " class=\"" + std::string(className) + "\"";
    out_ += " x=\"" + Num(r.x0) + "\" y=\"" + Num(r.y0) + "\" width=\"" + Num(r.Width()) +
            "\" height=\"" + Num(r.Height()) + "\"";
  }
  void Rectangle(const Rect& r, std::string_view className, std::string_view attributes = "") {
    RectStart(r, className);
    out_ += attributes;
    out_ += "/>\n";
  }
  // An arrowhead with its tip at tip, pointing along the unit pixel direction d.
  void Arrowhead(P2 tip, P2 d, std::string_view attributes) {
    const P2 base = tip - d * 12.0;
    const P2 side{-d.y * 5.0, d.x * 5.0};
    Polygon({tip, base + side, base - side}, attributes);
  }
  // A ray seen end-on: a cross (going away from the viewer) or a dot (coming towards).
  void EndOn(P2 c, double r, bool towards) {
    Circle(c, r, " class=\"q hollow\"");
    if (towards) {
      Circle(c, r * 0.35, " class=\"q\"");
    } else {
      const double k = r * 0.7071;
      Line(c - P2{k, k}, c + P2{k, k}, " class=\"q\" stroke-width=\"2\"");
      Line(c + P2{-k, k}, c + P2{k, -k}, " class=\"q\" stroke-width=\"2\"");
    }
  }

private:
  std::string& out_;
};

// A usable box of the scene.
struct Item {
  std::size_t index = 0;  // in the scene
  Bounds outline;         // in the plane
  double top = 0.0;       // its highest depth (the face nearest the viewer)
  Rect px;
  int shade = 0;
};

// The boxes by cell of a grid over the frame, for the boxes a label would cover.
class BoxGrid {
public:
  BoxGrid(const std::vector<Item>& items, const Rect& frame)
      : items_(items),
        frame_(frame),
        columns_(static_cast<std::size_t>(std::ceil(frame.Width() / kCell)) + 1),
        rows_(static_cast<std::size_t>(std::ceil(frame.Height() / kCell)) + 1),
        cells_(columns_ * rows_),
        seen_(items.size(), 0) {
    for (std::size_t k = 0; k < items_.size(); ++k) {
      const auto [c0, c1, r0, r1] = CellRange(items_[k].px);
      for (std::size_t row = r0; row <= r1; ++row)
        for (std::size_t column = c0; column <= c1; ++column)
          cells_[row * columns_ + column].push_back(k);
    }
  }

  // Whether r overlaps a box other than the item own that is smaller than kCoverable times r.
  bool CoversSmallBox(const Rect& r, std::size_t own) {
    ++stamp_;
    const double limit = kCoverable * r.Width() * r.Height();
    const auto [c0, c1, r0, r1] = CellRange(r);
    for (std::size_t row = r0; row <= r1; ++row) {
      for (std::size_t column = c0; column <= c1; ++column) {
        for (const std::size_t k : cells_[row * columns_ + column]) {
          if (k == own || seen_[k] == stamp_) continue;
          seen_[k] = stamp_;
          const Rect& other = items_[k].px;
          if (other.Overlaps(r) && other.Width() * other.Height() < limit) return true;
        }
      }
    }
    return false;
  }

private:
  static constexpr double kCell = 40.0;

  // The first and last columns, then the first and last rows, that r reaches.
  std::array<std::size_t, 4> CellRange(const Rect& r) const {
    const auto column = [&](double x) {
      return static_cast<std::size_t>(
          std::clamp(std::floor((x - frame_.x0) / kCell), 0.0, static_cast<double>(columns_ - 1)));
    };
    const auto row = [&](double y) {
      return static_cast<std::size_t>(
          std::clamp(std::floor((y - frame_.y0) / kCell), 0.0, static_cast<double>(rows_ - 1)));
    };
    return {column(r.x0), column(r.x1), row(r.y0), row(r.y1)};
  }

  const std::vector<Item>& items_;
  Rect frame_;
  std::size_t columns_;
  std::size_t rows_;
  std::vector<std::vector<std::size_t>> cells_;
  // Which items the current look has met already: those marked with its stamp.
  std::vector<std::size_t> seen_;
  std::size_t stamp_ = 0;
};

// A label placed on the page, and its text (the box's).
struct PlacedLabel {
  Rect r;
  const std::string* text;
};

// A mark on the frame where the query goes on beyond it.
struct BeyondMark {
  int side = 0;  // 0 left, 1 right, 2 top, 3 bottom
  double along = 0.0;
  std::string name;  // of what lies out there, when all of it does
};

class PlanDrawing {
public:
  explicit PlanDrawing(const PlanScene& scene)
      : scene_(scene),
        query_(scene.query),
        projector_(scene.projection),
        view_(ViewOf(scene.projection)),
        svg_(out_) {}

  std::string Render() {
    CollectBoxes();
    PrepareQuery();
    FrameExtent();
    BuildLegend();
    Layout();
    out_.reserve(6000 + 150 * items_.size());
    WriteHead();
    WriteRoot();
    WriteBoxes();
    WriteQuery();
    PlaceBadges();
    PlaceLabels();
    WriteEmptyNote();
    WriteLegend();
    svg_.Raw("</svg>\n");
    return std::move(out_);
  }

private:
  // The model's plane to the page.
  P2 Px(P2 plane) const {
    return {centrePx_.x + (plane.x - centre_.x) * scale_,
            centrePx_.y - (plane.y - centre_.y) * scale_};
  }
  P2 Px(const KUVMathPoint& p) const { return Px(projector_.Plane(p)); }
  Rect Px(const Bounds& b) const {
    const P2 a = Px(P2{b.minX, b.maxY});
    const P2 c = Px(P2{b.maxX, b.minY});
    return {a.x, a.y, c.x, c.y};
  }
  // A model direction as a unit pixel direction, or nullopt when it is seen end-on.
  std::optional<P2> PxDirection(const KUVMathVector& d) const {
    const P2 plane = projector_.Plane(d);
    const double across = Length(plane);
    if (!(across > 1e-6 * std::sqrt(Dot(d, d)))) return std::nullopt;
    return P2{plane.x / across, -plane.y / across};
  }

  void CollectBoxes() {
    for (std::size_t i = 0; i < scene_.boxes.size(); ++i) {
      const PlanBox& box = scene_.boxes[i];
      if (!Usable(box.min) || !Usable(box.max)) {
        ++unusable_;
        continue;
      }
      Item item;
      item.index = i;
      item.outline = projector_.Outline(box.min, box.max);
      item.top = std::max(projector_.Depth(box.min), projector_.Depth(box.max));
      low_ = items_.empty()
                 ? std::min(projector_.Depth(box.min), projector_.Depth(box.max))
                 : std::min({low_, projector_.Depth(box.min), projector_.Depth(box.max)});
      high_ = items_.empty() ? item.top : std::max(high_, item.top);
      boxExtent_.Add(item.outline);
      items_.push_back(item);
      if (!box.label.empty()) ++labelled_;
    }
    // Shades by rank among the distinct heights: evenly spread steps show what lies above what
    // even where a few tall parts stretch the range.
    std::vector<double> tops;
    tops.reserve(items_.size());
    for (const Item& item : items_) tops.push_back(item.top);
    std::sort(tops.begin(), tops.end());
    const double tolerance = 1e-9 * std::max(1.0, high_ - low_);
    tops.erase(std::unique(tops.begin(), tops.end(),
                           [&](double a, double b) { return b - a <= tolerance; }),
               tops.end());
    for (Item& item : items_) {
      const auto rank = static_cast<double>(
          std::upper_bound(tops.begin(), tops.end(), item.top + tolerance) - tops.begin() - 1);
      item.shade = tops.size() < 2
                       ? kShades / 2
                       : static_cast<int>(std::lround(rank / static_cast<double>(tops.size() - 1) *
                                                      (kShades - 1)));
    }
    // Lower first, so that what lies on top shows on top; at one height the larger first.
    std::stable_sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
      if (a.top != b.top) return a.top < b.top;
      return (a.outline.maxX - a.outline.minX) * (a.outline.maxY - a.outline.minY) >
             (b.outline.maxX - b.outline.minX) * (b.outline.maxY - b.outline.minY);
    });
    if (scene_.rootBox && Usable(scene_.rootBox->first) && Usable(scene_.rootBox->second))
      root_ = projector_.Outline(scene_.rootBox->first, scene_.rootBox->second);
  }

  // The query's geometry in the model, before any layout.
  void PrepareQuery() {
    originUsable_ = Usable(query_.origin);
    switch (query_.kind) {
      case PlanQuery::Kind::Ray:
        direction_ = Direction(query_.direction);
        if (originUsable_) queryExtent_.Add(projector_.Plane(query_.origin));
        break;
      case PlanQuery::Kind::Sphere:
        if (Usable(query_.center)) {
          radius_ = Usable(query_.radius) ? std::abs(query_.radius) : 0.0;
          const P2 c = projector_.Plane(query_.center);
          queryExtent_.Add(c - P2{radius_, radius_});
          queryExtent_.Add(c + P2{radius_, radius_});
        }
        break;
      case PlanQuery::Kind::Box:
        if (Usable(query_.cornerMin) && Usable(query_.cornerMax)) {
          boxHull_ = Hull(PlacedBoxCorners());
          for (const P2& p : boxHull_) queryExtent_.Add(p);
        }
        break;
      case PlanQuery::Kind::Shape:
        if (query_.shapeBox && Usable(query_.shapeBox->first) && Usable(query_.shapeBox->second)) {
          shape_ = projector_.Outline(query_.shapeBox->first, query_.shapeBox->second);
          grow_ = Usable(query_.distance) ? std::max(0.0, query_.distance) : 0.0;
          queryExtent_.Add(P2{shape_.minX - grow_, shape_.minY - grow_});
          queryExtent_.Add(P2{shape_.maxX + grow_, shape_.maxY + grow_});
        }
        break;
      case PlanQuery::Kind::Frustum:
        PrepareFrustum();
        break;
      case PlanQuery::Kind::None:
        break;
    }
  }

  // The query box's eight corners as placed, in the plane; none when one of them is not usable.
  std::vector<P2> PlacedBoxCorners() const {
    std::vector<P2> corners;
    for (unsigned i = 0; i < 8; ++i) {
      const KUVMathPoint corner((i & 1U) != 0 ? query_.cornerMax.x : query_.cornerMin.x,
                                (i & 2U) != 0 ? query_.cornerMax.y : query_.cornerMin.y,
                                (i & 4U) != 0 ? query_.cornerMax.z : query_.cornerMin.z);
      const KUVMathPoint placed = query_.placement * corner;
      if (!Usable(placed)) return {};
      corners.push_back(projector_.Plane(placed));
    }
    return corners;
  }

  void PrepareFrustum() {
    direction_ = Direction(query_.direction);
    if (originUsable_) {
      queryExtent_.Add(projector_.Plane(query_.origin));
      edges_ = FrustumEdges(query_);
    }
    if (!edges_) return;
    std::array<P2, 4> planeEdges;
    std::array<double, 4> lengths{};
    for (std::size_t i = 0; i < 4; ++i) {
      planeEdges[i] = projector_.Plane((*edges_)[i]);
      lengths[i] = std::sqrt(Dot((*edges_)[i], (*edges_)[i]));
    }
    wedge_ = PlanWedge(planeEdges, lengths);
    PrepareSection();
  }

  // Looking along the depth axis, the pyramid's section at the boxes' nearest face says where
  // it meets them.
  void PrepareSection() {
    if (items_.empty()) return;
    const double eye = projector_.Depth(query_.origin);
    std::array<double, 2> levels{low_, high_};
    if (std::abs(high_ - eye) < std::abs(low_ - eye)) std::swap(levels[0], levels[1]);
    for (const double level : levels) {
      std::array<P2, 4> points;
      bool reached = true;
      for (std::size_t i = 0; i < 4 && reached; ++i) {
        const KUVMathVector& e = (*edges_)[i];
        const double along = projector_.Depth(e);
        const double t = along != 0.0 ? (level - eye) / along : -1.0;
        reached = t > 0.0 && Usable(t);
        const KUVMathPoint p(query_.origin.x + t * e.x, query_.origin.y + t * e.y,
                             query_.origin.z + t * e.z);
        points[i] = projector_.Plane(p);
        reached = reached && Usable(points[i].x) && Usable(points[i].y) &&
                  std::abs(points[i].x) <= kLimit && std::abs(points[i].y) <= kLimit;
      }
      if (reached) {
        section_ = points;
        sectionLevel_ = level;
        return;
      }
    }
  }

  // The answer's boxes decide the frame; without them, the root's box, else the query.
  void FrameExtent() {
    extent_ = boxExtent_;
    // A plain drawing of boxes (an expand, one object's box) shows them in their root's box.
    if (query_.kind == PlanQuery::Kind::None && !extent_.empty) extent_.Add(root_);
    // Parts near a shape are read against the shape.
    if (query_.kind == PlanQuery::Kind::Shape && !extent_.empty) extent_.Add(shape_);
    if (extent_.empty) extent_.Add(root_);
    if (extent_.empty) extent_.Add(queryExtent_);
    nothingMet_ = scene_.boxes.empty() && scene_.withoutBox == 0;
    if (extent_.empty) {
      extent_.Add(P2{0.0, 0.0});
      extent_.Add(P2{1.0, 1.0});
    }
    double size = std::max(extent_.maxX - extent_.minX, extent_.maxY - extent_.minY);
    // A single point gets a unit area around it, or one its coordinates can still tell apart.
    if (!(size > 0.0)) {
      size = std::max({std::abs(extent_.minX) * 1e-6, std::abs(extent_.minY) * 1e-6, 1.0});
      const P2 centre{extent_.minX, extent_.minY};
      extent_.Add(centre - P2{0.5 * size, 0.5 * size});
      extent_.Add(centre + P2{0.5 * size, 0.5 * size});
    }
    const double margin = 0.02 * size;
    extent_.minX -= margin;
    extent_.minY -= margin;
    extent_.maxX += margin;
    extent_.maxY += margin;
  }

  void BuildLegend() {
    using Swatch = LegendItem::Swatch;
    AddModelItems();
    const bool numbered = std::any_of(items_.begin(), items_.end(), [&](const Item& item) {
      return scene_.boxes[item.index].number > 0;
    });
    AddQueryItems();
    if (numbered) AddItem(Swatch::Badge, "hits, nearest first");
    if (query_.kind != PlanQuery::Kind::None) {
      beyondItem_ = legend_.size();
      AddItem(Swatch::Beyond, "the query goes on beyond the frame");
    }
    if (labelled_ > 0) {
      labelsItem_ = legend_.size();
      // Room for the longest text the count can give.
      AddItem(Swatch::Labels, LabelsText(labelled_, labelled_));
    }
  }

  // The boxes' shading, what was not drawn, the root's box.
  void AddModelItems() {
    using Swatch = LegendItem::Swatch;
    const std::string count = std::to_string(items_.size());
    if (!items_.empty())
      AddItem(Swatch::Shades, std::string(view_.near) + ", drawn on top",
              count + (items_.size() == 1 ? " box" : " boxes") + " by " + view_.depth + ": " +
                  view_.far);
    std::string missing;
    if (scene_.withoutBox > 0) missing = std::to_string(scene_.withoutBox) + " without a box";
    if (unusable_ > 0)
      missing +=
          (missing.empty() ? "" : ", ") + std::to_string(unusable_) + " without usable coordinates";
    if (!missing.empty()) AddItem(Swatch::None, "not drawn: " + missing);
    if (!root_.empty) {
      rootItem_ = legend_.size();
      AddItem(Swatch::Root, "the root's box (the model's extent)");
    }
  }

  // What the query's drawing shows, or why it is not drawn.
  void AddQueryItems() {
    using Swatch = LegendItem::Swatch;
    switch (query_.kind) {
      case PlanQuery::Kind::Ray:
        AddRayItem();
        break;
      case PlanQuery::Kind::Sphere:
        if (Usable(query_.center))
          AddItem(Swatch::Circle, "sphere of radius " + Value(radius_));
        else
          AddItem(Swatch::None, "sphere (centre not usable, not drawn)");
        break;
      case PlanQuery::Kind::Box:
        if (boxHull_.empty())
          AddItem(Swatch::None, "query box (corners not usable, not drawn)");
        else
          AddItem(Swatch::Area, "query box as placed");
        break;
      case PlanQuery::Kind::Shape:
        if (shape_.empty) {
          AddItem(Swatch::None, "reference shape (its place is not known, not drawn)");
        } else {
          AddItem(Swatch::Area, "the reference shape's box");
          if (grow_ > 0.0) AddItem(Swatch::Dashed, "within " + Value(grow_) + " of it");
        }
        break;
      case PlanQuery::Kind::Frustum:
        AddFrustumItems();
        break;
      case PlanQuery::Kind::None:
        break;
    }
  }

  void AddRayItem() {
    using Swatch = LegendItem::Swatch;
    if (!originUsable_) {
      AddItem(Swatch::None, "ray (origin not usable, not drawn)");
    } else if (!direction_) {
      AddItem(Swatch::Dot, "ray origin (direction zero or not finite)");
    } else if (!PxDirection(*direction_)) {
      const bool towards = projector_.Depth(*direction_) > 0.0;
      AddItem(towards ? Swatch::Towards : Swatch::Away,
              std::string("ray seen end-on, ") +
                  (towards ? "coming towards you" : "going away from you"));
    } else {
      AddItem(Swatch::Arrow, "ray, from its origin (dot) on");
    }
  }

  void AddFrustumItems() {
    using Swatch = LegendItem::Swatch;
    if (!originUsable_)
      AddItem(Swatch::None, "view (eye not usable, not drawn)");
    else if (!edges_)
      AddItem(Swatch::Dot, "eye (camera not valid)");
    else if (wedge_.shape == Wedge::Shape::Everything)
      AddItem(Swatch::Wedge, "eye; the view pyramid covers the whole plan");
    else
      AddItem(Swatch::Wedge, "eye and view pyramid");
    if (section_)
      AddItem(Swatch::Dashed, std::string("its section at ") + view_.depth + " = " +
                                  Value(view_.depthSign * sectionLevel_));
  }

  void AddItem(LegendItem::Swatch swatch, std::string text, std::string before = "") {
    LegendItem item;
    item.swatch = swatch;
    item.text = std::move(text);
    item.before = std::move(before);
    legend_.push_back(std::move(item));
  }

  static std::string LabelsText(std::size_t shown, std::size_t leftOut) {
    if (leftOut == 0) return "all " + std::to_string(shown) + " labels shown";
    return "labels: " + std::to_string(shown) + " shown, " + std::to_string(leftOut) +
           " left out (no room, or repeated nearby)";
  }

  void Layout() {
    // Header: the title, the caption on the right, the note under them.
    title_ = query_.title.empty() ? "plan view" : query_.title;
    const double captionWidth = TextWidth(view_.caption, kSmallFont);
    const double titleRoom = kPageWidth - 2.0 * kSide - captionWidth - 24.0;
    titleFont_ = kTitleFont;
    const double titleWidth = TextWidth(title_, kTitleFont, true);
    if (titleWidth > titleRoom) titleFont_ = std::max(12.0, kTitleFont * titleRoom / titleWidth);
    title_ = Fitted(title_, titleFont_, true, titleRoom);
    const double headerHeight = scene_.note.empty() ? 34.0 : 52.0;

    const double bandHeight = std::max(48.0, 28.0 + FlowLegend() + kRowHeight);
    const double width = extent_.maxX - extent_.minX;
    const double height = extent_.maxY - extent_.minY;
    const double frameWidth = kPageWidth - 2.0 * kSide;
    const double wanted = (frameWidth - 2.0 * kPad) * height / width + 2.0 * kPad;
    pageHeight_ =
        std::round(std::clamp(headerHeight + wanted + bandHeight, kMinPageHeight, kMaxPageHeight));
    frame_ = {kSide, headerHeight, kPageWidth - kSide, pageHeight_ - bandHeight};
    bandTop_ = frame_.y1 + 8.0;
    cut_ = frame_.Grown(kBeyond);

    const double roomX = std::max(1.0, frame_.Width() - 2.0 * kPad);
    const double roomY = std::max(1.0, frame_.Height() - 2.0 * kPad);
    scale_ = std::min(width > 0.0 ? roomX / width : std::numeric_limits<double>::max(),
                      height > 0.0 ? roomY / height : std::numeric_limits<double>::max());
    if (!(scale_ > 0.0) || !std::isfinite(scale_)) scale_ = 1.0;
    centre_ = {0.5 * (extent_.minX + extent_.maxX), 0.5 * (extent_.minY + extent_.maxY)};
    centrePx_ = frame_.Centre();

    for (Item& item : items_) {
      Rect px = Px(item.outline);
      for (auto [lo, hi] : {std::pair{&px.x0, &px.x1}, std::pair{&px.y0, &px.y1}}) {
        if (*hi - *lo < kMinBoxPixels) {
          const double middle = 0.5 * (*lo + *hi);
          *lo = middle - 0.5 * kMinBoxPixels;
          *hi = middle + 0.5 * kMinBoxPixels;
        }
      }
      item.px = px;
    }
  }

  // Places the shown legend items in rows between the scale bar and the axes; returns the last
  // row's offset. Shorter texts or fewer items never take more rows.
  double FlowLegend() {
    const double left = kSide + kScaleZone;
    const double right = kPageWidth - kSide - kAxesZone;
    double x = left;
    double row = 0.0;
    for (LegendItem& item : legend_) {
      if (!item.shown) continue;
      item.width = std::min(ItemWidth(item), right - left);
      if (x > left && x + item.width > right) {
        x = left;
        row += kRowHeight;
      }
      item.at = {x, bandTop_ + 10.0 + row};
      x += item.width + 22.0;
    }
    return row;
  }

  // text, shortened with an ellipsis until it fits width.
  static std::string Fitted(const std::string& text, double font, bool bold, double width) {
    if (TextWidth(text, font, bold) <= width) return text;
    std::u32string points = Decode(text);
    std::string shortened;
    while (!points.empty()) {
      points.pop_back();
      shortened.clear();
      for (const char32_t c : points) AppendUtf8(shortened, c);
      shortened += "\u2026";
      if (TextWidth(shortened, font, bold) <= width) break;
    }
    return shortened;
  }

  void WriteHead() {
    svg_.Raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    svg_.Raw("<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" viewBox=\"0 0 " +
             Num(kPageWidth) + " " + Num(pageHeight_) +
             "\" width=\"100%\" height=\"100%\" preserveAspectRatio=\"xMidYMid meet\">\n");
    svg_.Raw("<title>" + Escape(query_.title.empty() ? "plan view" : query_.title) + "</title>\n");
    svg_.Raw(std::string("<style>") + kStyle + "</style>\n");
    svg_.Raw("<defs><clipPath id=\"frame\">");
    svg_.Rectangle(frame_, "");
    svg_.Raw("</clipPath></defs>\n");
    svg_.Rectangle({0.0, 0.0, kPageWidth, pageHeight_}, "", " fill=\"#fff\"");
    svg_.Text({kSide, 25.0}, title_, " class=\"title\" font-size=\"" + Num(titleFont_) + "\"");
    svg_.Text({kPageWidth - kSide, 25.0}, view_.caption,
              " class=\"caption\" font-size=\"12\" text-anchor=\"end\"");
    if (!scene_.note.empty())
      svg_.Text({kSide, 44.0}, Fitted(scene_.note, kSmallFont, false, kPageWidth - 2.0 * kSide),
                " class=\"note\" font-size=\"12\"");
    svg_.Rectangle(frame_, "frame");
  }

  void WriteRoot() {
    if (root_.empty) return;
    // Cut just outside the frame, so that the clip hides the cut edges.
    const Rect px = Px(root_);
    const Rect r{std::max(px.x0, cut_.x0), std::max(px.y0, cut_.y0), std::min(px.x1, cut_.x1),
                 std::min(px.y1, cut_.y1)};
    // Around the whole frame, none of its edges shows: the legend does not speak of it.
    const bool seen =
        r.x0 <= r.x1 && r.y0 <= r.y1 &&
        (px.x0 > frame_.x0 || px.y0 > frame_.y0 || px.x1 < frame_.x1 || px.y1 < frame_.y1);
    legend_[*rootItem_].shown = seen;
    if (seen) svg_.Rectangle(r, "root", " clip-path=\"url(#frame)\"");
  }

  void WriteBoxes() {
    svg_.Raw("<g class=\"boxes\">\n");
    int shade = -1;
    for (const Item& item : items_) {
      if (item.shade != shade) {
        if (shade >= 0) svg_.Raw("</g>\n");
        shade = item.shade;
        const auto at = static_cast<std::size_t>(shade);
        svg_.Raw(std::string("<g fill=\"") + kShadeFill[at] + "\" stroke=\"" + kShadeStroke[at] +
                 "\">\n");
      }
      const PlanBox& box = scene_.boxes[item.index];
      std::string hover = Escape(box.label);
      if (!box.path.empty() && box.path != box.label) hover += "&#10;" + Escape(box.path);
      if (box.number > 0) hover += "&#10;hit " + std::to_string(box.number);
      svg_.RectStart(item.px, "box");
      // A box that covers much of the frame lets what lies under it show through.
      if (item.px.Width() * item.px.Height() > kLargeBox * frame_.Width() * frame_.Height())
        svg_.Raw(" style=\"fill-opacity:.35\"");
      svg_.Raw("><title>" + hover + "</title></rect>\n");
    }
    if (shade >= 0) svg_.Raw("</g>\n");
    svg_.Raw("</g>\n");
  }

  // Draws a convex outline cut at the frame and marks where it goes beyond.
  void DrawArea(const std::vector<P2>& outline, std::string_view attributes, std::string_view name,
                bool mark = true) {
    if (outline.empty()) return;
    for (const P2& p : outline)
      if (!Usable(p)) return;
    const std::vector<P2> cut = Clip(outline, cut_);
    if (cut.empty()) {
      P2 centroid;
      const double share = 1.0 / static_cast<double>(outline.size());
      for (const P2& p : outline) centroid = centroid + p * share;
      if (mark) MarkTowards(centroid, name);
      return;
    }
    // Over the whole frame a fainter tint, which keeps the boxes' shades readable.
    const bool everywhere = Area(cut) >= 0.999 * cut_.Width() * cut_.Height();
    svg_.Polygon(cut, std::string(attributes) + (everywhere ? " style=\"fill-opacity:.04\"" : ""));
    if (mark) MarkSides(cut);
  }

  // Marks each side of the frame that the cut outline reaches.
  void MarkSides(const std::vector<P2>& cut, std::string_view name = "") {
    for (int side = 0; side < 4; ++side) {
      double lo = std::numeric_limits<double>::max();
      double hi = std::numeric_limits<double>::lowest();
      for (const P2& p : cut) {
        const double at = side < 2 ? p.x : p.y;
        const double edge = side == 0   ? cut_.x0
                            : side == 1 ? cut_.x1
                            : side == 2 ? cut_.y0
                                        : cut_.y1;
        if (std::abs(at - edge) > 1e-6 * std::max(1.0, std::abs(edge))) continue;
        const double along = side < 2 ? p.y : p.x;
        lo = std::min(lo, along);
        hi = std::max(hi, along);
      }
      if (lo <= hi) AddMark(side, 0.5 * (lo + hi), name);
    }
  }

  // For a query wholly outside the frame: a mark on the frame on its side.
  void MarkTowards(P2 p, std::string_view name) {
    if (!Usable(p)) return;
    const P2 c = frame_.Centre();
    const P2 d = p - c;
    if (Length(d) == 0.0) return;
    // Where the line from the centre towards p leaves the frame.
    const auto span = ClipLine(c, d, frame_, 0.0, std::numeric_limits<double>::max());
    if (!span) return;
    const P2 exit = c + d * span->second;
    const double dx = std::min(std::abs(exit.x - frame_.x0), std::abs(exit.x - frame_.x1));
    const double dy = std::min(std::abs(exit.y - frame_.y0), std::abs(exit.y - frame_.y1));
    if (dx <= dy)
      AddMark(std::abs(exit.x - frame_.x0) < std::abs(exit.x - frame_.x1) ? 0 : 1, exit.y, name);
    else
      AddMark(std::abs(exit.y - frame_.y0) < std::abs(exit.y - frame_.y1) ? 2 : 3, exit.x, name);
  }

  void AddMark(int side, double along, std::string_view name = "") {
    const double lo = (side < 2 ? frame_.y0 : frame_.x0) + 12.0;
    const double hi = (side < 2 ? frame_.y1 : frame_.x1) - 12.0;
    along = std::clamp(along, lo, std::max(lo, hi));
    for (BeyondMark& mark : marks_) {
      if (mark.side == side && std::abs(mark.along - along) < 30.0) {
        if (mark.name.empty()) mark.name = name;
        return;
      }
    }
    marks_.push_back({side, along, std::string(name)});
  }

  void WriteMarks() {
    for (const BeyondMark& mark : marks_) {
      // A small arrowhead on the frame, pointing out.
      const P2 out = mark.side == 0   ? P2{-1.0, 0.0}
                     : mark.side == 1 ? P2{1.0, 0.0}
                     : mark.side == 2 ? P2{0.0, -1.0}
                                      : P2{0.0, 1.0};
      const double edge = mark.side == 0   ? frame_.x0
                          : mark.side == 1 ? frame_.x1
                          : mark.side == 2 ? frame_.y0
                                           : frame_.y1;
      const P2 tip =
          mark.side < 2 ? P2{edge - out.x * 2.0, mark.along} : P2{mark.along, edge - out.y * 2.0};
      const P2 base = tip - out * 10.0;
      const P2 side{-out.y * 7.0, out.x * 7.0};
      svg_.Polygon({tip, base + side, base - side}, " class=\"beyond\"");
      Reserve(Around(tip - out * 5.0, 8.0, 8.0));
      if (mark.name.empty()) continue;
      const double w = TextWidth(mark.name, kLabelFont);
      const P2 at = tip - out * (18.0 + (mark.side < 2 ? 0.5 * w : 0.0));
      svg_.Text({at.x, at.y + 4.0}, mark.name, " class=\"off\"");
      Reserve(Around(at, 0.5 * w + 2.0, 8.0));
    }
  }

  void Reserve(const Rect& r) { taken_.push_back(r); }

  void WriteQuery() {
    if (query_.kind == PlanQuery::Kind::None) return;
    svg_.Raw("<g class=\"query\" clip-path=\"url(#frame)\">\n");
    switch (query_.kind) {
      case PlanQuery::Kind::Ray:
        DrawRay();
        break;
      case PlanQuery::Kind::Sphere:
        DrawSphere();
        break;
      case PlanQuery::Kind::Box: {
        std::vector<P2> points;
        for (const P2& p : boxHull_) points.push_back(Px(p));
        if (points.size() == 1)
          DrawPoint(points.front(), "query box");
        else
          DrawArea(points, " class=\"q area\"", "query box");
        break;
      }
      case PlanQuery::Kind::Shape:
        DrawShape();
        break;
      case PlanQuery::Kind::Frustum:
        DrawFrustum();
        break;
      case PlanQuery::Kind::None:
        break;
    }
    svg_.Raw("</g>\n");
    WriteMarks();
    if (beyondItem_) legend_[*beyondItem_].shown = !marks_.empty();
  }

  // A point of the query: a dot when it lies in the frame, a mark on the frame otherwise.
  void DrawPoint(P2 p, std::string_view name) {
    if (frame_.Holds(p)) {
      svg_.Circle(p, 4.5, " class=\"q mark\"");
      Reserve(Around(p, 8.0, 8.0));
    } else {
      MarkTowards(p, name);
    }
  }

  void DrawRay() {
    if (!originUsable_) return;
    const P2 o = Px(query_.origin);
    if (!direction_) {
      DrawPoint(o, "origin");
      return;
    }
    rayPx_ = PxDirection(*direction_);
    if (!rayPx_) {
      if (frame_.Holds(o)) {
        svg_.EndOn(o, 9.0, projector_.Depth(*direction_) > 0.0);
        Reserve(Around(o, 11.0, 11.0));
      } else {
        MarkTowards(o, "origin");
      }
      return;
    }
    const P2 d = *rayPx_;
    const auto inCut = ClipLine(o, d, cut_, 0.0, std::numeric_limits<double>::max());
    const auto inFrame = ClipLine(o, d, frame_, 0.0, std::numeric_limits<double>::max());
    if (!inCut || !inFrame) {
      MarkTowards(o, "origin");
      return;
    }
    const P2 start = o + d * inFrame->first;
    const P2 tip = o + d * inFrame->second;
    if (inFrame->second - inFrame->first > 14.0)
      svg_.Line(start, tip - d * 10.0, " class=\"q ray\"");
    svg_.Arrowhead(tip, d, " class=\"q\"");
    // The line stays uncovered by labels.
    for (double t = inFrame->first; t <= inFrame->second; t += 10.0)
      Reserve(Around(o + d * t, 3.0, 3.0));
    Reserve(Around(tip - d * 6.0, 7.0, 7.0));
    if (inFrame->first > 0.0) {
      MarkSides({o + d * inCut->first}, "origin");
    } else {
      svg_.Circle(o, 4.5, " class=\"q mark\"");
      Reserve(Around(o, 8.0, 8.0));
    }
  }

  void DrawSphere() {
    if (!Usable(query_.center)) return;
    const P2 c = Px(query_.center);
    const double r = std::max(2.0, radius_ * scale_);
    if (Around(c, r, r).Within(frame_)) {
      svg_.Circle(c, r, " class=\"q area\"");
    } else {
      // The frame wholly inside the sphere: every side goes on.
      const std::array<P2, 4> corners = {P2{frame_.x0, frame_.y0}, P2{frame_.x1, frame_.y0},
                                         P2{frame_.x1, frame_.y1}, P2{frame_.x0, frame_.y1}};
      const bool covers =
          std::all_of(corners.begin(), corners.end(), [&](P2 p) { return Length(p - c) <= r; });
      if (covers)
        DrawArea(Corners(cut_), " class=\"q area\"", "sphere");
      else
        DrawArea(RoundedRect({c.x, c.y, c.x, c.y}, r), " class=\"q area\"", "sphere");
    }
    if (frame_.Holds(c)) {
      svg_.Circle(c, 3.0, " class=\"q\"");
      Reserve(Around(c, 7.0, 7.0));
    }
  }

  void DrawShape() {
    if (shape_.empty) return;
    const Rect core = Px(shape_);
    const std::vector<P2> box = RoundedRect(core, 0.0);
    // The marks say where the outer outline goes on.
    DrawArea(box, " class=\"q area\"", "shape", grow_ <= 0.0);
    if (grow_ > 0.0) DrawArea(RoundedRect(core, grow_ * scale_), " class=\"q dash\"", "shape");
  }

  void DrawFrustum() {
    if (!originUsable_) return;
    const P2 eye = Px(query_.origin);
    if (edges_) {
      // Far enough to leave the frame from wherever the eye is.
      const double reach =
          Length(eye - frame_.Centre()) + 2.0 * std::hypot(frame_.Width(), frame_.Height()) + 10.0;
      const auto along = [&](double angle) {
        return eye + P2{reach * std::cos(angle), -reach * std::sin(angle)};
      };
      if (wedge_.shape == Wedge::Shape::Everything) {
        DrawArea(Corners(cut_), " class=\"q wedge\"", "");
      } else if (wedge_.shape == Wedge::Shape::Sector) {
        std::vector<P2> points{eye};
        const int steps =
            std::max(1, static_cast<int>(std::ceil(wedge_.span / (std::numbers::pi / 32.0))));
        for (int k = 0; k <= steps; ++k)
          points.push_back(along(wedge_.start + wedge_.span * k / steps));
        DrawArea(points, " class=\"q wedge\"", "");
      }
      for (const double angle : wedge_.edges) {
        const P2 d{std::cos(angle), -std::sin(angle)};
        if (const auto span = ClipLine(eye, d, cut_, 0.0, reach))
          svg_.Line(eye + d * span->first, eye + d * span->second, " class=\"q edge\"");
      }
      if (direction_) {
        if (const auto d = PxDirection(*direction_)) {
          if (const auto span = ClipLine(eye, *d, cut_, 0.0, reach))
            svg_.Line(eye + *d * span->first, eye + *d * span->second,
                      " class=\"q edge\" stroke-dasharray=\"2 4\"");
        }
      }
      if (section_) {
        std::vector<P2> points;
        for (const std::size_t i : {0U, 1U, 3U, 2U}) points.push_back(Px((*section_)[i]));
        const std::vector<P2> cut = Clip(points, cut_);
        if (!cut.empty()) svg_.Polygon(cut, " class=\"q dash\"");
      }
    }
    if (frame_.Holds(eye)) {
      svg_.Circle(eye, 5.0, " class=\"q mark\"");
      Reserve(Around(eye, 9.0, 9.0));
    } else {
      MarkTowards(eye, "eye");
    }
  }

  // Whether r overlaps what labels and badges may not cover.
  bool Taken(const Rect& r) const {
    return std::any_of(taken_.begin(), taken_.end(), [&](const Rect& t) { return t.Overlaps(r); });
  }

  // Ray hits: a numbered badge on each, beside the ray where it enters the box when the ray is
  // drawn along its length.
  void PlaceBadges() {
    std::vector<const Item*> hits;
    for (const Item& item : items_)
      if (scene_.boxes[item.index].number > 0) hits.push_back(&item);
    if (hits.empty()) return;
    std::stable_sort(hits.begin(), hits.end(), [&](const Item* a, const Item* b) {
      return scene_.boxes[a->index].number < scene_.boxes[b->index].number;
    });
    const Rect inner = frame_.Grown(-2.0);
    std::string leaders;
    std::string badges;
    Writer leaderOut(leaders);
    Writer badgeOut(badges);
    for (const Item* item : hits) {
      const std::string number = std::to_string(scene_.boxes[item->index].number);
      const double width = std::max(kBadgeHeight, TextWidth(number, kLabelFont, true) + 7.0);
      const P2 anchor = BadgeAnchor(*item);
      const auto rectAt = [&](P2 c) { return Around(c, 0.5 * width, 0.5 * kBadgeHeight); };
      const std::vector<P2> candidates = BadgeCandidates(*item, anchor, width);
      // The first place clear of the other badges and the query's marks.
      const auto clear = std::find_if(candidates.begin(), candidates.end(), [&](P2 c) {
        const Rect r = rectAt(c);
        return r.Within(inner) && !Taken(r);
      });
      const P2 chosen = clear == candidates.end() ? candidates.front() : *clear;
      const Rect r = rectAt(chosen);
      Reserve(r.Grown(1.0));
      if (rayPx_) leaderOut.Circle(anchor, 2.5, " class=\"q tick\"");
      if (Length(chosen - anchor) > 0.5 * width + 5.0) leaderOut.Line(anchor, chosen, "");
      badgeOut.RectStart(r, "");
      badgeOut.Raw(" rx=\"8\"/>");
      badgeOut.Text({chosen.x, chosen.y + 4.0}, number);
    }
    svg_.Raw("<g class=\"badges\">\n" + leaders + badges + "</g>\n");
  }

  // Where a hit's badge points: where the ray enters its box, else the box's centre.
  P2 BadgeAnchor(const Item& item) const {
    const P2 centre = item.px.Centre();
    if (query_.kind != PlanQuery::Kind::Ray || !originUsable_ || !direction_) return centre;
    const PlanBox& box = scene_.boxes[item.index];
    const auto t = Entry(query_.origin, *direction_, box.min, box.max);
    if (!t) return centre;
    const KUVMathPoint p(query_.origin.x + *t * direction_->x, query_.origin.y + *t * direction_->y,
                         query_.origin.z + *t * direction_->z);
    if (!Usable(p)) return centre;
    const P2 at = Px(p);
    return {std::clamp(at.x, item.px.x0, item.px.x1), std::clamp(at.y, item.px.y0, item.px.y1)};
  }

  // The centres a badge of width may take, best first: along either side of a ray drawn along
  // its length, else in rows beside the anchor; then the top corners of the box.
  std::vector<P2> BadgeCandidates(const Item& item, P2 anchor, double width) const {
    std::vector<P2> candidates;
    if (rayPx_) {
      const P2 d = *rayPx_;
      const P2 n{-d.y, d.x};
      for (int j = 0; j <= 8; ++j) {
        for (const double k : {j * 1.0, -j * 1.0}) {
          candidates.push_back(anchor + n * (0.5 * width + 4.0) + d * (k * (kBadgeHeight + 2.0)));
          candidates.push_back(anchor - n * (0.5 * width + 4.0) + d * (k * (kBadgeHeight + 2.0)));
          if (j == 0) break;
        }
      }
    } else {
      // In reading order beside the point: a ray seen end-on pierces all its hits there.
      candidates.push_back(anchor);
      for (const double row : {0.0, 1.0, -1.0, 2.0, -2.0}) {
        for (int k = 0; k < 12; ++k)
          candidates.push_back(
              anchor + P2{14.0 + 0.5 * width + k * (width + 3.0), row * (kBadgeHeight + 3.0)});
      }
    }
    const double gap = 0.5 * kBadgeHeight + 3.0;
    candidates.push_back({item.px.x0 + 0.5 * width, item.px.y0 + gap});
    candidates.push_back({item.px.x1 - 0.5 * width, item.px.y0 + gap});
    return candidates;
  }

  // Labels where they fit without covering another label, a badge, a mark or a small box:
  // inside their box, else beside it; larger boxes choose first.
  void PlaceLabels() {
    if (labelled_ == 0) return;
    BoxGrid grid(items_, frame_);
    const Rect inner = frame_.Grown(-1.0);
    std::vector<PlacedLabel> placed;
    for (const std::size_t k : LabelOrder()) {
      const std::string& text = scene_.boxes[items_[k].index].label;
      const double width = TextWidth(text, kLabelFont) + 6.0;
      for (const Rect& r : LabelCandidates(items_[k].px, width, kLabelHeight)) {
        if (!r.Within(inner) || Taken(r) || grid.CoversSmallBox(r, k)) continue;
        const P2 at = r.Centre();
        const bool repeated = std::any_of(placed.begin(), placed.end(), [&](const PlacedLabel& p) {
          return *p.text == text && Length(p.r.Centre() - at) < kRepeatDistance;
        });
        if (!repeated) {
          taken_.push_back(r);
          placed.push_back({r, &text});
        }
        break;
      }
    }
    WriteLabels(placed);
  }

  // The items with a label, larger boxes first.
  std::vector<std::size_t> LabelOrder() const {
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < items_.size(); ++k)
      if (!scene_.boxes[items_[k].index].label.empty()) order.push_back(k);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return items_[a].px.Width() * items_[a].px.Height() >
             items_[b].px.Width() * items_[b].px.Height();
    });
    return order;
  }

  // The places of a label w by h of the box b, best first: inside the box (in its corners when
  // it is roomy, so that its middle stays free for what lies on it), then above, below, right
  // and left of it.
  static std::vector<Rect> LabelCandidates(const Rect& b, double w, double h) {
    const P2 c = b.Centre();
    std::vector<Rect> candidates;
    if (b.Width() >= w + 4.0 && b.Height() >= h + 4.0) {
      if (b.Width() >= 3.0 * w || b.Height() >= 3.0 * h) {
        candidates.push_back({b.x0 + 2.0, b.y0 + 2.0, b.x0 + 2.0 + w, b.y0 + 2.0 + h});
        candidates.push_back({b.x1 - 2.0 - w, b.y0 + 2.0, b.x1 - 2.0, b.y0 + 2.0 + h});
        candidates.push_back({b.x0 + 2.0, b.y1 - 2.0 - h, b.x0 + 2.0 + w, b.y1 - 2.0});
        candidates.push_back({b.x1 - 2.0 - w, b.y1 - 2.0 - h, b.x1 - 2.0, b.y1 - 2.0});
      }
      candidates.push_back(Around(c, 0.5 * w, 0.5 * h));
    }
    candidates.push_back({c.x - 0.5 * w, b.y0 - 1.0 - h, c.x + 0.5 * w, b.y0 - 1.0});
    candidates.push_back({c.x - 0.5 * w, b.y1 + 1.0, c.x + 0.5 * w, b.y1 + 1.0 + h});
    candidates.push_back({b.x1 + 1.0, c.y - 0.5 * h, b.x1 + 1.0 + w, c.y + 0.5 * h});
    candidates.push_back({b.x0 - 1.0 - w, c.y - 0.5 * h, b.x0 - 1.0, c.y + 0.5 * h});
    return candidates;
  }

  void WriteLabels(const std::vector<PlacedLabel>& placed) {
    svg_.Raw("<g class=\"labels\">\n");
    for (const PlacedLabel& p : placed) {
      svg_.Rectangle(p.r, "label", " rx=\"2\"");
      svg_.Text({p.r.x0 + 3.0, p.r.y1 - 3.5}, *p.text);
    }
    svg_.Raw("</g>\n");
    legend_[*labelsItem_].text = LabelsText(placed.size(), labelled_ - placed.size());
  }

  void WriteEmptyNote() {
    if (!items_.empty()) return;
    const std::string text = nothingMet_ ? "nothing met the question" : "no box to draw";
    const P2 c = frame_.Centre();
    const double w = TextWidth(text, 18.0) + 20.0;
    svg_.Rectangle(Around(c, 0.5 * w, 16.0), "", " fill=\"#fff\" fill-opacity=\".85\" rx=\"4\"");
    svg_.Text({c.x, c.y + 6.0}, text, " class=\"empty\"");
  }

  void WriteLegend() {
    FlowLegend();
    svg_.Raw("<g class=\"legend\">\n");
    WriteScaleBar();
    for (const LegendItem& item : legend_) {
      if (!item.shown) continue;
      P2 at = item.at;
      if (!item.before.empty()) {
        svg_.Text({at.x, at.y + 4.0}, item.before);
        at.x += TextWidth(item.before, kSmallFont) + 6.0;
      }
      svg_.Text({WriteSwatch(item.swatch, at), at.y + 4.0}, item.text);
    }
    WriteAxes();
    svg_.Raw("</g>\n");
  }

  // A round length near 140 pixels.
  void WriteScaleBar() {
    const double barLength = RoundLength(140.0 / scale_);
    const double barPx = barLength * scale_;
    const double barY = bandTop_ + 10.0;
    const std::string bar = " class=\"axes\" stroke=\"#333\"";
    svg_.Line({kSide, barY}, {kSide + barPx, barY}, " class=\"scale-bar axes\" stroke=\"#333\"");
    svg_.Line({kSide, barY - 5.0}, {kSide, barY + 5.0}, bar);
    svg_.Line({kSide + barPx, barY - 5.0}, {kSide + barPx, barY + 5.0}, bar);
    svg_.Raw("<text x=\"" + Num(kSide + barPx + 8.0) + "\" y=\"" + Num(barY + 4.0) +
             "\"><tspan class=\"scale-label\">" + Value(barLength) + "</tspan> units</text>\n");
  }

  // Draws a legend item's swatch starting at at; where its text starts.
  double WriteSwatch(LegendItem::Swatch swatch, P2 at) {
    using Swatch = LegendItem::Swatch;
    const P2 mid{at.x + 0.5 * kSwatch, at.y};
    const Rect box{at.x, at.y - 7.0, at.x + kSwatch, at.y + 7.0};
    switch (swatch) {
      case Swatch::None:
      case Swatch::Labels:
        return at.x;
      case Swatch::Shades:
        for (std::size_t k = 0; k < kShades; ++k) {
          const double x = at.x + 8.0 * static_cast<double>(k);
          svg_.Rectangle({x, at.y - 6.0, x + 8.0, at.y + 6.0}, "",
                         std::string(" fill=\"") + kShadeFill[k] + "\"");
        }
        return at.x + 8.0 * kShades + 6.0;
      case Swatch::Root:
        svg_.Rectangle(box, "root");
        break;
      case Swatch::Arrow:
        svg_.Line({at.x, at.y}, {at.x + 12.0, at.y}, " class=\"q ray\"");
        svg_.Arrowhead({at.x + kSwatch, at.y}, {1.0, 0.0}, " class=\"q\"");
        break;
      case Swatch::Away:
      case Swatch::Towards:
        svg_.EndOn(mid, 6.0, swatch == Swatch::Towards);
        break;
      case Swatch::Dot:
        svg_.Circle(mid, 4.0, " class=\"q\"");
        break;
      case Swatch::Circle:
        svg_.Circle(mid, 7.0, " class=\"q area\"");
        break;
      case Swatch::Area:
        svg_.Rectangle(box.Grown(-1.0), "q area");
        break;
      case Swatch::Dashed:
        svg_.Rectangle(box.Grown(-1.0), "q dash");
        break;
      case Swatch::Wedge:
        svg_.Polygon({{at.x, at.y}, {at.x + kSwatch, at.y - 7.0}, {at.x + kSwatch, at.y + 7.0}},
                     " class=\"q area\"");
        svg_.Circle({at.x, at.y}, 3.0, " class=\"q\"");
        break;
      case Swatch::Beyond:
        svg_.Polygon({{at.x + 16.0, at.y}, {at.x + 6.0, at.y - 7.0}, {at.x + 6.0, at.y + 7.0}},
                     " class=\"beyond\"");
        break;
      case Swatch::Badge:
        svg_.Raw("<g class=\"badges\">");
        svg_.Rectangle({mid.x - 8.0, at.y - 8.0, mid.x + 8.0, at.y + 8.0}, "", " rx=\"8\"");
        svg_.Text({mid.x, at.y + 4.0}, "1");
        svg_.Raw("</g>\n");
        break;
    }
    return at.x + kSwatch + 6.0;
  }

  // The plane's right and up.
  void WriteAxes() {
    const P2 axes{kPageWidth - kSide - 54.0, bandTop_ + 30.0};
    svg_.Line(axes, axes + P2{22.0, 0.0}, " class=\"axes\"");
    svg_.Polygon({axes + P2{27.0, 0.0}, axes + P2{20.0, -3.5}, axes + P2{20.0, 3.5}},
                 " fill=\"#555\"");
    svg_.Line(axes, axes + P2{0.0, -22.0}, " class=\"axes\"");
    svg_.Polygon({axes + P2{0.0, -27.0}, axes + P2{-3.5, -20.0}, axes + P2{3.5, -20.0}},
                 " fill=\"#555\"");
    svg_.Text(axes + P2{31.0, 4.0}, view_.right);
    svg_.Text(axes + P2{7.0, -20.0}, view_.up);
  }

  const PlanScene& scene_;
  const PlanQuery& query_;
  Projector projector_;
  View view_;
  std::string out_;
  Writer svg_;

  std::vector<Item> items_;  // in drawing order
  std::size_t unusable_ = 0;
  std::size_t labelled_ = 0;
  double low_ = 0.0;  // the depth range of the boxes
  double high_ = 0.0;
  Bounds boxExtent_;
  Bounds root_;
  Bounds queryExtent_;
  Bounds extent_;  // framed
  bool nothingMet_ = false;

  bool originUsable_ = false;
  std::optional<KUVMathVector> direction_;
  std::optional<P2> rayPx_;  // the ray's pixel direction, when drawn along its length
  double radius_ = 0.0;
  std::vector<P2> boxHull_;
  Bounds shape_;
  double grow_ = 0.0;
  std::optional<std::array<KUVMathVector, 4>> edges_;
  Wedge wedge_;
  std::optional<std::array<P2, 4>> section_;
  double sectionLevel_ = 0.0;

  std::vector<LegendItem> legend_;
  std::optional<std::size_t> rootItem_;
  std::optional<std::size_t> beyondItem_;
  std::optional<std::size_t> labelsItem_;
  std::string title_;
  double titleFont_ = kTitleFont;
  Rect frame_;
  Rect cut_;  // the frame grown a little: outlines are cut there, the clip hides the cut
  double bandTop_ = 0.0;
  double pageHeight_ = kMaxPageHeight;
  double scale_ = 1.0;
  P2 centre_;
  P2 centrePx_;
  std::vector<Rect> taken_;  // where labels may not go
  std::vector<BeyondMark> marks_;
};

}  // namespace

std::string PlanViewSvg(const PlanScene& scene) {
  return PlanDrawing(scene).Render();
}

}  // namespace navindex
