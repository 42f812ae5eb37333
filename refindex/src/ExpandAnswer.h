#pragma once
// The answer of the progressive-expand service: what the request's outputs ask each hit to hold,
// what each batch selected, and the writing of both into the answer's JSON text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RequestReading.h"
#include "navindex/KUVOmxJson.h"
#include "refindex/AnswerStream.h"
#include "refindex/ProductStructure.h"

namespace refindex {

// A selected member with its key as the answer writes it: `,"name":`.
struct OutputMember {
  SelectedMember member;
  std::string key;
};

struct Outputs {
  std::vector<OutputMember> selectObject;
  std::vector<OutputMember> selectRelation;
  bool boundingBox = false;
};

// The request's "outputs" (none: hits hold their resourceid alone); a RequestError when they ask
// for a member, format or computation the service does not know.
Outputs ReadOutputs(const std::optional<KUVOmxAny>& value);

// The answer of one batch: the selected occurrences in answer order, with the matching lengths
// of each when they were asked for.
struct BatchResult {
  const Root* root = nullptr;
  std::vector<std::uint32_t> occurrences;
  std::vector<std::vector<std::uint32_t>> matchingLengths;  // empty, or one list per occurrence
};

// The answer: every object met on the batches' paths once, in order of first appearance, then
// one path per selected occurrence. Written as its pieces are asked for, so that the first one
// leaves before the rest is written; the stream holds the structure, the outputs and the
// selection, and may be written on another thread after the request is gone.
std::unique_ptr<AnswerStream> MakeExpandAnswer(std::shared_ptr<const ProductStructure> structure,
                                               Outputs outputs, std::vector<BatchResult> batches);

}  // namespace refindex
