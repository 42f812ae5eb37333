// Peak memory of reading a 1,000,000-hit 3D answer: (peak RSS - RSS before the body is loaded)
// / body size, the body itself included. The peak is reset (Linux clear_refs) once the body
// sits in its entity and the generator's copy is gone.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ZUNNavIndexV23DQueryParser.h"
#include "answer_generator.h"

namespace {

// A field of /proc/self/status, in kB.
long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t hits = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const long before = StatusKb("VmRSS");
  KUVOmxHttpEntity* entity = nullptr;
  std::size_t size = 0;
  {
    std::string body = navbench::Make3DAnswer(hits);
    size = body.size();
    entity = new KUVOmxHttpStringEntity(KUVUnicodeString(std::move(body)));
  }
  const long loaded = StatusKb("VmRSS");
  ResetPeak();

  KUVIOmxInputStream* stream = nullptr;
  entity->GetContent(stream);
  // A caller that only parses lets the entity go: the stream alone holds the body.
  entity->Release();
  navbench::CountingProcessor processor;
  auto* parser = new ZUNNavIndexV23DQueryParser(stream, &processor, NavIndexQuery3D);
  stream->Release();
  const HRESULT result = parser->ParseQueryResponse();
  const long peak = StatusKb("VmHWM");
  parser->Release();

  const double mb = static_cast<double>(size) / 1e6;
  std::printf("peak memory: %zu hits, body %.1f MB, result 0x%08x, %lld paths\n", hits, mb,
              static_cast<unsigned>(result), processor.calls);
  std::printf("  RSS before %.1f MB, with the body %.1f MB, peak %.1f MB\n",
              static_cast<double>(before) / 1e3, static_cast<double>(loaded) / 1e3,
              static_cast<double>(peak) / 1e3);
  std::printf("  (peak - before) / body = %.2f\n",
              static_cast<double>(peak - before) * 1e3 / static_cast<double>(size));
  return 0;
}
