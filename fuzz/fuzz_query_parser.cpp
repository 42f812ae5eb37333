// Fuzzes the response parser: any body is read by both readings of every query kind, with a
// processor, and by both readings of the attribute fetch, without a crash, a leak or a hang. The
// fetch's entries must agree with its texts: the same result code, the texts as the entries'
// values that are not empty, in order, and the entries in answer order; otherwise the target
// aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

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

// One fetch reading of body by a parser of its own.
template <class Read>
HRESULT ReadFetch(const std::string& body, Read read) {
  KUVIOmxInputStream* stream = kuvtest::StreamOver(body);
  auto* parser = new ZUNNavIndexV23DQueryParser(stream, nullptr, NavIndexQuery3D);
  stream->Release();
  const HRESULT result = read(*parser);
  parser->Release();
  return result;
}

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
  KUVListValKUVUnicodeString texts;
  const HRESULT textsResult = ReadFetch(body, [&texts](ZUNNavIndexV23DQueryParser& parser) {
    return parser.ParseQuerytoPLMIDs(texts);
  });
  std::vector<ZUNNavIndexV2AttributeValue> entries;
  const HRESULT entriesResult = ReadFetch(body, [&entries](ZUNNavIndexV23DQueryParser& parser) {
    return parser.ParseQueryToAttributeValues(entries);
  });
  if (entriesResult != textsResult) std::abort();
  int text = 0;
  std::tuple<int, int, int> last{0, 0, 0};
  for (const ZUNNavIndexV2AttributeValue& entry : entries) {
    const std::tuple<int, int, int> at{entry.resultPosition, entry.itemPosition,
                                       entry.attributePosition};
    if (!(last < at) ||
        std::min({entry.resultPosition, entry.itemPosition, entry.attributePosition}) < 1) {
      std::abort();
    }
    last = at;
    if (entry.value.IsEmpty()) continue;
    if (text == texts.Size() || texts[++text] != entry.value) std::abort();
  }
  if (text != texts.Size()) std::abort();
  return 0;
}
