/*
 * Makes test sines and reads levels back: rms of rendered frames, and the magnitude of a Biquad's
 * response on the unit circle, with db turning either into decibels.
 */
#pragma once

// Small signal helpers for measuring the effects stages.

#include "dsp/Biquad.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace test
{
// offset continues the phase, so blocks made with offsets 0, frames, 2*frames form one unbroken
// tone.
inline std::vector<float> sine(double hz, double sampleRate, int frames, float amplitude, int offset = 0)
{
    std::vector<float> out(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        out[static_cast<size_t>(i)] =
            amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * (i + offset) / sampleRate));
    return out;
}

inline double rms(const float* data, int frames)
{
    double sum = 0.0;
    for (int i = 0; i < frames; ++i)
        sum += static_cast<double>(data[i]) * data[i];
    // Zero frames gives 0 instead of dividing by zero.
    return frames > 0 ? std::sqrt(sum / frames) : 0.0;
}

// |H| of a section at a frequency, from its coefficients.
inline double magnitude(const Biquad& f, double hz, double sampleRate)
{
    // z1 is z^-1 on the unit circle; the denominator takes a0 as 1.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / sampleRate);
    const std::complex<double> z2 = z1 * z1;
    const double b0 = f.b0, b1 = f.b1, b2 = f.b2, a1 = f.a1, a2 = f.a2;
    return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}

inline double db(double gain)
{
    return 20.0 * std::log10(gain);
}
} // namespace test
