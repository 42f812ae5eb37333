/*
 * Runs the bounding-box query for one identifier and takes its answer from entity to stream to
 * parser, stopping at the first step that fails. The outcome records how far it got.
 */
#include "services/ZUNNavIndexV2BoundingBoxAnswer.h"

#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "requests/ZUNNavIndexV2QueryServicesInternal.h"

namespace zun_navindex {

BoundingBoxAnswer::BoundingBoxAnswer(const KUVPLMID& id) {
  KUVListValKUVPLMID roots;
  roots.Append(id);
  entity_ = KUVHandle<KUVOmxHttpEntity>::Attach(
      ZUNNavIndexV2QueryServices::QueryBoundingBoxQuorviV2(roots));
  // The outcome keeps its initial NoAnswer here.
  if (!entity_) return;

  contentCode_ = entity_->GetContent(stream_.ResetAndGetSlot());
  if (FAILED(contentCode_)) {
    ReportToDeveloper(__LINE__, "the bounding-box answer has no readable content");
    outcome_ = Outcome::ContentFailed;
    return;
  }
  if (!stream_ || stream_->GetState() != 0) {
    outcome_ = Outcome::Unreadable;
    return;
  }
  parser_ = KUVHandle<ZUNNavIndexV23DQueryParser>::Attach(
      new ZUNNavIndexV23DQueryParser(stream_.get(), nullptr, NavIndexQueryBoundingBox));
  // A failed parse still leaves parser_ set, so callers must test the outcome, not the handle.
  outcome_ = FAILED(parser_->ParseQueryResponse()) ? Outcome::NotParsed : Outcome::Parsed;
}

}  // namespace zun_navindex
