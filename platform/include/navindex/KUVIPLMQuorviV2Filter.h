#pragma once
// The user's navigation filter, in the index service's filter form: a list of JSON filter
// objects. Hosts and tests build it; queries only read it through GetJsonFilters.
#include <mutex>
#include <vector>

#include "navindex/KUVBaseUnknown.h"
#include "navindex/KUVOmxJson.h"
#include "navindex/KUVPlatformExport.h"

// Thread safety: any thread; calls may overlap (a lock guards the list), so one filter may serve
// queries on several threads.
class KUV_PLATFORM_API KUVIPLMQuorviV2Filter : public KUVBaseUnknown {
public:
  KUVIPLMQuorviV2Filter() = default;
  // Appends a filter object (empty ones included: readers skip them).
  void AddJsonFilter(const KUVOmxJsonObject& filter);
  // Appends the filter objects, in order, to filters. Always S_OK.
  virtual HRESULT GetJsonFilters(KUVOmxJsonArray& filters) const;

protected:
  ~KUVIPLMQuorviV2Filter() override;

private:
  mutable std::mutex mutex_;
  std::vector<KUVOmxJsonObject> filters_;
};
