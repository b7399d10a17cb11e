/* The mixer of the Brevo unit and its coefficient table. */
const int coeffs[4] = { 0x100000, 0x200000, 0x300000, 0x7FFFFF };

/* Scales the first sample by the first coefficient (1.23 fixed point). */
void mix_brevo(int *samples, int count)
{
    samples[0] = (samples[0] * coeffs[0]) >> 23;
}
