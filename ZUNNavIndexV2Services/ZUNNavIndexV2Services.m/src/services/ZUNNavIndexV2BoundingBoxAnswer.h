#pragma once
// The answer of the bounding-box query for one identifier, read with the box reading: the step
// that the index-status check and the bounding-box service share.
#include "navindex/KUVHandle.h"
#include "navindex/KUVPLMID.h"
#include "navindex/KUVResult.h"
#include "navindex/ZUNNavIndexV23DQueryParser.h"

namespace zun_navindex {

class BoundingBoxAnswer {
public:
  enum class Outcome {
    NoAnswer,       // the query gave no entity
    ContentFailed,  // GetContent failed (contentCode; reported to the assertion hook)
    Unreadable,     // no stream, or a stream that cannot be read
    NotParsed,      // ParseQueryResponse failed
    Parsed,
  };

  // Sends the query for id and reads its answer. What it holds goes with it, also when the
  // reading throws half way (out of memory).
  explicit BoundingBoxAnswer(const KUVPLMID& id);
  BoundingBoxAnswer(const BoundingBoxAnswer&) = delete;
  BoundingBoxAnswer& operator=(const BoundingBoxAnswer&) = delete;

  bool IsParsed() const noexcept { return outcome_ == Outcome::Parsed; }
  // What a caller returns for an answer that was not parsed: the code of a failed GetContent,
  // otherwise the caller's own code for an answer it could not read.
  HRESULT FailureCode(HRESULT unread) const noexcept {
    return outcome_ == Outcome::ContentFailed ? contentCode_ : unread;
  }
  // The parser of the answer (Parsed only).
  ZUNNavIndexV23DQueryParser& parser() noexcept { return *parser_.get(); }

private:
  Outcome outcome_ = Outcome::NoAnswer;
  HRESULT contentCode_ = S_OK;
  // Let go in the reverse order: the parser, the stream, then the entity.
  KUVHandle<KUVOmxHttpEntity> entity_;
  KUVHandle<KUVIOmxInputStream> stream_;
  KUVHandle<ZUNNavIndexV23DQueryParser> parser_;
};

}  // namespace zun_navindex
