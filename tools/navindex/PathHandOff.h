#pragma once
// Paths handed from the thread that reads an answer to a thread that prints them, so that the
// reading and the writing of a large answer run side by side instead of one after the other.
//
// Each path is copied, its texts and corners included, into blocks of a fixed size: the views a
// reading hands over live only for its call. A full block goes to the printing thread, which is
// started with the first one; at most kBlocks blocks exist, so the reading waits when the printing
// falls that far behind, and memory stays bounded whatever the answer's size. Records are
// written past the caches where the processor can: the printing thread reads them on another
// core. An answer whose paths fit in one block starts no thread: Drain prints them on the calling
// thread.
//
// Thread safety: Add and Drain are called from one thread. print runs on the printing thread
// between the first full block and Drain, and on the calling thread in Drain for an answer that
// started none: whatever print writes to is the caller's again once Drain returns.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "PathLine.h"
#include "navindex/KUVMath.h"
#include "navindex/ZUNNavIndexV2AnswerView.h"

namespace navindex {

class PathHandOff {
public:
  using Print = std::function<void(const PathLine&)>;

  explicit PathHandOff(Print print);
  // Drains, and drops what a failed printing left.
  ~PathHandOff();
  PathHandOff(const PathHandOff&) = delete;
  PathHandOff& operator=(const PathHandOff&) = delete;

  void Add(const ZUNNavIndexV2PathView& path);
  // Waits until every path added is printed, in the order added, and stops the printing thread;
  // a failure of print (an exception) is thrown here. Add may follow, and starts anew.
  void Drain();

private:
  static constexpr std::size_t kBlockBytes = std::size_t{64} << 10;
  static constexpr std::size_t kBlocks = 4;

  struct Block {
    std::vector<std::byte> bytes;  // records, each at a multiple of 16
    std::size_t used = 0;
  };

  // Room for size more bytes in the block being filled, handing it over when it has not.
  std::byte* Room(std::size_t size);
  void HandOver();
  void PrintAll(const Block& block);
  void PrintLoop();

  // The adding side's, the printing side's and the shared state each start a cache line of their
  // own: a line that both threads use while one writes it for every path slows both by a third.
  alignas(64) Block filling_;
  std::vector<std::byte> staging_;  // the record being made
  struct Printing {
    Print print;
    // The printed path's ids, and zero corners for paths that have only those.
    std::vector<std::string_view> ids;
    std::vector<KUVMathPoint> origins;
  };
  alignas(64) Printing printing_;

  alignas(64) std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> full_;  // handed over, oldest first
  std::deque<Block> free_;  // printed, oldest first
  std::size_t blocks_ = 1;  // that exist: filling_, full_, free_ and the one being printed
  bool closing_ = false;
  std::exception_ptr failure_;
  std::thread printer_;
};

}  // namespace navindex
