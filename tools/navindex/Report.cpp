/*
 * Renders answers in one of two forms, chosen by json_: one JSON record per item for programs, or
 * aligned tables with a closing result line for people. In table form, Path and Object add rows to
 * the shared table_, and objectTable_ tells which of the two headings is open. An answer's paths
 * must come before its objects, since Path adds to whatever table is open while Object closes the
 * path table first. EndAnswer then ends the table, resets that state for the next answer and
 * flushes. Box, Values and Status are complete reports on their own, with local tables, and flush
 * before they return.
 */
#include "Report.h"

#include <cstdio>
#include <ostream>

#include "JsonLine.h"
#include "navindex/KUVOmxJson.h"

namespace navindex {

namespace {

// Six significant digits, for people only: 1234567 becomes 1.23457e+06. The JSON records are
// handed the doubles themselves, so this rounding never reaches them. The longest output is far
// below the 32 bytes of the buffer.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string PointText(const KUVMathPoint& p) {
  return Number(p.x) + ", " + Number(p.y) + ", " + Number(p.z);
}

// The result is a view of either argument, so the text behind it must outlive the use of the
// result.
std::string_view Or(std::string_view text, const char* instead = "-") {
  return text.empty() ? instead : text;
}

// The placement of a matrix for a person: its translation, and whether it turns or mirrors.
std::string Placement(const ZUNNavIndexV2HitView& hit) {
  if (!hit.hasMatrix) return "-";
  const ZUNNavIndexV2Coefficients& c = hit.matrix;
  std::string text = "at " + Number(c[9]) + ", " + Number(c[10]) + ", " + Number(c[11]);
  // The sign of the 3x3 part's determinant tells a mirroring from a rotation. With c[0] = -1, c[4]
  // = c[8] = 1 and the rest 0 it is -1 * (1 * 1 - 0) = -1, hence "mirrored".
  const double determinant = c[0] * (c[4] * c[8] - c[5] * c[7]) -
                             c[3] * (c[1] * c[8] - c[2] * c[7]) +
                             c[6] * (c[1] * c[5] - c[2] * c[4]);
  // Compared exactly, without a tolerance: a coefficient of 0.9999999 already makes the placement
  // "turned".
  const bool identity = c[0] == 1 && c[1] == 0 && c[2] == 0 && c[3] == 0 && c[4] == 1 &&
                        c[5] == 0 && c[6] == 0 && c[7] == 0 && c[8] == 1;
  // Tested first, so a placement that both mirrors and turns is shown as "mirrored" only.
  if (determinant < 0) {
    text += ", mirrored";
  } else if (!identity) {
    text += ", turned";
  }
  return text;
}

// An object's box for a person, "(x, y, z) to (x, y, z)", or "-" when it has none. Appended piece
// by piece: GCC 12 takes `"(" + text` for an overlapping copy (-Wrestrict) once inlined.
std::string BoxText(const ZUNNavIndexV2HitView& hit) {
  if (!hit.hasBox) return "-";
  std::string text = "(";
  text += PointText(hit.minCorner);
  text += ") to (";
  text += PointText(hit.maxCorner);
  text += ')';
  return text;
}

// Starts a new line at two spaces per level; depth 2 gives a newline and four spaces.
void Indent(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Appends value to out, recursing into maps and arrays. The caller has already indented the
// current line, so depth only sets where the members (depth + 1) and the closing bracket (depth)
// go.
void Pretty(const KUVOmxAny& value, int depth, std::string& out) {
  if (value.IsMap() || value.IsArray()) {
    const bool map = value.IsMap();
    // Without this return an empty container would be split over two lines by the closing Indent.
    if (value.Size() == 0) {
      out += map ? "{}" : "[]";
      return;
    }
    out.push_back(map ? '{' : '[');
    if (map) {
      auto items = value.MapItems();
      KUVOmxKeyString key;
      KUVOmxAny member;
      bool first = true;
      while (items.nextItem(key, member) == S_OK) {
        if (!first) out.push_back(',');
        first = false;
        Indent(out, depth + 1);
        // The key is wrapped as a string value so that the JSON writer quotes and escapes it.
        out += KUVOmxJson::ToString(KUVOmxAny(KUVUnicodeString(key.view())));
        out += ": ";
        Pretty(member, depth + 1, out);
      }
    } else {
      // These arrays count from 1, so the last element is at Size().
      for (int i = 1; i <= value.Size(); ++i) {
        if (i > 1) out.push_back(',');
        Indent(out, depth + 1);
        Pretty(value[i], depth + 1, out);
      }
    }
    Indent(out, depth);
    out.push_back(map ? '}' : ']');
    return;
  }
  out += KUVOmxJson::ToString(value);
}

}  // namespace

// Always ten characters, zero-padded: S_OK gives 0x00000000 and E_FAIL 0x80004005. The cast is
// there because HRESULT is signed while %X takes an unsigned.
std::string HresultText(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
  return text;
}

// Text that does not parse is returned unchanged, so the caller still has something to show.
std::string PrettyJson(std::string_view text) {
  KUVOmxAny document;
  if (KUVOmxJson::parse(KUVOmxUTF8String(text), document) != S_OK) return std::string(text);
  std::string out;
  Pretty(document, 0, out);
  return out;
}

// Does nothing when no table is open, which is also the case in JSON form. The table is finished
// before it is destroyed, and a blank line sets it off from what follows.
void Report::EndTable() {
  if (!table_) return;
  table_->Finish();
  table_.reset();
  out_.Append('\n');
}

void Report::Path(const PathLine& path) {
  if (json_) {
    JsonLine(out_, "path")
        .Strings("ids", path.ids)
        .Integer("matrices", static_cast<long long>(path.matrices))
        .String("url", path.url)
        .Integer("time_stamp", path.timeStamp)
        .String("type", path.type)
        .Points("min_corners", path.minCorners)
        .Points("max_corners", path.maxCorners)
        .End();
    return;
  }
  if (!table_)
    table_.emplace(out_,
                   std::initializer_list<std::string_view>{"PATH", "MATRICES", "URL", "STAMP"});
  // A member reused from row to row; it must be cleared or the previous path would run into this
  // one. Ids a, b, c give "a/b/c".
  joined_.clear();
  for (const std::string_view id : path.ids) {
    if (!joined_.empty()) joined_ += '/';
    joined_ += id;
  }
  table_->Add(
      {joined_, std::to_string(path.matrices), Or(path.url), std::to_string(path.timeStamp)});
}

void Report::Object(const ZUNNavIndexV2HitView& hit) {
  if (json_) {
    JsonLine line(out_, "object");
    line.String("physical_id", hit.physicalId)
        .String("type", hit.type)
        .String("url", hit.url)
        .Integer("time_stamp", hit.timeStamp);
    if (hit.hasMatrix) {
      line.Numbers("matrix", hit.matrix);
    } else {
      // The matrix key is written either way, so a reader can tell "no placement" by its null.
      line.Null("matrix");
    }
    // An object without a box has no "min" and "max".
    if (hit.hasBox) line.Point("min", hit.minCorner).Point("max", hit.maxCorner);
    line.End();
    return;
  }
  // The first object of an answer ends the path table, if there is one, and opens its own; later
  // objects skip this and add rows.
  if (!objectTable_) {
    EndTable();
    table_.emplace(out_, std::initializer_list<std::string_view>{"OBJECT", "PLACEMENT", "URL",
                                                                 "STAMP", "BOX"});
    objectTable_ = true;
  }
  table_->Add(
      {hit.physicalId, Placement(hit), Or(hit.url), std::to_string(hit.timeStamp), BoxText(hit)});
}

void Report::EndAnswer(HRESULT result, std::size_t paths, std::size_t objects) {
  EndTable();
  // Without this reset the next answer's first object would take the closed table for an open one
  // and use an empty table_.
  objectTable_ = false;
  if (json_) {
    JsonLine(out_, "result")
        .String("hresult", HresultText(result))
        .Integer("paths", static_cast<long long>(paths))
        .Integer("objects", static_cast<long long>(objects))
        .End();
  } else {
    // For example "1 path, 3 objects; result 0x00000000"; a count of 0 takes the plural.
    std::string line = std::to_string(paths) + (paths == 1 ? " path, " : " paths, ") +
                       std::to_string(objects) + (objects == 1 ? " object" : " objects") +
                       "; result " + HresultText(result) + '\n';
    out_.Append(line);
  }
  out_.Flush();
}

// Writes nothing in table form; only JSON readers get the error as a record here.
void Report::Error(int exitStatus, HRESULT result, const std::string& message) {
  if (!json_) return;
  JsonLine(out_, "error")
      .Integer("exit", exitStatus)
      .String("hresult", HresultText(result))
      .String("message", message)
      .End();
  out_.Flush();
}

void Report::Box(HRESULT result, const std::optional<std::pair<KUVMathPoint, KUVMathPoint>>& box) {
  if (json_) {
    JsonLine line(out_, "bbox");
    line.String("hresult", HresultText(result));
    // Without a box the record has neither "min" nor "max", and the hresult stands alone.
    if (box) line.Point("min", box->first).Point("max", box->second);
    line.End();
    out_.Flush();
    return;
  }
  if (box) {
    TextTable table(out_, {"", "X", "Y", "Z"});
    table.Add({"min", Number(box->first.x), Number(box->first.y), Number(box->first.z)});
    table.Add({"max", Number(box->second.x), Number(box->second.y), Number(box->second.z)});
    table.Finish();
  } else {
    out_.Append("box -\n");
  }
  out_.Append("result " + HresultText(result) + '\n');
  out_.Flush();
}

void Report::Values(const std::vector<ValueRecord>& values, HRESULT result) {
  if (json_) {
    for (const ValueRecord& value : values) {
      JsonLine(out_, "value")
          .String("id", value.id)
          .String("attribute", value.attribute)
          .String("value", value.value)
          .End();
    }
    JsonLine(out_, "result")
        .String("hresult", HresultText(result))
        .Integer("values", static_cast<long long>(values.size()))
        .End();
    out_.Flush();
    return;
  }
  // No values means no table at all, but the closing line still reports "0 values" and the result.
  if (!values.empty()) {
    TextTable table(out_, {"ID", "ATTRIBUTE", "VALUE"});
    for (const ValueRecord& value : values) table.Add({value.id, value.attribute, value.value});
    table.Finish();
    out_.Append('\n');
  }
  out_.Append(std::to_string(values.size()) + (values.size() == 1 ? " value" : " values") +
              "; result " + HresultText(result) + '\n');
  out_.Flush();
}

// The two results are independent: result belongs to the indexed answer, dateResult to the date.
// An empty lastUpdate leaves its key out of the JSON and shows "-" in the table, with dateResult
// still given in both.
void Report::Status(bool indexed, HRESULT result, std::optional<unsigned long long> lastUpdate,
                    HRESULT dateResult) {
  if (json_) {
    JsonLine line(out_, "status");
    line.Boolean("indexed", indexed).String("hresult", HresultText(result));
    // The date is unsigned 64-bit, beyond what the platform's JSON values hold.
    if (lastUpdate) line.Unsigned("last_update", *lastUpdate);
    line.String("date_hresult", HresultText(dateResult)).End();
    out_.Flush();
    return;
  }
  TextTable table(out_, {"", "VALUE", "RESULT"});
  table.Add({"indexed", indexed ? "yes" : "no", HresultText(result)});
  table.Add(
      {"last update", lastUpdate ? std::to_string(*lastUpdate) : "-", HresultText(dateResult)});
  table.Finish();
  out_.Flush();
}

}  // namespace navindex
