/*
 * Builds JSON answers by appending text to one string, and runs one library query into an answer
 * view. The hit generators write all hit records first and then paths that refer back to their
 * ids, while the dense ones repeat one small element up to a size. Where values are random, each
 * call seeds its own engine with a constant, so within one build the same arguments give the same
 * text and calls share no state. Nothing is escaped, so any value added here must need no JSON
 * escaping.
 */
#include "answer_generator.h"

#include <charconv>
#include <cmath>
#include <random>
#include <vector>

#include "navindex/KUVPLMID.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"

namespace navbench {
namespace {

std::string Hex32(std::mt19937_64& random) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string id(32, '0');
  for (char& c : id) c = kDigits[random() & 15u];
  return id;
}

// Seventeen significant digits let a reader recover the exact double. The longest such text has 24
// characters, so the buffer suffices, and to_chars ignores the locale, keeping the decimal point a
// point.
void AppendDouble(std::string& out, double value) {
  char buffer[32];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17).ptr;
  out.append(buffer, end);
}

// Yields twelve comma-separated numbers: nine coefficients, then three offsets. Even indexes get
// the short identity text; odd ones get a rotation about z, which also takes an extra draw from
// the engine.
std::string MatrixText(std::size_t index, std::mt19937_64& random) {
  std::uniform_real_distribution<double> coordinate(-5000.0, 5000.0);
  std::string text;
  if (index % 2 == 0) {
    text = "1,0,0,0,1,0,0,0,1,";
  } else {
    const double angle = std::uniform_real_distribution<double>(0.0, 6.283185307179586)(random);
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    for (double v : {c, s, 0.0, -s, c, 0.0, 0.0, 0.0, 1.0}) {
      AppendDouble(text, v);
      text += ',';
    }
  }
  for (int i = 0; i < 3; ++i) {
    // Rounds to thousandths, so 12.34567 becomes 12346 / 1000 = 12.346.
    AppendDouble(text, std::round(coordinate(random) * 1000.0) / 1000.0);
    if (i < 2) text += ',';
  }
  return text;
}

std::string Answer(std::size_t hits, bool boxes) {
  std::mt19937_64 random(42);
  std::vector<std::string> ids;
  ids.reserve(hits);
  std::string out = R"({"results":[)";
  // An estimate per hit, its path included; a low one costs only a regrowth.
  out.reserve(hits * (boxes ? 420 : 560));
  for (std::size_t i = 0; i < hits; ++i) {
    ids.push_back(Hex32(random));
    const std::string& id = ids.back();
    out += R"({"resourceid":")" + id + R"(","physicalid":")" + id + R"(","majorid":")" +
           Hex32(random) + R"(","logicalid":")" + Hex32(random) + R"(","rx4n:type":")" +
           (i % 2 == 0 ? "ProductReference" : "ProductInstance") + R"(","matrixtxt":")" +
           MatrixText(i, random) + "\",";
    if (boxes) {
      std::uniform_real_distribution<double> coordinate(-5000.0, 5000.0);
      out += R"("boundingbox":{"min":[)";
      for (int k = 0; k < 3; ++k) {
        AppendDouble(out, std::round(coordinate(random)));
        out += k < 2 ? "," : "],\"max\":[";
      }
      for (int k = 0; k < 3; ++k) {
        AppendDouble(out, std::round(coordinate(random)) + 6000.0);
        if (k < 2) out += ',';
      }
      out += "]}},";
    } else {
      // Stays at or below 1799999999, so a reader can hold it in a 32-bit int.
      const std::string stamp = std::to_string(1700000000 + random() % 100000000);
      out += R"("3dthbvvs":"https://files.example.com/navindex/reps/3dthb/)" + id.substr(0, 16) +
             R"(.glb","3dthbwms":")" + stamp +
             R"(","pqmvvs":"https://files.example.com/navindex/reps/pqm/)" + id.substr(0, 18) +
             R"(.model","pqmwms":")" + stamp + "\"},";
    }
  }
  // Picks among the ids written above, so each path element names an existing hit, possibly twice.
  // For zero hits the bound wraps, but nothing is drawn and the results array stays empty.
  std::uniform_int_distribution<std::size_t> pick(0, hits - 1);
  for (std::size_t i = 0; i < hits; ++i) {
    out += R"({"Path":[")";
    for (int level = 0; level < 4; ++level) {
      out += ids[pick(random)];
      out += level < 3 ? R"(",")" : "\"]}";
    }
    out += i + 1 < hits ? "," : "";
  }
  out += "]}";
  return out;
}

}  // namespace

