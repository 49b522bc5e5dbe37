/*
 * Turns a mono signal into the rotor's stereo pair. prepare sets the crossover, the fade rate and
 * both voice blocks; update, once per block, glides the shared oscillator rate and sets depth,
 * feedback and fade targets. process then works in chunks: it splits each sample into horn and
 * drum bands, drives both blocks from one sweep, and crossfades their output against the unrotated
 * input. The horn's oscillator is the one advanced, and the drum's rate and phase are copied from
 * it.
 */
#include "fx/Rotor.h"

#include <algorithm>
#include <cmath>

void Rotor::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    // Per-sample one-pole coefficient for a 0.35 s time constant: at 48 kHz, 1 - exp(-1/16800) is
    // about 6e-5.
    rotorFadeCoef = static_cast<float>(1.0 - std::exp(-1.0 / (0.35 * sampleRate)));

    // Both sections get the same lanes, so each lane runs two Q 0.707 sections in series, giving
    // the fourth-order split. The 0.45 cap only bites below about 1.78 kHz.
    const double corner = std::min(0.45 * sampleRate, 800.0);
    Biquad highPass, lowPass;
    highPass.setHighPass(sampleRate, corner, 0.707);
    lowPass.setLowPass(sampleRate, corner, 0.707);
    for (auto& f : crossover)
    {
        f.setCoefficients({ highPass, lowPass, Biquad {}, Biquad {} });
        f.reset();
    }

    horn.prepare(sampleRate, WersiVoiceBlock::hornConstants);
    drum.prepare(sampleRate, WersiVoiceBlock::drumConstants);
}

void Rotor::update(int rotary, float lesSlow, float lesFast, float deep, int n)
{
    float target = 0.0f;
    float k = 1.0f;
    if (rotary == fast)
    {
        // Targets are in rotations per second. Below 180 rpm Fast falls back to 3 Hz, and it is
        // capped at 540 rpm, so 400 rpm gives 6.67 Hz.
        target = lesFast < 180.0f ? 3.0f : std::min(lesFast, 540.0f) / 60.0f;
        k = 0.6f;
    }
    else if (rotary == stop)
    {
        target = 0.05f;
    }
    else
    {
        target = lesSlow < 12.0f ? 0.2f : std::min(lesSlow, 120.0f) / 60.0f;
    }

    const double tau = std::max(static_cast<double>(k) / 3.0, 0.01);
    // One glide step per block. For Slow (tau 0.33 s) with n = 512 at 48 kHz, the rate moves about
    // 3.1% of the way to the target; Fast uses tau 0.2 s.
    horn.rate += (target - horn.rate) * static_cast<float>(1.0 - std::exp(-n / (tau * sampleRate)));
    drum.rate = horn.rate;
    drum.phase = horn.phase;

    for (auto* block : { &horn, &drum })
    {
        // Kept within 0 and 1.5 mMax, as the blocks' chunks assume.
        block->depthTarget = std::clamp(deep / 0.7f * 1.5f * block->m, 0.0f, 1.5f * block->mMax);
        // Feedback grows with the square of deep: 0.035 at 0.5, 0.14 at 1.
        block->fbTarget = 0.14f * deep * deep;
    }

    // Stop fades the unrotated signal up to 1 and the rotor down to 0; any other setting does the
    // reverse, with the rotor at 1.15.
    stopTarget = rotary == stop ? 1.0f : 0.0f;
    runTarget = rotary == stop ? 0.0f : 1.15f;
}

void Rotor::process(const float* in, float* outL, float* outR, int n) noexcept
{
    using Chunk = WersiVoiceBlock::Chunk;
    constexpr int most = WersiVoiceBlock::maxChunk;
    Float4 sweep[most];
    Chunk hornChunk, drumChunk;
    float stops[most], runs[most];
    // Both blocks step through the same chunks, so the shorter of the two chunk lengths is used.
    const int chunk = std::min(horn.chunkLength, drum.chunkLength);

    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min(chunk, n - start);
        const float* s = in + start;

        // Both blocks run on one oscillator (update keeps their phases and rates equal),
        // so its values are worked out once.
        horn.sweep(sweep, count);
        // The drum's sweep is never called, so its phase is set to where the horn's sweep left it.
        drum.phase = horn.phase;
        // Taps and feedback are worked out before the write loop below, which reads each chunk's
        // sat values.
        horn.readTaps(sweep, hornChunk, count);
        drum.readTaps(sweep, drumChunk, count);
        horn.feedback(hornChunk, count);
        drum.feedback(drumChunk, count);

        // The crossover, both blocks' inputs into their memories and the fades in one
        // loop, so their running filters and glides overlap.
        {
            WersiVoiceBlock::PairWriter writer(horn, drum);
            std::array<Biquad4, 2> split = crossover;
            float stopLevel = stopNow, runLevel = runNow;
            const float stopTo = stopTarget, runTo = runTarget, coef = rotorFadeCoef;
            for (int i = 0; i < count; ++i)
            {
                // Each sample passes through both sections; lane 0 comes out as the horn's high
                // band and lane 1 as the drum's low band.
                const Float4 bands = split[1].process(split[0].process(Float4 { s[i] }));
                float band[4];
                bands.store(band);
                hornChunk.in[i] = band[0];
                drumChunk.in[i] = band[1];
                writer.write(bands, Float4 { hornChunk.sat[i], drumChunk.sat[i], 0.0f, 0.0f });
                stopLevel += (stopTo - stopLevel) * coef;
                runLevel += (runTo - runLevel) * coef;
                stops[i] = stopLevel;
                runs[i] = runLevel;
            }
            writer.finish();
            crossover = split;
            stopNow = stopLevel;
            runNow = runLevel;
        }

        horn.voices(hornChunk, count);
        drum.voices(drumChunk, count);

        // The unrotated signal faded against the two bands; in may be outL.
        float* left = outL + start;
        float* right = outR + start;
        int i = 0;
        for (; i + 4 <= count; i += 4)
        {
            // Each group of in is loaded before the same indices of left are stored, which is what
            // lets in and outL be one array.
            const Float4 x = Float4::load(s + i);
            const Float4 stopLevel = Float4::load(stops + i);
            const Float4 runLevel = Float4::load(runs + i);
            (x * stopLevel + runLevel * (Float4::load(hornChunk.left + i) + Float4::load(drumChunk.left + i)))
                .store(left + i);
            (x * stopLevel + runLevel * (Float4::load(hornChunk.right + i) + Float4::load(drumChunk.right + i)))
                .store(right + i);
        }
        for (; i < count; ++i)
        {
            const float x = s[i];
            left[i] = x * stops[i] + runs[i] * (hornChunk.left[i] + drumChunk.left[i]);
            right[i] = x * stops[i] + runs[i] * (hornChunk.right[i] + drumChunk.right[i]);
        }
    }
}
