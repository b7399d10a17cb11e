// A bottom-layer file that reaches up into map/cli/: the layer check
// must name it.
#include "json/elements.h"
#include "map/cli/options.h"
