// The whole audio block's cost: processBlock at 48 kHz in blocks of 256, voices and the
// complete effects chain, reported as a real-time factor ("realtime": seconds of audio
// per second of CPU time).

#include "SyntheticLibrary.h"
#include "support/ProcessorAccess.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;
constexpr int blocksPerIteration = 188; // about one second

// A processor playing the synthetic library with every drawbar and percussion register
// out (percussion without decay), vibrato on, the rotor on Fast, chorus 0.5, drive 0.3,
// reverb 0.3; the reverb's response is loaded before timing starts.
std::unique_ptr<OrganProcessor> makeProcessor(const juce::String& config)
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

void run(benchmark::State& state, OrganProcessor& processor, juce::MidiBuffer& notes)
{
    juce::AudioBuffer<float> buffer(2, block);
    processor.processBlock(buffer, notes);
    juce::MidiBuffer none;
    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerIteration; ++b)
        {
            processor.processBlock(buffer, none);
            benchmark::DoNotOptimize(buffer.getReadPointer(0));
        }
    }
    const double audioSeconds = (double) blocksPerIteration * block / rate;
    state.counters["realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
    int layers = 0;
    for (const auto& v : internals(processor).engine.voices)
        layers += v.active ? v.layerCount : 0;
    state.counters["layers"] = layers;
}

// The standard workload: eight upper keys and four lower keys held.
void BM_ProcessorStandard(benchmark::State& state)
{
    auto processor = makeProcessor("{}");
    juce::MidiBuffer notes;
    for (int key : { 60, 64, 67, 71, 72, 76, 79, 84 })
        notes.addEvent(juce::MidiMessage::noteOn(1, key, 1.0f), 0);
    for (int key : { 48, 52, 55, 59 })
        notes.addEvent(juce::MidiMessage::noteOn(1, key, 1.0f), 0);
    run(state, *processor, notes);
}
BENCHMARK(BM_ProcessorStandard)->Unit(benchmark::kMillisecond);

// The whole voice pool: 72 upper keys (the split moved to the bottom), each voice's
// drawbar and percussion layers doubled to fill all 28.
void BM_ProcessorFullPool(benchmark::State& state)
{
    auto processor = makeProcessor(R"({"split": 24})");
    juce::MidiBuffer notes;
    for (int k = 0; k < OrganEngine::numVoices; ++k)
        notes.addEvent(juce::MidiMessage::noteOn(1, 24 + k, 1.0f), 0);
    juce::AudioBuffer<float> buffer(2, block);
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
