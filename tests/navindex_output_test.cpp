// navindex's output writers: JSON lines written member by member give the bytes of the
// platform's JSON writer; tables printed a block at a time keep their columns aligned; the path
// visitor prints what the classic reading of the same answer printed, path by path; paths handed to
// the printing thread arrive whole and in order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "JsonLine.h"
#include "KUVTestHost.h"
#include "OutputBuffer.h"
#include "PathHandOff.h"
#include "PathPrinter.h"
#include "Report.h"
#include "TextTable.h"
#include "navindex/KUVOmxJson.h"
#include "navindex/ZUNINAVIndexV2Processor.h"
#include "navindex/ZUNNavIndexV23DQueryParser.h"
#include "navindex/ZUNNavIndexV2AnswerView.h"

namespace {

using navindex::JsonLine;
using navindex::OutputBuffer;

// What the platform's writer makes of an object of these members, as one line.
std::string PlatformLine(const KUVOmxJsonObject& object) {
  // The added newline matches the one JsonLine's End() closes a line with, so the tests can
  // compare whole lines byte for byte.
  return object.ToString().str() + '\n';
}

// Runs write on a fresh OutputBuffer and returns the text that reached the stream. The tests
// compare this text, not the buffer's own state.
template <class Write>
std::string Written(Write write) {
  std::ostringstream out;
  {
    // The buffer lives in a scope of its own because it may still hold text when write returns.
    // Its destructor has to hand that text to out before out.str() is read below.
    OutputBuffer buffer(out);
    write(buffer);
  }
  return out.str();
}

// Sends each text through JsonLine twice, once as a member and once as a list element, since the
// two go through different calls. Both must come out as the platform's writer escapes them.
TEST(NavindexJsonLine, TextsAreWrittenAsThePlatformWritesThem) {
  // Besides plain names, the texts hold quotes, control characters, multi-byte characters and
  // broken UTF-8: a stray byte, a sequence cut short, an overlong form and an encoded surrogate.
  // The text with a NUL gives its length, 8, because a string built from the bare literal would
  // end after "nul".
  const std::string texts[] = {
      "",
      "SYNTH.PART.149",
      "files/synth/part-149.glb",
      "say \"hi\"",
      "back\\slash",
      "tab\tline\nreturn\rfeed\fback\b",
      std::string("nul\0byte", 8),
      "\x01\x1f\x7f",
      "Sattel \xC3\xA4 \xE2\x82\xAC \xF0\x9F\x9A\xB2",
      "lone \xFF byte",
      "cut \xE2\x82 sequence",
      "overlong \xC0\xAF",
      "surrogate \xED\xA0\x80",
  };
  for (const std::string& text : texts) {
    const std::string line = Written([&](OutputBuffer& out) {
      // The second element, "x", shows that the separator and the next text are still right after
      // a text that needed escaping. The views borrow from text, which outlives the line.
      const std::string_view views[] = {text, "x"};
      JsonLine(out, "t").String("text", text).Strings("list", views).End();
    });
    KUVOmxJsonArray list;
    list.PutString(text).PutString("x");
    EXPECT_EQ(line, PlatformLine(KUVOmxJsonObject()
                                     .PutString("kind", "t")
                                     .PutString("text", text)
                                     .PutJsonArray("list", list)))
        << text;
  }
}

// Covers doubles in points, lists of points and plain lists, then runs of zero corners, then
// integers, booleans and null. The expected text comes from the platform's writer, so no number
// format is spelled out here.
TEST(NavindexJsonLine, NumbersAreWrittenAsThePlatformWritesThem) {
  // The values sit around places where a number's notation or a conversion can change: 99999 and
  // 100000, whole numbers beside 99999.5, and 2^63, which a signed 64-bit integer can't hold,
  // beside the next double below it, 9223372036854774784. The smallest and largest doubles follow,
  // and NaN and the infinities, for which JSON has no number.
  const double doubles[] = {0.0,
                            -0.0,
                            1.0,
                            -1.5,
                            0.1,
                            1.0 / 3.0,
                            123456789.125,
                            240.0,
                            -12345.0,
                            99999.0,
                            100000.0,
                            -100000.0,
                            1e6,
                            99999.5,
                            1e21,
                            1e-7,
                            5e-324,
                            std::numeric_limits<double>::max(),
                            0x1p63,
                            -0x1p63,
                            std::nextafter(0x1p63, 0.0),
                            1e300,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
  for (const double value : doubles) {
    // With value and -value in one point, each value is tried in both signs. For 0.0 that puts a
    // negative zero in y.
    const KUVMathPoint point(value, -value, 2.0);
    const KUVMathPoint points[] = {point, KUVMathPoint(value, 0, 0)};
    const double numbers[] = {value, 1.0};
    const std::string line = Written([&](OutputBuffer& out) {
      JsonLine(out, "n")
          .Point("point", point)
          .Points("points", points)
          .Numbers("numbers", numbers)
          .End();
    });
    // Builds the expected x, y, z array for one point. It serves both the single point and the
    // nested list.
    const auto triple = [](const KUVMathPoint& p) {
      KUVOmxJsonArray array;
      array.PutDouble(p.x).PutDouble(p.y).PutDouble(p.z);
      return array;
    };
    KUVOmxJsonArray nested;
    nested.PutJsonArray(triple(points[0])).PutJsonArray(triple(points[1]));
    KUVOmxJsonArray flat;
    flat.PutDouble(value).PutDouble(1.0);
    EXPECT_EQ(line, PlatformLine(KUVOmxJsonObject()
                                     .PutString("kind", "n")
                                     .PutJsonArray("point", triple(point))
                                     .PutJsonArray("points", nested)
                                     .PutJsonArray("numbers", flat)))
        << value;
  }
  // Lists of zero corners (those of every path of the 3D reading), of all lengths, a negative zero
  // among them.
  for (std::size_t count = 0; count <= 8; ++count) {
    // The two zeros compare equal with ==, so a shortcut for zero corners that relied on == would
    // lose the minus sign. Running both through the same list lengths would show that.
    for (const double zero : {0.0, -0.0}) {
      std::vector<KUVMathPoint> points(count, KUVMathPoint(0, 0, 0));
      // The zero under test goes into the last point, after a run of plain ones. An empty list has
      // no last point, and calling back() on it would be undefined.
      if (count > 0) points.back() = KUVMathPoint(0, zero, 0);
      const std::string line =
          Written([&](OutputBuffer& out) { JsonLine(out, "z").Points("points", points).End(); });
      KUVOmxJsonArray nested;
      for (const KUVMathPoint& p : points) {
        KUVOmxJsonArray triple;
        triple.PutDouble(p.x).PutDouble(p.y).PutDouble(p.z);
        nested.PutJsonArray(triple);
      }
      EXPECT_EQ(line, PlatformLine(
                          KUVOmxJsonObject().PutString("kind", "z").PutJsonArray("points", nested)))
          << count << " points, last y " << zero;
    }
  }
  // The smallest long long is here because its magnitude doesn't fit in a long long, so a writer
  // can't simply negate it and print the digits.
  const long long integers[] = {0,
                                -1,
                                42,
                                std::numeric_limits<int>::min(),
                                std::numeric_limits<long long>::max(),
                                std::numeric_limits<long long>::min()};
  for (const long long value : integers) {
    const std::string line = Written([&](OutputBuffer& out) {
      JsonLine(out, "i").Integer("value", value).Boolean("yes", true).Null("none").End();
    });
    // A KUVOmxAny made without a value is the platform's counterpart of Null("none"), and one made
    // from true is that of Boolean.
    EXPECT_EQ(line, PlatformLine(KUVOmxJsonObject()
                                     .PutString("kind", "i")
                                     .PutLong("value", value)
                                     .PutValue("yes", KUVOmxAny(true))
                                     .PutValue("none", KUVOmxAny())))
        << value;
  }
}

// Pushes more bytes through the buffer than it can hold, in small pieces and in pieces that never
// fit, and expects the stream to get the same bytes in the same order.
TEST(NavindexOutputBuffer, WhatCrossesTheBufferIsWrittenWhole) {
  struct Case {
    const char* name;
    std::size_t pieceSize;
    std::size_t pieces;
  };
  // With its newline a short piece takes 38 bytes, and 3 * kCapacity / 37 + 11 of them come to
  // more than three full buffers. As 38 bytes rarely divide the capacity evenly, pieces also fall
  // across the end of a filling.
  const Case cases[] = {
      {"short pieces over several fillings", 37, 3 * OutputBuffer::kCapacity / 37 + 11},
      {"pieces larger than the buffer", OutputBuffer::kCapacity + 123, 3},
  };
  for (const Case& c : cases) {
    std::string expected;
    const std::string written = Written([&](OutputBuffer& out) {
      for (std::size_t i = 0; i < c.pieces; ++i) {
        // The letter changes from piece to piece, running from a to z and round again, so a piece
        // that is lost, doubled or out of place changes the text.
        const std::string piece(c.pieceSize, static_cast<char>('a' + i % 26));
        out.Append(piece);
        out.Append('\n');
        expected += piece + '\n';
      }
    });
    // EXPECT_TRUE on the comparison, rather than EXPECT_EQ, keeps a failure from printing two
    // texts several buffers long.
    EXPECT_TRUE(written == expected) << c.name;
  }
}

// A table's lines, split.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Checks where the second column starts when one wide text arrives in the first block or in a
// later one. Lines already printed can't be realigned, so a late wide text may only move the lines
// of its own block and those after it.
TEST(NavindexTextTable, ColumnsAreAlignedOverBlocksAndOnlyWiden) {
  struct Case {
    const char* name;
    std::size_t rows;
    std::size_t wideRow;  // 0-based row whose first text is wide
    // Where the second column starts on a few lines (line 0 holds the headers): {line, column}.
    std::vector<std::pair<std::size_t, std::size_t>> starts;
  };
  constexpr std::size_t kBlock = navindex::TextTable::kBlockRows;
  // The columns come from the longest first text plus a gap of two: "NAME" gives 4 + 2 = 6 and
  // "wide-row-id" gives 11 + 2 = 13. Row r is printed on line r + 1, so line kBlock is the last of
  // the first block and still starts at 6. Line kBlock + 1 already starts at 13, seven rows ahead
  // of the wide one, because a block is measured before it is printed.
  const Case cases[] = {
      // The wide row in the first block aligns the headers and every row after it.
      {"one block", kBlock, kBlock - 1, {{0, 13}, {kBlock, 13}}},
      // In the second block: the first block keeps its widths, the second and third widen.
      {"three blocks",
       3 * kBlock - 5,
       kBlock + 7,
       {{0, 6}, {kBlock, 6}, {kBlock + 1, 13}, {2 * kBlock + 1, 13}, {3 * kBlock - 5, 13}}},
  };
  for (const Case& c : cases) {
    const std::string text = Written([&](OutputBuffer& out) {
      navindex::TextTable table(out, {"NAME", "VALUE", ""});
      for (std::size_t row = 0; row < c.rows; ++row)
        table.Add({row == c.wideRow ? "wide-row-id" : "id", std::to_string(row), ""});
      // The last block may not be full: 3 * kBlock - 5 rows leave the third one five rows short,
      // and those rows must still come out.
      table.Finish();
    });
    const std::vector<std::string> lines = Lines(text);
    // One line more than rows, for the headers. The test stops here on a mismatch because the
    // checks below index into lines.
    ASSERT_EQ(lines.size(), c.rows + 1) << c.name;
    for (const auto& [line, column] : c.starts) {
      ASSERT_LT(line, lines.size()) << c.name;
      // Skips to the first blank, then to the next character that isn't one, which is where the
      // second column starts. This works because none of the first texts contains a blank.
      EXPECT_EQ(lines[line].find_first_not_of(' ', lines[line].find(' ')), column)
          << c.name << ": line " << line << ": " << lines[line];
      // The empty last column leaves no blank at the end.
      EXPECT_NE(lines[line].back(), ' ') << c.name << ": line " << line;
    }
  }
}

// The lines navindex printed before it read answers path by path: the classic reading's records
// made into JSON objects by the platform's writer.
class ClassicLines final : public ZUNINAVIndexV2Processor {
public:
  // Called by the parser for each path. It adds one "path" line to text and keeps the ids in
  // paths, which End() walks later to find the objects.
  HRESULT ProcessPath(KUVListValKUVPLMID& ids, KUVRawCollPV&, int& matrixCount,
                      KUVUnicodeString& url, int& timeStamp, KUVUnicodeString& type,
                      KUVListValKUVMathPoint& minCorners,
                      KUVListValKUVMathPoint& maxCorners) override {
    KUVOmxJsonArray idTexts;
    std::vector<std::string> path;
    for (const KUVPLMID& id : ids) {
      path.emplace_back(id.GetPhysicalId().ToString());
      idTexts.PutString(path.back());
    }
    paths.push_back(path);
    KUVOmxJsonObject line;
    line.PutString("kind", "path")
        .PutJsonArray("ids", idTexts)
        .PutInteger("matrices", matrixCount)
        .PutString("url", url)
        .PutInteger("time_stamp", timeStamp)
        .PutString("type", type)
        .PutJsonArray("min_corners", Corners(minCorners))
        .PutJsonArray("max_corners", Corners(maxCorners));
    text += PlatformLine(line);
    return S_OK;
  }

  // The objects met on the paths, once each in the order first met, and the summary.
  void End(ZUNNavIndexV23DQueryParser& parser, HRESULT result) {
    // Holds the ids already dealt with over all paths, so an object shared by several paths gets
    // one line, at the place where it is first met.
    std::set<std::string> seen;
    long long objects = 0;
    for (const std::vector<std::string>& path : paths) {
      for (const std::string& id : path) {
        ZUNNavIndexV23DParsedObject* object = nullptr;
        KUVPLMID_Any physicalId = KUVPLMID_Any::OfText(id);
        // The insert stands first in the condition, so an id counts as seen even if its lookup
        // fails. An id without a hit is thus looked up once, prints nothing and isn't added to
        // objects.
        if (!seen.insert(id).second || FAILED(parser.GetParsed3DObject(physicalId, object)) ||
            !object)
          continue;
        KUVUnicodeString type;
        KUVUnicodeString url;
        int timeStamp = 0;
        object->GetTypeLate(type);
        object->GetUrl(url);
        object->GetTimeStamp(timeStamp);
        KUVOmxJsonObject line;
        line.PutString("kind", "object")
            .PutString("physical_id", id)
            .PutString("type", type)
            .PutString("url", url)
            .PutInteger("time_stamp", timeStamp);
        // An object without a matrix still gets the member, written as null, whereas min and max
        // further down are left out altogether when there is no box.
        if (object->Matrix()) {
          KUVOmxJsonArray matrix;
          for (const double c : object->Matrix()->Coefficients()) matrix.PutDouble(c);
          line.PutJsonArray("matrix", matrix);
        } else {
          line.PutValue("matrix", KUVOmxAny());
        }
        KUVMathPoint low;
        KUVMathPoint high;
        int count = 0;
        if (SUCCEEDED(object->GetBoundingBoxAndCount(low, high, count)))
          line.PutJsonArray("min", Triple(low)).PutJsonArray("max", Triple(high));
        text += PlatformLine(line);
        ++objects;
      }
    }
    // The summary comes last because it needs both totals: paths counts each path delivered,
    // repeated ones included, while objects counts the object lines written above.
    text += PlatformLine(KUVOmxJsonObject()
                             .PutString("kind", "result")
                             .PutString("hresult", navindex::HresultText(result))
                             .PutLong("paths", static_cast<long long>(paths.size()))
                             .PutLong("objects", objects));
  }

  std::vector<std::vector<std::string>> paths;
  std::string text;

private:
  static KUVOmxJsonArray Triple(const KUVMathPoint& p) {
    KUVOmxJsonArray array;
    array.PutDouble(p.x).PutDouble(p.y).PutDouble(p.z);
    return array;
  }
  static KUVOmxJsonArray Corners(const KUVListValKUVMathPoint& points) {
    KUVOmxJsonArray array;
    for (const KUVMathPoint& p : points) array.PutJsonArray(Triple(p));
    return array;
  }
};

// Reads the same body twice, once with the classic parser feeding ClassicLines and once with the
// answer view feeding PathPrinter, and compares the two texts byte for byte.
TEST(NavindexPathPrinter, PrintsWhatTheClassicReadingPrinted) {
  const std::string reference =
      R"({"resourceid":"R1","majorid":"M1","logicalid":"L1","rx4n:type":"ProductReference",)"
      R"("matrixtxt":"1,0,0,0,1,0,0,0,1,0,0,0","pqmvvs":"files/r1 \"main\".glb","pqmwms":"17"})";
  const std::string instance =
      R"({"resourceid":"I1","rx4n:type":"ProductInstance","matrixtxt":"0,1,0,-1,0,0,0,0,1,10,20,30.5"})";
  const std::string part =
      R"({"resourceid":"P\u00e9","rx4n:type":"ProductReference","pqmvvs":"files/p.glb",)"
      R"("pqmwms":"1766400000","boundingbox":{"min":[0,-1e-3,2],"max":[1,2.5,1e21]}})";
  const std::string other =
      R"({"resourceid":"I2","rx4n:type":"ProductInstance","matrixtxt":"-1,0,0,0,1,0,0,0,1,0,0,0"})";
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"paths sharing their first ids, an id met again after a path that lacks it",
       "{\"results\":[" + reference + "," + instance + "," + part + "," + other +
           R"(,{"Path":["R1"]},{"Path":["R1","I1","P\u00e9"]},{"Path":["R1","I2"]},)"
           R"({"Path":["R1","I1"]},{"Path":["R1","I2","P\u00e9"]}]})"},
      {"ids without a hit, a path naming an id twice",
       "{\"results\":[" + reference + "," + instance +
           R"(,{"Path":["R1","NOHIT","I1"]},{"Path":["R1","I1","R1"]},{"Path":["GONE"]}]})"},
      {"no path", "{\"results\":[" + reference + "]}"},
      {"no result", R"({"results":[]})"},
  };
  for (const Case& c : cases) {
    ClassicLines classic;
    {
      KUVIOmxInputStream* stream = kuvtest::StreamOver(c.body);
      ZUNNavIndexV23DQueryParser parser(stream, &classic, NavIndexQuery3D);
      // The test gives up its reference before the parse, so whatever the parser still needs of
      // the stream it has to hold itself.
      stream->Release();
      // The parse runs while the arguments are evaluated, before End's body. By the time End walks
      // paths, the parser has therefore delivered them.
      classic.End(parser, parser.ParseQueryResponse());
    }
    ZUNNavIndexV2AnswerView view;
    KUVIOmxInputStream* stream = kuvtest::StreamOver(c.body);
    const HRESULT result = view.Read(stream, NavIndexQuery3D);
    std::ostringstream out;
    {
      // The report and the printer end with this scope, so anything they still hold has been
      // written when out.str() is compared below.
      navindex::Report report(true, out);
      // The lookup refers to view, which must outlive the printer. The last argument, 2, limits
      // how many paths Planned().first keeps.
      navindex::PathPrinter printer(
          report, [&view](std::string_view id) { return view.FindHit(id); }, 2);
      ASSERT_EQ(view.ForEachPath(printer), S_OK) << c.name;
      // Finish gets the result of Read, just as End above gets the parser's, so both summaries
      // state the outcome of reading the same body.
      printer.Finish(result);
      // The plan view keeps the first paths only.
      EXPECT_EQ(printer.Planned().total, classic.paths.size()) << c.name;
      // Five paths leave two in first and an empty answer leaves none, while total still counts
      // them all. The size is asserted because the loop below indexes classic.paths by it.
      ASSERT_EQ(printer.Planned().first.size(), std::min<std::size_t>(2, classic.paths.size()))
          << c.name;
      for (std::size_t i = 0; i < printer.Planned().first.size(); ++i)
        EXPECT_EQ(printer.Planned().first[i], classic.paths[i]) << c.name;
    }
    EXPECT_EQ(out.str(), classic.text) << c.name;
  }
}

