// The one place where the library talks to the network.
#include "KUVApplicationFrame.h"
#include "KUVOmxHttp.h"
#include "ZUNNavIndexV2QueryServices.h"

// Posts a JSON body and gives the caller the answer's entity, with a reference the caller must
// release. Success needs an executed request, status 200 and an entity; otherwise the result is
// E_FAIL, whatever code the exchange gave, and entity is left as it was.
HRESULT ZUNNavIndexV2QueryServices::_PostHTTPRequest(const KUVUnicodeString& url,
                                                     const KUVUnicodeString& body,
                                                     KUVOmxHttpEntity*& entity) {
  auto* request = new KUVOmxHttpPost(url);
  request->SetServiceName("Quorvi");
  auto* content = new KUVOmxHttpStringEntity(body);
  request->SetEntity(content);
  content->Release();
  request->AddRef();  // held for the whole exchange

  const KUVUnicodeString json = KUVOmxHttpContentType::CreateApplicationJson().ToString();
  request->AddHeader(KUVOmxHttpConstants::s.CONTENT_TYPE, json);
  request->AddHeader(KUVOmxHttpConstants::s.ACCEPT, json);

  auto* client = new KUVOmxDefaultHttpClient(0);
  KUVOmxHttpResponse* response = nullptr;
  const HRESULT executed = client->Execute(request, response);

  HRESULT result = E_FAIL;
  if (SUCCEEDED(executed) && response != nullptr) {
    KUVApplicationFrame::SetBusyCursor();
    if (response->GetStatusLine().GetStatusCode() == 200) {
      if (KUVOmxHttpEntity* answer = response->GetEntity()) {
        // The response is released below, so the entity needs its own reference to outlive it.
        answer->AddRef();
        entity = answer;
        result = executed;
      }
    }
  }

  client->Release();
  if (response) response->Release();
  // One release for the reference from new, one for the AddRef above.
  request->Release();
  request->Release();
  return result;
}
