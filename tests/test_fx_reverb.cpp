// The convolution reverb: dry only at 0, dry 0.55 and reverb 0.7 at 1, the generated
// 2.4 s response, and blocks longer than prepared.

#include "fx/Reverb.h"
#include "support/FxSignals.h"
#include "support/ReverbReady.h"

#include <gtest/gtest.h>

namespace
{
constexpr double sr = 48000.0;
constexpr int block = 256;

// Runs a signal through in blocks of `size` frames and returns the left channel (the
// right gets the same input).
std::vector<float> run(Reverb& reverb, std::vector<float> in, int size = block)
{
    std::vector<float> right = in;
    const int frames = static_cast<int>(in.size());
    for (int start = 0; start < frames; start += size)
        reverb.process(in.data() + start, right.data() + start, std::min(size, frames - start));
    return in;
}

std::vector<float> impulse(int frames)
{
    std::vector<float> x(static_cast<size_t>(frames));
    x[0] = 1.0f;
    return x;
}
} // namespace

TEST(FxReverb, ImpulseResponseIsTheSeededCubicDecay)
{
    const auto a = Reverb::makeImpulseResponse(sr);
    const auto b = Reverb::makeImpulseResponse(sr);
    ASSERT_EQ(a.getNumChannels(), 2);
    ASSERT_EQ(a.getNumSamples(), static_cast<int>(2.4 * sr));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); i += 997)
            ASSERT_EQ(a.getSample(ch, i), b.getSample(ch, i));
    EXPECT_NE(a.getSample(0, 10), a.getSample(1, 10));
    const int n = a.getNumSamples();
    const double early = test::rms(a.getReadPointer(0), n / 10);
    const double middle = test::rms(a.getReadPointer(0) + n / 2, n / 10);
    // Uniform noise has rms 1 / sqrt 3; the envelope is (1 - i / N)^3.
    EXPECT_NEAR(early, 0.577 * 0.86, 0.03);
    EXPECT_NEAR(middle, 0.577 * 0.094, 0.01);
}

TEST(FxReverb, AmountZeroLeavesOnlyTheDrySignal)
{
    Reverb reverb;
    reverb.prepare(sr, block);
    ASSERT_TRUE(test::waitForReverb(reverb, block));
    reverb.update(0.0f);
    const auto in = test::sine(220.0, sr, static_cast<int>(0.5 * sr), 0.5f);
    const auto out = run(reverb, in);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], in[i]) << i;
}

TEST(FxReverb, AmountOneMixesDryAtPoint55AndTheTailAtPoint7)
{
    // One reverb at amount 1 and one set to pure reverb: the difference is the dry part.
    Reverb mixed, wetOnly;
    mixed.prepare(sr, block);
    wetOnly.prepare(sr, block);
    ASSERT_TRUE(test::waitForReverb(mixed, block));
    ASSERT_TRUE(test::waitForReverb(wetOnly, block));
    mixed.update(1.0f);
    wetOnly.revDry = wetOnly.revDryNow = 0.0f;
    wetOnly.revWet = wetOnly.revWetNow = 1.0f;
    run(mixed, std::vector<float>(static_cast<size_t>(sr / 2))); // let the mix settle
    EXPECT_NEAR(mixed.revDryNow, 0.55f, 1.0e-5f);
    EXPECT_NEAR(mixed.revWetNow, 0.7f, 1.0e-5f);

    const int frames = static_cast<int>(2.6 * sr);
    const auto out = run(mixed, impulse(frames));
    const auto wet = run(wetOnly, impulse(frames));
    EXPECT_NEAR(out[0] - 0.7f * wet[0], 0.55f, 1.0e-5f);
    for (int i = 1; i < frames; i += 7)
        ASSERT_NEAR(out[static_cast<size_t>(i)], 0.7f * wet[static_cast<size_t>(i)], 1.0e-5f) << i;

    // The tail decays and ends with the 2.4 s response.
    const int tenth = static_cast<int>(0.1 * sr);
    const double first = test::rms(wet.data() + 1, tenth);
    EXPECT_GT(first, 1.0e-4);
    EXPECT_LT(test::rms(wet.data() + static_cast<int>(1.5 * sr), tenth), first * 0.1);
    EXPECT_LT(test::rms(wet.data() + static_cast<int>(2.45 * sr), tenth), 1.0e-6);
}

TEST(FxReverb, LongerBlocksThanPreparedAreConvolvedInPieces)
{
    Reverb small, large;
    for (Reverb* r : { &small, &large })
    {
        r->prepare(sr, block);
        ASSERT_TRUE(test::waitForReverb(*r, block));
        r->revDry = r->revDryNow = 0.0f;
        r->revWet = r->revWetNow = 1.0f;
    }
    const auto in = test::sine(330.0, sr, 4 * 1000, 0.5f);
    const auto a = run(small, in, 250);
    const auto b = run(large, in, 1000);
    EXPECT_EQ(large.reverbBuffer.getNumSamples(), block);
    EXPECT_GT(test::rms(b.data(), static_cast<int>(b.size())), 1.0e-3);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(a[i], b[i], 1.0e-4f) << i;
}

TEST(FxReverb, AfterAnotherPrepareTheResponseOfThisPreparationIsInUse)
{
    // Prepared first at another rate, then at this one: the impulse renders exactly as on
    // a reverb prepared only at this rate, from the first block on.
    Reverb fresh, again;
    fresh.prepare(sr, block);
    again.prepare(44100.0, block);
    ASSERT_TRUE(test::waitForReverb(again, block));
    again.prepare(sr, block);
    for (auto* reverb : { &fresh, &again })
    {
        ASSERT_TRUE(test::waitForReverb(*reverb, block)); // fed silence: no state left
        reverb->update(1.0f);
        reverb->revDryNow = reverb->revDry;
        reverb->revWetNow = reverb->revWet;
    }
    EXPECT_EQ(run(fresh, impulse(static_cast<int>(0.5 * sr))), run(again, impulse(static_cast<int>(0.5 * sr))));
}
