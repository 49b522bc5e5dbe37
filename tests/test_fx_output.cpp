// Master volume, EQ and limiter: the limiter's settled reduction for a full-scale
// signal, its untouched range, and the EQ's mid band.

#include "fx/OutputStage.h"
#include "support/FxSignals.h"

#include <gtest/gtest.h>

namespace
{
constexpr double sr = 48000.0;
constexpr int block = 64;
constexpr float mix = 0.0010411f; // 20 ms at 48 kHz

struct OutputStageTest : ::testing::Test
{
    OutputStage stage;

    void SetUp() override
    {
        stage.prepare(sr);
        // Volume starts at its target, so no volume glide enters the measurements.
        stage.volNow = 1.0f;
    }

    // Runs a mono signal on both channels at full volume with the given band gains.
    std::vector<float> run(const std::vector<float>& in, float eqLow = 0.0f, float eqMid = 0.0f, float eqHigh = 0.0f)
    {
        std::vector<float> out(in.size());
        const int frames = static_cast<int>(in.size());
        for (int start = 0; start < frames; start += block)
        {
            const int n = std::min(block, frames - start);
            // update comes before each block with that block's length, so any per-block glide
            // advances by n samples.
            stage.update(1.0f, eqLow, eqMid, eqHigh, n);
            std::vector<float> right(in.begin() + start, in.begin() + start + n);
            std::copy_n(right.begin(), n, out.begin() + start);
            // The left channel is processed in place in out. The right channel is a per-block
            // copy, and the loop checks that both channels come out equal.
            stage.process(out.data() + start, right.data(), n, mix);
            for (int j = 0; j < n; ++j)
                EXPECT_EQ(out[static_cast<size_t>(start + j)], right[static_cast<size_t>(j)]);
        }
        return out;
    }
};
} // namespace

TEST_F(OutputStageTest, FullScaleSettlesAtFiveAndAQuarterDecibelsOfReduction)
{
    std::vector<float> in(static_cast<size_t>(sr / 2));
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (i % 2 == 0) ? 1.0f : -1.0f;
    const auto out = run(in);
    // A ±1 alternation at Nyquist is full scale on every sample. limEnv holds the settled
    // reduction in decibels.
    EXPECT_NEAR(stage.limEnv, 5.25f, 0.01f);
    EXPECT_NEAR(std::abs(out.back()), 0.786f, 0.002f); // 1.44 x 10^(-5.25 / 20)
}

TEST_F(OutputStageTest, SignalsBelowMinusNineDecibelsPassUntouchedTimesTheOutputGain)
{
    const auto in = test::sine(997.0, sr, static_cast<int>(0.2 * sr), 0.35f); // -9.1 dBFS peak
    const auto out = run(in);
    // The envelope stays exactly zero, and every sample is only scaled by the 1.44 output gain.
    EXPECT_EQ(stage.limEnv, 0.0f);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(out[i], 1.44f * in[i], 1.0e-6f) << i;
}

TEST_F(OutputStageTest, MidBandAtPlusTwelveGivesTwelveDecibelsAtOneKilohertz)
{
    const auto in = test::sine(1000.0, sr, static_cast<int>(0.5 * sr), 0.01f);
    const auto out = run(in, 0.0f, 12.0f, 0.0f);
    // After 0.5 s the glide has reached 12 exactly, and the last designed gain matches it.
    EXPECT_EQ(stage.eqNow[1], 12.0f);
    EXPECT_EQ(stage.eqLast[1], 12.0f);
    const int tail = static_cast<int>(0.1 * sr);
    const double gain = test::rms(out.data() + out.size() - tail, tail) / test::rms(in.data() + in.size() - tail, tail);
    // The output gain of 1.44 is divided out, leaving only the mid band's gain.
    EXPECT_NEAR(test::db(gain / 1.44), 12.0, 0.05);
}

TEST_F(OutputStageTest, BandGainGlidesWithTwentyMillisecondsAndRedesignsOnlyWhileMoving)
{
    stage.update(1.0f, 0.0f, 0.0f, 0.0f, block);
    const float startB0 = stage.eqLeft[1].b0;
    // 0.02 × 48000 / 64 = 15 blocks, or 960 samples, which is one 20 ms time constant. That leaves
    // 63.2 % of the step, 12 × 0.632 ≈ 7.58 dB.
    for (int b = 0; b < static_cast<int>(0.02 * sr / block); ++b)
        stage.update(1.0f, 0.0f, 12.0f, 0.0f, block);
    EXPECT_NEAR(stage.eqNow[1], 12.0f * 0.632f, 0.05f);
    EXPECT_NE(stage.eqLeft[1].b0, startB0);
    // Both channels are redesigned from the same gain, so their coefficients are equal.
    EXPECT_EQ(stage.eqLeft[1].b0, stage.eqRight[1].b0);

    for (int b = 0; b < 200; ++b)
        stage.update(1.0f, 0.0f, 12.0f, 0.0f, block);
    const Biquad settled = stage.eqLeft[1];
    // Once the glide has settled, an update with an unchanged target must leave the coefficients
    // alone. The poisoned b0 shows whether a redesign ran, and the saved section is put back
    // afterwards.
    stage.eqLeft[1].b0 = 0.0f; // a redesign would overwrite this
    stage.update(1.0f, 0.0f, 12.0f, 0.0f, block);
    EXPECT_EQ(stage.eqLeft[1].b0, 0.0f);
    stage.eqLeft[1] = settled;
}
