#pragma once

// Zones and banks built in memory for the engine and processor tests: constant levels and
// looped sines, with the guard samples the zone reader leaves.

#include "library/OrganLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace test
{
// A zone from its frames, with the 4 guard samples the zone reader leaves: zeros, or in a
// looped zone copies of the first loop frames from the loop end onwards.
inline OZone makeZone(int root, std::vector<int16_t> frames, double zoneRate = 48000.0, bool loop = false,
                      double loopStart = 0.0, double loopEnd = 0.0)
{
    OZone z;
    z.rootNote = root;
    z.sampleRate = zoneRate;
    z.length = (int32_t) frames.size();
    z.data = std::move(frames);
    z.data.resize((size_t) z.length + OZone::guardSamples, 0);
    if (loop)
    {
        z.loop = true;
        z.loopStart = loopStart;
        z.loopEnd = loopEnd;
        const int s = (int) loopStart;
        const int e = (int) loopEnd;
        for (int k = 0; k < 4; ++k)
            if (e + k < z.length + 4 && s + k < z.length)
                z.data[(size_t) (e + k)] = z.data[(size_t) (s + k)];
    }
    return z;
}

// Full-scale constant: the rendered level is the envelope times the gains.
inline OZone dcZone(int root, int length, bool loop = true, double zoneRate = 48000.0)
{
    return makeZone(root, std::vector<int16_t>((size_t) length, 32767), zoneRate, loop, 0.0, length);
}

// A sine of `period` frames and peak `amplitude` (in 16-bit steps), looped over whole periods.
inline OZone sineZone(int root, int period, int periods = 48, double zoneRate = 48000.0, double amplitude = 30000.0)
{
    std::vector<int16_t> frames((size_t) (period * periods));
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = (int16_t) std::lround(amplitude * std::sin(2.0 * std::numbers::pi * (double) i / period));
    return makeZone(root, std::move(frames), zoneRate, true, 0.0, (double) frames.size());
}

// Adds a zone, keeping the bank in ascending root order.
inline void addZone(OBank& bank, OZone zone)
{
    bank.zones.push_back(std::move(zone));
    std::stable_sort(bank.zones.begin(), bank.zones.end(),
                     [](const OZone& a, const OZone& b) { return a.rootNote < b.rootNote; });
}
} // namespace test
