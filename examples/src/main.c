/* Demo DSP program: the main loop and the audio block handler. */

int gain = 0x400000;               /* 0.5 in 1.23 fixed point */
extern const int coeffs[4];
char name[] = "abc";               /* three characters packed in one word */

/* Filter history, kept from one block to the next. */
static int state[64];

void mix_brevo(int *samples, int count);

int main(void)
{
    int level = gain;

    state[0] = level;
    return 0;
}

void audio_process(int *samples, int count)
{
    /* The mix runs on the Brevo unit. */
    mix_brevo(samples, count);
}
