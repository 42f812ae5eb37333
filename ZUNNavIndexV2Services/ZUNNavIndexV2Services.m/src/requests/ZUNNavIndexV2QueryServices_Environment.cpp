// The environment of the requests: application arguments, the tenant, the security context and
// the user of the current connection, and the addresses of the index services.
#include <atomic>
#include <optional>
#include <string>

#include "navindex/KUVAssert.h"
#include "navindex/KUVConnection.h"
#include "navindex/KUVHandle.h"
#include "navindex/KUVSystem.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "requests/ZUNNavIndexV2QueryServicesInternal.h"

namespace {

const KUVUnicodeString kOnPremiseTenant{"OnPremise"};

// The operations that fall back on QB_ONLINE_INSTANCE for the tenant.
enum class OnlineInstanceUser { QueryAddress, FetchAddress, Tenant };

// QB_ONLINE_INSTANCE, read on the first need of user (thread-safe, once) and never again: each
// user keeps a copy of its own, so that none reads the variable before it needs it.
template <OnlineInstanceUser user>
const std::optional<std::string>& OnlineInstance() {
  static const std::optional<std::string> value = []() -> std::optional<std::string> {
    if (const char* text = KUVGetEnv("QB_ONLINE_INSTANCE")) return std::string(text);
    return std::nullopt;
  }();
  return value;
}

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

// The tenant of the address operations: the variable is read only when no "tenant" argument
// exists.
template <OnlineInstanceUser user>
KUVUnicodeString AddressTenant() {
  KUVUnicodeString tenant;
  const HRESULT found = zun_navindex::ReadApplicationArgument("tenant", tenant);
  if (FAILED(found) && tenant.IsEmpty()) {
    if (const std::optional<std::string>& online = OnlineInstance<user>())
      tenant = KUVUnicodeString(*online);
  }
  if (tenant.IsEmpty()) tenant = kOnPremiseTenant;
  return tenant;
}

// The instances a connection service lists, each with a reference of the list's own: released,
// with the list, however the look-up ends.
struct ListedInstances {
  KUVRawCollPV* list = nullptr;
  ~ListedInstances() {
    if (!list) return;
    for (int i = 1; i <= list->Size(); ++i) {
      if (auto* instance = static_cast<KUVIPLMCompConnectionInstance*>((*list)[i]))
        instance->Release();
    }
    delete list;
  }
};

// Finds the connection instance to use: the first listed non-null instance whose status is S_OK,
// returned with a reference of its own.
HRESULT FindConnectionInstance(KUVHandle<KUVIPLMCompConnectionInstance>& chosen) {
  chosen = KUVHandle<KUVIPLMCompConnectionInstance>();
  KUVIPLMCompConnectionService* found = nullptr;
  if (FAILED(KUVPLMComponentServices::GetConnectionService(&found)) || found == nullptr)
    return E_FAIL;
  const auto service = KUVHandle<KUVIPLMCompConnectionService>::Attach(found);
  ListedInstances instances;
  const HRESULT listed = service->GetConnectionInstances(KUVUnicodeString(), instances.list);
  if (FAILED(listed) || instances.list == nullptr) return E_FAIL;
  for (int i = 1; i <= instances.list->Size(); ++i) {
    auto* instance = static_cast<KUVIPLMCompConnectionInstance*>((*instances.list)[i]);
    if (instance != nullptr && instance->GetConnectionStatus() == S_OK) {
      chosen = KUVHandle<KUVIPLMCompConnectionInstance>(instance);
      break;
    }
  }
  return chosen ? S_OK : E_FAIL;
}

// One connection parameter of the current connection instance, as the security-context and user
// look-ups read it.
HRESULT ReadConnectionParameter(const char* name, KUVUnicodeString& value) {
  value = KUVUnicodeString();
  KUVHandle<KUVIPLMCompConnectionInstance> instance;
  if (FAILED(FindConnectionInstance(instance))) return E_FAIL;
  KUVPLMConnectionParameters* given = nullptr;
  HRESULT result = instance->GetConnectionParameters(given);
  const auto parameters = KUVHandle<KUVPLMConnectionParameters>::Attach(given);
  if (SUCCEEDED(result) && parameters) result = parameters->GetParameterValue(name, value);
  return result;
}

// A host that registered no connection service, or whose connection has no security context,
// would otherwise send every request without one in silence: the assertion hook hears of it once
// per process.
void TellOnceOfAMissingSecurityContext() {
  static std::atomic<bool> told{false};
  if (told.exchange(true)) return;
  KUVIPLMCompConnectionService* service = nullptr;
  const bool registered =
      SUCCEEDED(KUVPLMComponentServices::GetConnectionService(&service)) && service != nullptr;
  if (service) service->Release();
  __OmyAssertionFailed("ZUNNavIndexV2Services.m/src/ZUNNavIndexV2QueryServices_Environment",
                       __LINE__,
                       registered ? "requests are sent without a security context: the "
                                    "connection service has no connected instance with one"
                                  : "requests are sent without a security context: no connection "
                                    "service is registered (KUVPLMComponentServices::"
                                    "SetConnectionService)");
}

// Url + "/qvservlet/" + service + "?" + the address's own parameters + the security context and
// tenant parameters (an unknown security context is sent empty).
template <OnlineInstanceUser user>
KUVUnicodeString ServiceAddress(const KUVUnicodeString& service, const char* leadingParameters) {
  KUVUnicodeString securityContext;
  if (FAILED(zun_navindex::ReadSecurityContext(securityContext))) {
    securityContext = KUVUnicodeString();
    TellOnceOfAMissingSecurityContext();
  }
  KUVUnicodeString url;
  zun_navindex::ReadApplicationArgument("Url", url);
  url.Append("/qvservlet/").Append(service).Append("?").Append(leadingParameters);
  url.Append("SecurityContext=").Append(EncodeQueryValue(securityContext));
  url.Append("&tenant=").Append(EncodeQueryValue(AddressTenant<user>()));
  return url;
}

}  // namespace

