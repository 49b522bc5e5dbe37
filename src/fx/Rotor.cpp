#include "fx/Rotor.h"

#include <algorithm>
#include <cmath>

void Rotor::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    rotorFadeCoef = static_cast<float>(1.0 - std::exp(-1.0 / (0.35 * sampleRate)));

    const double crossover = std::min(0.45 * sampleRate, 800.0);
    for (auto* f : { &drumLow1, &drumLow2 })
    {
        f->setLowPass(sampleRate, crossover, 0.707);
        f->reset();
    }
    for (auto* f : { &hornHigh1, &hornHigh2 })
    {
        f->setHighPass(sampleRate, crossover, 0.707);
        f->reset();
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
    horn.rate += (target - horn.rate) * static_cast<float>(1.0 - std::exp(-n / (tau * sampleRate)));
    drum.rate = horn.rate;
    drum.phase = horn.phase;

    for (auto* block : { &horn, &drum })
    {
        block->depthTarget = std::min(deep / 0.7f * 1.5f * block->m, 1.5f * block->mMax);
        block->fbTarget = 0.14f * deep * deep;
    }

    stopTarget = rotary == stop ? 1.0f : 0.0f;
    runTarget = rotary == stop ? 0.0f : 1.15f;
}
