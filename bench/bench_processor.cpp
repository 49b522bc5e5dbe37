// The whole audio block's cost: processBlock at 48 kHz, voices and the complete effects
// chain, in host blocks of 256 (and of 32, 64 and 1024 for the standard workload),
// reported as a real-time factor ("realtime": seconds of audio per second of CPU time)
// and as CPU milliseconds per second of audio ("cpu_ms_per_s").

#include "SyntheticLibrary.h"
#include "support/ProcessorAccess.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr double rate = 48000.0;
constexpr int defaultBlock = 256;
constexpr int framesPerIteration = 48128; // about one second, a whole number of blocks of 32 to 1024

// A processor playing the synthetic library with every drawbar and percussion register
// out (percussion without decay), vibrato on, the rotor on Fast, chorus 0.5, drive 0.3,
// reverb 0.3; the reverb's response is loaded before timing starts.
std::unique_ptr<OrganProcessor> makeProcessor(const juce::String& config, int block = defaultBlock)
{
    auto p = std::make_unique<OrganProcessor>();
    auto set = [&p](const juce::String& id, float value)
    {
        auto* parameter = internals(*p).parameters.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    };
    for (int slot = 0; slot < org::numDrawbarSlots; ++slot)
        set("db" + juce::String(slot), 8.0f);
    set("vib", 1.0f);
    set("vibDelay", 0.0f);
    set("rotary", 2.0f);
    set("chorus", 0.5f);
    set("drive", 0.3f);
    set("rev", 0.3f);
    p->setUiConfig(config);
    {
        const juce::SpinLock::ScopedLockType lock(internals(*p).libraryLock);
        internals(*p).pendingLibrary = bench::syntheticLibrary();
    }
    p->setPlayConfigDetails(0, 2, rate, block);
    p->prepareToPlay(rate, block);
    internals(*p).fx.reverb.waitUntilReady(block);
    return p;
}

void run(benchmark::State& state, OrganProcessor& processor, juce::MidiBuffer& notes, int block = defaultBlock)
{
    juce::AudioBuffer<float> buffer(2, block);
    processor.processBlock(buffer, notes);
    juce::MidiBuffer none;
    const int blocks = framesPerIteration / block;
    for (auto _ : state)
    {
        for (int b = 0; b < blocks; ++b)
        {
            processor.processBlock(buffer, none);
            benchmark::DoNotOptimize(buffer.getReadPointer(0));
        }
    }
    const double audioSeconds = (double) blocks * block / rate;
    state.counters["realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cpu_ms_per_s"] = benchmark::Counter(
        audioSeconds * 1.0e-3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    int layers = 0;
    for (const auto& v : internals(processor).engine.voices)
        layers += v.active ? v.layerCount : 0;
    state.counters["layers"] = layers;
}

// The standard workload: eight upper keys and four lower keys held; the argument is the
// host's block size.
void BM_ProcessorStandard(benchmark::State& state)
{
    const int block = (int) state.range(0);
    auto processor = makeProcessor("{}", block);
    juce::MidiBuffer notes;
    for (int key : { 60, 64, 67, 71, 72, 76, 79, 84 })
        notes.addEvent(juce::MidiMessage::noteOn(1, key, 1.0f), 0);
    for (int key : { 48, 52, 55, 59 })
        notes.addEvent(juce::MidiMessage::noteOn(1, key, 1.0f), 0);
    run(state, *processor, notes, block);
}
BENCHMARK(BM_ProcessorStandard)->Arg(32)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

// The whole voice pool: 72 upper keys (the split moved to the bottom), each voice's
// drawbar and percussion layers doubled to fill all 28.
void BM_ProcessorFullPool(benchmark::State& state)
{
    auto processor = makeProcessor(R"({"split": 24})");
    juce::MidiBuffer notes;
    for (int k = 0; k < OrganEngine::numVoices; ++k)
        notes.addEvent(juce::MidiMessage::noteOn(1, 24 + k, 1.0f), 0);
    juce::AudioBuffer<float> buffer(2, defaultBlock);
    processor->processBlock(buffer, notes);
    for (auto& v : internals(*processor).engine.voices)
    {
        for (int i = v.layerCount; i < OrganEngine::maxLayers && v.layerCount > 0; ++i)
            v.layers[(size_t) i] = v.layers[(size_t) (i % v.layerCount)];
        v.layerCount = v.layerCount > 0 ? OrganEngine::maxLayers : 0;
    }
    juce::MidiBuffer none;
    run(state, *processor, none);
}
BENCHMARK(BM_ProcessorFullPool)->Unit(benchmark::kMillisecond);
} // namespace
