/* The output mixer.  `state` and `clamp` have namesakes in filter.c. */
#include "corpus.h"

int mix_gain = 3;
const char mix_name[] = "mixer";
static long long state[2];

static __attribute__((noinline)) int clamp(int x) {
    return x > 1000 ? 1000 : x;
}

int mix_run(int x) {
    state[1] = state[0];
    state[0] += x;
    return clamp((int)(state[0] * mix_gain + state[1]));
}
