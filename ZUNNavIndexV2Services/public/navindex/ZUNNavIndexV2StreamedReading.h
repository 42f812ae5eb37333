#pragma once
// A reading of a 3D or bounding-box answer while its body arrives: the host feeds the body's bytes
// in pieces of any size as the transfer gives them, and each path goes to the visitor as soon as
// every id it names has its hit, in the answer's order. It reads by the view reading's rules
// (ZUNNavIndexV2AnswerView) and keeps the hits and a bounded window of the body, never the body:
// the bytes of each result are dropped once it is read.
//
// Paths: a path waits while one of its ids has no hit yet, and the paths after it wait with it (a
// path through one id twice goes nowhere, whatever hits come, and waits for none);
// at Finish the waiting paths are walked with the hits the answer gave (an id without a hit is
// left out of its path, as the view reading leaves it out). The visitor is shown exactly the
// paths, values and order that ZUNNavIndexV2AnswerView::ForEachPath shows on the same body.
//
// Result codes. The view reading gives a code from Read (r) and one from ForEachPath (w); on the
// same bytes this reading gives, from Finish, FAILED(w) ? w : r when Read read the answer (its
// document parsed), else r. In detail:
//   - a body that is not JSON (malformed anywhere, truncated, nested too deep): KUV_E_JSON_SYNTAX;
//   - an answer with a non-empty "results" array: the code of its last result that is an object
//     (S_OK for a path or a hit, E_FAIL for a hit whose matrix text does not read), E_FAIL when
//     none is one; an "errors" answer: S_OK (an INVALID_CONFIG one is shown to the user, once the
//     whole body is known to be well formed); an answer with neither: E_FAIL;
//   - the visitor's first failure code, which ends the reading at once: Feed gives it, and so does
//     every later call. The view reading gives the same code whenever the rest of the body is
//     well formed (it would refuse a malformed rest before walking any path);
//   - E_OUTOFMEMORY when what the reading holds (the window counted as the JSON layer's parse of
//     it costs, the hits, the waiting paths) passes the answer memory budget
//     (KUVOmxIOUtils::WithinAnswerBudget), or when memory runs out; E_FAIL when the visitor throws.
//     The view reading counts the whole body and every result at once, this reading only what
//     it holds: a large answer reads within budgets far below what the view reading needs, and
//     the two agree on any budget that both or neither can read within (at the edge of a small
//     answer's budget they may differ).
//   - Fail(code): code, whatever was read.
// A body refused (not JSON, beyond the budget, memory run out) and a failed transfer leave the
// reading no hit, as the view reading keeps no answer it could not read; a visitor's failure
// leaves the hits read so far; an answer's own code (E_FAIL included) leaves them all. Paths
// handed over before a failure stay handed over: a host that must not act on a partial answer
// waits for Finish's code.
//
// Lifetimes: the visitor must outlive the reading's last call. The hits that FindHit gives live
// while the reading does (also when moved) and Begin is not called again; the views a path hands
// the visitor are valid for that call only.
//
// Thread safety: one thread at a time per reading (Begin, Feed, Finish, Fail); once Finish gave
// its code, FindHit and HitCount only read and may be called from several threads at once.
// Distinct readings are independent.
#include <cstddef>
#include <memory>
#include <string_view>

#include "navindex/ExportedByZUNNavIndexV2Services.h"
#include "navindex/KUVResult.h"
#include "navindex/ZUNNavIndexV23DQueryParser.h"
#include "navindex/ZUNNavIndexV2AnswerView.h"

class ExportedByZUNNavIndexV2Services ZUNNavIndexV2StreamedReading {
public:
  ZUNNavIndexV2StreamedReading() noexcept;
  ~ZUNNavIndexV2StreamedReading();
  ZUNNavIndexV2StreamedReading(ZUNNavIndexV2StreamedReading&& other) noexcept;
  ZUNNavIndexV2StreamedReading& operator=(ZUNNavIndexV2StreamedReading&& other) noexcept;
  ZUNNavIndexV2StreamedReading(const ZUNNavIndexV2StreamedReading&) = delete;
  ZUNNavIndexV2StreamedReading& operator=(const ZUNNavIndexV2StreamedReading&) = delete;

  // Starts the reading of a new answer with the reading of type (the box reading for
  // NavIndexQueryBoundingBox and NavIndexQueryMatchingLengths, the 3D reading otherwise, as
  // ZUNNavIndexV2AnswerView::Read), its paths going to visitor. What the reading held before goes.
  // S_OK, or E_OUTOFMEMORY.
  HRESULT Begin(queryType type, ZUNNavIndexV2PathVisitor& visitor) noexcept;

  // The next bytes of the body, any number (0 included); the visitor may be called during the
  // call. S_OK while the answer may still be read; else the reading's failure code (see above),
  // which every later call gives again. E_UNEXPECTED before Begin or after Finish.
  HRESULT Feed(const char* bytes, std::size_t size) noexcept;

  // The body is whole: the waiting paths go to the visitor, and the answer's code is given (see
  // above). E_UNEXPECTED before Begin or a second time.
  HRESULT Finish() noexcept;

  // The transfer failed or was cancelled with code (a failure code; E_FAIL for any other): the
  // reading ends without walking the waiting paths and gives code, or the reading's own earlier
  // failure. E_UNEXPECTED before Begin or after Finish.
  HRESULT Fail(HRESULT code) noexcept;

  // The hit of a physical id among those read so far, null when there is none; constant time.
  const ZUNNavIndexV2HitView* FindHit(std::string_view physicalId) const noexcept;
  std::size_t HitCount() const noexcept;

private:
  struct State;
  std::unique_ptr<State> state_;
};
