// Voice engine render cost at 48 kHz, reported as a real-time factor ("realtime":
// seconds of audio rendered per second of CPU time), as CPU milliseconds per second of
// audio ("cpu_ms_per_s") and as nanoseconds per layer and sample ("ns_per_layer_sample").

#include "SyntheticLibrary.h"
#include "engine/Engine.h"
#include "processor/Parameters.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int secondsPerIteration = 1;

// Every slot pulled out, percussion without decay (it lasts the whole iteration),
// vibrato on.
void setUp(OrganEngine& engine)
{
    engine.library = bench::syntheticLibrary().get();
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

void renderIterations(benchmark::State& state, OrganEngine& engine, void (*strike)(OrganEngine&), int layers,
                      bool baseline = false)
{
    std::vector<float> main(blockSize), perc(blockSize);
    const int blocks = (int) (secondsPerIteration * rate) / blockSize;
    for (auto _ : state)
    {
        state.PauseTiming();
        engine.prepare(rate);
        engine.wideSimd = engine.wideSimd && !baseline;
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
    state.counters["cpu_ms_per_s"] = benchmark::Counter(
        audioSeconds * 1.0e-3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    const double layerSamples = (double) layers * blocks * blockSize;
    state.counters["ns_per_layer_sample"] = benchmark::Counter(
        layerSamples * 1.0e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["layers"] = layers;
}

// Eight upper keys with all 11 upper drawbars and the 3 percussion registers, four
// lower keys with the 7 lower drawbars.
void standardChord(benchmark::State& state, bool baseline)
{
    auto engine = std::make_unique<OrganEngine>();
    setUp(*engine);
    renderIterations(
        state, *engine,
        [](OrganEngine& e)
        {
            for (int k : { 60, 64, 67, 71, 72, 76, 79, 84 })
                e.noteOn(OrganEngine::upper, k);
            for (int k : { 48, 52, 55, 59 })
                e.noteOn(OrganEngine::lower, k);
        },
        8 * (11 + 3) + 4 * 7, baseline);
}
void BM_EngineStandardChord(benchmark::State& state)
{
    standardChord(state, false);
}
BENCHMARK(BM_EngineStandardChord)->Unit(benchmark::kMillisecond);

// The whole pool: 72 voices of 28 layers each (the upper manual's 14 drawbar and
// percussion layers, doubled to fill every voice).
void fullPool(benchmark::State& state, bool baseline)
{
    auto engine = std::make_unique<OrganEngine>();
    setUp(*engine);
    renderIterations(
        state, *engine,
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
        },
        OrganEngine::numVoices * OrganEngine::maxLayers, baseline);
}
void BM_EngineFullPool(benchmark::State& state)
{
    fullPool(state, false);
}
BENCHMARK(BM_EngineFullPool)->Unit(benchmark::kMillisecond);

// The same two on the baseline SSE2 code, which processors without AVX2 and FMA run.
void BM_EngineStandardChordSse2(benchmark::State& state)
{
    standardChord(state, true);
}
BENCHMARK(BM_EngineStandardChordSse2)->Unit(benchmark::kMillisecond);
void BM_EngineFullPoolSse2(benchmark::State& state)
{
    fullPool(state, true);
}
BENCHMARK(BM_EngineFullPoolSse2)->Unit(benchmark::kMillisecond);
} // namespace
