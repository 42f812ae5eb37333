#pragma once
// Reads one answer with the streamed reading, its body fed in given pieces, into the plain form of
// reading_comparison.h, so that a test or a fuzz target can require that it sees what the view
// reading sees on the same bytes.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "navindex/KUVOmxJson.h"
#include "navindex/ZUNNavIndexV2StreamedReading.h"
#include "reading_comparison.h"

namespace navtest {

// Feeds body in pieces of the sizes of pieces, taken in turn (one piece of the whole body when
// pieces is empty; a size of 0 feeds nothing), and gives Finish's code or the first failure.
inline HRESULT FeedInPieces(ZUNNavIndexV2StreamedReading& reading, const std::string& body,
                            const std::vector<std::size_t>& pieces) {
  std::size_t at = 0;
  for (std::size_t piece = 0; !pieces.empty() && at < body.size(); ++piece) {
    const std::size_t size = std::min(pieces[piece % pieces.size()], body.size() - at);
    if (const HRESULT fed = reading.Feed(body.data() + at, size); FAILED(fed)) return fed;
    at += size;
  }
  if (at < body.size()) {
    if (const HRESULT fed = reading.Feed(body.data() + at, body.size() - at); FAILED(fed))
      return fed;
  }
  return reading.Finish();
}

inline Seen ReadStreamed(const std::string& body, queryType type,
                         const std::vector<std::string>& probes,
                         const std::vector<std::size_t>& pieces) {
  Seen seen;
  RecordingVisitor visitor;
  ZUNNavIndexV2StreamedReading reading;
  if (FAILED(reading.Begin(type, visitor))) {
    seen.result = E_OUTOFMEMORY;
    return seen;
  }
  seen.result = FeedInPieces(reading, body, pieces);
  // A body refused as a whole leaves the view reading no answer to walk: the paths handed over
  // before the refusal do not count.
  if (seen.result != KUV_E_JSON_SYNTAX && seen.result != E_OUTOFMEMORY)
    seen.paths = std::move(visitor.paths);
  for (const std::string& probe : probes) {
    if (const ZUNNavIndexV2HitView* found = reading.FindHit(probe))
      seen.hits.push_back(SeenOf(*found));
  }
  return seen;
}

}  // namespace navtest
