#pragma once
// Connections of the application to its servers: a connection service lists the connection
// instances, each with a status and connection parameters (security context, user ...).
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "navindex/KUVBaseUnknown.h"
#include "navindex/KUVLists.h"
#include "navindex/KUVPlatformExport.h"
#include "navindex/KUVResult.h"
#include "navindex/KUVText.h"

// Parameter names.
KUV_PLATFORM_API extern const char* const SECURITY_CONTEXT;
KUV_PLATFORM_API extern const char* const AUTHENT_USER;

// Thread safety: any thread; calls may overlap (a lock guards the values).
class KUV_PLATFORM_API KUVPLMConnectionParameters : public KUVBaseUnknown {
public:
  KUVPLMConnectionParameters() = default;
  // S_OK with the value, E_FAIL (value untouched) when the parameter is not set.
  HRESULT GetParameterValue(const char* name, KUVUnicodeString& value) const;
  void SetParameterValue(const char* name, const KUVUnicodeString& value);

private:
  ~KUVPLMConnectionParameters() override;
  mutable std::mutex mutex_;
  std::map<std::string, KUVUnicodeString, std::less<>> values_;
};

// Thread safety: the library calls an instance on the thread of each query that uses it: a host's
// own instance must allow overlapping calls when queries run on several threads.
class KUV_PLATFORM_API KUVIPLMCompConnectionInstance : public KUVBaseUnknown {
public:
  // S_OK for a connected instance.
  virtual HRESULT GetConnectionStatus() = 0;
  // The instance's parameters with a reference for the caller (null when it has none).
  virtual HRESULT GetConnectionParameters(KUVPLMConnectionParameters*& parameters) = 0;

protected:
  ~KUVIPLMCompConnectionInstance() override;
};

// Thread safety: as for an instance: a host's own service must allow overlapping calls when
// queries run on several threads.
class KUV_PLATFORM_API KUVIPLMCompConnectionService : public KUVBaseUnknown {
public:
  // A new list (the caller deletes it) of the instances of a repository (all of them for the empty
  // name), each with a reference for the caller.
  virtual HRESULT GetConnectionInstances(const KUVUnicodeString& repositoryName,
                                         KUVRawCollPV*& instances) = 0;

protected:
  ~KUVIPLMCompConnectionService() override;
};

// A connection instance with a fixed status and parameters.
// Thread safety: any thread; calls may overlap (nothing changes after it is made).
class KUV_PLATFORM_API KUVPLMConnectionInstance : public KUVIPLMCompConnectionInstance {
public:
  // Keeps its own reference to parameters (which may be null).
  KUVPLMConnectionInstance(HRESULT status, KUVPLMConnectionParameters* parameters);
  HRESULT GetConnectionStatus() override { return status_; }
  HRESULT GetConnectionParameters(KUVPLMConnectionParameters*& parameters) override;

private:
  ~KUVPLMConnectionInstance() override;
  HRESULT status_;
  KUVPLMConnectionParameters* parameters_;
};

// A connection service over a list of instances that the host maintains.
// Thread safety: any thread; calls may overlap (a lock guards the list).
class KUV_PLATFORM_API KUVPLMConnectionService : public KUVIPLMCompConnectionService {
public:
  KUVPLMConnectionService() = default;
  HRESULT GetConnectionInstances(const KUVUnicodeString& repositoryName,
                                 KUVRawCollPV*& instances) override;
  // Keeps its own reference (a null instance is listed as null).
  void AddInstance(KUVIPLMCompConnectionInstance* instance);

private:
  ~KUVPLMConnectionService() override;
  std::mutex mutex_;
  std::vector<KUVIPLMCompConnectionInstance*> instances_;
};

// The registry of the application's connection service.
// Thread safety: any thread; calls may overlap (a lock guards the registry). A service replaced
// while a query holds it lives on until the query lets go of its reference.
class KUV_PLATFORM_API KUVPLMComponentServices {
public:
  // The application's connection service with a reference for the caller; E_FAIL (service null)
  // when the host has registered none.
  static HRESULT GetConnectionService(KUVIPLMCompConnectionService** service);
  // Registers the service (the platform keeps its own reference); null unregisters.
  static void SetConnectionService(KUVIPLMCompConnectionService* service);
};
