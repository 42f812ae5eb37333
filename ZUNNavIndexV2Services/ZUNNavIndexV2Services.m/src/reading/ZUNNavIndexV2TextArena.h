#pragma once
// Copies of texts that live as long as the arena: packed into chunks, one allocation for many
// texts instead of one each. For readings that keep records beyond the answer's bytes.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace zun_navindex {

class TextArena {
public:
  std::string_view Keep(std::string_view text) {
    if (text.empty()) return {};
    // A long text takes a chunk of its own, so that no chunk is left mostly unused for it; the
    // current chunk stays current.
    if (text.size() > kTextChunk / 4) {
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
      bytes_ += text.size();
      std::memcpy(chunks_.back().get(), text.data(), text.size());
      return {chunks_.back().get(), text.size()};
    }
    if (text.size() > left_) {
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(kTextChunk));
      bytes_ += kTextChunk;
      at_ = chunks_.back().get();
      left_ = kTextChunk;
    }
    char* const kept = at_;
    std::memcpy(kept, text.data(), text.size());
    at_ += text.size();
    left_ -= text.size();
    return {kept, text.size()};
  }

  // The memory the chunks take.
  std::size_t Bytes() const noexcept { return bytes_; }

private:
  static constexpr std::size_t kTextChunk = std::size_t{64} << 10;

  // Chunks of kTextChunk bytes, the current one with left_ bytes free at at_, and a chunk for
  // each long text.
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* at_ = nullptr;
  std::size_t left_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace zun_navindex
