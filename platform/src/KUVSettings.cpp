/*
 * Keeps named repositories of settings in memory, each mapping a key to a list of unsigned
 * numbers. One lock guards the table of repositories while it is searched or extended; each
 * repository then guards its own values with a second lock, so work on one does not hold up
 * another. Nothing here writes the values to storage.
 */
#include "navindex/KUVSettings.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct KUVSettingRepository::Values {
  mutable std::mutex mutex;
  // The transparent comparison lets reads and removals look up a string_view without building a
  // std::string.
  std::map<std::string, std::vector<unsigned int>, std::less<>> byKey;
};

struct KUVSettingRepository::Deleter {
  void operator()(KUVSettingRepository* repository) const { delete repository; }
};

KUVSettingRepository::KUVSettingRepository() : values_(new Values()) {}
KUVSettingRepository::~KUVSettingRepository() {
  delete values_;
}

KUVSettingRepository* KUVSettingRepository::GetRepository(
    const char* name, int /*flags*/, AccessType /*access*/,
    KUVISysSettingController* /*controller*/) {
  // Repositories live as long as the process: callers keep the pointers they get.
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<KUVSettingRepository, Deleter>, std::less<>>
      repositories;
  std::lock_guard lock(mutex);
  // A null name and an empty one share the same repository.
  auto& repository = repositories[name ? name : ""];
  // The entry is null when just inserted, and also if an earlier allocation threw, in which case
  // this call tries again.
  if (!repository) repository.reset(new KUVSettingRepository());
  return repository.get();
}

HRESULT KUVSettingRepository::ReadSetting(const char* key, unsigned int* values, long count) const {
  if (key == nullptr || values == nullptr || count < 1) return E_FAIL;
  std::lock_guard lock(values_->mutex);
  const auto found = values_->byKey.find(std::string_view(key));
  if (found == values_->byKey.end()) return E_FAIL;
  // Copies the smaller of the two lengths: with 2 numbers stored and a count of 4, the first two
  // slots are filled, the others stay untouched and the result is still S_OK.
  const std::size_t n = std::min(found->second.size(), static_cast<std::size_t>(count));
  std::copy_n(found->second.begin(), n, values);
  return S_OK;
}

HRESULT KUVSettingRepository::WriteSetting(const char* key, const unsigned int* values,
                                           long count) {
  if (key == nullptr || values == nullptr || count < 1) return E_INVALIDARG;
  std::lock_guard lock(values_->mutex);
  // Replaces the whole list, so writing 1 number over 3 leaves just 1.
  values_->byKey.insert_or_assign(std::string(key),
                                  std::vector<unsigned int>(values, values + count));
  return S_OK;
}

HRESULT KUVSettingRepository::RemoveSetting(const char* key) {
  if (key == nullptr) return E_INVALIDARG;
  std::lock_guard lock(values_->mutex);
  const auto found = values_->byKey.find(std::string_view(key));
  // Removing an absent key is no failure: S_FALSE still passes a SUCCEEDED test.
  if (found == values_->byKey.end()) return S_FALSE;
  values_->byKey.erase(found);
  return S_OK;
}
