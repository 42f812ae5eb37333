#pragma once
// The answer memory budget in force, for the platform's own readers: the answer budget check
// (KUVOmxIOUtils::WithinAnswerBudget) and the JSON layer's buffer pool, which keeps a part of it.

namespace kuv::http {

// KUVOmxHttpSettings::AnswerMemoryBudget of the settings in force.
long long CurrentAnswerMemoryBudget() noexcept;

}  // namespace kuv::http
