/* The corpus program's entry: runs each stage over a few samples. */
#include "corpus.h"

int samples[12];
static int frames; /* a static of its own, no namesake */

int main(void) {
    int acc = 0;
    for (int n = 0; n < 12; ++n) {
        int x = filter_run(samples[n]);
#if CORPUS_BUILD >= 2
        x = eq_run(x);
#endif
        acc += mix_run(x);
    }
#if CORPUS_BUILD < 2
    filter_reset();
#endif
    ++frames;
    return acc + mix_name[0] + frames;
}
