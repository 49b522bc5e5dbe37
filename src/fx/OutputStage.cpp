#include "fx/OutputStage.h"

void OutputStage::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    eqLast = { 99.0f, 99.0f, 99.0f };
    for (auto* bands : { &eqLeft, &eqRight })
        for (auto& f : *bands)
            f.reset();
    limAttack = static_cast<float>(1.0 - std::exp(-1.0 / (0.003 * sampleRate)));
    limRelease = static_cast<float>(1.0 - std::exp(-1.0 / (0.15 * sampleRate)));
    limEnv = 0.0f;
}

void OutputStage::update(float vol, float eqLow, float eqMid, float eqHigh, int n)
{
    const float glide = static_cast<float>(1.0 - std::exp(-static_cast<double>(n) / (0.02 * sampleRate)));
    const std::array<float, 3> targets { eqLow, eqMid, eqHigh };
    for (size_t b = 0; b < 3; ++b)
    {
        eqNow[b] += (targets[b] - eqNow[b]) * glide;
        if (std::abs(targets[b] - eqNow[b]) < 0.01f)
            eqNow[b] = targets[b];
        if (eqNow[b] == eqLast[b])
            continue;

        eqLast[b] = eqNow[b];
        const double gainDb = eqNow[b];
        for (auto* bands : { &eqLeft, &eqRight })
        {
            auto& f = (*bands)[b];
            if (b == 0)
                f.setLowShelf(sampleRate, 200.0, Biquad::shelfQ, gainDb);
            else if (b == 1)
                f.setPeak(sampleRate, 1000.0, 0.8, gainDb);
            else
                f.setHighShelf(sampleRate, 4000.0, Biquad::shelfQ, gainDb);
        }
    }
    volTarget = vol;
}
