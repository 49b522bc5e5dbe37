#pragma once

// The effects chain after the voices: from the engine's main and percussion buses to
// the stereo output. Stage by stage over chunks of the block: expression, tone and
// drive, chorus, the percussion joins, rotor, master volume, EQ, limiter and output
// gain; then the reverb over the block. Everything but prepare runs on the audio thread without allocating or locking.

#include "fx/Chorus.h"
#include "fx/OutputStage.h"
#include "fx/Reverb.h"
#include "fx/Rotor.h"
#include "fx/ToneDrive.h"

#include <cstdint>

class OrganFx
{
public:
    // This block's raw parameter values and the expression level (0 to 1).
    struct BlockValues
    {
        float tone = 0.75f;
        float drive = 0.0f;
        float chorus = 0.0f;
        float deep = 0.7f;
        float vol = 0.8f;
        float rev = 0.2f;
        float eqLow = 0.0f;
        float eqMid = 0.0f;
        float eqHigh = 0.0f;
        int rotary = 0;
        float lesSlow = 36.0f;
        float lesFast = 360.0f;
        float expression = 1.0f;
    };

    double sampleRate = 44100.0;
    int32_t maxBlock = 512;
    float exprNow = 1.0f;  // smoothed expression level
    float exprCoef = 0.0f; // its per-sample coefficient, 10 ms
    ToneDrive toneDrive;
    Chorus chorus;
    float mixCoef = 0.0f; // per-sample coefficient, 20 ms: drive and chorus mixes, master volume
    Rotor rotor;
    OutputStage output;
    Reverb reverb;

    // Not on the audio thread: sets up every stage for a sample rate and the largest
    // block expected, and starts loading a new reverb impulse response. Oscillator
    // phases and smoothed values keep their values.
    void prepare(double newSampleRate, int blockSize);

    // Audio thread: n frames of the two mono buses to the stereo output. The outputs
    // may not alias the buses.
    void process(const float* mainBus, const float* percBus, float* outL, float* outR, int n,
                 const BlockValues& values) noexcept;

    // The values as the stages use them: each clamped to its parameter's range, a value
    // that is not a number replaced by the parameter's default.
    static BlockValues sanitised(const BlockValues& values) noexcept;
};
