#pragma once

// One second-order filter section in transposed direct form II. The coefficients are
// already divided by a0; a default section passes the signal unchanged. The designs are
// the RBJ audio-EQ cookbook ones, computed in double and stored as float. Each design
// takes its quality Q, so alpha = sin(w) / (2 Q); the shelves use Q = 1 / sqrt(2),
// which is shelf slope 1. Setting coefficients leaves the states alone, so a filter can
// be redesigned while it runs.

#include <algorithm>
#include <cmath>
#include <numbers>

struct Biquad
{
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float z1 = 0.0f;
    float z2 = 0.0f;

    static constexpr double shelfQ = 0.70710678118654752440;

    float process(float x) noexcept
    {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void reset() noexcept
    {
        z1 = 0.0f;
        z2 = 0.0f;
    }

    // A user-supplied corner kept between 10 Hz and 0.45 x the sample rate.
    static double clampCorner(double hz, double sampleRate) noexcept
    {
        return std::min(std::max(hz, 10.0), 0.45 * sampleRate);
    }

    void setLowPass(double sampleRate, double hz, double q) noexcept
    {
        const auto [cosw, alpha] = angle(sampleRate, hz, q);
        set((1.0 - cosw) / 2.0, 1.0 - cosw, (1.0 - cosw) / 2.0, 1.0 + alpha, -2.0 * cosw, 1.0 - alpha);
    }

    void setHighPass(double sampleRate, double hz, double q) noexcept
    {
        const auto [cosw, alpha] = angle(sampleRate, hz, q);
        set((1.0 + cosw) / 2.0, -(1.0 + cosw), (1.0 + cosw) / 2.0, 1.0 + alpha, -2.0 * cosw, 1.0 - alpha);
    }

    void setPeak(double sampleRate, double hz, double q, double gainDb) noexcept
    {
        const auto [cosw, alpha] = angle(sampleRate, hz, q);
        const double a = std::pow(10.0, gainDb / 40.0);
        set(1.0 + alpha * a, -2.0 * cosw, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * cosw, 1.0 - alpha / a);
    }

    void setLowShelf(double sampleRate, double hz, double q, double gainDb) noexcept
    {
        const auto [cosw, alpha] = angle(sampleRate, hz, q);
        const double a = std::pow(10.0, gainDb / 40.0);
        const double k = 2.0 * std::sqrt(a) * alpha;
        set(a * ((a + 1.0) - (a - 1.0) * cosw + k), 2.0 * a * ((a - 1.0) - (a + 1.0) * cosw),
            a * ((a + 1.0) - (a - 1.0) * cosw - k), (a + 1.0) + (a - 1.0) * cosw + k,
            -2.0 * ((a - 1.0) + (a + 1.0) * cosw), (a + 1.0) + (a - 1.0) * cosw - k);
    }

    void setHighShelf(double sampleRate, double hz, double q, double gainDb) noexcept
    {
        const auto [cosw, alpha] = angle(sampleRate, hz, q);
        const double a = std::pow(10.0, gainDb / 40.0);
        const double k = 2.0 * std::sqrt(a) * alpha;
        set(a * ((a + 1.0) + (a - 1.0) * cosw + k), -2.0 * a * ((a - 1.0) + (a + 1.0) * cosw),
            a * ((a + 1.0) + (a - 1.0) * cosw - k), (a + 1.0) - (a - 1.0) * cosw + k,
            2.0 * ((a - 1.0) - (a + 1.0) * cosw), (a + 1.0) - (a - 1.0) * cosw - k);
    }

private:
    struct Angle
    {
        double cosw;
        double alpha;
    };

    static Angle angle(double sampleRate, double hz, double q) noexcept
    {
        const double w = 2.0 * std::numbers::pi * hz / sampleRate;
        return { std::cos(w), std::sin(w) / (2.0 * q) };
    }

    void set(double nb0, double nb1, double nb2, double na0, double na1, double na2) noexcept
    {
        b0 = static_cast<float>(nb0 / na0);
        b1 = static_cast<float>(nb1 / na0);
        b2 = static_cast<float>(nb2 / na0);
        a1 = static_cast<float>(na1 / na0);
        a2 = static_cast<float>(na2 / na0);
    }
};
