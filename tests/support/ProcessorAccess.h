/*
 * Gives tests references to the processor's private state and forwarding calls to its private
 * audio-thread operations. The struct binds every reference once in its constructor, so reads and
 * writes through it act on the live processor; internals() builds a fresh one on each call, which
 * is cheap since it holds only references. Tests use the members to set up state (a pending
 * library, a preset echo request, a panic flag) and to read results (voices, note masks, status
 * lines) around processBlock and timerCallback.
 */
#pragma once

// The tests' named seam into OrganProcessor's internals: the audio-thread operations and
// the cross-thread members that the processor's public face keeps private. Only tests
// and benchmarks use it; the editor and the tools go through the public face.

#include "processor/PluginProcessor.h"

struct OrganProcessorTestAccess
{
    // Every member is a reference into p, so this object is usable only while p lives; it owns
    // nothing.
    explicit OrganProcessorTestAccess(OrganProcessor& p)
        : processor(p), parameters(p.parameters), paramList(p.paramList), rawValues(p.rawValues),
          drawbarRaw(p.drawbarRaw), settingsDirty(p.settingsDirty), nonRealtimeChange(p.nonRealtimeChange),
          engine(p.engine), fx(p.fx), libraryCache(p.libraryCache), libraryLock(p.libraryLock),
          pendingLibrary(p.pendingLibrary), sampleFolder(p.sampleFolder), uiConfigJson(p.uiConfigJson),
          configLock(p.configLock), sharedConfig(p.sharedConfig), audioConfig(p.audioConfig),
          lastSeenConfig(p.lastSeenConfig), paramQueue(p.paramQueue), dawHigh(p.dawHigh), expression(p.expression),
          zoom(p.zoom), refreshCounter(p.refreshCounter), midiActivity(p.midiActivity), noteMaskLow(p.noteMaskLow),
          noteMaskHigh(p.noteMaskHigh), pendingPresetOut(p.pendingPresetOut), panicRequest(p.panicRequest),
          learning(p.learning), learnQueue(p.learnQueue), pageQueue(p.pageQueue), statusLock(p.statusLock),
          statusLines(p.statusLines)
    {
    }

    // Each forwarder runs the private operation on the calling thread, so a test plays the audio
    // or message thread's part itself.
    void takeUiConfig() { processor.takeUiConfig(); }
    void handleMidi(const juce::MidiMessage& m, bool fromPage, UiConfig& c) { processor.handleMidi(m, fromPage, c); }
    void handleMidi(const uint8_t* d, int n, bool fromPage, UiConfig& c) { processor.handleMidi(d, n, fromPage, c); }
    bool handleDawCC(int cc, int value) { return processor.handleDawCC(cc, value); }
    void sendPresetEcho(juce::MidiBuffer& midi, int numSamples) { processor.sendPresetEcho(midi, numSamples); }
    void applyNow(int index, float value) { processor.applyNow(index, value); }
    void queueParam(int index, float value) { processor.queueParam(index, value); }
    void queueParamId(const char* id, float value) { processor.queueParamId(id, value); }
    // The page keyboard's waiting notes, taken as the audio thread takes them.
    std::vector<juce::MidiMessage> takePageNotes()
    {
        std::vector<juce::MidiMessage> notes;
        // Takes every ready slot at once; the read scope finishes the read when it is destroyed,
        // so these notes are consumed and a later block will not see them.
        const auto scope = pageQueue.read(pageQueue.getNumReady());
        scope.forEach(
            [&](int index)
            {
                // The FIFO hands out indices only; the message bytes, their size and their time
                // stamp live in the processor's pageQueueData.
                const auto& note = processor.pageQueueData[(size_t) index];
                notes.emplace_back(note.bytes.data(), (int) note.size, note.time);
            });
        return notes;
    }

    OrganProcessor& processor;
    juce::AudioProcessorValueTreeState& parameters;
    std::vector<juce::RangedAudioParameter*>& paramList;
    std::vector<std::atomic<float>*>& rawValues;
    std::array<std::atomic<float>*, org::numDrawbarSlots>& drawbarRaw;
    std::atomic<bool>& settingsDirty;
    std::atomic<bool>& nonRealtimeChange;
    OrganEngine& engine;
    OrganFx& fx;
    juce::SharedResourcePointer<LibraryCache>& libraryCache;
    juce::SpinLock& libraryLock;
    std::shared_ptr<OrganLibrary>& pendingLibrary;
    juce::String& sampleFolder;
    juce::String& uiConfigJson;
    juce::SpinLock& configLock;
    std::shared_ptr<const UiConfig>& sharedConfig;
    std::shared_ptr<UiConfig>& audioConfig;
    std::shared_ptr<const UiConfig>& lastSeenConfig;
    juce::AbstractFifo& paramQueue;
    std::array<uint8_t, 128>& dawHigh;
    std::atomic<float>& expression;
    std::atomic<float>& zoom;
    std::atomic<int>& refreshCounter;
    std::atomic<int>& midiActivity;
    std::atomic<uint64_t>& noteMaskLow;
    std::atomic<uint64_t>& noteMaskHigh;
    std::atomic<int>& pendingPresetOut;
    std::atomic<bool>& panicRequest;
    std::atomic<bool>& learning;
    juce::AbstractFifo& learnQueue;
    juce::AbstractFifo& pageQueue;
    juce::CriticalSection& statusLock;
    juce::StringArray& statusLines;
};

// Returned by value; copying it copies references, so all copies act on the same processor.
inline OrganProcessorTestAccess internals(OrganProcessor& p)
{
    return OrganProcessorTestAccess(p);
}

// Read-only helpers of the tests take the processor by const reference.
inline OrganProcessorTestAccess internals(const OrganProcessor& p)
{
    // The const overload yields the same writable view, so read-only helpers can call internals on
    // a const processor.
    return OrganProcessorTestAccess(const_cast<OrganProcessor&>(p));
}
