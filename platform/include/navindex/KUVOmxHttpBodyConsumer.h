#pragma once
// Where the HTTP client hands the body of an answer while it arrives, instead of holding it
// (KUVOmxDefaultHttpClient::Execute with a consumer, navindex/KUVOmxHttp.h).
#include <cstddef>

#include "navindex/KUVPlatformExport.h"
#include "navindex/KUVResult.h"

// Takes the body of a 2xx answer piece by piece as it arrives, decoded (after gzip or deflate),
// in order and without gaps; the client keeps none of it. No call tells the end: the body is
// whole only when Execute succeeds, else the pieces so far are a prefix of it.
//
// Only the size cap (KUVOmxHttpSettings::maxResponseBytes) bounds what a consumer is given; the
// answer memory budget is the consumer's to keep, for what it keeps of the pieces.
//
// Thread safety: Consume is called on the thread that called Execute, from inside the transfer,
// one call at a time. There it must be quick (the transfer waits; a cancellation or deadline is
// looked at between calls) and cannot make a request on that thread (it would fail). One consumer
// serves one Execute at a time.
class KUV_PLATFORM_API KUVOmxHttpBodyConsumer {
public:
  virtual ~KUVOmxHttpBodyConsumer();

  // The next size bytes of the body (size > 0); bytes are valid during the call only. A failure
  // code ends the transfer at once and its connection is closed: Execute then fails (E_FAIL, the
  // response untouched) with KUVOmxHttpGetLastError "the body consumer stopped the transfer
  // (0x...)", the code in hexadecimal, or the consumer's own account of its failure when it set
  // the thread's last error during the call (the answer memory budget's refusal, say); the code
  // itself is the consumer's to keep.
  virtual HRESULT Consume(const char* bytes, std::size_t size) noexcept = 0;
};
