// The whole chain from the two buses to the output: its exact gain with every effect
// neutral, the percussion's path, expression, bad block values, and no allocation in
// the steady state.

#include "fx/OrganFx.h"
#include "support/AllocationCounter.h"
#include "support/FxSignals.h"
#include "support/ReverbReady.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
constexpr double sr = 48000.0;
constexpr int block = 256;

// Neutral values: full tone, no drive, chorus or reverb, rotary at Stop. Volume stays 0.8, which
// gives the 0.8 factor in the gain test.
OrganFx::BlockValues neutral()
{
    OrganFx::BlockValues v;
    v.tone = 1.0f;
    v.drive = 0.0f;
    v.chorus = 0.0f;
    v.vol = 0.8f;
    v.rev = 0.0f;
    v.rotary = 1; // Stop
    return v;
}

struct Rendered
{
    std::vector<float> left, right;
};

// The input is cut into chunks of `size` frames, and the last chunk is shorter. Both outputs take
// mainBus's length, so percBus must be at least that long.
Rendered render(OrganFx& fx, const std::vector<float>& mainBus, const std::vector<float>& percBus,
                const OrganFx::BlockValues& values, int size = block)
{
    Rendered out { std::vector<float>(mainBus.size()), std::vector<float>(mainBus.size()) };
    const int frames = static_cast<int>(mainBus.size());
    for (int start = 0; start < frames; start += size)
        fx.process(mainBus.data() + start, percBus.data() + start, out.left.data() + start, out.right.data() + start,
                   std::min(size, frames - start), values);
    return out;
}

std::vector<float> silence(double seconds)
{
    return std::vector<float>(static_cast<size_t>(seconds * sr));
}

struct OrganFxTest : ::testing::Test
{
    OrganFx fx;

    void SetUp() override { fx.prepare(sr, block); }
};
} // namespace

TEST_F(OrganFxTest, PrepareSetsTheSharedCoefficients)
{
    EXPECT_NEAR(fx.exprCoef, 1.0 - std::exp(-1.0 / 480.0), 1.0e-7);
    EXPECT_NEAR(fx.mixCoef, 1.0 - std::exp(-1.0 / 960.0), 1.0e-7);
    // A prepare with 16 frames is expected to leave maxBlock at 32, so it does not simply store
    // the requested size.
    fx.prepare(sr, 16);
    EXPECT_EQ(fx.maxBlock, 32);
}

TEST_F(OrganFxTest, NeutralChainGainIsVolumeTimesOutputGainForMainAndPercussion)
{
    const auto quiet = silence(6.0);
    // Six seconds of silence at Stop let the rotor's run level fade, so it no longer colours the
    // gain measured below.
    render(fx, quiet, quiet, neutral()); // the rotor fades out
    ASSERT_LT(fx.rotor.runNow, 1.0e-6f);

    const int frames = static_cast<int>(0.3 * sr);
    const auto in = test::sine(200.0, sr, frames, 0.01f);
    const auto none = std::vector<float>(static_cast<size_t>(frames));
    // Only the last 0.1 s is measured, after the expression and mix glides have settled.
    const int tail = static_cast<int>(0.1 * sr);
    for (bool percussion : { false, true })
    {
        const auto out = percussion ? render(fx, none, in, neutral()) : render(fx, in, none, neutral());
        const double gain =
            test::rms(out.left.data() + frames - tail, tail) / test::rms(in.data() + frames - tail, tail);
        // Expected gain is 0.8 × 1.44 = 1.152, with a tolerance of 0.2 %. Both buses must give
        // this same figure.
        EXPECT_NEAR(gain, 0.8 * 1.44, 0.8 * 1.44 * 0.002) << (percussion ? "percussion" : "main");
        // With every effect neutral the chain is mono, so the two channels must match sample by
        // sample.
        for (int i = 0; i < frames; ++i)
            ASSERT_NEAR(out.left[static_cast<size_t>(i)], out.right[static_cast<size_t>(i)], 1.0e-6f);
    }
}

