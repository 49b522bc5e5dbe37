// Voice engine render cost at 48 kHz, reported as a real-time factor ("realtime":
// seconds of audio rendered per second of CPU time).

#include "engine/Engine.h"
#include "processor/Parameters.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int secondsPerIteration = 1;

// A 44.1 kHz zone of 2.5 s: a sine at the root's pitch, looped over its last 2 s when
// `loop` is set, with the guard samples the zone reader leaves.
OZone makeZone(int root, bool loop)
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

// Nine footage banks and three percussion registers with a zone every six semitones,
// and a short one-shot key click: about 40 MB of samples, built once.
const OrganLibrary& library()
{
    static const auto lib = []
    {
        auto l = std::make_unique<OrganLibrary>();
        for (int root = 24; root <= 108; root += 6)
        {
            for (auto& bank : l->banks)
                bank.zones.push_back(makeZone(root, true));
            for (auto& reg : l->perc)
                reg.zones.push_back(makeZone(root, false));
        }
        l->click.rootNote = 60;
        l->click.length = 2400;
        l->click.data.assign(2400 + OZone::guardSamples, 0);
        for (int i = 0; i < 2400; ++i)
            l->click.data[(size_t) i] = (int16_t) ((i * 7919) % 16000 - 8000);
        l->hasClick = true;
        return l;
    }();
    return *lib;
}

// Every slot pulled out, percussion without decay (it lasts the whole iteration),
// vibrato on.
void setUp(OrganEngine& engine)
{
    engine.library = &library();
    for (int s = 0; s < 21; ++s)
    {
        engine.levels[(size_t) s] = 8;
        engine.gainTarget[(size_t) s] = s >= org::firstPercSlot ? 0.35f : 0.2f;
    }
    engine.levels[(size_t) org::percLengthSlot] = 8;
    engine.vibOn = true;
    engine.vibDelay = 0.0f;
    engine.prepare(rate);
}

void renderIterations(benchmark::State& state, OrganEngine& engine, void (*strike)(OrganEngine&))
{
    std::vector<float> main(blockSize), perc(blockSize);
    const int blocks = (int) (secondsPerIteration * rate) / blockSize;
    for (auto _ : state)
    {
        state.PauseTiming();
        engine.prepare(rate);
        strike(engine);
        state.ResumeTiming();
        for (int b = 0; b < blocks; ++b)
        {
            engine.render(main.data(), perc.data(), blockSize);
            benchmark::DoNotOptimize(main.data());
            benchmark::DoNotOptimize(perc.data());
        }
    }
    const double audioSeconds = (double) blocks * blockSize / rate;
    state.SetItemsProcessed((int64_t) state.iterations() * blocks * blockSize);
    state.counters["realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

// Eight upper keys with all 11 upper drawbars and the 3 percussion registers, four
// lower keys with the 7 lower drawbars.
void BM_EngineStandardChord(benchmark::State& state)
{
    auto engine = std::make_unique<OrganEngine>();
    setUp(*engine);
    renderIterations(state, *engine,
                     [](OrganEngine& e)
                     {
                         for (int k : { 60, 64, 67, 71, 72, 76, 79, 84 })
                             e.noteOn(OrganEngine::upper, k);
                         for (int k : { 48, 52, 55, 59 })
                             e.noteOn(OrganEngine::lower, k);
                     });
    state.counters["layers"] = 8 * (11 + 3) + 4 * 7;
}
BENCHMARK(BM_EngineStandardChord)->Unit(benchmark::kMillisecond);

// The whole pool: 72 voices of 28 layers each (the upper manual's 14 drawbar and
// percussion layers, doubled to fill every voice).
void BM_EngineFullPool(benchmark::State& state)
{
    auto engine = std::make_unique<OrganEngine>();
    setUp(*engine);
    renderIterations(state, *engine,
                     [](OrganEngine& e)
                     {
                         for (int k = 0; k < OrganEngine::numVoices; ++k)
                             e.noteOn(OrganEngine::upper, 24 + k);
                         for (auto& v : e.voices)
                         {
                             for (int i = v.layerCount; i < OrganEngine::maxLayers; ++i)
                                 v.layers[(size_t) i] = v.layers[(size_t) (i % v.layerCount)];
                             v.layerCount = OrganEngine::maxLayers;
                         }
                     });
    state.counters["layers"] = OrganEngine::numVoices * OrganEngine::maxLayers;
}
BENCHMARK(BM_EngineFullPool)->Unit(benchmark::kMillisecond);
} // namespace
