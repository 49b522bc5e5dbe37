/*
 * Runs the effects chain after the voices. prepare checks the sample rate, works out the smoothing
 * coefficients and sets up every stage for that rate. process clamps the block's values, passes
 * them to each stage's update once per block, then works through chunks of 64 samples: expression,
 * tone and drive, chorus, the percussion sum, rotor and output stage. The reverb then runs over
 * the whole block. process needs prepare to have run first; until then it writes silence.
 */
#include "fx/OrganFx.h"

#include <algorithm>
#include <cmath>

namespace
{
float coefficient(double seconds, double sampleRate)
{
    // Per-sample coefficient of a one-pole glide that covers 1 - 1/e of the gap in `seconds`; e.g.
    // 0.01 s at 44100 Hz gives 1 - exp(-1/441), about 0.00226.
    return static_cast<float>(1.0 - std::exp(-1.0 / (seconds * sampleRate)));
}

float within(float value, float low, float high, float fallback) noexcept
{
    // std::clamp would pass a NaN through, so anything not finite takes the fallback instead.
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}
} // namespace

void OrganFx::prepare(double newSampleRate, int blockSize)
{
    sampleRate = std::isfinite(newSampleRate) && newSampleRate > 0.0 ? newSampleRate : 44100.0;
    // At least 32, and passed on to the reverb as its largest block.
    maxBlock = std::max(32, blockSize);
    exprCoef = coefficient(0.01, sampleRate);
    mixCoef = coefficient(0.02, sampleRate);

    rotor.prepare(sampleRate);
    toneDrive.prepare(sampleRate);
    chorus.prepare(sampleRate);
    output.prepare(sampleRate);
    reverb.prepare(sampleRate, maxBlock);
}

OrganFx::BlockValues OrganFx::sanitised(const BlockValues& v) noexcept
{
    const BlockValues d;
    BlockValues s;
    s.tone = within(v.tone, 0.0f, 1.0f, d.tone);
    s.drive = within(v.drive, 0.0f, 1.0f, d.drive);
    s.chorus = within(v.chorus, 0.0f, 1.0f, d.chorus);
    s.deep = within(v.deep, 0.0f, 1.0f, d.deep);
    s.vol = within(v.vol, 0.0f, 1.0f, d.vol);
    s.rev = within(v.rev, 0.0f, 1.0f, d.rev);
    s.eqLow = within(v.eqLow, -12.0f, 12.0f, d.eqLow);
    s.eqMid = within(v.eqMid, -12.0f, 12.0f, d.eqMid);
    s.eqHigh = within(v.eqHigh, -12.0f, 12.0f, d.eqHigh);
    // An int is always finite, so it is only clamped to the three rotary modes.
    s.rotary = std::clamp(v.rotary, 0, 2);
    s.lesSlow = within(v.lesSlow, 12.0f, 120.0f, d.lesSlow);
    s.lesFast = within(v.lesFast, 180.0f, 540.0f, d.lesFast);
    s.expression = within(v.expression, 0.0f, 1.0f, d.expression);
    return s;
}

void OrganFx::process(const float* mainBus, const float* percBus, float* outL, float* outR, int n,
                      const BlockValues& values) noexcept
{
    if (n <= 0)
        return;
    // prepare sizes the chorus line, so an empty line means no stage is set up yet.
    if (chorus.chorusBuffer.empty()) // not prepared yet
    {
        std::fill(outL, outL + n, 0.0f);
        std::fill(outR, outR + n, 0.0f);
        return;
    }

    const BlockValues v = sanitised(values);
    toneDrive.update(v.tone, v.drive, n);
    chorus.update(v.chorus);
    rotor.update(v.rotary, v.lesSlow, v.lesFast, v.deep, n);
    output.update(v.vol, v.eqLow, v.eqMid, v.eqHigh, n);
    reverb.update(v.rev);

    // Stage by stage over chunks of the block, each stage a short loop of its own.
    constexpr int chunk = 64;
    float bus[chunk], perc[chunk];
    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min(chunk, n - start);
        for (int i = 0; i < count; ++i)
        {
            // Smoothed per sample toward the target, so expression steps within a block do not
            // click.
            exprNow += (v.expression - exprNow) * exprCoef;
            bus[i] = mainBus[start + i] * exprNow;
            perc[i] = percBus[start + i] * exprNow;
        }
        toneDrive.process(bus, count, mixCoef);
        chorus.process(bus, count, mixCoef);
        for (int i = 0; i < count; ++i)
            bus[i] += perc[i]; // the percussion joins after the chorus
        // The rotor turns the mono bus into stereo, written straight into this chunk of the
        // outputs.
        rotor.process(bus, outL + start, outR + start, count);
        output.process(outL + start, outR + start, count, mixCoef);
    }

    // After every chunk is done, in place on the whole stereo block.
    reverb.process(outL, outR, n);
}
