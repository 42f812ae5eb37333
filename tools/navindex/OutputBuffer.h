#pragma once
// navindex's standard output: lines appended into one large buffer, written to the stream in
// blocks when it fills and when a command's output ends, so that an answer of a million lines
// costs about a thousand writes instead of a formatted write per field.
#include <cstddef>
#include <memory>
#include <ostream>
#include <string_view>

namespace navindex {

class OutputBuffer {
public:
  static constexpr std::size_t kCapacity = std::size_t{256} << 10;

  explicit OutputBuffer(std::ostream& out);
  ~OutputBuffer();
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  void Append(std::string_view text) {
    if (text.size() > kCapacity - used_) {
      AppendLarge(text);
      return;
    }
    text.copy(data_.get() + used_, text.size());
    used_ += text.size();
  }
  void Append(char c) {
    if (used_ == kCapacity) Flush();
    data_[used_++] = c;
  }
  // Room for at least size bytes (at most kCapacity) at the end of the buffer, filled by the
  // caller and then committed with Commit.
  char* Reserve(std::size_t size) {
    if (size > kCapacity - used_) Flush();
    return data_.get() + used_;
  }
  void Commit(std::size_t size) { used_ += size; }
  // Writes what the buffer holds to the stream and flushes the stream.
  void Flush();

private:
  void AppendLarge(std::string_view text);

  std::ostream& out_;
  std::unique_ptr<char[]> data_;
  std::size_t used_ = 0;
};

}  // namespace navindex
