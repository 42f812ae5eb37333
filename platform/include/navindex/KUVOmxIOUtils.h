#pragma once
// Reading what is left of a stream: into a buffer of its own, or parsed as JSON (in place when the
// stream is over a body of the platform's entities), within the answer memory budget
// (KUVOmxHttpSettings::answerMemoryBudgetBytes in navindex/KUVOmxHttp.h); and the huge-page advice
// for the large blocks a reading fills; and the account of the memory that readings keep warm
// between answers, within the kept-memory cap (KUVOmxHttpSettings::KeptMemoryCap).
#include <cstddef>

#include "navindex/KUVOmxJson.h"
#include "navindex/KUVPlatformExport.h"
#include "navindex/KUVResult.h"

class KUVIOmxInputStream;  // navindex/KUVOmxHttp.h

// Thread safety: any thread; calls may overlap (each parse uses the calling thread's own JSON
// parser). A stream is read by one thread at a time.
class KUV_PLATFORM_API KUVOmxIOUtils {
public:
  // Reads what is left of a stream into a new buffer that the caller frees with free(). The
  // buffer is followed by KUVOmxJson::kPadding zero bytes, so that it can be parsed in place.
  // Preset buffer to null and length to 0; a negative code (both untouched) on failure.
  static HRESULT ReadBytes(KUVIOmxInputStream* stream, char*& buffer, long long& length);

  // Reads what is left of a stream and parses it as JSON (KUVOmxJson::parse). Takes over the
  // caller's reference: the stream is released, and null, once read, before the document is
  // built, so that an answer nobody else holds is not kept beside its parsed form. A stream over
  // a body of the platform's entities is parsed in place, without a copy; any other is read
  // with ReadBytes first. read tells the reading's result: a failure there (also returned) is
  // the stream's, any other failure the text's.
  //
  // An answer that WithinAnswerBudget refuses is refused before anything is parsed or copied:
  // E_OUTOFMEMORY, read S_OK, and KUVOmxHttpGetLastError tells the sizes and the setting.
  static HRESULT ParseJson(KUVIOmxInputStream*& stream, KUVOmxAny& document, HRESULT& read);

  // The most memory that parsing an answer takes per byte of it, the answer included, and that
  // the texts a reading copies add. The densest text, small numbers ("0,"), costs per two bytes
  // two structural marks of the parser (8 bytes), a number on its tape (16) and a node of the
  // document (17), next to the text itself: 21.5 (bench/peak_memory measures 20.0).
  static constexpr long long kWorstBytesPerAnswerByte = 22;

  // Whether reading an answer of answerBytes, counted at kWorstBytesPerAnswerByte, and
  // recordBytes more that a reading is about to take for the records it keeps stay within the
  // answer memory budget (KUVOmxHttpSettings::AnswerMemoryBudget); when not, the thread's last
  // error tells the sizes and the setting. ParseJson asks it for the answer alone; a reading that
  // keeps records asks again once the parse tells how many, before it makes them. A negative
  // answerBytes (a size not known) counts as 0. Any thread.
  static bool WithinAnswerBudget(long long answerBytes, long long recordBytes = 0) noexcept;

  // Asks for huge pages (2 MiB) behind the whole such units of a block that a reading is about to
  // fill for the first time, as the parser's own buffers have them: the look-ups of a large
  // answer's tables land all over them, and with small pages nearly each one missed the
  // translation cache too. Advice only: where the system offers no huge pages, or the block is
  // smaller than a unit, nothing changes. Any thread.
  static void AdviseHugePages(const void* start, std::size_t bytes) noexcept;

  // The memory kept warm for the next answers now, by all threads together: what parsing keeps
  // (each thread's parser by what its parses touched, the pooled tapes, string buffers and
  // bodies) and what readings keep through MayKeep. It stays within the kept-memory cap in force
  // when each part was kept; what an answer leaves beyond it goes back to the system when the
  // answer goes. Any thread.
  static std::size_t KeptBytes() noexcept;
  // Whether a reading may keep bytes more of its own for the next answer within that cap. When
  // true they count in KeptBytes until the reading calls ForgetKept with them; when false the
  // reading lets that memory go. Any thread.
  static bool MayKeep(std::size_t bytes) noexcept;
  static void ForgetKept(std::size_t bytes) noexcept;
};
