#pragma once

// The rotor: a fourth-order Linkwitz-Riley split at 800 Hz into a horn and a drum
// band, each through its own WersiVoiceBlock; both blocks run on one oscillator whose
// speed glides between Slow, Stop and Fast. Stop crossfades (350 ms) to the unrotated
// signal, and any other setting fades the rotor back in.

#include "dsp/Biquad4.h"
#include "dsp/WersiVoiceBlock.h"

struct Rotor
{
    static constexpr int slow = 0;
    static constexpr int stop = 1;
    static constexpr int fast = 2;

    // The crossover's two sections in this order; lane 0 the horn's high-pass, lane 1 the
    // drum's low-pass (lanes 2 and 3 idle).
    std::array<Biquad4, 2> crossover {};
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

    // n samples of the mono in to the stereo pair; in may be the same array as outL.
    void process(const float* in, float* outL, float* outR, int n) noexcept;
};
