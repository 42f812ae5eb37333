// Cloud detection, tenant, security context, user and the addresses of the index services.
#include <atomic>
#include <optional>
#include <string>

#include "KUVConnection.h"
#include "KUVSystem.h"
#include "ZUNNavIndexV2QueryServices.h"
#include "ZUNNavIndexV2QueryServicesInternal.h"

namespace {

std::optional<std::string> ReadEnvironment(const char* name) {
  if (const char* value = KUVGetEnv(name)) return std::string(value);
  return std::nullopt;
}

// Read once, when the library is loaded: setting the variable later changes nothing.
const std::optional<std::string> g_cloudOnPremise = ReadEnvironment("WBXNav_CloudOnPremise");

// Goes from 0 to 1 at most once.
std::atomic<unsigned char> g_cloud{0};

const KUVUnicodeString kOnPremiseTenant{"OnPremise"};

// Keeps the RFC 3986 unreserved characters and writes every other byte as %HH, so that a value
// cannot add parameters or a fragment to an address.
KUVUnicodeString EncodeQueryValue(const KUVUnicodeString& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(value.str().size());
  for (const char c : value.str()) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return KUVUnicodeString(std::move(encoded));
}

KUVUnicodeString ApplicationArgument(const char* name) {
  int occurrence = 0;
  int count = 0;
  KUVUnicodeString value;
  HLMSysTSGetArg(name, occurrence, count, value);
  return value;
}

// The tenant of the address operations; each caller passes its own lazily read copy of
// QB_ONLINE_INSTANCE, so that the variable is read only when no "tenant" argument exists.
template <class OnlineInstance>
KUVUnicodeString AddressTenant(OnlineInstance onlineInstance) {
  int occurrence = 0;
  int count = 0;
  KUVUnicodeString tenant;
  const HRESULT found = HLMSysTSGetArg("tenant", occurrence, count, tenant);
  if (FAILED(found) && tenant.IsEmpty()) {
    if (const std::optional<std::string>& online = onlineInstance()) tenant = KUVUnicodeString(*online);
  }
  if (tenant.IsEmpty()) tenant = kOnPremiseTenant;
  return tenant;
}

// Finds the connection instance to use: the first listed non-null instance whose status is S_OK,
// returned with a reference of its own. Every listed reference is released and the list deleted.
HRESULT FindConnectionInstance(KUVIPLMCompConnectionInstance*& chosen) {
  chosen = nullptr;
  KUVIPLMCompConnectionService* service = nullptr;
  if (FAILED(KUVPLMComponentServices::GetConnectionService(&service)) || service == nullptr)
    return E_FAIL;
  KUVRawCollPV* instances = nullptr;
  const HRESULT listed = service->GetConnectionInstances(KUVUnicodeString(), instances);
  if (FAILED(listed) || instances == nullptr) {
    delete instances;
    service->Release();
    return E_FAIL;
  }
  for (int i = 1; i <= instances->Size(); ++i) {
    auto* instance = static_cast<KUVIPLMCompConnectionInstance*>((*instances)[i]);
    if (instance == nullptr) continue;
    if (chosen == nullptr && instance->GetConnectionStatus() == S_OK) {
      chosen = instance;
      chosen->AddRef();
    }
    instance->Release();
  }
  delete instances;
  service->Release();
  return chosen ? S_OK : E_FAIL;
}

// One connection parameter of the current connection instance, as the security-context and user
// look-ups read it.
HRESULT ReadConnectionParameter(const char* name, KUVUnicodeString& value) {
  value = KUVUnicodeString();
  KUVIPLMCompConnectionInstance* instance = nullptr;
  if (FAILED(FindConnectionInstance(instance))) return E_FAIL;
  KUVPLMConnectionParameters* parameters = nullptr;
  HRESULT result = instance->GetConnectionParameters(parameters);
  if (SUCCEEDED(result) && parameters != nullptr) result = parameters->GetParameterValue(name, value);
  if (parameters) parameters->Release();
  instance->Release();
  return result;
}

}  // namespace

unsigned char ZUNNavIndexV2QueryServices::IsCloudEnvironment() {
  if (g_cloud.load() == 1) return 1;
  bool cloud = false;
  HLMSysTenantData tenant;
  if (SUCCEEDED(HLMSysGetCurrentTenantData(tenant))) cloud = tenant.IsCloud() != 0;
  if (g_cloudOnPremise || cloud) g_cloud.store(1);
  return g_cloud.load();
}

HRESULT ZUNNavIndexV2QueryServices::_GetCurrentSecurityContext(KUVUnicodeString& securityContext) {
  return ReadConnectionParameter(SECURITY_CONTEXT, securityContext);
}

HRESULT ZUNNavIndexV2QueryServices::_GetCurrentUserId(KUVUnicodeString& userId) {
  return ReadConnectionParameter(AUTHENT_USER, userId);
}

HRESULT ZUNNavIndexV2QueryServices::_GetConnectedInstance(KUVIPLMCompConnectionInstance** instance) {
  if (instance == nullptr || *instance != nullptr) return E_INVALIDARG;
  KUVIPLMCompConnectionInstance* found = nullptr;
  if (FAILED(FindConnectionInstance(found))) return E_FAIL;
  *instance = found;
  return S_OK;
}

namespace {
// Url + "/qvservlet/" + service + "?" + the address's own parameters + the security context and
// tenant parameters.
template <class OnlineInstance>
KUVUnicodeString ServiceAddress(const KUVUnicodeString& service, const char* leadingParameters,
                                const KUVUnicodeString& securityContext,
                                OnlineInstance onlineInstance) {
  KUVUnicodeString url = ApplicationArgument("Url");
  url.Append("/qvservlet/").Append(service).Append("?").Append(leadingParameters);
  url.Append("SecurityContext=").Append(EncodeQueryValue(securityContext));
  url.Append("&tenant=").Append(EncodeQueryValue(AddressTenant(onlineInstance)));
  return url;
}
}  // namespace

HRESULT ZUNNavIndexV2QueryServices::_GetQVWebServiceUrl(const KUVUnicodeString& service,
                                                        KUVUnicodeString& url) {
  KUVUnicodeString securityContext;
  if (FAILED(_GetCurrentSecurityContext(securityContext))) securityContext = KUVUnicodeString();
  url = ServiceAddress(service, "output_format=qvjson&", securityContext, []() -> const auto& {
    static const std::optional<std::string> online = ReadEnvironment("QB_ONLINE_INSTANCE");
    return online;
  });
  return S_OK;
}

HRESULT ZUNNavIndexV2QueryServices::_GetQVWebServiceFetchUrl(const KUVUnicodeString& service,
                                                             KUVUnicodeString& url) {
  KUVUnicodeString securityContext;
  if (FAILED(_GetCurrentSecurityContext(securityContext))) securityContext = KUVUnicodeString();
  url = ServiceAddress(service, "", securityContext, []() -> const auto& {
    static const std::optional<std::string> online = ReadEnvironment("QB_ONLINE_INSTANCE");
    return online;
  });
  return S_OK;
}

KUVUnicodeString ZUNNavIndexV2QueryServices::_GetTenant() {
  int occurrence = 0;
  int count = 0;
  KUVSysTSUnicodeString argument;
  KUVUnicodeString tenant;
  if (HLMSysTSGetArg("tenant", occurrence, count, argument) != 0) {
    static const std::optional<std::string> online = ReadEnvironment("QB_ONLINE_INSTANCE");
    if (online) tenant = KUVUnicodeString(*online);
  } else {
    tenant = argument;
  }
  return tenant.IsEmpty() ? kOnPremiseTenant : tenant;
}
