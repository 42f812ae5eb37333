#include "Report.h"

#include <cstdio>
#include <ostream>

#include "navindex/KUVOmxJson.h"

namespace navindex {

namespace {

KUVOmxJsonArray Triple(const KUVMathPoint& p) {
  KUVOmxJsonArray array;
  array.PutDouble(p.x).PutDouble(p.y).PutDouble(p.z);
  return array;
}

KUVOmxJsonArray Corners(const std::vector<KUVMathPoint>& points) {
  KUVOmxJsonArray array;
  for (const KUVMathPoint& p : points) array.PutJsonArray(Triple(p));
  return array;
}

KUVOmxAny Null() {
  return KUVOmxAny();
}

void Line(std::ostream& out, const KUVOmxJsonObject& object) {
  out << object.ToString().str() << '\n';
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string PointText(const KUVMathPoint& p) {
  return Number(p.x) + ", " + Number(p.y) + ", " + Number(p.z);
}

// Width of a text in characters (UTF-8 continuation bytes do not count).
std::size_t Width(std::string_view text) {
  std::size_t width = 0;
  for (char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return width;
}

// Rows of texts printed in aligned columns, the last column unpadded.
class Table {
public:
  explicit Table(std::vector<std::string> headers) { rows_.push_back(std::move(headers)); }
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  void Print(std::ostream& out) const {
    std::vector<std::size_t> widths(rows_.front().size(), 0);
    for (const auto& row : rows_) {
      for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Width(row[c]));
    }
    for (const auto& row : rows_) {
      std::string line;
      for (std::size_t c = 0; c < row.size(); ++c) {
        line += row[c];
        if (c + 1 < row.size()) line.append(widths[c] - Width(row[c]) + 2, ' ');
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out << line << '\n';
    }
  }

private:
  std::vector<std::vector<std::string>> rows_;
};

std::string Or(const std::string& text, const char* instead = "-") {
  return text.empty() ? instead : text;
}

// The placement of a matrix for a person: its translation, and whether it turns or mirrors.
std::string Placement(const std::optional<KUVMathTransformation>& matrix) {
  if (!matrix) return "-";
  const auto& c = matrix->Coefficients();
  std::string text = "at " + Number(c[9]) + ", " + Number(c[10]) + ", " + Number(c[11]);
  const double determinant = c[0] * (c[4] * c[8] - c[5] * c[7]) -
                             c[3] * (c[1] * c[8] - c[2] * c[7]) +
                             c[6] * (c[1] * c[5] - c[2] * c[4]);
  const bool identity = c[0] == 1 && c[1] == 0 && c[2] == 0 && c[3] == 0 && c[4] == 1 &&
                        c[5] == 0 && c[6] == 0 && c[7] == 0 && c[8] == 1;
  if (determinant < 0) {
    text += ", mirrored";
  } else if (!identity) {
    text += ", turned";
  }
  return text;
}

// An object's box for a person, "(x, y, z) to (x, y, z)", or "-" when it has none. Appended piece
// by piece: GCC 12 takes `"(" + text` for an overlapping copy (-Wrestrict) once inlined.
std::string BoxText(const ObjectRecord& object) {
  if (!object.min || !object.max) return "-";
  std::string text = "(";
  text += PointText(*object.min);
  text += ") to (";
  text += PointText(*object.max);
  text += ')';
  return text;
}

void Indent(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void Pretty(const KUVOmxAny& value, int depth, std::string& out) {
  if (value.IsMap() || value.IsArray()) {
    const bool map = value.IsMap();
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
        out += KUVOmxJson::ToString(KUVOmxAny(KUVUnicodeString(key.view())));
        out += ": ";
        Pretty(member, depth + 1, out);
      }
    } else {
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

std::string HresultText(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
  return text;
}

std::string PrettyJson(std::string_view text) {
  KUVOmxAny document;
  if (KUVOmxJson::parse(KUVOmxUTF8String(text), document) != S_OK) return std::string(text);
  std::string out;
  Pretty(document, 0, out);
  return out;
}

void Report::ResultLine(HRESULT result, std::size_t paths, std::size_t objects) {
  if (json_) {
    KUVOmxJsonObject line;
    line.PutString("kind", "result")
        .PutString("hresult", HresultText(result))
        .PutLong("paths", static_cast<long long>(paths))
        .PutLong("objects", static_cast<long long>(objects));
    Line(out_, line);
    return;
  }
  out_ << paths << (paths == 1 ? " path, " : " paths, ") << objects
       << (objects == 1 ? " object" : " objects") << "; result " << HresultText(result) << '\n';
}

void Report::Answer(const std::vector<PathRecord>& paths, const std::vector<ObjectRecord>& objects,
                    HRESULT result) {
  if (json_) {
    for (const PathRecord& path : paths) {
      KUVOmxJsonArray ids;
      for (const std::string& id : path.ids) ids.PutString(id);
      KUVOmxJsonObject line;
      line.PutString("kind", "path")
          .PutJsonArray("ids", ids)
          .PutInteger("matrices", path.matrices)
          .PutString("url", path.url)
          .PutInteger("time_stamp", path.timeStamp)
          .PutString("type", path.type)
          .PutJsonArray("min_corners", Corners(path.minCorners))
          .PutJsonArray("max_corners", Corners(path.maxCorners));
      Line(out_, line);
    }
    for (const ObjectRecord& object : objects) {
      KUVOmxJsonObject line;
      line.PutString("kind", "object")
          .PutString("physical_id", object.physicalId)
          .PutString("type", object.type)
          .PutString("url", object.url)
          .PutInteger("time_stamp", object.timeStamp);
      if (object.matrix) {
        KUVOmxJsonArray matrix;
        for (double coefficient : object.matrix->Coefficients()) matrix.PutDouble(coefficient);
        line.PutJsonArray("matrix", matrix);
      } else {
        line.PutValue("matrix", Null());
      }
      // An object without a box has no "min" and "max".
      if (object.min && object.max)
        line.PutJsonArray("min", Triple(*object.min)).PutJsonArray("max", Triple(*object.max));
      Line(out_, line);
    }
  } else {
    if (!paths.empty()) {
      Table table({"PATH", "MATRICES", "URL", "STAMP"});
      for (const PathRecord& path : paths) {
        std::string joined;
        for (const std::string& id : path.ids) joined += (joined.empty() ? "" : "/") + id;
        table.Add(
            {joined, std::to_string(path.matrices), Or(path.url), std::to_string(path.timeStamp)});
      }
      table.Print(out_);
      out_ << '\n';
    }
    if (!objects.empty()) {
      Table table({"OBJECT", "PLACEMENT", "URL", "STAMP", "BOX"});
      for (const ObjectRecord& object : objects) {
        table.Add({object.physicalId, Placement(object.matrix), Or(object.url),
                   std::to_string(object.timeStamp), BoxText(object)});
      }
      table.Print(out_);
      out_ << '\n';
    }
  }
  ResultLine(result, paths.size(), objects.size());
}

void Report::Error(int exitStatus, HRESULT result, const std::string& message) {
  if (!json_) return;
  KUVOmxJsonObject line;
  line.PutString("kind", "error")
      .PutInteger("exit", exitStatus)
      .PutString("hresult", HresultText(result))
      .PutString("message", message);
  Line(out_, line);
}

void Report::Box(HRESULT result, const std::optional<std::pair<KUVMathPoint, KUVMathPoint>>& box) {
  if (json_) {
    KUVOmxJsonObject line;
    line.PutString("kind", "bbox").PutString("hresult", HresultText(result));
    if (box) line.PutJsonArray("min", Triple(box->first)).PutJsonArray("max", Triple(box->second));
    Line(out_, line);
    return;
  }
  if (box) {
    Table table({"", "X", "Y", "Z"});
    table.Add({"min", Number(box->first.x), Number(box->first.y), Number(box->first.z)});
    table.Add({"max", Number(box->second.x), Number(box->second.y), Number(box->second.z)});
    table.Print(out_);
  } else {
    out_ << "box -\n";
  }
  out_ << "result " << HresultText(result) << '\n';
}

void Report::Values(const std::vector<ValueRecord>& values, HRESULT result) {
  if (json_) {
    for (const ValueRecord& value : values) {
      KUVOmxJsonObject line;
      line.PutString("kind", "value")
          .PutString("id", value.id)
          .PutString("attribute", value.attribute)
          .PutString("value", value.value);
      Line(out_, line);
    }
    KUVOmxJsonObject line;
    line.PutString("kind", "result")
        .PutString("hresult", HresultText(result))
        .PutLong("values", static_cast<long long>(values.size()));
    Line(out_, line);
    return;
  }
  if (!values.empty()) {
    Table table({"ID", "ATTRIBUTE", "VALUE"});
    for (const ValueRecord& value : values) table.Add({value.id, value.attribute, value.value});
    table.Print(out_);
    out_ << '\n';
  }
  out_ << values.size() << (values.size() == 1 ? " value" : " values") << "; result "
       << HresultText(result) << '\n';
}

void Report::Status(bool indexed, HRESULT result, std::optional<unsigned long long> lastUpdate,
                    HRESULT dateResult) {
  if (json_) {
    KUVOmxJsonObject line;
    line.PutString("kind", "status")
        .PutValue("indexed", KUVOmxAny(indexed))
        .PutString("hresult", HresultText(result));
    std::string text = line.ToString().str();
    // The date is unsigned 64-bit, beyond what the JSON values hold: written as its digits.
    text.pop_back();
    if (lastUpdate) text += ",\"last_update\":" + std::to_string(*lastUpdate);
    text += ",\"date_hresult\":\"" + HresultText(dateResult) + "\"}";
    out_ << text << '\n';
    return;
  }
  Table table({"", "VALUE", "RESULT"});
  table.Add({"indexed", indexed ? "yes" : "no", HresultText(result)});
  table.Add(
      {"last update", lastUpdate ? std::to_string(*lastUpdate) : "-", HresultText(dateResult)});
  table.Print(out_);
}

}  // namespace navindex
