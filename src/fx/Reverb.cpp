/*
 * Builds a stereo impulse response of random noise under a cubic fade, scales it and loads it into
 * the convolver. process glides the dry and wet gains once per block and mixes the convolver's
 * output into the signal in place. Until prepare has loaded a response, process leaves the signal
 * as it is.
 */
#include "fx/Reverb.h"

#include <algorithm>
#include <cmath>

juce::AudioBuffer<float> Reverb::makeImpulseResponse(double sampleRate)
{
    // Under one frame this is 0: the buffer still gets one frame, left silent, and prepare then
    // skips the scaling.
    const int frames = static_cast<int>(irSeconds * sampleRate);
    juce::AudioBuffer<float> ir(2, std::max(frames, 1));
    ir.clear();
    // The fixed seed gives the same noise on every prepare.
    juce::Random random(irSeed);
    for (int ch = 0; ch < 2; ++ch)
    {
        float* data = ir.getWritePointer(ch);
        for (int i = 0; i < frames; ++i)
        {
            // The fade runs from 1 down toward 0 and is cubed; e.g. halfway, 0.5 cubed is 0.125.
            const float fade = 1.0f - static_cast<float>(i) / static_cast<float>(frames);
            data[i] = (2.0f * random.nextFloat() - 1.0f) * fade * fade * fade;
        }
    }
    return ir;
}

void Reverb::prepare(double newSampleRate, int maxBlock)
{
    sampleRate = newSampleRate;
    auto ir = makeImpulseResponse(sampleRate);
    const int frames = ir.getNumSamples();

    // Unit energy in the louder channel, times 1/8 (summed in float, in order).
    float loudest = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* x = ir.getReadPointer(ch);
        float energy = 0.0f;
        for (int i = 0; i < frames; ++i)
            energy += x[i] * x[i];
        loudest = std::max(loudest, energy);
    }
    // Skipped for a silent response, so there is no division by zero.
    if (loudest > 0.0f)
        ir.applyGain(0.125f / std::sqrt(loudest));

    convolver.prepare(ir.getReadPointer(0), ir.getReadPointer(1), frames, maxBlock,
                      StereoConvolver::levelsFor(frames, maxBlock));
    reverbBuffer.setSize(2, maxBlock);
    reverbBuffer.clear();
}

void Reverb::process(float* left, float* right, int n) noexcept
{
    // One glide step per block from the 20 ms time; e.g. n = 512 at 44100 Hz gives 1 -
    // exp(-512/882), about 0.44.
    const float glide = static_cast<float>(1.0 - std::exp(-static_cast<double>(n) / (0.02 * sampleRate)));
    revDryNow += (revDry - revDryNow) * glide;
    revWetNow += (revWet - revWetNow) * glide;

    // The output buffer holds at most reverbBuffer's length, so a longer block is
    // convolved in pieces of that length.
    const int chunk = reverbBuffer.getNumSamples();
    // With no response or buffer the block stays dry, though the gains above have still moved.
    if (chunk <= 0 || convolver.responseFrames() == 0)
        return;
    float* wetL = reverbBuffer.getWritePointer(0);
    float* wetR = reverbBuffer.getWritePointer(1);
    for (int start = 0; start < n; start += chunk)
    {
        const int frames = std::min(chunk, n - start);
        float* l = left + start;
        float* r = right + start;
        convolver.process(l, r, wetL, wetR, frames);
        for (int i = 0; i < frames; ++i)
        {
            l[i] = l[i] * revDryNow + wetL[i] * revWetNow;
            r[i] = r[i] * revDryNow + wetR[i] * revWetNow;
        }
    }
}

bool Reverb::waitUntilReady(int, double)
{
    // The arguments are ignored; it only reports whether a response is loaded.
    return convolver.responseFrames() > 0;
}