std::string Make3DAnswer(std::size_t hits) {
  return Answer(hits, false);
}

std::string MakeBoxAnswer(std::size_t hits) {
  return Answer(hits, true);
}

std::string MakeFetchAnswer(std::size_t hits) {
  std::mt19937_64 random(7);
  std::string out = R"({"results":[)";
  // Whole tens only: 25 hits give 2 results, and fewer than 10 give none.
  const std::size_t results = hits / 10;
  out.reserve(results * 10 * 48);
  for (std::size_t r = 0; r < results; ++r) {
    out += R"([{"attributes":[)";
    for (int e = 0; e < 10; ++e) {
      std::string value = "value-" + std::to_string(random() % 100000000000000ull);
      // The prefix and at most 14 digits fit in 20 characters, so this only pads: "value-42" gains
      // twelve x's.
      value.resize(20, 'x');
      out += R"({"format":"attribute","value":")" + value + "\"}";
      out += e < 9 ? "," : "]}]";
    }
    out += r + 1 < results ? "," : "";
  }
  out += "]}";
  return out;
}

namespace {

// {"results":[ repeated elements, each made by element(i), ]} of about bytes in all.
template <typename Element>
std::string DenseResults(std::size_t bytes, Element element) {
  std::string out = R"({"results":[)";
  out.reserve(bytes + 64);
  // Size is tested before each element, so the text can pass bytes by the last element and the
  // closing. The opening takes 12 characters, hence 12 bytes or fewer yield no element.
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    if (i > 0) out += ',';
    element(out, i);
  }
  out += "]}";
  return out;
}

void AppendHex(std::string& out, std::size_t value) {
  char buffer[20];
  out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value, 16).ptr);
}

}  // namespace

std::string MakeDenseNumbers(std::size_t bytes) {
  return DenseResults(bytes, [](std::string& out, std::size_t) { out += '0'; });
}

std::string MakeMinimalHits(std::size_t bytes) {
  return DenseResults(bytes, [](std::string& out, std::size_t i) {
    out += R"({"resourceid":")";
    AppendHex(out, i);
    out += "\"}";
  });
}

std::string MakeMinimalPaths(std::size_t bytes) {
  return DenseResults(bytes, [](std::string& out, std::size_t) { out += R"({"Path":["a"]})"; });
}

// Element 0 also opens the single item that holds all entries, so bytes must exceed 12. Its
// closing goes in before the final two characters, giving [[{"attributes":[...]}]] inside the
// outer object.
std::string MakeMinimalAttributes(std::size_t bytes) {
  std::string out = DenseResults(bytes, [](std::string& entries, std::size_t i) {
    entries += i == 0 ? R"([{"attributes":[)" : "";
    entries += R"({"format":"attribute","value":"v"})";
  });
  out.insert(out.size() - 2, "]}]");
  return out;
}

bool QueryRootWithViewReading(ZUNNavIndexV2AnswerView& answer) {
  KUVListValKUVPLMID roots;
  KUVPLMID_Simple root;
  KUVPLMID_Simple_Builder::GeneratePLMIDFromTexts(KUVPLMRepositoryName("PLM1"), {}, {}, "ROOT", {},
                                                  {}, root);
  roots.Append(KUVPLMID(root));
  KUVOmxHttpEntity* entity = ZUNNavIndexV2QueryServices::Query3DQuorviV2(roots, 0, nullptr);
  if (!entity) return false;
  KUVIOmxInputStream* stream = nullptr;
  entity->GetContent(stream);
  // The entity is released before the reading starts, so the reading depends on the stream alone.
  entity->Release();
  return SUCCEEDED(answer.Read(stream, NavIndexQuery3D));
}

}  // namespace navbench
