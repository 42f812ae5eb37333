// The one place where the library talks to the network.
#include "navindex/KUVApplicationFrame.h"
#include "navindex/KUVHandle.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "requests/ZUNNavIndexV2QueryServicesInternal.h"

HRESULT zun_navindex::PostHttpRequest(const KUVUnicodeString& url, const KUVUnicodeString& body,
                                      KUVOmxHttpEntity*& entity) {
  const auto request = KUVHandle<KUVOmxHttpPost>::Attach(new KUVOmxHttpPost(url));
  request->SetServiceName("Quorvi");
  // The request keeps its own reference to the body.
  request->SetEntity(
      KUVHandle<KUVOmxHttpStringEntity>::Attach(new KUVOmxHttpStringEntity(body)).get());

  const KUVUnicodeString json = KUVOmxHttpContentType::CreateApplicationJson().ToString();
  request->AddHeader(KUVOmxHttpConstants::s.CONTENT_TYPE, json);
  request->AddHeader(KUVOmxHttpConstants::s.ACCEPT, json);

  // Declared before the client, so that the client goes first.
  KUVHandle<KUVOmxHttpResponse> response;
  const auto client = KUVHandle<KUVOmxDefaultHttpClient>::Attach(new KUVOmxDefaultHttpClient(0));
  const HRESULT executed = client->Execute(request.get(), response.ResetAndGetSlot());

  if (FAILED(executed) || response.IsNull()) return E_FAIL;
  KUVApplicationFrame::SetBusyCursor();
  if (response->GetStatusLine().GetStatusCode() != 200) return E_FAIL;
  KUVOmxHttpEntity* answer = response->GetEntity();
  if (answer == nullptr) return E_FAIL;
  // The caller's reference: the response keeps its own until it goes.
  answer->AddRef();
  entity = answer;
  return executed;
}

HRESULT ZUNNavIndexV2QueryServices::_PostHTTPRequest(const KUVUnicodeString& url,
                                                     const KUVUnicodeString& body,
                                                     KUVOmxHttpEntity*& entity) {
  return zun_navindex::PostHttpRequest(url, body, entity);
}
