// The rotor: the shared triangle table, the horn's centre delay, the stereo image at
// deep 0, Stop as a bypass after its fade, and the speed glides.

#include "dsp/TriTable.h"
#include "dsp/WersiVoiceBlock.h"
#include "fx/Rotor.h"
#include "support/FxSignals.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
constexpr double sr = 48000.0;
constexpr int block = 64;

void runRotor(Rotor& rotor, int rotary, float deep, const std::vector<float>& in, std::vector<float>& outL,
              std::vector<float>& outR)
{
    outL.resize(in.size());
    outR.resize(in.size());
    const int frames = static_cast<int>(in.size());
    for (int start = 0; start < frames; start += block)
    {
        const int n = std::min(block, frames - start);
        rotor.update(rotary, 36.0f, 360.0f, deep, n);
        rotor.process(in.data() + start, outL.data() + start, outR.data() + start, n);
    }
}
} // namespace

TEST(FxTriTable, RoundedTrianglePeaksNearPointNineSixAndRisesThroughZero)
{
    const auto& t = tri().table;
    EXPECT_EQ(&tri(), &tri());
    EXPECT_NEAR(t[0], 0.0f, 1.0e-7f);
    EXPECT_GT(t[1], 0.0f);
    EXPECT_NEAR(t[4096], t[0], 1.0e-6f);
    const auto [lo, hi] = std::minmax_element(t.begin(), t.end());
    EXPECT_NEAR(*hi, 0.9596f, 0.001f);
    EXPECT_NEAR(*lo, -0.9596f, 0.001f);
    EXPECT_EQ(hi - t.begin(), 1024);
    EXPECT_NEAR(tri().at(0.25), *hi, 1.0e-6f);
    EXPECT_NEAR(tri().at(1.0 + 1.0 / 8192.0), (t[0] + t[1]) / 2.0f, 1.0e-6f); // only the fraction counts
}

TEST(FxRotor, HornCentreDelayIs220AndAHalfSamplesAt44100)
{
    WersiVoiceBlock horn;
    horn.prepare(44100.0, WersiVoiceBlock::hornConstants);
    horn.antiAlias.fill(Biquad {}); // look at the delay alone
    horn.reconstruct.fill(Biquad4 {});
    std::vector<float> in(300), left(300), right(300);
    in[0] = 1.0f;
    horn.process(in.data(), left.data(), right.data(), 300);

    // With no depth the three taps coincide: the impulse lands half on 220, half on 221.
    for (size_t i = 0; i < left.size(); ++i)
    {
        const float expected = (i == 220 || i == 221) ? 0.5f / 1.16f : 0.0f;
        ASSERT_NEAR(left[i], expected, 1.0e-4f) << i;
        ASSERT_EQ(left[i], right[i]) << i;
    }
}

TEST(FxRotor, DelayMemorySizeFollowsTheSampleRateAndPhasesSurviveAPrepare)
{
    Rotor rotor;
    rotor.horn.phase = 0.3;
    for (auto [rate, size] :
         { std::pair { 44100.0, 4096u }, { 48000.0, 4096u }, { 88200.0, 8192u }, { 96000.0, 8192u } })
    {
        rotor.prepare(rate);
        EXPECT_EQ(rotor.horn.mask + 1u, size) << rate;
        EXPECT_EQ(rotor.drum.mask + 1u, size) << rate;
    }
    EXPECT_EQ(rotor.horn.phase, 0.3);
}

TEST(FxRotor, DeepZeroGivesEqualChannels)
{
    Rotor rotor;
    rotor.prepare(sr);
    const auto in = test::sine(523.0, sr, static_cast<int>(0.5 * sr), 0.5f);
    std::vector<float> left, right;
    runRotor(rotor, Rotor::slow, 0.0f, in, left, right);
    EXPECT_GT(test::rms(left.data(), static_cast<int>(left.size())), 0.1);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(left[i], right[i]) << i;

    // With depth the side signal appears.
    runRotor(rotor, Rotor::slow, 1.0f, in, left, right);
    double side = 0.0;
    for (size_t i = in.size() / 2; i < in.size(); ++i)
        side = std::max(side, static_cast<double>(std::abs(left[i] - right[i])));
    EXPECT_GT(side, 0.01);
}

