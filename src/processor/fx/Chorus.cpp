/*
 * Sizes and clears the chorus delay line; its power-of-two size lets a mask wrap indexes.
 */
#include "processor/fx/Chorus.h"

void Chorus::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    int size = 1;
    // At 48000 Hz, 0.06 s plus 8 is 2888 samples, rounded up to 4096.
    while (size < static_cast<int>(0.06 * sampleRate) + 8)
        size *= 2;
    chorusBuffer.assign(static_cast<size_t>(size), 0.0f);
    chorusMask = size - 1;
    chorusWrite = 0;
}
