#include "fx/Chorus.h"

#include "dsp/DelayLineSize.h"

void Chorus::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    const int size = delayLineSize(sampleRate);
    chorusBuffer.assign(static_cast<size_t>(size), 0.0f);
    chorusMask = size - 1;
    chorusWrite = 0;
    tri(); // built here if it is not yet, never in the first block
}