TEST(FxRotor, StopEqualsTheInputAfterTheFade)
{
    Rotor rotor;
    rotor.prepare(sr);
    const auto in = test::sine(440.0, sr, static_cast<int>(6.0 * sr), 0.5f);
    std::vector<float> left, right;
    runRotor(rotor, Rotor::stop, 0.7f, in, left, right);
    // The rotor is gone; the float fade (350 ms per-sample coefficient) comes to rest
    // within 5e-4 of full level, -0.004 dB.
    for (size_t i = in.size() - 4800; i < in.size(); ++i)
    {
        ASSERT_NEAR(left[i], in[i], 3.0e-4f) << i;
        ASSERT_NEAR(right[i], in[i], 3.0e-4f) << i;
    }
    EXPECT_LT(rotor.runNow, 1.0e-6f);
    EXPECT_NEAR(rotor.horn.rate, 0.05f, 1.0e-4f);
}

TEST(FxRotor, SpeedGlidesReach63PercentInTheirTimeConstants)
{
    struct Case
    {
        int from, to;
        float fromHz, toHz;
        double seconds;
    };
    for (const auto& c : { Case { Rotor::slow, Rotor::fast, 0.6f, 6.0f, 0.2 },
                           Case { Rotor::fast, Rotor::slow, 6.0f, 0.6f, 1.0 / 3.0 } })
    {
        Rotor rotor;
        rotor.prepare(sr);
        for (int b = 0; b < 2000; ++b)
            rotor.update(c.from, 36.0f, 360.0f, 0.7f, block);
        ASSERT_NEAR(rotor.horn.rate, c.fromHz, 1.0e-4f);
        for (int b = 0; b < static_cast<int>(c.seconds * sr / block); ++b)
            rotor.update(c.to, 36.0f, 360.0f, 0.7f, block);
        EXPECT_NEAR((rotor.horn.rate - c.fromHz) / (c.toHz - c.fromHz), 0.632f, 0.003f) << c.from << "->" << c.to;
        EXPECT_EQ(rotor.drum.rate, rotor.horn.rate);
    }
}

TEST(FxRotor, HowABlockIsCutDoesNotChangeASample)
{
    // The blocks work in chunks shorter than their shortest delay; with the deepest
    // modulation at any rate a chunk must never read what it writes, so one call and
    // calls of one, seven or 300 samples give the same samples.
    for (double rate : { 8000.0, 44100.0, 192000.0 })
    {
        std::vector<float> in(3000);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = 0.5f * static_cast<float>(std::sin(0.37 * static_cast<double>(i)) * std::sin(0.0031 * i));
        std::vector<float> wholeL(in.size()), wholeR(in.size());
        Rotor whole;
        whole.prepare(rate);
        whole.update(Rotor::fast, 36.0f, 540.0f, 1.0f, static_cast<int>(in.size()));
        whole.process(in.data(), wholeL.data(), wholeR.data(), static_cast<int>(in.size()));

        for (int piece : { 1, 7, 300 })
        {
            Rotor cut;
            cut.prepare(rate);
            cut.update(Rotor::fast, 36.0f, 540.0f, 1.0f, static_cast<int>(in.size()));
            std::vector<float> left(in.size()), right(in.size());
            for (int start = 0; start < static_cast<int>(in.size()); start += piece)
            {
                const int n = std::min(piece, static_cast<int>(in.size()) - start);
                cut.process(in.data() + start, left.data() + start, right.data() + start, n);
            }
            ASSERT_EQ(left, wholeL) << rate << " in pieces of " << piece;
            ASSERT_EQ(right, wholeR) << rate << " in pieces of " << piece;
        }
    }
}
