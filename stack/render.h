// The analysis as text tables (the companions' style) and as one JSON
// document (schema/sextant-stack.schema.json).  Rendering cannot fail.
#pragma once

#include <string>

#include "stack/model.h"

namespace sextant::stack {

std::string render_text(const Analysis &a);
std::string render_json(const Analysis &a);

} // namespace sextant::stack
