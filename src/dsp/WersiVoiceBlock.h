#pragma once

// One band of the rotor, after the Wersi "WersiVoice" unit: three bucket-brigade delay
// lines share one memory; one rounded-triangle oscillator sweeps their clocks at 0, 120
// and 240 degrees, so each delay is the centre delay divided by 1 + depth x oscillator.
// Two low-passes in front of the memory and two behind each tap stand for the
// anti-alias and reconstruction filters. The taps make a mid/side stereo pair, and a
// little of their sum, softly saturated, is fed back into the input ("Deep").
//
// The three taps run side by side in the lanes of a Float4 (the fourth lane idles at
// zero), with the same float operations as one tap at a time.

#include "dsp/Biquad.h"
#include "dsp/Biquad4.h"
#include "dsp/Float4.h"

#include <array>
#include <cstdint>
#include <vector>

// The feedback curve: tanh(1.25 x) scaled to reach 1 at |x| = 1, clamped beyond.
float satCurve(float x) noexcept;

struct WersiVoiceBlock
{
    struct Constants
    {
        float tau0;
        float m;
        float mMax;
        float lp;
        float flat;
        float side;
    };

    static constexpr Constants hornConstants { 0.005f, 0.075f, 0.15f, 9000.0f, 0.0f, 0.2f };
    static constexpr Constants drumConstants { 0.006f, 0.055f, 0.11f, 6000.0f, 0.0f, 0.16f };

    float tau0 = 0.0f; // centre delay of the three lines, s
    float m = 0.0f;    // modulation depth at deep 0.7 before the 1.5 boost
    float mMax = 0.0f; // largest depth before the 1.5 boost
    float lp = 0.0f;   // corner of the anti-alias and reconstruction filters, Hz
    float flat = 0.0f; // dry input added to the middle signal
    float side = 0.0f; // gain of the side signal
    double sampleRate = 44100.0;
    std::vector<float> buffer;
    int32_t mask = 0;
    int32_t writeIndex = 0;
    std::array<Biquad, 2> antiAlias {};    // in front of the memory, in this order
    std::array<Biquad4, 2> reconstruct {}; // behind the taps, in this order: lane k filters tap k
    double phase = 0.0;
    float rate = 0.8f;
    float depthNow = 0.0f;
    float depthTarget = 0.0f;
    float smoothCoef = 0.0f;
    float fbNow = 0.0f;
    float fbTarget = 0.0f;
    float fbState = 0.0f;

    // Sizes the memory and designs the filters for a sample rate; the oscillator, the
    // depth and the feedback amount keep their values.
    void prepare(double newSampleRate, const Constants& constants);

    // The oscillator's values for the next n samples, one Float4 each (the table at
    // phase, phase + 1/3 and phase + 2/3, then 0); the phase moves on by n samples.
    void sweep(Float4* values, int n) noexcept;

    // n samples of in to outL and outR, the oscillator's values given: two blocks that
    // share an oscillator compute them once. The phase is left where it is.
    void process(const float* in, const Float4* sweepValues, float* outL, float* outR, int n) noexcept;

    // The same on the block's own oscillator, which moves on.
    void process(const float* in, float* outL, float* outR, int n) noexcept;
};