// ---- The pieces (ZUNNavIndexV2QueryServicesInternal.h) ------------------------------------------

HRESULT zun_navindex::ReadApplicationArgument(const char* name, KUVUnicodeString& value) {
  int occurrence = 0;
  int count = 0;
  return HLMSysTSGetArg(name, occurrence, count, value);
}

HRESULT zun_navindex::ReadSecurityContext(KUVUnicodeString& securityContext) {
  return ReadConnectionParameter(SECURITY_CONTEXT, securityContext);
}

HRESULT zun_navindex::ReadUserId(KUVUnicodeString& userId) {
  return ReadConnectionParameter(AUTHENT_USER, userId);
}

KUVUnicodeString zun_navindex::QueryServiceAddress(const KUVUnicodeString& service) {
  return ServiceAddress<OnlineInstanceUser::QueryAddress>(service, "output_format=qvjson&");
}

KUVUnicodeString zun_navindex::FetchServiceAddress(const KUVUnicodeString& service) {
  return ServiceAddress<OnlineInstanceUser::FetchAddress>(service, "");
}

// ---- The private operations of this block of the public header ----------------------------------

HRESULT ZUNNavIndexV2QueryServices::_GetCurrentSecurityContext(KUVUnicodeString& securityContext) {
  return zun_navindex::ReadSecurityContext(securityContext);
}

HRESULT ZUNNavIndexV2QueryServices::_GetCurrentUserId(KUVUnicodeString& userId) {
  return zun_navindex::ReadUserId(userId);
}

HRESULT ZUNNavIndexV2QueryServices::_GetConnectedInstance(
    KUVIPLMCompConnectionInstance** instance) {
  if (instance == nullptr || *instance != nullptr) return E_INVALIDARG;
  KUVHandle<KUVIPLMCompConnectionInstance> found;
  if (FAILED(FindConnectionInstance(found))) return E_FAIL;
  // The caller's own reference; the handle lets go of its one.
  *instance = found.get();
  (*instance)->AddRef();
  return S_OK;
}

HRESULT ZUNNavIndexV2QueryServices::_GetQVWebServiceUrl(const KUVUnicodeString& service,
                                                        KUVUnicodeString& url) {
  url = zun_navindex::QueryServiceAddress(service);
  return S_OK;
}

HRESULT ZUNNavIndexV2QueryServices::_GetQVWebServiceFetchUrl(const KUVUnicodeString& service,
                                                             KUVUnicodeString& url) {
  url = zun_navindex::FetchServiceAddress(service);
  return S_OK;
}

KUVUnicodeString ZUNNavIndexV2QueryServices::_GetTenant() {
  KUVUnicodeString tenant;
  if (FAILED(zun_navindex::ReadApplicationArgument("tenant", tenant))) {
    if (const std::optional<std::string>& online = OnlineInstance<OnlineInstanceUser::Tenant>())
      tenant = KUVUnicodeString(*online);
  }
  return tenant.IsEmpty() ? kOnPremiseTenant : tenant;
}
