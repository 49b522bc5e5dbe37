// The shared filter section: identity by default, and each cookbook design measured by
// its response at the frequencies that define it.

#include "support/FxSignals.h"

#include <gtest/gtest.h>

#include <functional>

// The default section has to return each sample exactly, not just closely. The same section runs
// all five inputs in turn, so identity must also hold once earlier samples have passed through its
// state.
TEST(FxBiquad, DefaultSectionPassesTheSignalUnchanged)
{
    Biquad f;
    for (float x : { 1.0f, -0.5f, 0.25f, 0.0f, 3.0f })
        EXPECT_EQ(f.process(x), x);
}

// Each design is checked at the one frequency that defines it, to within 0.1 dB.
TEST(FxBiquad, DesignsMeetTheirDefiningResponses)
{
    constexpr double sr = 48000.0;
    struct Case
    {
        const char* name;
        std::function<void(Biquad&)> design;
        double hz;
        double expectedDb;
    };
    // For high-pass, 50 Hz is 1/16 of the 800 Hz corner, and a second-order slope gives about
    // 20·log10(1/256) ≈ −48.2 dB. Each shelf reaches its full gain far from its corner and half
    // its gain in dB at the corner: 9 → 4.5 and −6 → −3.
    const Case cases[] = {
        // A second-order low- or high-pass has |H| = Q at its corner.
        { "low-pass at corner", [](Biquad& f) { f.setLowPass(sr, 1000.0, 0.5); }, 1000.0, test::db(0.5) },
        { "low-pass passband", [](Biquad& f) { f.setLowPass(sr, 1000.0, 0.5); }, 10.0, 0.0 },
        { "high-pass at corner", [](Biquad& f) { f.setHighPass(sr, 800.0, 0.707); }, 800.0, test::db(0.707) },
        { "high-pass stopband", [](Biquad& f) { f.setHighPass(sr, 800.0, 0.707); }, 50.0, -48.2 },
        { "peak at centre", [](Biquad& f) { f.setPeak(sr, 1000.0, 0.8, -7.5); }, 1000.0, -7.5 },
        { "low shelf at dc", [](Biquad& f) { f.setLowShelf(sr, 200.0, Biquad::shelfQ, 9.0); }, 1.0, 9.0 },
        { "low shelf at corner", [](Biquad& f) { f.setLowShelf(sr, 200.0, Biquad::shelfQ, 9.0); }, 200.0, 4.5 },
        { "high shelf at nyquist", [](Biquad& f) { f.setHighShelf(sr, 4000.0, Biquad::shelfQ, -6.0); }, 24000.0, -6.0 },
        { "high shelf at corner", [](Biquad& f) { f.setHighShelf(sr, 4000.0, Biquad::shelfQ, -6.0); }, 4000.0, -3.0 },
    };
    for (const auto& c : cases)
    {
        // A fresh section for each case keeps one design from carrying into the next.
        Biquad f;
        c.design(f);
        EXPECT_NEAR(test::db(test::magnitude(f, c.hz, sr)), c.expectedDb, 0.1) << c.name;
    }
}

TEST(FxBiquad, RedesignKeepsTheStates)
{
    Biquad f;
    f.setLowPass(48000.0, 500.0, 0.5);
    // One nonzero sample makes z1 and z2 nonzero, so the comparison below means something.
    f.process(1.0f);
    const float z1 = f.z1, z2 = f.z2;
    f.setLowPass(48000.0, 900.0, 0.5);
    EXPECT_EQ(f.z1, z1);
    EXPECT_EQ(f.z2, z2);
}

// The lower bound is 10 Hz. The upper bound is 0.45 × 48000 = 21600 Hz, which is 0.9 of Nyquist.
// Values inside the range pass unchanged.
TEST(FxBiquad, CornerClampKeepsTenHertzToNearNyquist)
{
    EXPECT_EQ(Biquad::clampCorner(2.0, 48000.0), 10.0);
    EXPECT_EQ(Biquad::clampCorner(30000.0, 48000.0), 21600.0);
    EXPECT_EQ(Biquad::clampCorner(700.0, 48000.0), 700.0);
}
