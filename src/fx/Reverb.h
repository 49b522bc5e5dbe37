#pragma once

// The convolution reverb, run over the whole block after the per-sample chain and mixed
// with the dry signal in place. Its impulse response is generated: 2.4 s of stereo
// noise from a fixed seed under a cubic decay, the same at every prepare, scaled so
// the louder channel's energy is 1/64.
//
// The convolution has no latency and is partitioned in sizes that grow along the response
// (StereoConvolver): the start of the response in partitions of the block size, the rest
// in a few longer sizes, chosen at prepare for the block size so the whole costs least.

#include "dsp/StereoConvolver.h"

#include <juce_audio_basics/juce_audio_basics.h>

struct Reverb
{
    static constexpr int irSeed = 3082;
    static constexpr double irSeconds = 2.4;

    float revDryNow = 1.0f;
    float revWetNow = 0.0f;
    float revDry = 1.0f;
    float revWet = 0.0f;
    StereoConvolver convolver;
    juce::AudioBuffer<float> reverbBuffer; // the convolution's output; grows only
    double sampleRate = 44100.0;

    // Message thread (or the host's preparing thread): prepares the convolution of a
    // newly generated impulse response for up to maxBlock frames.
    void prepare(double newSampleRate, int maxBlock);

    // Once per block with the reverb amount (0 to 1).
    void update(float rev) noexcept
    {
        revDry = 1.0f - 0.45f * rev;
        revWet = 0.7f * rev;
    }

    // The n frames of left and right in place: dry x revDryNow + reverb x revWetNow.
    void process(float* left, float* right, int n) noexcept;

    // Not on the audio thread, after prepare and before the first block: whether the
    // response is in use. It is from the end of prepare on, so this never waits; it stays
    // for callers that render the same every time only once the reverb is ready.
    bool waitUntilReady(int blockSize, double timeoutSeconds = 10.0);

    static juce::AudioBuffer<float> makeImpulseResponse(double sampleRate);
};
