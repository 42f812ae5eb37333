#pragma once
// One batch of a progressive-expand request: the occurrences of its root that its filter
// selects, restricted and ordered by its aggregation processors.
#include <string>

#include "ExpandAnswer.h"
#include "navindex/KUVOmxJson.h"
#include "refindex/ProductStructure.h"

namespace refindex {

// Filters nested deeper than this are refused, so that a hostile request cannot exhaust the
// stack (query texts have their own bound, Query::kMaxDepth).
inline constexpr int kMaxFilterDepth = 64;

// The batch's selection, in answer order; a RequestError, naming the member by its path from
// where, for anything the service does not understand or filters nested beyond kMaxFilterDepth.
BatchResult EvaluateBatch(const ProductStructure& structure, const Root& root,
                          const KUVOmxAny& batch, const std::string& where);

}  // namespace refindex
