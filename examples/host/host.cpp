// A host of the navigation-index client built on the installed package alone. Usage: host URL
#include <navindex/KUVDialogs.h>
#include <navindex/KUVSystem.h>
#include <navindex/ZUNNavIndexV23DQueryParser.h>
#include <navindex/ZUNNavIndexV2QueryServices.h>

#include <cstdio>
using Q = ZUNNavIndexV2QueryServices;
int failures = 0;  // the exit status is 0 only when every query was answered and read well

struct PathCounter : ZUNINAVIndexV2Processor {  // called per path; the parser frees the matrices
  int paths = 0;
  HRESULT ProcessPath(KUVListValKUVPLMID&, KUVRawCollPV&, int&, KUVUnicodeString&, int&,
                      KUVUnicodeString&, KUVListValKUVMathPoint&,
                      KUVListValKUVMathPoint&) override {
    ++paths;
    return S_OK;
  }
};
void Print(const char* family, long long value, HRESULT hr) {  // the last error: empty on success
  std::printf("%-11s %-6lld %s %s\n", family, value, KUVResultName(hr).c_str(),
              KUVOmxHttpGetLastError().str().c_str());
  failures += FAILED(hr);
}
// Counts the paths of a 3D or box answer, or the texts of an attribute-fetch answer.
void Read(const char* family, KUVOmxHttpEntity* answer, queryType reading, bool texts = false) {
  KUVIOmxInputStream* stream = nullptr;  // stays null without an answer of status 200
  if (answer) {
    answer->GetContent(stream);
    answer->Release();  // the stream keeps the body
  }
  if (!stream) return Print(family, 0, E_FAIL);
  PathCounter counter;
  KUVListValKUVUnicodeString values;
  ZUNNavIndexV23DQueryParser parser(stream, texts ? nullptr : &counter, reading);
  stream->Release();  // the parser holds its own reference
  const HRESULT hr = texts ? parser.ParseQuerytoPLMIDs(values) : parser.ParseQueryResponse();
  Print(family, texts ? values.Size() : counter.paths, hr);
}
KUVPLMID_Simple Level(const char* physicalId) {  // a simple id; an instance path appends several
  KUVPLMID_Simple id;
  KUVPLMID_Simple_Builder::GeneratePLMIDFromTexts(KUVPLMRepositoryName("PLM1"), {}, {}, physicalId,
                                                  {}, {}, id);
  return id;
}
template <class T, class... Items>
KUVListVal<T> List(Items... items) {
  KUVListVal<T> list;
  (list.Append(T(items)), ...);
  return list;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: host URL\n");
    return 1;
  }
  HLMSysApplicationArguments::Set({{"Url", argv[1]}});  // where every query is posted
  // Requests carry the connection's security context: only this one sees the root PROTO.
  auto* parameters = new KUVPLMConnectionParameters();
  parameters->SetParameterValue(SECURITY_CONTEXT, "Designer.Workshop.Bikes");
  parameters->SetParameterValue(AUTHENT_USER, "host");
  auto* instance = new KUVPLMConnectionInstance(S_OK, parameters);
  auto* service = new KUVPLMConnectionService();
  service->AddInstance(instance);
  KUVPLMComponentServices::SetConnectionService(service);  // every holder keeps its own reference
  service->Release();
  instance->Release();
  parameters->Release();
  // The service's "errors" answer reads as S_OK; the parser tells the user through this sink.
  KUVSetNotificationSink([](const KUVNotification& shown) {
    std::printf("notified: %s\n", shown.message.str().c_str());
    ++failures;
  });
  const KUVPLMID bike(Level("BIKE"));
  KUVPLMID wheel = bike;  // the front wheel in the bicycle: root, then instance
  wheel.Append(Level("BIKE.FRONTWHEEL"));
  const auto bikes = List<KUVPLMID>(bike);
  KUVMathVector down(0, 0, -1);
  KUVMathPoint above(0.56, 0, 3);  // 3 m above the front hub
  Read("expand", Q::Query3DQuorviV2(List<KUVPLMID>(bike, Level("PROTO")), 0, nullptr),
       NavIndexQuery3D);
  Read("ray", Q::QueryRayQuorviV2(bikes, down, above, nullptr), NavIndexQuery3D);
  Read("sphere",
       Q::QueryVolumicOnQuorviV2(bikes, {-0.27, 0, 1.05}, 0.04, "intersect", {}, {}, {}, {}, 0,
                                 nullptr, "SphereQuery"),
       NavIndexQuery3D);
  Read("boundingbox", Q::QueryBoundingBoxQuorviV2(List<KUVPLMID>(wheel)), NavIndexQueryBoundingBox);
  Read("explore", Q::QueryExploreInContextQuorviV2(bike, List<KUVUnicodeString>("PEDAL"), nullptr),
       NavIndexQueryMatchingLengths);
  Read("attributes",
       Q::FetchAttributesValues(List<KUVPLMID>(Level("SADDLE"), Level("HUB")),
                                List<KUVUnicodeString>("material")),
       NavIndexQuery3D, true);
  unsigned long long date = 0;
  const HRESULT dated = Q::GetLastIndexUpdateDate(date);
  Print("indexdate", static_cast<long long>(date), dated);
  return failures == 0 ? 0 : 1;
}