// A path as text, its corners bit for bit.
std::string Described(std::span<const std::string_view> ids, std::size_t matrices,
                      std::string_view url, int timeStamp, std::string_view type,
                      std::span<const KUVMathPoint> minCorners,
                      std::span<const KUVMathPoint> maxCorners) {
  std::string text;
  for (const std::string_view id : ids) text.append(id).append("|");
  text += std::to_string(matrices) + "|" + std::string(url) + "|" + std::to_string(timeStamp) +
          "|" + std::string(type) + "|";
  for (const auto corners : {minCorners, maxCorners}) {
    for (const KUVMathPoint& p : corners) {
      for (const double c : {p.x, p.y, p.z}) {
        std::uint64_t bits;
        // Comparing the raw bits tells 0.0 from -0.0, which printed or compared as numbers could
        // pass for equal: the first gives 0, the second 9223372036854775808.
        std::memcpy(&bits, &c, sizeof bits);
        text += std::to_string(bits) + ",";
      }
    }
    text += "|";
  }
  return text;
}

// Paths of every shape: none to many ids, zero, negative-zero and other corners, no address, and
// now and then one far larger than a block.
struct MadePath {
  std::vector<std::string> idTexts;
  // These views point into the strings of idTexts. Moving a MadePath keeps those strings where
  // they are, but a copy's views would still point into the original.
  std::vector<std::string_view> ids;
  std::vector<const ZUNNavIndexV2Coefficients*> matrices;
  std::string url;
  std::string type;
  std::vector<KUVMathPoint> minCorners, maxCorners;
  int timeStamp = 0;

