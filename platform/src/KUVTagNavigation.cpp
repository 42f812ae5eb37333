/*
 * Defines interface identifiers and creates navigation factories through a replaceable
 * process-wide function. Until a function is set, or after an empty one is, creation fails with
 * E_FAIL.
 */
#include "navindex/KUVTagNavigation.h"

#include <mutex>
#include <utility>

const KUVIID IID_ZUNITBNGroupedObject = {
    0x6a1f0c06u, 0x2b3d, 0x4e51, {0x91, 0x0a, 0, 0, 0, 0, 0, 0x06}};
const KUVIID IID_ZUNITBNGroupingQuorviV2Builder = {
    0x6a1f0c07u, 0x2b3d, 0x4e51, {0x91, 0x0a, 0, 0, 0, 0, 0, 0x07}};
const KUVIID IID_ZUNITBNFactory = {0x6a1f0c08u, 0x2b3d, 0x4e51, {0x91, 0x0a, 0, 0, 0, 0, 0, 0x08}};

namespace {
std::mutex& FactoryMutex() {
  static std::mutex mutex;
  return mutex;
}
ZUNTBNServices::Factory& CurrentFactory() {
  static ZUNTBNServices::Factory factory;
  return factory;
}
}  // namespace

HRESULT ZUNTBNServices::CreateTagBaseNavigationFactory(ZUNITBNFactory_var& factory) {
  Factory make;
  {
    std::lock_guard lock(FactoryMutex());
    // Copied under the lock but called after it is released, so the function may itself call
    // SetFactory without deadlock.
    make = CurrentFactory();
  }
  factory = ZUNITBNFactory_var::Attach(make ? make() : nullptr);
  // A function that returns null also ends in E_FAIL.
  return factory ? S_OK : E_FAIL;
}

void ZUNTBNServices::SetFactory(Factory factory) {
  std::lock_guard lock(FactoryMutex());
  CurrentFactory() = std::move(factory);
}
