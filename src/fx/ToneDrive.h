#pragma once

// Tone and tube drive, on the main bus before the chorus. The tone control is a gentle
// low-pass (Q 0.5) whose corner glides between 700 Hz and 18.2 kHz. The drive runs a
// copy of the toned signal through an asymmetric tanh curve, normalised to unit gain
// around its bias point (a rational form of tanh within 4e-7 of it, see dsp/FastMath.h),
// then a 25 Hz high-pass that removes the bias and a low-pass
// for the dulled treble of an ageing tube, and mixes it with the clean signal. At drive
// 0 the tube path is skipped once its gain has faded out.

#include "dsp/Biquad.h"

struct ToneDrive
{
    Biquad toneFilter;
    float toneNow = 8000.0f;    // block-smoothed tone corner, Hz
    float toneTarget = 8000.0f; // its target, Hz
    Biquad driveHighPass;
    Biquad driveLowPass;
    float driveGain = 0.55f;
    float driveBias = 0.18f;
    float driveOffset = 0.0f;    // curve output at rest
    float driveSlope = 1.0f;     // curve slope at rest
    float driveCutNow = 7500.0f; // block-smoothed corner of driveLowPass, Hz
    float driveWetNow = 0.0f;
    float driveDryNow = 1.0f;
    float driveWet = 0.0f;
    float driveDry = 1.0f;
    double sampleRate = 44100.0;

    static constexpr float bypassLevel = 0.0001f;

    void prepare(double newSampleRate);

    // Once per block of n samples with that block's tone and drive (0 to 1).
    void update(float tone, float drive, int n);

    // n samples in place: x (main bus times expression) to y; mixCoef is the 20 ms mix glide.
    void process(float* x, int n, float mixCoef) noexcept;
};
