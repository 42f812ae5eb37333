#include "OutputBuffer.h"

#include <algorithm>

namespace navindex {

OutputBuffer::OutputBuffer(std::ostream& out) : out_(out), data_(new char[kCapacity]) {}

OutputBuffer::~OutputBuffer() {
  Flush();
}

void OutputBuffer::Flush() {
  if (used_ > 0) out_.write(data_.get(), static_cast<std::streamsize>(used_));
  used_ = 0;
  out_.flush();
}

void OutputBuffer::AppendLarge(std::string_view text) {
  while (!text.empty()) {
    if (used_ == kCapacity) Flush();
    const std::size_t piece = std::min(text.size(), kCapacity - used_);
    Append(text.substr(0, piece));
    text.remove_prefix(piece);
  }
}

}  // namespace navindex
