#pragma once
// Conversion of the navigator's filter into the index service's filter form. The converter comes
// from a factory that the host registers; without one, no converter can be made.
#include <functional>

#include "navindex/KUVBaseUnknown.h"
#include "navindex/KUVHandle.h"
#include "navindex/KUVIPLMQuorviV2Filter.h"
#include "navindex/KUVLists.h"
#include "navindex/KUVNavigator.h"
#include "navindex/KUVPlatformExport.h"

KUV_PLATFORM_API extern const KUVIID IID_KUVIPLMFilterConverter;

// Thread safety: the library makes a converter for each conversion and uses it on that one thread:
// an implementation needs no lock of its own.
class KUV_PLATFORM_API KUVIPLMFilterConverter : public virtual KUVBaseUnknown {
public:
  static const KUVIID& InterfaceId() noexcept { return IID_KUVIPLMFilterConverter; }
  virtual HRESULT Convert(KUVBaseUnknown* filter) = 0;
  // The converted filter (an empty handle when the conversion produced none).
  virtual HRESULT GetQuorviV2Filter(KUVIPLMQuorviV2Filter_var& filter) = 0;
  // Keys, in the message catalog, of what the conversion has to tell the user.
  virtual KUVListValKUVString GetMessageKeys() = 0;
};

using KUVIPLMFilterConverter_var = KUVHandle<KUVIPLMFilterConverter>;

// Thread safety: any thread; calls may overlap (a lock guards the factory). The factory is called
// outside the lock, on the thread that asks for a converter, so it may run on several at once.
class KUV_PLATFORM_API KUVPLMFilterConverterService {
public:
  // Makes a new converter and hands over its one reference (null for none).
  using Factory = std::function<KUVIPLMFilterConverter*()>;
  // A new converter into converter (replacing what it held); E_FAIL and an empty handle when no
  // factory is registered or it made none.
  static HRESULT CreateFilterConverter(KUVIPLMFilterConverter_var& converter);
  // Registers the factory (empty: none).
  static void SetFactory(Factory factory);
};
