// The one place where the library talks to the network.
#include <string>
#include <utility>

#include "navindex/KUVApplicationFrame.h"
#include "navindex/KUVHandle.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "requests/ZUNNavIndexV2QueryServicesInternal.h"

namespace {

// Posts body to url with execute (one of the client's two Execute forms, given the client, the
// request and the response slot). S_OK, with the response in response, for a 200 answer; E_FAIL
// otherwise.
template <class Execute>
HRESULT PostForAnswer(const KUVUnicodeString& url, std::string body,
                      KUVHandle<KUVOmxHttpResponse>& response, Execute&& execute) {
  const auto request = KUVHandle<KUVOmxHttpPost>::Attach(new KUVOmxHttpPost(url));
  request->SetServiceName("Quorvi");
  // The request keeps its own reference to the body.
  request->SetEntity(
      KUVHandle<KUVOmxHttpStringEntity>::Attach(new KUVOmxHttpStringEntity(std::move(body))).get());

  // Made once per process: every request carries it twice.
  static const KUVUnicodeString json = KUVOmxHttpContentType::CreateApplicationJson().ToString();
  request->AddHeader(KUVOmxHttpConstants::s.CONTENT_TYPE, json);
  request->AddHeader(KUVOmxHttpConstants::s.ACCEPT, json);

  HRESULT executed = E_FAIL;
  {
    // The client goes before the response.
    const auto client = KUVHandle<KUVOmxDefaultHttpClient>::Attach(new KUVOmxDefaultHttpClient(0));
    executed = execute(*client.get(), request.get(), response.ResetAndGetSlot());
  }

  if (FAILED(executed) || response.IsNull()) return E_FAIL;
  KUVApplicationFrame::SetBusyCursor();
  if (response->GetStatusLine().GetStatusCode() != 200) return E_FAIL;
  return executed;
}

}  // namespace

HRESULT zun_navindex::PostHttpRequest(const KUVUnicodeString& url, std::string body,
                                      KUVOmxHttpEntity*& entity) {
  KUVHandle<KUVOmxHttpResponse> response;
  const HRESULT posted =
      PostForAnswer(url, std::move(body), response,
                    [](KUVOmxDefaultHttpClient& client, KUVOmxHttpRequest* request,
                       KUVOmxHttpResponse*& slot) { return client.Execute(request, slot); });
  if (FAILED(posted)) return E_FAIL;
  KUVOmxHttpEntity* answer = response->GetEntity();
  if (answer == nullptr) return E_FAIL;
  // The caller's reference: the response keeps its own until it goes.
  answer->AddRef();
  entity = answer;
  return posted;
}

HRESULT zun_navindex::PostHttpRequest(const KUVUnicodeString& url, std::string body,
                                      KUVOmxHttpBodyConsumer& consumer) {
  KUVHandle<KUVOmxHttpResponse> response;
  return PostForAnswer(
      url, std::move(body), response,
      [&consumer](KUVOmxDefaultHttpClient& client, KUVOmxHttpRequest* request,
                  KUVOmxHttpResponse*& slot) { return client.Execute(request, slot, consumer); });
}

HRESULT ZUNNavIndexV2QueryServices::_PostHTTPRequest(const KUVUnicodeString& url,
                                                     const KUVUnicodeString& body,
                                                     KUVOmxHttpEntity*& entity) {
  return zun_navindex::PostHttpRequest(url, body.str(), entity);
}
