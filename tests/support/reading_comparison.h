/*
 * Turns each reading into a Seen that owns copies of its values, so two results can be compared
 * after their readers are gone. ReadClassic drives the parser with a RecordingProcessor, ReadView
 * drives the answer view with a RecordingVisitor, and both then look up the same kind of probes. A
 * caller takes the probes from ProbedIds once and passes the same body, type and probes to both
 * functions, since hits are listed in probe order. SameBits then compares the two results.
 */
#pragma once
// Reads one answer both ways, with the classic parser and with the view reading, into the same
// plain form, so that a test or a fuzz target can require that both saw the same values in the
// same order: the result code, every path handed to the processor or the visitor, and the hit of
// every text of the answer that names one.
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KUVTestHost.h"
#include "navindex/KUVOmxJson.h"
#include "navindex/KUVOmxJsonView.h"
#include "navindex/ZUNNavIndexV23DQueryParser.h"
#include "navindex/ZUNNavIndexV2AnswerView.h"

namespace navtest {

using Coefficients = std::array<double, 12>;

// One path in a form both readings can fill. The default comparison uses == on doubles, so a path
// holding a NaN is unequal even to itself; SameBits is the comparison for such values.
struct SeenPath {
  std::vector<std::string> ids;
  std::vector<Coefficients> matrices;
  std::string url;
  int timeStamp = 0;
  std::string type;
  std::vector<std::array<double, 3>> minCorners;
  std::vector<std::array<double, 3>> maxCorners;
  bool operator==(const SeenPath&) const = default;
};

// What one lookup found. The optionals keep a missing matrix or box apart from one whose numbers
// are all zero.
struct SeenHit {
  std::string id;
  std::optional<Coefficients> matrix;
  std::string url;
  int timeStamp = 0;
  std::string type;
  // The low corner's x, y, z, then the high corner's; both readings must fill it in this order.
  std::optional<std::array<double, 6>> box;
  bool operator==(const SeenHit&) const = default;
};

struct Seen {
  HRESULT result = S_OK;
  std::vector<SeenPath> paths;
  std::vector<SeenHit> hits;  // of the probed ids that name one, in the probes' order
  bool operator==(const Seen&) const = default;
};

inline std::array<double, 3> Xyz(const KUVMathPoint& point) {
  return {point.x, point.y, point.z};
}

// Every string of the answer (keys left out): the ids a hit may have. Bounded, so that a huge
// answer does not make the comparison quadratic.
inline std::vector<std::string> ProbedIds(const std::string& body) {
  std::vector<std::string> ids;
  KUVOmxAny document;
  if (FAILED(KUVOmxJson::parse(KUVOmxUTF8String(body.data(), static_cast<long long>(body.size())),
                               document))) {
    // A body that does not parse gives no probes; the two readings can still be compared by result
    // code and paths.
    return ids;
  }
  constexpr std::size_t kMostProbes = 2000;
  // A stack of its own replaces recursion, so deep nesting costs heap and not call stack. The
  // views refer to document, which must outlive them.
  std::vector<KUVOmxView> pending{KUVOmxView(document)};
  // Each round adds at most one id, so the list stops at exactly kMostProbes.
  while (!pending.empty() && ids.size() < kMostProbes) {
    const KUVOmxView value = pending.back();
    pending.pop_back();
    if (value.IsString()) ids.emplace_back(value.StringView());
    // Positions count from 1. Pushing from last to first makes the pops come in document order: of
    // three members, 3, 2, 1 are pushed and 1, 2, 3 are read.
    for (int position = value.Size(); position >= 1; --position) pending.push_back(value[position]);
  }
  return ids;
}

class RecordingProcessor : public ZUNINAVIndexV2Processor {
public:
  HRESULT ProcessPath(KUVListValKUVPLMID& ids, KUVRawCollPV& matrices, int& matrixCount,
                      KUVUnicodeString& url, int& timeStamp, KUVUnicodeString& type,
                      KUVListValKUVMathPoint& minCorners,
                      KUVListValKUVMathPoint& maxCorners) override {
    SeenPath path;
    for (const KUVPLMID& id : ids) path.ids.emplace_back(id.GetPhysicalId().ToString());
    // Bounded by the count and by the list's size, so a count larger than the list reads nothing
    // past its end.
    for (int position = 1; position <= matrixCount && position <= matrices.Size(); ++position) {
      path.matrices.push_back(
          static_cast<KUVMathTransformation*>(matrices[position])->Coefficients());
    }
    path.url = url.str();
    path.timeStamp = timeStamp;
    path.type = type.str();
    for (const KUVMathPoint& point : minCorners) path.minCorners.push_back(Xyz(point));
    for (const KUVMathPoint& point : maxCorners) path.maxCorners.push_back(Xyz(point));
    paths.push_back(std::move(path));
    return S_OK;
  }
  std::vector<SeenPath> paths;
};

inline Seen ReadClassic(const std::string& body, queryType type,
                        const std::vector<std::string>& probes) {
  Seen seen;
  // The parser gets this object's address, so it must stay alive until the parser is released at
  // the end.
  RecordingProcessor processor;
  KUVIOmxInputStream* stream = kuvtest::StreamOver(body);
  auto* parser = new ZUNNavIndexV23DQueryParser(stream, &processor, type);
  stream->Release();
  seen.result = parser->ParseQueryResponse();
  seen.paths = std::move(processor.paths);
  for (const std::string& probe : probes) {
    KUVPLMID_Any id = KUVPLMID_Any::OfText(probe);
    ZUNNavIndexV23DParsedObject* object = nullptr;
    // A probe that names no object adds nothing, so hits can be shorter than probes; ReadView
    // skips in the same way.
    if (FAILED(parser->GetParsed3DObject(id, object)) || !object) continue;
    SeenHit hit;
    hit.id = object->PhysicalId().ToString();
    if (object->Matrix()) hit.matrix = object->Matrix()->Coefficients();
    KUVUnicodeString text;
    if (SUCCEEDED(object->GetUrl(text))) hit.url = text.str();
    object->GetTimeStamp(hit.timeStamp);
    // Emptied before the second getter, so that nothing of the URL can end up in the type.
    text = KUVUnicodeString();
    if (SUCCEEDED(object->GetTypeLate(text))) hit.type = text.str();
    KUVMathPoint low;
    KUVMathPoint high;
    int count = 0;
    // Only the corners are kept; the count is needed for the call but is not part of the
    // comparison.
    if (SUCCEEDED(object->GetBoundingBoxAndCount(low, high, count)))
      hit.box = std::array<double, 6>{low.x, low.y, low.z, high.x, high.y, high.z};
    seen.hits.push_back(std::move(hit));
  }
  parser->Release();
  return seen;
}

class RecordingVisitor : public ZUNNavIndexV2PathVisitor {
public:
  // Copies the view's texts, matrices and corners into owned values, in the same fields as
  // RecordingProcessor, so that the paths of both readings line up.
  HRESULT VisitPath(const ZUNNavIndexV2PathView& view) override {
    SeenPath path;
    for (const std::string_view id : view.ids) path.ids.emplace_back(id);
    for (const ZUNNavIndexV2Coefficients* matrix : view.matrices) path.matrices.push_back(*matrix);
    path.url = std::string(view.url);
    path.timeStamp = view.timeStamp;
    path.type = std::string(view.type);
    for (const KUVMathPoint& point : view.minCorners) path.minCorners.push_back(Xyz(point));
    for (const KUVMathPoint& point : view.maxCorners) path.maxCorners.push_back(Xyz(point));
    paths.push_back(std::move(path));
    return S_OK;
  }
  std::vector<SeenPath> paths;
};

// Matrix and box are read only when their flags say they are present; otherwise the optionals stay
// empty, as they do in ReadClassic when the parser has none.
inline SeenHit SeenOf(const ZUNNavIndexV2HitView& found) {
  SeenHit hit;
  hit.id = std::string(found.physicalId);
  if (found.hasMatrix) hit.matrix = found.matrix;
  hit.url = std::string(found.url);
  hit.timeStamp = found.timeStamp;
  hit.type = std::string(found.type);
  if (found.hasBox) {
    hit.box = std::array<double, 6>{found.minCorner.x, found.minCorner.y, found.minCorner.z,
                                    found.maxCorner.x, found.maxCorner.y, found.maxCorner.z};
  }
  return hit;
}

inline Seen ReadView(const std::string& body, queryType type,
                     const std::vector<std::string>& probes) {
  Seen seen;
  KUVIOmxInputStream* stream = kuvtest::StreamOver(body);
  ZUNNavIndexV2AnswerView answer;
  seen.result = answer.Read(stream, type);
  RecordingVisitor visitor;
  // Runs whatever Read returned, so paths handed out for a failed answer are compared too, as in
  // ReadClassic.
  answer.ForEachPath(visitor);
  seen.paths = std::move(visitor.paths);
  for (const std::string& probe : probes) {
    if (const ZUNNavIndexV2HitView* found = answer.FindHit(probe))
      seen.hits.push_back(SeenOf(*found));
  }
  return seen;
}

// Doubles compared as bits: a NaN equals itself, and 0 differs from -0.
inline bool SameBits(const Seen& a, const Seen& b) {
  // Writes a result into one string of raw bytes, so that comparing two results becomes comparing
  // two strings.
  auto bits = [](const Seen& seen) {
    std::string text;
    auto add = [&text](const void* data, std::size_t size) {
      text.append(static_cast<const char*>(data), size);
    };
    add(&seen.result, sizeof seen.result);
    for (const SeenPath& path : seen.paths) {
      text += "|path";
      // The separator keeps the borders between ids visible: "ab", "c" and "a", "bc" would
      // otherwise give the same text.
      for (const std::string& id : path.ids) text += id + '\x1f';
      for (const Coefficients& matrix : path.matrices) add(matrix.data(), sizeof matrix);
      text += path.url + '\x1f' + path.type + '\x1f';
      add(&path.timeStamp, sizeof path.timeStamp);
      for (const auto& corner : path.minCorners) add(corner.data(), sizeof corner);
      for (const auto& corner : path.maxCorners) add(corner.data(), sizeof corner);
    }
    for (const SeenHit& hit : seen.hits) {
      text += "|hit" + hit.id + '\x1f' + hit.url + '\x1f' + hit.type + '\x1f';
      // The mark is written even when there is no matrix, so its absence shows in the text; the
      // box below has one for the same reason.
      text += hit.matrix ? 'M' : '-';
      if (hit.matrix) add(hit.matrix->data(), sizeof *hit.matrix);
      add(&hit.timeStamp, sizeof hit.timeStamp);
      text += hit.box ? 'B' : '-';
      if (hit.box) add(hit.box->data(), sizeof *hit.box);
    }
    return text;
  };
  return bits(a) == bits(b);
}

}  // namespace navtest
