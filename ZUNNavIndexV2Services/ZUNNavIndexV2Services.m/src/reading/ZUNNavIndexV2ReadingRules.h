#pragma once
// The rules of an answer's reading that both readings follow, each written once here and
// instantiated by each reading with its own access to what it holds: inline, so that neither
// reading pays a call for sharing them.
#include <cstdint>

#include "navindex/KUVMath.h"
#include "navindex/KUVOmxJson.h"
#include "navindex/KUVOmxJsonView.h"
#include "navindex/KUVResult.h"
#include "navindex/ZUNNavIndexV23DQueryParser.h"
#include "reading/ZUNNavIndexV2PathLookAhead.h"

namespace zun_navindex {

// Reads the first error of an "errors" answer: an INVALID_CONFIG one with a reason is shown to
// the user (the part of the reason after its first colon). Always S_OK.
HRESULT ShowErrorAnswer(const KUVOmxJsonObject& error);

// The first of an answer's "errors" (an array of at least one element), which readError(error)
// reads; E_FAIL for any other value.
template <class ReadError>
HRESULT ReadFirstError(const KUVOmxAny& errors, ReadError&& readError) {
  if (!errors.IsArray() || errors.Size() == 0) return E_FAIL;
  return readError(KUVOmxJsonObject(errors[1]));
}

// An answer's top level: its "results" when they are an array of at least one element, which
// readResults(results) reads and whose code it gives; else the first of its "errors", which
// readError(error) reads (ShowErrorAnswer, or a reading's own step that calls it); else E_FAIL.
// Only the first error is read, and no path.
template <class ReadResults, class ReadError>
HRESULT ReadResultsOrFirstError(const KUVOmxAny& document, ReadResults&& readResults,
                                ReadError&& readError) {
  KUVOmxAny results;
  document.MapGetValue("results", results);
  if (results.IsArray() && results.Size() != 0) return readResults(results);
  KUVOmxAny errors;
  document.MapGetValue("errors", errors);
  return ReadFirstError(errors, readError);
}

// The answers of the bounding-box query and of the explore-in-context query are read with the
// box reading (corners, matching lengths); every other with the representation reading.
constexpr bool ReadsBoxes(queryType type) noexcept {
  return type == NavIndexQueryBoundingBox || type == NavIndexQueryMatchingLengths;
}

// The matching-lengths cut of the box reading: a path of pathLength elements gives, besides
// itself, its first kept elements for each length of matchingLengths (an array) that is a whole
// number not below 0, in their order, kept being the length cut to the path: a few bytes of answer
// must not make a reading build paths of billions of elements. cut(kept) takes each and answers
// false when the memory budget refuses it, which ends the cuts: false then.
template <class Cut>
bool ForEachMatchingLength(const KUVOmxView& matchingLengths, int pathLength, Cut&& cut) {
  bool within = true;
  matchingLengths.ForEachElement([&](const KUVOmxView& lengthView) {
    std::int64_t length = 0;
    if (FAILED(lengthView.GetInteger(length)) || length < 0) return true;
    within = cut(length < pathLength ? static_cast<int>(length) : pathLength);
    return within;
  });
  return within;
}

// What a path's walk found: no element (Empty) or one id twice (Repeated), and the path goes
// nowhere; no element with a hit (None); or some (Found).
enum class PathRecords { Empty, Repeated, None, Found };

constexpr bool GoesSomewhere(PathRecords records) noexcept {
  return records == PathRecords::None || records == PathRecords::Found;
}

// What a path's walk found, and the hits that give the leaf's address, type and time stamp.

template <class Hit>
struct PathWalk {
  PathRecords records = PathRecords::None;
  // The last element's hit with an address, the last with a type, and the last time stamp that
  // is not 0: each element overrides what the ones before it gave.
  const Hit* urlFrom = nullptr;
  const Hit* typeFrom = nullptr;
  int timeStamp = 0;
};

// The path-walk rule: what the call for a path of length elements is given. A path of no element
// or through one id twice goes nowhere (no call). Each element (from ahead when it holds
// the whole path, else read as it goes) whose id a hit has gives, in the path's order, the hit's
// id, its matrix when it has one and its corners, the origin for those of a hit without a box;
// None when no element has a hit. Inlined into each reading's path loop, whatever the compiler
// would choose: as a function of its own it cost a reading 90 instructions a path.
//
// Walk: the type Hit; Begin(length) before the first element of a path that has one;
// IdAt(position), the element's id read in place; Find(const PathElement&), its hit or null; of a
// hit: HasMatrix, HasBox, HasUrl, HasType, TimeStamp, MinCorner, MaxCorner; TakeId(hit),
// TakeMatrix(hit) and TakeCorners(min, max), which add to the call's lists; UrlChosen(hit), told of
// each new address giver, which the call will read once the path is walked.
template <class Walk>
[[gnu::always_inline]] inline PathWalk<typename Walk::Hit> WalkPath(int length,
                                                                    const ShortPathElements& ahead,
                                                                    Walk& walk) {
  PathWalk<typename Walk::Hit> result;
  if (length == 0) {
    result.records = PathRecords::Empty;
    return result;
  }
  walk.Begin(length);
  static const KUVMathPoint kOrigin;
  const bool shortPath = ahead.length == length;
  RepeatFinder repeats(shortPath);
  for (int position = 1; position <= length; ++position) {
    const PathElement element = shortPath ? ahead[position] : PathElement::Of(walk.IdAt(position));
    if (repeats.Repeated(element)) {
      result.records = PathRecords::Repeated;
      return result;
    }
    const typename Walk::Hit* hit = walk.Find(element);
    if (!hit) continue;
    result.records = PathRecords::Found;
    walk.TakeId(*hit);
    if (walk.HasMatrix(*hit)) walk.TakeMatrix(*hit);
    if (walk.HasUrl(*hit)) {
      result.urlFrom = hit;
      walk.UrlChosen(*hit);
    }
    if (const int stamp = walk.TimeStamp(*hit); stamp != 0) result.timeStamp = stamp;
    if (walk.HasType(*hit)) result.typeFrom = hit;
    const bool box = walk.HasBox(*hit);
    walk.TakeCorners(box ? walk.MinCorner(*hit) : kOrigin, box ? walk.MaxCorner(*hit) : kOrigin);
  }
  return result;
}

}  // namespace zun_navindex
