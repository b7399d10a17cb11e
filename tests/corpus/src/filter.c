/* A FIR filter.  `state` and `clamp` have namesakes in mix.c. */
#include "corpus.h"

/* In the second build FILTER_TAPS is 24, so only these eight are given and the remaining taps
   start at zero. */
int filter_coeffs[FILTER_TAPS] = {3, -1, 4, 1, -5, 9, 2, -6};
int window[16] = {1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5, 4, 3, 2, 1}; /* placed in DM2 */
static int state[FILTER_TAPS];

static __attribute__((noinline)) int clamp(int x) {
    return x > 32767 ? 32767 : x < -32768 ? -32768 : x;
}

int filter_run(int x) {
    int acc = 0;
    /* Shifts the history up one slot, dropping the oldest sample, before the newest goes into slot
       0. */
    for (int n = FILTER_TAPS - 1; n > 0; --n)
        state[n] = state[n - 1];
    state[0] = x;
    for (int n = 0; n < FILTER_TAPS; ++n)
        acc += state[n] * filter_coeffs[n] * window[n & 15];
    return clamp(acc >> 8);
}

#if CORPUS_BUILD < 2
void filter_reset(void) {
    for (int n = 0; n < FILTER_TAPS; ++n)
        state[n] = 0;
}
#endif
