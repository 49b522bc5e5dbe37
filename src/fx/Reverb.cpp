#include "fx/Reverb.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

juce::AudioBuffer<float> Reverb::makeImpulseResponse(double sampleRate)
{
    const int frames = static_cast<int>(irSeconds * sampleRate);
    juce::AudioBuffer<float> ir(2, std::max(frames, 1));
    ir.clear();
    juce::Random random(irSeed);
    for (int ch = 0; ch < 2; ++ch)
    {
        float* data = ir.getWritePointer(ch);
        for (int i = 0; i < frames; ++i)
        {
            const float fade = 1.0f - static_cast<float>(i) / static_cast<float>(frames);
            data[i] = (2.0f * random.nextFloat() - 1.0f) * fade * fade * fade;
        }
    }
    return ir;
}

int Reverb::headSizeFor(int irFrames, int maxBlock)
{
    const double balanced = std::sqrt(static_cast<double>(std::max(irFrames, 1)) * std::max(maxBlock, 1));
    const int nearest = 1 << static_cast<int>(std::lround(std::log2(balanced)));
    return std::max(nearest, 2 * juce::nextPowerOfTwo(std::max(maxBlock, 1)));
}

void Reverb::prepare(double newSampleRate, int maxBlock)
{
    sampleRate = newSampleRate;
    auto ir = makeImpulseResponse(sampleRate);
    const int head = headSizeFor(ir.getNumSamples(), maxBlock);
    if (convolution == nullptr || head != headSize)
    {
        convolution = std::make_unique<juce::dsp::Convolution>(juce::dsp::Convolution::NonUniform { head });
        headSize = head;
    }
    convolution->prepare({ sampleRate, static_cast<juce::uint32>(maxBlock), 2 });
    convolution->loadImpulseResponse(std::move(ir), sampleRate, juce::dsp::Convolution::Stereo::yes,
                                     juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::yes);
    reverbBuffer.setSize(2, maxBlock);
    reverbBuffer.clear();
    convolution->reset();
}

void Reverb::process(float* left, float* right, int n) noexcept
{
    const float glide = static_cast<float>(1.0 - std::exp(-static_cast<double>(n) / (0.02 * sampleRate)));
    revDryNow += (revDry - revDryNow) * glide;
    revWetNow += (revWet - revWetNow) * glide;

    // The convolution is prepared for at most reverbBuffer's length per call, so a
    // longer block is convolved in pieces of that length.
    const int chunk = reverbBuffer.getNumSamples();
    if (chunk <= 0 || convolution == nullptr)
        return;
    for (int start = 0; start < n; start += chunk)
    {
        const int frames = std::min(chunk, n - start);
        float* l = left + start;
        float* r = right + start;
        reverbBuffer.copyFrom(0, 0, l, frames);
        reverbBuffer.copyFrom(1, 0, r, frames);

        juce::dsp::AudioBlock<float> block(reverbBuffer);
        auto part = block.getSubBlock(0, static_cast<size_t>(frames));
        convolution->process(juce::dsp::ProcessContextReplacing<float>(part));

        const float* wetL = reverbBuffer.getReadPointer(0);
        const float* wetR = reverbBuffer.getReadPointer(1);
        for (int i = 0; i < frames; ++i)
        {
            l[i] = l[i] * revDryNow + wetL[i] * revWetNow;
            r[i] = r[i] * revDryNow + wetR[i] * revWetNow;
        }
    }
}

bool Reverb::waitUntilReady(int blockSize, double timeoutSeconds)
{
    if (convolution == nullptr)
        return false;
    blockSize = std::max(blockSize, 1);
    const int irFrames = std::max(static_cast<int>(irSeconds * sampleRate), 1);
    std::vector<float> left(static_cast<size_t>(blockSize)), right(static_cast<size_t>(blockSize));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);

    // The loader thread hands the new response over inside process().
    while (convolution->getCurrentIRSize() != irFrames)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        process(left.data(), right.data(), blockSize);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // The convolution crossfades to the new response over 50 ms.
    for (int done = 0; done < static_cast<int>(0.1 * sampleRate); done += blockSize)
    {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        process(left.data(), right.data(), blockSize);
    }
    return true;
}
