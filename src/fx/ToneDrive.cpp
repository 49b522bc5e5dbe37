/*
 * Runs the toned signal through a bias-shifted tanh curve and two filters, then mixes it with the
 * clean signal. update, once per block, glides the tone and drive-filter corners and works out the
 * curve's constants. process applies them per sample, with the mix levels gliding by mixCoef.
 */
#include "fx/ToneDrive.h"

#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

void ToneDrive::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    toneFilter.setLowPass(sampleRate, Biquad::clampCorner(toneNow, sampleRate), 0.5);
    toneFilter.reset();
    driveHighPass.setHighPass(sampleRate, std::min(25.0, 0.45 * sampleRate), 0.6);
    driveHighPass.reset();
    driveLowPass.setLowPass(sampleRate, std::min(7500.0, 0.45 * sampleRate), 0.6);
    driveLowPass.reset();
}

void ToneDrive::update(float tone, float drive, int n)
{
    const double blockFrames = static_cast<double>(n);

    // The corner is exponential in tone: 0 gives 700 Hz, 0.5 about 3.57 kHz and 1 gives 18.2 kHz.
    // The corner then moves toward it with a 20 ms time constant per block.
    toneTarget = static_cast<float>(700.0 * std::pow(26.0, static_cast<double>(tone)));
    toneNow += (toneTarget - toneNow) * static_cast<float>(1.0 - std::exp(-blockFrames / (0.02 * sampleRate)));
    toneFilter.setLowPass(sampleRate, Biquad::clampCorner(toneNow, sampleRate), 0.5);

    drive = std::clamp(drive, 0.0f, 1.0f);
    driveGain = 0.55f + 1.25f * drive;
    driveBias = 0.18f + 0.12f * drive;
    driveOffset = std::tanh(driveGain * driveBias);
    // Offset and slope are the curve's value and derivative at zero input, so (tanh(gain*(x+bias))
    // - offset) / slope is 0 at rest with unit slope. At drive 0, offset is about 0.099 and slope
    // about 0.545.
    driveSlope = (1.0f - driveOffset * driveOffset) * driveGain;

    // The drive low-pass falls from 7.5 kHz at drive 0 to 5.2 kHz at drive 1, gliding with a 50 ms
    // time constant.
    const float cutTarget = 7500.0f - 2300.0f * drive;
    driveCutNow += (cutTarget - driveCutNow) * static_cast<float>(1.0 - std::exp(-blockFrames / (0.05 * sampleRate)));
    driveLowPass.setLowPass(sampleRate, Biquad::clampCorner(driveCutNow, sampleRate), 0.6);

    driveWet = 0.85f * drive;
    driveDry = 1.0f - 0.85f * drive;
}

void ToneDrive::process(float* x, int n, float mixCoef) noexcept
{
    // The state in locals for the loop (stores into x could otherwise be taken to change
    // it), written back after.
    Biquad tone = toneFilter, high = driveHighPass, low = driveLowPass;
    float wetNow = driveWetNow, dryNow = driveDryNow;
    const float wet = driveWet, dry = driveDry, bias = driveBias, gain = driveGain;
    const float offset = driveOffset, slope = driveSlope;
    for (int i = 0; i < n; ++i)
    {
        const float xt = tone.process(x[i]);
        wetNow += (wet - wetNow) * mixCoef;
        dryNow += (dry - dryNow) * mixCoef;
        // While bypassed, the tube filters are not run, so their state holds until the wet level
        // rises again.
        if (wetNow <= bypassLevel)
        {
            x[i] = dryNow * xt;
            continue;
        }

        // The argument stays within +-4.14 (input clamped to +-2, bias <= 0.3, gain <= 1.8).
        float d = (fastmath::tanhWide((fastmath::clamp(xt, -2.0f, 2.0f) + bias) * gain) - offset) / slope;
        d = low.process(high.process(d));
        x[i] = dryNow * xt + wetNow * d;
    }
    toneFilter = tone;
    driveHighPass = high;
    driveLowPass = low;
    driveWetNow = wetNow;
    driveDryNow = dryNow;
}