TEST_F(OrganFxTest, ExpressionZeroSilencesBothBusesWithATenMillisecondGlide)
{
    auto values = neutral();
    values.expression = 0.0f;
    const auto in = test::sine(200.0, sr, static_cast<int>(0.2 * sr), 0.1f);
    render(fx, in, in, values);
    EXPECT_NEAR(fx.exprNow, 0.0f, 1.0e-6f);

    // 10 ms after the change, about 37 % is left.
    fx.exprNow = 1.0f;
    std::vector<float> dummy(480);
    render(fx, dummy, dummy, values, 480);
    EXPECT_NEAR(fx.exprNow, 0.368f, 0.002f);
}

TEST_F(OrganFxTest, BadBlockValuesAreClampedOrReplaced)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    OrganFx::BlockValues bad;
    bad.tone = nan;
    bad.drive = 7.0f;
    bad.deep = -50.0f;
    bad.vol = std::numeric_limits<float>::infinity();
    bad.eqMid = 400.0f;
    bad.rotary = 9;
    bad.lesFast = 600.0f;
    bad.expression = -3.0f;
    // Non-finite values are replaced rather than clamped. An infinite vol becomes 0.8, not the top
    // of its range. Out-of-range values are clamped instead: drive 7 → 1, eqMid 400 → 12, rotary 9
    // → 2.
    const auto v = OrganFx::sanitised(bad);
    EXPECT_EQ(v.tone, 0.75f);
    EXPECT_EQ(v.drive, 1.0f);
    EXPECT_EQ(v.deep, 0.0f);
    EXPECT_EQ(v.vol, 0.8f);
    EXPECT_EQ(v.eqMid, 12.0f);
    EXPECT_EQ(v.rotary, 2);
    EXPECT_EQ(v.lesFast, 540.0f); // 9 Hz at most
    EXPECT_EQ(v.expression, 0.0f);

    bad.expression = 1.0f;
    const auto in = test::sine(200.0, sr, static_cast<int>(0.5 * sr), 0.9f);
    // The raw `bad` values go straight to process, not the sanitised copy, so process must cope
    // with them by itself.
    const auto out = render(fx, in, in, bad);
    for (float s : out.left)
        ASSERT_TRUE(std::isfinite(s));
}

TEST_F(OrganFxTest, SteadyStateProcessingDoesNotAllocate)
{
    // The reverb is made ready and one block is processed before counting starts, so only the
    // steady state is measured.
    ASSERT_TRUE(test::waitForReverb(fx.reverb, block));
    OrganFx::BlockValues values;
    values.drive = 1.0f;
    values.chorus = 1.0f;
    values.rev = 1.0f;
    const auto in = test::sine(300.0, sr, 8 * block, 0.5f);
    std::vector<float> left(in.size()), right(in.size());
    fx.process(in.data(), in.data(), left.data(), right.data(), block, values);

    const test::AllocationCounter allocations;
    for (int b = 0; b < 8; ++b)
    {
        // Each block changes rotary mode (0, 1, 2), low EQ gain, tone and expression. This way
        // glides and redesigns all run while allocations are counted.
        values.rotary = b % 3;
        values.eqLow = static_cast<float>(b) - 4.0f;
        values.tone = 0.1f * static_cast<float>(b);
        values.expression = b % 2 == 0 ? 1.0f : 0.5f;
        fx.process(in.data() + b * block, in.data(), left.data() + b * block, right.data() + b * block, block, values);
    }
    // A longer block than prepared is convolved in pieces, also without allocating.
    fx.process(in.data(), in.data(), left.data(), right.data(), 8 * block, values);
    EXPECT_EQ(allocations.count(), 0);
    for (float s : left)
        ASSERT_TRUE(std::isfinite(s));
}
