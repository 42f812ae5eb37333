/*
 * Collects JSON filters under a lock and puts them into a caller's array in the order they were
 * added.
 */
#include "navindex/KUVIPLMQuorviV2Filter.h"

KUVIPLMQuorviV2Filter::~KUVIPLMQuorviV2Filter() = default;

void KUVIPLMQuorviV2Filter::AddJsonFilter(const KUVOmxJsonObject& filter) {
  std::lock_guard lock(mutex_);
  filters_.push_back(filter);
}

HRESULT KUVIPLMQuorviV2Filter::GetJsonFilters(KUVOmxJsonArray& filters) const {
  std::lock_guard lock(mutex_);
  for (const KUVOmxJsonObject& filter : filters_) filters.PutJsonObject(filter);
  return S_OK;
}
