/*
 * Queries the bounding box of one identifier and parses the answer within the constructor;
 * outcome_ tells which step stopped it.
 */
#include "ZUNBoundingBoxAnswer.h"

#include "ZUNNavIndexV2QueryServicesInternal.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"

namespace zun_navindex {

BoundingBoxAnswer::BoundingBoxAnswer(const KUVPLMID& id) {
  KUVListValKUVPLMID roots;
  roots.Append(id);
  entity_ = ZUNNavIndexV2QueryServices::QueryBoundingBoxQuorviV2(roots);
  if (entity_ == nullptr) return;

  contentCode_ = entity_->GetContent(stream_);
  if (FAILED(contentCode_)) {
    ReportToDeveloper(__LINE__, "the bounding-box answer has no readable content");
    outcome_ = Outcome::ContentFailed;
    return;
  }
  if (stream_ == nullptr || stream_->GetState() != 0) {
    outcome_ = Outcome::Unreadable;
    return;
  }
  // The parser adds its own stream reference; without a processor, paths are read but handed to
  // nobody.
  parser_ = new ZUNNavIndexV23DQueryParser(stream_, nullptr, NavIndexQueryBoundingBox);
  // Parsed does not promise a box: an answer holding only errors also succeeds.
  outcome_ = FAILED(parser_->ParseQueryResponse()) ? Outcome::NotParsed : Outcome::Parsed;
}

BoundingBoxAnswer::~BoundingBoxAnswer() {
  // Early returns leave later pointers unset, hence the checks.
  if (parser_) parser_->Release();
  if (stream_) stream_->Release();
  if (entity_) entity_->Release();
}

}  // namespace zun_navindex
