#pragma once
// A reading of a 3D or bounding-box answer for hosts that want its speed: the answer is parsed
// once and its hits and paths are handed out as views into it, without the classic parser's
// records, identifiers, texts and matrix copies. It reads every answer as
// ZUNNavIndexV23DQueryParser does (the same hits, paths, values and result codes), in the same
// order.
//
// Lifetimes: every view (string_view, span, pointer) that the answer gives is valid while the
// answer object (or the one it was moved into) lives and does not read again; those a path walk
// hands the visitor are valid for the duration of that call only.
//
// Thread safety: one thread at a time per answer while Read runs; after that, FindHit, HitCount
// and ForEachPath only read and may be called from several threads at once. Distinct answers are
// independent.
#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "navindex/ExportedByZUNNavIndexV2Services.h"
#include "navindex/KUVMath.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/KUVResult.h"
#include "navindex/ZUNNavIndexV23DQueryParser.h"

// The twelve coefficients of a placement, in the order of KUVMathTransformation::Coefficients.
using ZUNNavIndexV2Coefficients = std::array<double, 12>;

// One hit of the answer, the first one of its physical id. What a path walk reads of a hit beyond
// its id comes first: the corners and the address in its first cache line, the type in the next.
struct alignas(64) ZUNNavIndexV2HitView {
  // The box (the box reading, when the hit gives both corners).
  KUVMathPoint minCorner;
  KUVMathPoint maxCorner;
  // The representation (the 3D reading; empty, 0 and "" in the box reading) and its type, "pqm"
  // for every hit.
  std::string_view url;
  std::string_view type;
  int timeStamp = 0;
  // Whether matrix holds the placement: from the matrix text, the identity for a relation without
  // one, else none.
  bool hasMatrix = false;
  bool hasBox = false;

  std::string_view physicalId;  // "resourceid", never empty
  std::string_view majorId;
  std::string_view logicalId;
  std::string_view typeName;  // "rx4n:type"
  ZUNNavIndexV2Coefficients matrix{};
};

// One instance path, as ZUNINAVIndexV2Processor::ProcessPath is given it: the elements that have
// a hit, root first, with the matrices of those that have one, the last non-empty address, stamp
// and type along the path, and one pair of corners per element ((0, 0, 0) twice without a box).
struct ZUNNavIndexV2PathView {
  std::span<const std::string_view> ids;
  std::span<const ZUNNavIndexV2Coefficients* const> matrices;
  std::string_view url;
  int timeStamp = 0;
  std::string_view type;
  std::span<const KUVMathPoint> minCorners;
  std::span<const KUVMathPoint> maxCorners;
};

// Called once per path, in the answer's order; a failure code stops the walk.
class ZUNNavIndexV2PathVisitor {
public:
  virtual ~ZUNNavIndexV2PathVisitor() = default;
  virtual HRESULT VisitPath(const ZUNNavIndexV2PathView& path) = 0;

protected:
  ZUNNavIndexV2PathVisitor() = default;
  ZUNNavIndexV2PathVisitor(const ZUNNavIndexV2PathVisitor&) = default;
  ZUNNavIndexV2PathVisitor& operator=(const ZUNNavIndexV2PathVisitor&) = default;
  ZUNNavIndexV2PathVisitor(ZUNNavIndexV2PathVisitor&&) = default;
  ZUNNavIndexV2PathVisitor& operator=(ZUNNavIndexV2PathVisitor&&) = default;
};

class ExportedByZUNNavIndexV2Services ZUNNavIndexV2AnswerView {
public:
  ZUNNavIndexV2AnswerView() noexcept;
  ~ZUNNavIndexV2AnswerView();
  ZUNNavIndexV2AnswerView(ZUNNavIndexV2AnswerView&& other) noexcept;
  ZUNNavIndexV2AnswerView& operator=(ZUNNavIndexV2AnswerView&& other) noexcept;
  ZUNNavIndexV2AnswerView(const ZUNNavIndexV2AnswerView&) = delete;
  ZUNNavIndexV2AnswerView& operator=(const ZUNNavIndexV2AnswerView&) = delete;

  // Reads the whole stream and parses it with the reading of type (the box reading for
  // NavIndexQueryBoundingBox and NavIndexQueryMatchingLengths, the 3D reading otherwise). Takes
  // over the caller's reference to the stream (released and set to null however it ends). What the
  // answer held before goes. The result is ParseQueryResponse's on the same answer: the read's
  // or the JSON's failure code, E_OUTOFMEMORY beyond the answer memory budget, E_FAIL for an
  // answer with neither results nor errors, S_OK for an errors answer (an INVALID_CONFIG one is
  // shown to the user), else the code of the last result read. Never throws.
  HRESULT Read(KUVIOmxInputStream*& stream, queryType type) noexcept;

  // The hit of a physical id, null when the answer has none; constant time.
  const ZUNNavIndexV2HitView* FindHit(std::string_view physicalId) const noexcept;
  std::size_t HitCount() const noexcept;
  // Walks the paths in the answer's order (for the box reading with the cut paths of their
  // matching lengths after each); S_OK, or the first failure code of the visitor, which ends the
  // walk (E_OUTOFMEMORY when memory runs out, E_FAIL when the visitor throws). A path that names
  // an id twice is skipped, as the classic reading skips it; so is a path cut to no element.
  HRESULT ForEachPath(ZUNNavIndexV2PathVisitor& visitor) const noexcept;

private:
  struct State;
  static HRESULT WalkPaths(const State& state, ZUNNavIndexV2PathVisitor& visitor);
  std::unique_ptr<State> state_;
};
