#pragma once
// An answer written whole before it is sent: the small ones (errors, fetch, the indexing date),
// handed out in pieces like any other.
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "refindex/AnswerStream.h"

namespace refindex {

class TextAnswer final : public AnswerStream {
public:
  explicit TextAnswer(std::string text) : text_(std::move(text)) {}

  bool WriteSome(std::string& piece, std::size_t size) override {
    // At least one byte: every call moves on, as the expand answer's do.
    const std::size_t wanted = size > piece.size() ? size - piece.size() : 1;
    const std::size_t count = std::min(wanted, text_.size() - written_);
    piece.append(text_, written_, count);
    written_ += count;
    return written_ < text_.size();
  }

private:
  std::string text_;
  std::size_t written_ = 0;
};

}  // namespace refindex
