// The cheap forms of tanh, decibels, e^x and sin that the effects use per sample, against
// double-precision references over the ranges the effects give them, and the four-lane
// forms against the scalar ones.

#include "dsp/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

namespace
{
// The largest difference between f and the reference over n + 1 evenly spaced arguments
// from low to high, as a fraction of what is allowed there (allowed is given the
// reference's value): below 1 keeps within the bound.
double worst(const std::function<float(float)>& f, const std::function<double(double)>& reference, double low,
             double high, const std::function<double(double)>& allowed, int n = 200000)
{
    double largest = 0.0;
    for (int i = 0; i <= n; ++i)
    {
        const float x = static_cast<float>(low + (high - low) * i / n);
        const double want = reference(static_cast<double>(x));
        largest = std::max(largest, std::abs(static_cast<double>(f(x)) - want) / allowed(want));
    }
    return largest;
}

std::function<double(double)> absolute(double bound)
{
    return [bound](double) { return bound; };
}

float lane0(Float4 x)
{
    return x.first();
}
} // namespace

TEST(FxFastMath, TanhFormsStayWithinTheirBounds)
{
    const auto tanh = [](double x) { return std::tanh(x); };
    EXPECT_LT(worst([](float x) { return fastmath::tanhNarrow(x); }, tanh, -1.25, 1.25, absolute(2.0e-7)), 1.0);
    EXPECT_LT(worst(fastmath::tanhWide, tanh, -4.5, 4.5, absolute(4.0e-7)), 1.0);
    // Beyond its range the wide form holds at tanh 4.5 instead of turning back.
    for (float x : { 5.0f, 20.0f, 1.0e6f })
    {
        EXPECT_NEAR(fastmath::tanhWide(x), std::tanh(4.5), 4.0e-7) << x;
        EXPECT_EQ(fastmath::tanhWide(-x), -fastmath::tanhWide(x)) << x;
    }
    EXPECT_EQ(fastmath::tanhWide(0.0f), 0.0f);
}

TEST(FxFastMath, DecibelsAndExponentialStayWithinTheirBounds)
{
    // Every octave from 1e-6 to 1e4, densely: within 2e-6 dB plus 2e-7 of the value.
    const auto db = [](double x) { return 20.0 * std::log10(x); };
    double largest = 0.0;
    for (double low = 1.0e-6; low < 1.0e4; low *= 2.0)
        largest = std::max(largest, worst([](float x) { return fastmath::decibels(x); }, db, low, 2.0 * low,
                                          [](double want) { return 2.0e-6 + 2.0e-7 * std::abs(want); }, 20000));
    EXPECT_LT(largest, 1.0);
    EXPECT_EQ(fastmath::decibels(1.0f), 0.0f);
    EXPECT_NEAR(fastmath::decibels(0.0f), -120.0f, 2.0e-6f);
    EXPECT_NEAR(fastmath::decibels(-1.0f), -120.0f, 2.0e-6f);

    const auto exp = [](double x) { return std::exp(x); };
    EXPECT_LT(worst([](float x) { return fastmath::exponential(x); }, exp, -80.0, 80.0,
                    [](double want) { return 2.5e-7 * want; }, 400000),
              1.0);
    EXPECT_EQ(fastmath::exponential(0.0f), 1.0f);
    EXPECT_EQ(fastmath::exponential(-0.0f), 1.0f);
}

TEST(FxFastMath, SineStaysWithinItsBound)
{
    const auto sin = [](double x) { return std::sin(x); };
    const auto sine = [](float x) { return lane0(fastmath::sin(Float4 { x })); };
    EXPECT_LT(worst(sine, sin, 0.0, 12.0, absolute(2.0e-7)), 1.0);
    EXPECT_LT(worst(sine, sin, 0.0, 1000.0, absolute(3.0e-7), 400000), 1.0);
}

TEST(FxFastMath, FourLaneFormsGiveTheScalarValues)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> level(-7.0f, 3.0f), exponent(-30.0f, 30.0f);
    for (int i = 0; i < 10000; ++i)
    {
        float x[4], e[4], dbs[4], exps[4];
        for (int k = 0; k < 4; ++k)
        {
            x[k] = std::pow(10.0f, level(random));
            e[k] = exponent(random);
        }
        fastmath::decibels(Float4::load(x)).store(dbs);
        fastmath::exponential(Float4::load(e)).store(exps);
        for (int k = 0; k < 4; ++k)
        {
            ASSERT_EQ(dbs[k], fastmath::decibels(x[k])) << x[k];
            ASSERT_EQ(exps[k], fastmath::exponential(e[k])) << e[k];
        }
    }
}
