// A bottom-layer file that reaches up into map/support/: the layer check
// must name it.
#include "json/elements.h"
#include "map/support/options.h"
