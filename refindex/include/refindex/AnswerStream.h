#pragma once
// An answer of the index service written piece by piece, as its connection takes them: memory
// for the answer's text stays bounded by a piece, whatever the answer's size.
#include <cstddef>
#include <string>

namespace refindex {

class AnswerStream {
public:
  virtual ~AnswerStream() = default;
  // Appends the answer's next bytes to piece until piece holds at least size bytes or the
  // answer is written whole. Returns false once the answer is whole: nothing is left to append.
  // May throw std::bad_alloc; the answer is then cut short.
  virtual bool WriteSome(std::string& piece, std::size_t size) = 0;
};

}  // namespace refindex
