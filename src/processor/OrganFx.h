#pragma once

// The effects state of the signal path after the voices.

#include <juce_dsp/juce_dsp.h>

struct OrganFx
{
    double sampleRate = 44100.0;
    int maxBlock = 512;
    float exprNow = 1.0f;
    float exprCoef = 0.0f;
    float mixCoef = 0.0f;
};
