/* Shared declarations of the corpus program.  CORPUS_BUILD is 1 or 2: the
   second build grows the filter's coefficient table, drops filter_reset and
   adds eq.c. */
#ifndef CORPUS_H
#define CORPUS_H

#if CORPUS_BUILD >= 2
#define FILTER_TAPS 24
#else
#define FILTER_TAPS 8
#endif

extern int filter_coeffs[FILTER_TAPS];
extern int window[16];
int filter_run(int x);
#if CORPUS_BUILD < 2
void filter_reset(void);
#endif
extern int mix_gain;
extern const char mix_name[];
int mix_run(int x);
#if CORPUS_BUILD >= 2
extern short eq_bands[5];
int eq_run(int x);
#endif

#endif
