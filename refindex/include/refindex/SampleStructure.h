#pragma once
// The bundled sample product structure (data/bicycle.json), compiled into the service.
#include <string_view>

namespace refindex {

// The JSON text of the sample structure.
std::string_view SampleStructureText();

}  // namespace refindex
