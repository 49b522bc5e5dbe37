#pragma once

// The convolution reverb, run over the whole block after the per-sample chain and mixed
// with the dry signal in place. Its impulse response is generated: 2.4 s of stereo
// noise from a fixed seed under a cubic decay, the same at every prepare. The
// convolution loads a new response on its own background thread and crossfades to it.
//
// The convolution has no latency and is partitioned non-uniformly: the first headSize
// frames of the response in partitions of the block size, the rest in partitions of
// headSize, which is chosen at prepare near sqrt(response length x block size) so the
// two parts cost about the same.

#include <juce_dsp/juce_dsp.h>

#include <memory>

struct Reverb
{
    static constexpr int irSeed = 3082;
    static constexpr double irSeconds = 2.4;

    float revDryNow = 1.0f;
    float revWetNow = 0.0f;
    float revDry = 1.0f;
    float revWet = 0.0f;
    std::unique_ptr<juce::dsp::Convolution> convolution; // made at prepare for its head size
    int headSize = 0;
    juce::AudioBuffer<float> reverbBuffer; // the convolution's work buffer; grows only
    double sampleRate = 44100.0;

    // Message thread (or the host's preparing thread): prepares the convolution for up
    // to maxBlock frames and hands it a newly generated impulse response.
    void prepare(double newSampleRate, int maxBlock);

    // Once per block with the reverb amount (0 to 1).
    void update(float rev) noexcept
    {
        revDry = 1.0f - 0.45f * rev;
        revWet = 0.7f * rev;
    }

    // The n frames of left and right in place: dry x revDryNow + reverb x revWetNow.
    void process(float* left, float* right, int n) noexcept;

    // Not on the audio thread, after prepare and before the first block: feeds silent
    // blocks of blockSize frames until the generated response is in use and the
    // convolution's crossfade to it is over, so what follows renders the same every
    // time. False when the response has not arrived within timeoutSeconds. A response of
    // the same length already in use counts as arrived, so this is for the first prepare.
    bool waitUntilReady(int blockSize, double timeoutSeconds = 10.0);

    static juce::AudioBuffer<float> makeImpulseResponse(double sampleRate);

    // The head size for a response of irFrames convolved in blocks of up to maxBlock.
    static int headSizeFor(int irFrames, int maxBlock);
};
