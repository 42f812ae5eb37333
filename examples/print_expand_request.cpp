// Prints the progressive-expand request that the library sends for a sample root: it starts a
// small index-service stand-in on 127.0.0.1, points the library at it and shows what arrived.
#include <httplib.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "KUVConnection.h"
#include "KUVSystem.h"
#include "ZUNNavIndexV2QueryServices.h"

namespace {

// Registers one connected instance for a sample user.
void ConnectSampleUser() {
  // Each new object starts with a reference held here. These are dropped only at the end, once the
  // parameters have gone to the instance, the instance to the service and the service to the
  // library.
  auto* parameters = new KUVPLMConnectionParameters();
  parameters->SetParameterValue(SECURITY_CONTEXT, "VPLMProjectLeader.Company Name.Default");
  parameters->SetParameterValue(AUTHENT_USER, "demo");
  auto* instance = new KUVPLMConnectionInstance(S_OK, parameters);
  auto* service = new KUVPLMConnectionService();
  service->AddInstance(instance);
  KUVPLMComponentServices::SetConnectionService(service);
  service->Release();
  instance->Release();
  parameters->Release();
}

KUVPLMID SampleRoot(const char* physicalId) {
  // A single byte, matching the length of 1 passed with its address below.
  const unsigned char location = 1;
  KUVPLMTypeId type;
  KUVPLMTypeH("VPMReference", KUVPLMRepositoryName_Null).GetPLMTypeId(type);
  KUVPLMID_Simple simple;
  KUVPLMID_Simple_Builder::GeneratePLMID(KUVPLMRepositoryName("PLM1"),
                                         KUVPLMID_RepositoryLocation(1, &location), type,
                                         KUVPLMID_Any::Of(physicalId), KUVPLMID_Any_Null,
                                         KUVPLMID_Any_Null, simple);
  return KUVPLMID(simple);
}

}  // namespace

int main() {
  std::mutex mutex;
  std::string target;
  std::string body;
  httplib::Server server;
  // The pattern accepts a POST to any path under /qvservlet/. The handler runs on a server thread,
  // so the mutex guards both strings it fills for main.
  server.Post(R"(/qvservlet/.*)", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex);
    target = request.target;
    body = request.body;
    response.set_content(R"({"results":[]})", "application/json");
  });
  // Binding before the thread starts makes the port known for the Url setting, and a failure can
  // return with no thread to join.
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  // listen_after_bind blocks until stop is called, hence its own thread.
  std::thread listener([&] { server.listen_after_bind(); });

  HLMSysApplicationArguments::Set({{"Url", "http://127.0.0.1:" + std::to_string(port)},
                                   {"tenant", "R1132100000001"}});
  ConnectSampleUser();

  KUVListValKUVPLMID roots;
  roots.Append(SampleRoot("4F0A2D6B000012AC5E7C3B1D00000A11"));
  KUVOmxHttpEntity* entity = ZUNNavIndexV2QueryServices::Query3DQuorviV2(roots, 0, nullptr);

  // Stopping first lets the listener return, so join can finish. The join must precede the end of
  // main, because destroying a joinable std::thread terminates the program.
  server.stop();
  listener.join();
  KUVPLMComponentServices::SetConnectionService(nullptr);

  std::lock_guard lock(mutex);
  std::printf("POST %s\n%s\n", target.c_str(), body.c_str());
  std::printf("answer: %s\n", entity ? "200, entity received" : "none");
  // Checked after printing, so a request that arrived is shown even when the query yields no
  // entity.
  if (entity == nullptr) return 1;
  entity->Release();
  return 0;
}
