// Helpers shared by every command.
#include "map/common.h"

namespace Common {

std::string program_name;

} // namespace Common