  // The view borrows from this object, so it may be used only while the MadePath is alive and
  // unchanged.
  ZUNNavIndexV2PathView View() const {
    ZUNNavIndexV2PathView view;
    view.ids = ids;
    view.matrices = matrices;
    view.url = url;
    view.timeStamp = timeStamp;
    view.type = type;
    view.minCorners = minCorners;
    view.maxCorners = maxCorners;
    return view;
  }
  std::string Text() const {
    return Described(ids, matrices.size(), url, timeStamp, type, minCorners, maxCorners);
  }
};

MadePath MakePath(std::size_t n) {
  static const ZUNNavIndexV2Coefficients kMatrix{};
  MadePath path;
  // Each 997th path has 20000 ids, the others 0 to 6. Among 30000 paths that makes 30 very large
  // ones.
  const std::size_t length = n % 997 == 0 ? 20000 : n % 7;
  for (std::size_t i = 0; i < length; ++i)
    path.idTexts.push_back("ID." + std::to_string(n) + "." + std::to_string(i));
  // The views are taken in a second loop, once idTexts has stopped growing. Growth can move the
  // strings, and a short string keeps its characters inside itself, so earlier views would dangle.
  for (const std::string& id : path.idTexts) path.ids.push_back(id);
  path.matrices.assign(length / 2, &kMatrix);
  if (n % 3 != 0) path.url = "files/part-" + std::to_string(n) + ".bin";
  path.type = n % 2 ? "pqm" : "";
  path.timeStamp = static_cast<int>(n) * 7 - 100;
  for (std::size_t i = 0; i < length; ++i) {
    const double v = n % 4 == 0 ? 0.0 : n % 4 == 1 ? -0.0 : static_cast<double>(n) + 0.5;
    path.minCorners.emplace_back(v, 0.0, 0.0);
    path.maxCorners.emplace_back(0.0, v, 0.0);
  }
  // Leaves the two corner lists with different lengths, so neither can be stored or read back by
  // the other's count.
  if (n % 5 == 0) path.maxCorners.clear();
  return path;
}

