#pragma once

// A library built in memory for the benchmarks, with zone lengths like a real sample
// set: nine footage banks and three percussion registers with a 2.5 s zone every six
// semitones (the footage zones looped over their last 2 s), and a short key click.
// About 40 MB of samples, built once.

#include "library/OrganLibrary.h"

#include <cmath>
#include <memory>

namespace bench
{
// A 44.1 kHz zone of 2.5 s: a sine at the root's pitch, looped over its last 2 s when
// `loop` is set, with the guard samples the zone reader leaves.
inline OZone syntheticZone(int root, bool loop)
{
    constexpr double zoneRate = 44100.0;
    constexpr int length = 110250;
    OZone z;
    z.rootNote = root;
    z.sampleRate = zoneRate;
    z.length = length;
    z.data.resize((size_t) length + OZone::guardSamples, 0);
    const double step = 2.0 * 3.141592653589793 * 440.0 * std::exp2((root - 69) / 12.0) / zoneRate;
    for (int i = 0; i < length; ++i)
        z.data[(size_t) i] = (int16_t) std::lround(20000.0 * std::sin(step * i));
    if (loop)
    {
        z.loop = true;
        z.loopStart = 22050.0;
        z.loopEnd = length;
        for (int k = 0; k < OZone::guardSamples; ++k)
            z.data[(size_t) (length + k)] = z.data[(size_t) (22050 + k)];
    }
    return z;
}

inline const std::shared_ptr<OrganLibrary>& syntheticLibrary()
{
    static const auto lib = []
    {
        auto l = std::make_shared<OrganLibrary>();
        for (int root = 24; root <= 108; root += 6)
        {
            for (auto& bank : l->banks)
                bank.zones.push_back(syntheticZone(root, true));
            for (auto& reg : l->perc)
                reg.zones.push_back(syntheticZone(root, false));
        }
        l->click.rootNote = 60;
        l->click.length = 2400;
        l->click.data.assign(2400 + OZone::guardSamples, 0);
        for (int i = 0; i < 2400; ++i)
            l->click.data[(size_t) i] = (int16_t) ((i * 7919) % 16000 - 8000);
        l->hasClick = true;
        l->zonesLoaded = 15 * 12 + 1;
        l->banksFilled = OrganLibrary::numFootageBanks;
        return l;
    }();
    return lib;
}
} // namespace bench
