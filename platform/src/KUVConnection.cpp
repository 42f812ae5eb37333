/*
 * Holds named connection parameters, the instances that carry them and one connection service for
 * the process. A caller gets the service from KUVPLMComponentServices, asks it for its instances
 * and reads values from an instance's parameters. Stored pointers hold a reference of their own,
 * and those handed out carry one that the receiver must release.
 */
#include "navindex/KUVConnection.h"

#include <memory>
#include <utility>

const char* const SECURITY_CONTEXT = "SecurityContext";
const char* const AUTHENT_USER = "AuthentUser";

KUVPLMConnectionParameters::~KUVPLMConnectionParameters() = default;

HRESULT KUVPLMConnectionParameters::GetParameterValue(const char* name,
                                                      KUVUnicodeString& value) const {
  if (name == nullptr) return E_FAIL;
  std::lock_guard lock(mutex_);
  const auto found = values_.find(std::string_view(name));
  // An unknown name fails and leaves the caller's value as it was.
  if (found == values_.end()) return E_FAIL;
  value = found->second;
  return S_OK;
}

void KUVPLMConnectionParameters::SetParameterValue(const char* name,
                                                   const KUVUnicodeString& value) {
  if (name == nullptr) return;
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(name), value);
}

KUVIPLMCompConnectionInstance::~KUVIPLMCompConnectionInstance() = default;
KUVIPLMCompConnectionService::~KUVIPLMCompConnectionService() = default;

KUVPLMConnectionInstance::KUVPLMConnectionInstance(HRESULT status,
                                                   KUVPLMConnectionParameters* parameters)
    : status_(status), parameters_(parameters) {
  if (parameters_) parameters_->AddRef();
}

KUVPLMConnectionInstance::~KUVPLMConnectionInstance() {
  if (parameters_) parameters_->Release();
}

HRESULT KUVPLMConnectionInstance::GetConnectionParameters(KUVPLMConnectionParameters*& parameters) {
  // Succeeds even without parameters, so callers must test the pointer as well as the result.
  parameters = parameters_;
  if (parameters_) parameters_->AddRef();
  return S_OK;
}

KUVPLMConnectionService::~KUVPLMConnectionService() {
  // Gives back the references AddInstance took.
  for (auto* instance : instances_)
    if (instance) instance->Release();
}

HRESULT KUVPLMConnectionService::GetConnectionInstances(const KUVUnicodeString& /*repositoryName*/,
                                                        KUVRawCollPV*& instances) {
  // Every instance serves every repository here. A reference is taken only once its entry is in
  // the list, so that running out of memory on the way leaves no count behind.
  auto list = std::make_unique<KUVRawCollPV>();
  std::lock_guard lock(mutex_);
  for (auto* instance : instances_) {
    // AddInstance keeps null entries and they are passed on here, so readers of the list must
    // expect them.
    list->Append(instance);
    if (instance) instance->AddRef();
  }
  // From here the caller owns the list and one reference to each non-null entry.
  instances = list.release();
  return S_OK;
}

void KUVPLMConnectionService::AddInstance(KUVIPLMCompConnectionInstance* instance) {
  if (instance) instance->AddRef();
  std::lock_guard lock(mutex_);
  instances_.push_back(instance);
}

namespace {
std::mutex& ServiceMutex() {
  static std::mutex mutex;
  return mutex;
}
KUVIPLMCompConnectionService*& Service() {
  static KUVIPLMCompConnectionService* service = nullptr;
  return service;
}
}  // namespace

HRESULT KUVPLMComponentServices::GetConnectionService(KUVIPLMCompConnectionService** service) {
  if (service == nullptr) return E_INVALIDARG;
  std::lock_guard lock(ServiceMutex());
  *service = Service();
  // The reference is added under the lock; otherwise SetConnectionService could drop the last one
  // between the read and the count.
  if (*service == nullptr) return E_FAIL;
  (*service)->AddRef();
  return S_OK;
}

void KUVPLMComponentServices::SetConnectionService(KUVIPLMCompConnectionService* service) {
  // Counted before the old service is released, so setting the one already in place cannot destroy
  // it.
  if (service) service->AddRef();
  KUVIPLMCompConnectionService* previous = nullptr;
  {
    std::lock_guard lock(ServiceMutex());
    previous = std::exchange(Service(), service);
  }
  // Released outside the lock, because a destructor run here may call back into these functions.
  if (previous) previous->Release();
}
