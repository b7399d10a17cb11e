/* A five-band equaliser, new in the second build. */
#include "corpus.h"

short eq_bands[5] = {2, 3, 4, 3, 2};
static int level;

int eq_run(int x) {
    level = (level + x) / 2;
    return x * eq_bands[level & 3] + level;
}
