// Fuzzes the response parser: any body is read by both readings of every query kind, with a
// processor, without a crash, a leak or a hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "KUVTestHost.h"
#include "navindex/ZUNNavIndexV23DQueryParser.h"

namespace {

class CountingProcessor : public ZUNINAVIndexV2Processor {
public:
  HRESULT ProcessPath(KUVListValKUVPLMID&, KUVRawCollPV&, int& matrixCount, KUVUnicodeString&, int&,
                      KUVUnicodeString&, KUVListValKUVMathPoint&,
                      KUVListValKUVMathPoint&) override {
    // Alternately leaves the count as it is and raises it: the parser must not free more than
    // it handed over.
    if (++calls % 2 == 0) matrixCount += 3;
    return S_OK;
  }
  long calls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  for (queryType type : {NavIndexQuery3D, NavIndexQueryBoundingBox, NavIndexQueryMatchingLengths}) {
    CountingProcessor processor;
    KUVIOmxInputStream* stream = kuvtest::StreamOver(body);
    auto* parser = new ZUNNavIndexV23DQueryParser(stream, &processor, type);
    stream->Release();
    parser->ParseQueryResponse();
    KUVPLMID_Any id = KUVPLMID_Any::Of("P1");
    ZUNNavIndexV23DParsedObject* object = nullptr;
    parser->GetParsed3DObject(id, object);
    parser->Release();
  }
  KUVIOmxInputStream* stream = kuvtest::StreamOver(body);
  auto* parser = new ZUNNavIndexV23DQueryParser(stream, nullptr, NavIndexQuery3D);
  stream->Release();
  KUVListValKUVUnicodeString values;
  parser->ParseQuerytoPLMIDs(values);
  parser->Release();
  return 0;
}
