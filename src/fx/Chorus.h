#pragma once

// The chorus, after the chorus mode of the Wersi rotor unit: three taps on one delay
// line, each swept around 10 ms by a slow rounded triangle (0.6 Hz, +-2.4 ms) plus a
// fast sine (6 Hz, +-0.15 ms), the three 120 degrees apart, mixed with the direct
// signal. It always runs, so the line never holds stale audio when it is turned up. The
// taps' delays are worked out a chunk of samples at a time, four samples side by side
// (the sines from the cheap form in dsp/FastMath.h, within 2e-7: a delay within 1e-6 of
// a sample); the three taps then read the line side by side in the lanes of a Float4.

#include "dsp/TriTable.h"

#include <cstdint>
#include <vector>

struct Chorus
{
    std::vector<float> chorusBuffer;
    int32_t chorusMask = 0;
    int32_t chorusWrite = 0;
    double chorusSlowPhase = 0.0; // 0.6 Hz triangle, cycles
    double chorusFastPhase = 0.0; // 6 Hz sine, cycles
    float chorusWetNow = 0.0f;
    float chorusDryNow = 1.0f;
    float chorusWet = 0.0f;
    float chorusDry = 1.0f;
    double sampleRate = 44100.0;

    // Sizes and clears the line; phases and gains keep their values.
    void prepare(double newSampleRate);

    // Once per block with the chorus amount (0 to 1).
    void update(float chorus) noexcept
    {
        chorusWet = 0.7f * chorus;
        chorusDry = 1.0f - 0.25f * chorus;
    }

    // n samples in place: y (the drive's output) to c; mixCoef is the 20 ms mix glide.
    void process(float* y, int n, float mixCoef) noexcept;

    // The three taps' delays in samples (and 0 in the fourth lane) for the next n samples
    // (up to a multiple of four written) from the current phases.
    void modulate(int n, float (*delays)[4]) const noexcept;
};
