// Tone and tube drive: the tone corner and its glide, the drive's bypass at 0, its
// settings at 1 and its unit small-signal gain.

#include "fx/ToneDrive.h"
#include "support/FxSignals.h"

#include <gtest/gtest.h>

namespace
{
constexpr double sr = 48000.0;
constexpr int block = 64;
constexpr float mix = 0.0010411f; // 20 ms at 48 kHz, as the chain's mixCoef

struct ToneDriveTest : ::testing::Test
{
    ToneDrive td;

    void SetUp() override { td.prepare(sr); }

    // Runs whole blocks of a signal (silence when empty) for about `seconds`.
    std::vector<float> run(float tone, float drive, double seconds, const std::vector<float>& in = {})
    {
        const int frames = static_cast<int>(seconds * sr);
        std::vector<float> out(static_cast<size_t>(frames));
        for (int start = 0; start < frames; start += block)
        {
            const int n = std::min(block, frames - start);
            td.update(tone, drive, n);
            if (!in.empty())
                std::copy_n(in.data() + start, n, out.data() + start);
            td.process(out.data() + start, n, mix);
        }
        return out;
    }
};
} // namespace

TEST_F(ToneDriveTest, ToneTargetFollowsTheControl)
{
    for (auto [tone, hz] : { std::pair { 0.0f, 700.0f }, { 0.75f, 8052.0f }, { 1.0f, 18200.0f } })
    {
        td.update(tone, 0.0f, block);
        EXPECT_NEAR(td.toneTarget, hz, hz * 0.001f) << "tone " << tone;
    }
}

TEST_F(ToneDriveTest, ToneZeroGlidesToSevenHundredHertzIn20ms)
{
    const float start = td.toneNow; // 8000 Hz
    run(0.0f, 0.0f, 0.02);
    EXPECT_NEAR((start - td.toneNow) / (start - 700.0f), 0.632f, 0.005f);

    run(0.0f, 0.0f, 0.3);
    EXPECT_NEAR(td.toneNow, 700.0f, 0.5f);
    // A Q 0.5 low-pass is 6 dB down at its corner.
    EXPECT_NEAR(test::db(test::magnitude(td.toneFilter, 700.0, sr)), -6.02, 0.05);
    EXPECT_NEAR(test::db(test::magnitude(td.toneFilter, 70.0, sr)), 0.0, 0.1);
}

TEST_F(ToneDriveTest, DriveZeroBypassesTheTubeOnceItsGainHasFaded)
{
    const auto noise = test::sine(330.0, sr, static_cast<int>(sr), 0.8f);
    run(0.75f, 1.0f, 0.3, noise);
    run(0.75f, 0.0f, 0.25, noise);
    ASSERT_LE(td.driveWetNow, ToneDrive::bypassLevel);

    // The output is the tone-filtered input times the clean gain; the tube filters rest.
    td.update(0.75f, 0.0f, block);
    Biquad reference = td.toneFilter;
    const Biquad tubeHighPass = td.driveHighPass;
    float dry = td.driveDryNow;
    std::vector<float> out(noise.begin(), noise.begin() + block);
    td.process(out.data(), block, mix);
    for (int j = 0; j < block; ++j)
    {
        dry += (td.driveDry - dry) * mix;
        EXPECT_EQ(out[static_cast<size_t>(j)], dry * reference.process(noise[static_cast<size_t>(j)])) << j;
    }
    EXPECT_EQ(td.driveHighPass.z1, tubeHighPass.z1);
    EXPECT_NEAR(td.driveDryNow, 1.0f, 1.0e-4f);
}

TEST_F(ToneDriveTest, DriveOneSettings)
{
    run(1.0f, 1.0f, 0.6);
    EXPECT_FLOAT_EQ(td.driveGain, 1.8f);
    EXPECT_FLOAT_EQ(td.driveBias, 0.3f);
    EXPECT_NEAR(td.driveWetNow, 0.85f, 1.0e-4f);
    EXPECT_NEAR(td.driveDryNow, 0.15f, 1.0e-4f);
    EXPECT_NEAR(td.driveCutNow, 5200.0f, 1.0f);
    // The tube low-pass (Q 0.6) is at 0.6 at its 5200 Hz corner.
    EXPECT_NEAR(test::magnitude(td.driveLowPass, 5200.0, sr), 0.6, 0.005);
}

TEST_F(ToneDriveTest, DriveKeepsUnitGainForSmallSignals)
{
    const auto in = test::sine(300.0, sr, static_cast<int>(0.5 * sr), 0.01f);
    const auto clean = run(1.0f, 0.0f, 0.5, in);
    const auto driven = run(1.0f, 1.0f, 0.5, in);
    const int tail = static_cast<int>(0.1 * sr);
    const double ratio =
        test::rms(driven.data() + driven.size() - tail, tail) / test::rms(clean.data() + clean.size() - tail, tail);
    EXPECT_NEAR(ratio, 1.0, 0.02);
}
