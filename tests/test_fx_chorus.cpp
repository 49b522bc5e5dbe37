// The chorus: line size, direct and tap gains, the centre delay, and the pass-through
// at 0.

#include "fx/Chorus.h"
#include "support/FxSignals.h"

#include <gtest/gtest.h>

namespace
{
constexpr double sr = 48000.0;
constexpr float mix = 0.0010411f; // 20 ms at 48 kHz

void settle(Chorus& c, float amount, double seconds)
{
    c.update(amount);
    std::vector<float> silence(static_cast<size_t>(seconds * sr));
    c.process(silence.data(), static_cast<int>(silence.size()), mix);
}
} // namespace

TEST(FxChorus, AmountOneGivesTapsAtAThirdOfPointSevenAndDirectAtPointSevenFive)
{
    Chorus c;
    c.prepare(sr);
    EXPECT_EQ(c.chorusBuffer.size(), 4096u);
    settle(c, 1.0f, 0.5);
    // Float smoothing with a 20 ms coefficient settles within about 3e-5 of its target.
    EXPECT_NEAR(c.chorusDryNow, 0.75f, 1.0e-4f);
    EXPECT_NEAR(c.chorusWetNow, 0.7f, 1.0e-4f);

    // Phases chosen so that tap 0 reads the impulse with both oscillators at zero, where
    // its delay is the 10 ms centre; taps 1 and 2 sit near 11.8 ms and 8.2 ms.
    constexpr int centre = 480;
    c.chorusSlowPhase = 1.0 - centre * 0.6 / sr;
    c.chorusFastPhase = 1.0 - centre * 6.0 / sr;
    std::vector<float> out(700);
    out[0] = 1.0f;
    c.process(out.data(), static_cast<int>(out.size()), mix);

    EXPECT_NEAR(out[0], 0.75f, 1.0e-4f);
    EXPECT_NEAR(out[centre], 0.7f / 3.0f, 1.0e-3f);
    double sum = 0.0, moment = 0.0;
    for (int i = centre - 20; i <= centre + 20; ++i)
    {
        sum += out[static_cast<size_t>(i)];
        moment += i * static_cast<double>(out[static_cast<size_t>(i)]);
    }
    EXPECT_NEAR(moment / sum, centre, 0.05);

    // Apart from the direct impulse and the three taps, nothing.
    double taps = 0.0;
    for (size_t i = 1; i < out.size(); ++i)
        taps += out[i];
    EXPECT_NEAR(taps, 0.7, 0.7 * 0.03);
}

TEST(FxChorus, AmountZeroPassesTheInputOnceTheTapsHaveFaded)
{
    Chorus c;
    c.prepare(sr);
    settle(c, 1.0f, 0.2);
    const auto in = test::sine(440.0, sr, 4800, 0.5f);
    c.update(0.0f);
    auto busy = in; // keep the line busy while the taps fade
    c.process(busy.data(), static_cast<int>(busy.size()), mix);
    settle(c, 0.0f, 0.5);
    auto out = in;
    c.process(out.data(), static_cast<int>(out.size()), mix);
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(out[i], in[i], 5.0e-5f) << i; // the direct gain settles within 3e-5 of 1
}
