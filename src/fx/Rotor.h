#pragma once

// The rotor: a fourth-order Linkwitz-Riley split at 800 Hz into a horn and a drum
// band, each through its own WersiVoiceBlock; both blocks run on one oscillator whose
// speed glides between Slow, Stop and Fast. Stop crossfades (350 ms) to the unrotated
// signal, and any other setting fades the rotor back in.

#include "dsp/Biquad.h"
#include "dsp/WersiVoiceBlock.h"

struct Rotor
{
    static constexpr int slow = 0;
    static constexpr int stop = 1;
    static constexpr int fast = 2;

    Biquad drumLow1;
    Biquad drumLow2;
    Biquad hornHigh1;
    Biquad hornHigh2;
    WersiVoiceBlock horn;
    WersiVoiceBlock drum;
    float stopNow = 0.0f;
    float stopTarget = 0.0f;
    float runNow = 1.15f;
    float runTarget = 1.15f;
    float rotorFadeCoef = 0.0f;
    double sampleRate = 44100.0;

    void prepare(double newSampleRate);

    // Once per block of n samples: rotary 0 Slow, 1 Stop, 2 Fast; speeds in rpm;
    // deep 0 to 1.
    void update(int rotary, float lesSlow, float lesFast, float deep, int n);

    // One sample: the mono s to the stereo pair.
    void process(float s, float& outL, float& outR) noexcept
    {
        stopNow += (stopTarget - stopNow) * rotorFadeCoef;
        runNow += (runTarget - runNow) * rotorFadeCoef;

        // Both blocks run on one oscillator (update keeps their phases and rates equal),
        // so its three values are looked up once.
        float sweep[3];
        horn.sweepValues(sweep);
        float hL = 0.0f, hR = 0.0f, dL = 0.0f, dR = 0.0f;
        horn.process(hornHigh2.process(hornHigh1.process(s)), sweep, hL, hR);
        drum.process(drumLow2.process(drumLow1.process(s)), sweep, dL, dR);

        outL = s * stopNow + runNow * (hL + dL);
        outR = s * stopNow + runNow * (hR + dR);
    }
};
