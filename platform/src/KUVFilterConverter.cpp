/*
 * Makes filter converters through a replaceable factory, which runs on a copy outside the lock.
 */
#include "navindex/KUVFilterConverter.h"

#include <mutex>
#include <utility>

const KUVIID IID_KUVIPLMFilterConverter = {
    0x6a1f0c05u, 0x2b3d, 0x4e51, {0x91, 0x0a, 0, 0, 0, 0, 0, 0x05}};

namespace {
std::mutex& FactoryMutex() {
  static std::mutex mutex;
  return mutex;
}
KUVPLMFilterConverterService::Factory& CurrentFactory() {
  static KUVPLMFilterConverterService::Factory factory;
  return factory;
}
}  // namespace

HRESULT KUVPLMFilterConverterService::CreateFilterConverter(KUVIPLMFilterConverter_var& converter) {
  Factory factory;
  {
    std::lock_guard lock(FactoryMutex());
    factory = CurrentFactory();
  }
  // Without a factory, or when it returns null, the caller's converter is replaced by null and the
  // call fails.
  converter = KUVIPLMFilterConverter_var::Attach(factory ? factory() : nullptr);
  return converter ? S_OK : E_FAIL;
}

void KUVPLMFilterConverterService::SetFactory(Factory factory) {
  std::lock_guard lock(FactoryMutex());
  CurrentFactory() = std::move(factory);
}