TEST(NavindexPathHandOff, PathsArriveWholeAndInOrder) {
  struct Case {
    const char* name;
    std::size_t paths;
  };
  // None; a few, printed in Drain; many blocks' worth, with paths larger than a block among them.
  const Case cases[] = {{"none", 0}, {"a few", 5}, {"many", 30000}};
  for (const Case& c : cases) {
    std::vector<std::string> printed;
    // Described copies everything it needs out of the line. No lock guards printed: the test reads
    // it only after Drain() has returned.
    navindex::PathHandOff handOff([&](const navindex::PathLine& line) {
      printed.push_back(Described(line.ids, line.matrices, line.url, line.timeStamp, line.type,
                                  line.minCorners, line.maxCorners));
    });
    std::vector<std::string> expected;
    // Twice over, with a drain between: the hand-off starts anew after one.
    for (int round = 0; round < 2; ++round) {
      for (std::size_t n = 0; n < c.paths; ++n) {
        // The path dies at the end of each turn, so Add has to take its own copy of what the view
        // refers to. Starting from n + 1 avoids 0, which as a multiple of 997 would make the first
        // path a 20000-id one.
        const MadePath path = MakePath(n + 1);
        handOff.Add(path.View());
        expected.push_back(path.Text());
      }
      handOff.Drain();
      // Neither list is cleared between rounds, so the second drain must bring printed to twice
      // c.paths, 60000 in the largest case.
      ASSERT_EQ(printed.size(), expected.size()) << c.name;
    }
    for (std::size_t i = 0; i < expected.size(); ++i)
      ASSERT_EQ(printed[i], expected[i]) << c.name << ": path " << i;
  }
}

// Follows an exception thrown while printing: it must reach the caller in Drain() and leave the
// hand-off usable.
TEST(NavindexPathHandOff, AFailureToPrintIsThrownByDrain) {
  std::size_t printed = 0;
  navindex::PathHandOff handOff([&](const navindex::PathLine&) {
    // The count goes up before the throw, so the failing path is included. It stops at exactly
    // 2000 only if the callback isn't called again for the paths that follow.
    if (++printed == 2000) throw std::runtime_error("no room");
  });
  // The temporary path lives until Add returns, long enough for its view. The loop goes far past
  // the 2000th path and expects no exception from Add itself.
  for (std::size_t n = 1; n <= 30000; ++n) handOff.Add(MakePath(n).View());
  EXPECT_THROW(handOff.Drain(), std::runtime_error);
  // What came after the failure was dropped, and the hand-off works again.
  EXPECT_EQ(printed, 2000u);
  handOff.Add(MakePath(1).View());
  EXPECT_NO_THROW(handOff.Drain());
  EXPECT_EQ(printed, 2001u);
}

}  // namespace
