#pragma once
// The answer memory budget in force, for the platform's own readers: the answer budget check
// (KUVOmxIOUtils::WithinAnswerBudget), the HTTP client, which counts it while a body arrives, and
// the JSON layer's buffer pool, which keeps what the kept-memory cap allows.

namespace kuv::http {

// KUVOmxHttpSettings::AnswerMemoryBudget of the settings in force.
long long CurrentAnswerMemoryBudget() noexcept;

// KUVOmxHttpSettings::KeptMemoryCap of the settings in force: what the JSON layer's pool and the
// threads' parsers keep between answers together.
long long CurrentKeptMemoryCap() noexcept;

// The largest answer that budget admits, counted at KUVOmxIOUtils::kWorstBytesPerAnswerByte.
long long AnswerBytesWithin(long long budget) noexcept;

// The last error of an answer of answerBytes, with recordBytes more for its records (0: none),
// that budget refuses; one text for the refusal of a whole answer and of one still arriving.
struct BudgetRefusal {
  char text[320];
};
BudgetRefusal RefusalOf(long long answerBytes, long long recordBytes, long long budget) noexcept;

}  // namespace kuv::http
