#pragma once

// The plug-in's audio processor: parameters, lifecycle, the parameter queue and its
// message-thread timer, MIDI routing, the page configuration, the DAW control map, the
// saved state and the block processing.

#include "engine/Engine.h"
#include "fx/OrganFx.h"
#include "library/LibraryCache.h"
#include "processor/Parameters.h"
#include "processor/UiConfig.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

struct OrganProcessorTestAccess; // the tests' seam into the internals (tests/support)

class OrganProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    OrganProcessor();
    ~OrganProcessor() override;

    // Host-facing
    void prepareToPlay(double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    const juce::String getName() const override { return "Velmora Organ"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 3.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // ---- The face for the editor and the tools: message thread unless said otherwise ----

    // The 43 parameters in registration order, and lookups by ID.
    const std::vector<juce::RangedAudioParameter*>& parameterList() const noexcept { return paramList; }
    // Current plain value of the parameter with that ID.
    float raw(const char* id) const;
    // Index of the parameter with that ID, -1 when there is none.
    int indexOf(const char* id) const;

    // Page configuration: parses and publishes a cfg JSON text; the last accepted text.
    void setUiConfig(const juce::String& json);
    juce::String uiConfigText() const;

    // Sample folder: switches to another folder (empty = the default folder) and starts
    // loading it; the folder now selected; the library status object ("lib") for the page.
    // The folder may also change and be read from the host's state calls, on any thread.
    void setSampleFolder(const juce::String& folder);
    juce::String currentSampleFolder() const;
    juce::var libraryInfo() const;
    // The library of the current folder once the timer has adopted it for the audio thread.
    std::shared_ptr<const OrganLibrary> currentLibrary() const { return adoptedLibrary(); }
    // True once the current folder's library is loaded and adopted.
    bool isLibraryReady() const;
    // The process-wide loader's progress (written by the loader thread).
    const LoadProgress& loadProgress() const noexcept { return libraryCache->progress; }

    // Status texts for the page: queues one (keeps the newest maxStatusLines); takes the
    // oldest, false when none is queued.
    void pushStatus(const juce::String& text);
    bool takeStatus(juce::String& text);
    static constexpr int maxStatusLines = 8;

    // Editor zoom saved with the state: a factor in [0.4, 1.6], or 0 for "fit to screen".
    // Any thread (the host may save or restore the state from its own threads).
    float getZoom() const noexcept { return zoom.load(); }
    void setZoom(float z) noexcept { zoom.store(z); }

    // Counters and masks the audio thread and the library poll publish.
    int refreshCount() const noexcept { return refreshCounter.load(); }
    int midiActivityCount() const noexcept { return midiActivity.load(); }
    struct NoteMask
    {
        uint64_t low = 0;  // notes 0-63
        uint64_t high = 0; // notes 64-127
        bool operator==(const NoteMask&) const = default;
    };
    NoteMask heldNotes() const noexcept { return { noteMaskLow.load(), noteMaskHigh.load() }; }

    // Requests the audio thread acts on at its next block.
    void setLearning(bool on) noexcept { learning.store(on); }
    bool isLearning() const noexcept { return learning.load(); }
    void requestPanic() noexcept { panicRequest.store(true); }
    // Echoes preset slot 0-9's recall controller on the MIDI output; other slots are ignored.
    void requestPresetEcho(int slot) noexcept;
    // A note from the page's keyboard, time-stamped in seconds of the high-resolution clock.
    // One thread at a time (the message thread); it acts at the start of the next block,
    // unless it has waited more than 32 blocks or a second for one (no audio running).
    void addPageMidi(const juce::MidiMessage& message);

    // The editor is the single reader: copies the oldest learned MIDI message into out and
    // removes it from the learn queue; false when the queue is empty.
    bool takeLearnMessage(juce::MemoryBlock& out);

    // The 30 ms parameter-queue and library timer; public so offline tools can tick it
    // without a message loop.
    void timerCallback() override;

    // Offline tools: the key click's random variations from a fixed seed, and a wait (up
    // to timeoutSeconds) until the reverb's generated response is in use.
    void seedRandom(juce::int64 seed) { engine.random.setSeed(seed); }
    bool waitForReverb(int block, double timeoutSeconds);

    // How long an offline render's first block waits for the sample folder's scan.
    static constexpr int offlineLibraryTimeoutMs = 30000;

    static constexpr int paramQueueSize = 512;
    static constexpr int pageQueueSize = 256;
    static constexpr int learnQueueSize = 64;
    // Bytes each learnQueue slot holds; longer SysEx messages are not learned.
    static constexpr int learnMessageCapacity = 512;

private:
    friend struct OrganProcessorTestAccess;

    // Audio thread: applies one change at once and queues it for the host.
    void queueParam(int index, float value);
    void queueParamId(const char* id, float value);
    // Stores a plain value (snapped) or a preset's drawbar levels into the raw values.
    void applyNow(int index, float value);
    void updateEngineSettings();

    // Audio thread, start of each block: adopts a newly published configuration.
    void takeUiConfig();
    // Message thread: releases the configurations the audio thread has given up.
    void releaseRetiredConfigs();

    // Audio thread: one MIDI message from the page keyboard (fromPage) or the host.
    void handleMidi(const juce::MidiMessage& message, bool fromPage, UiConfig& config);
    // The same for a message's raw bytes, as the block's MIDI buffer holds them (building a
    // MidiMessage would allocate for a long SysEx message on the audio thread).
    void handleMidi(const uint8_t* data, int size, bool fromPage, UiConfig& config);
    // Audio thread, start of each block: the page keyboard's waiting notes, all before the
    // block's first sample.
    void takePageNotes(int numSamples, UiConfig& config);
    // Audio thread: one controller through the fixed DAW control map; false when the
    // map has no entry for cc.
    bool handleDawCC(int cc, int value);
    // Audio thread, end of each block: the preset-recall controller echo.
    void sendPresetEcho(juce::MidiBuffer& midi, int numSamples);

    // Message thread (the timer): adopts a newly loaded library of the sample folder.
    void pollLibrary();
    // Makes library the one the audio thread takes next and reports an empty one; true
    // when it was not adopted already.
    bool adoptLibrary(std::shared_ptr<OrganLibrary> library);
    std::shared_ptr<OrganLibrary> adoptedLibrary() const;
    // Audio thread, offline renders only: the first block after a folder choice waits for
    // the folder's scan and adopts its library without the timer.
    void adoptLibraryForOfflineRender();

    // Members, in the order their construction depends on.
    std::atomic<int> pendingPresetOut { -1 };
    juce::AudioProcessorValueTreeState parameters;
    juce::SharedResourcePointer<LibraryCache> libraryCache;
    std::atomic<float> zoom { 0.0f };
    std::atomic<int> refreshCounter { 0 };
    std::atomic<uint64_t> noteMaskLow { 0 };
    std::atomic<uint64_t> noteMaskHigh { 0 };
    std::atomic<int> midiActivity { 0 };
    OrganEngine engine;
    OrganFx fx;
    std::vector<juce::RangedAudioParameter*> paramList;
    std::vector<std::atomic<float>*> rawValues;
    std::atomic<bool> settingsDirty { false };
    std::atomic<bool> nonRealtimeChange { false };
    std::array<std::atomic<float>*, org::numDrawbarSlots> drawbarRaw {};
    // Guards pendingLibrary, which the timer (or an offline render's first block) writes.
    mutable juce::SpinLock libraryLock;
    std::shared_ptr<OrganLibrary> pendingLibrary;
    std::atomic<bool> offlineLibraryWanted { true };
    std::shared_ptr<OrganLibrary> audioLibrary;
    // Guarded by sampleFolderLock, which the audio thread takes only in an offline render.
    juce::String sampleFolder;
    juce::CriticalSection sampleFolderLock;
    juce::CriticalSection uiConfigJsonLock;
    juce::String uiConfigJson;
    juce::SpinLock configLock;
    std::shared_ptr<const UiConfig> sharedConfig;
    std::shared_ptr<UiConfig> audioConfig;
    std::shared_ptr<const UiConfig> lastSeenConfig;
    // The audio thread's copy of sharedConfig, made by setUiConfig and adopted by
    // takeUiConfig; the objects the audio thread gives up wait in the retired slots
    // until the message thread releases them. All guarded by configLock.
    std::shared_ptr<UiConfig> pendingAudioConfig;
    std::shared_ptr<UiConfig> retiredAudioConfig;
    std::shared_ptr<const UiConfig> retiredSeenConfig;

    struct ParamChange
    {
        int32_t index = 0;
        float value = 0.0f;
    };
    juce::AbstractFifo paramQueue { paramQueueSize };
    std::array<ParamChange, paramQueueSize> paramQueueData {};

    std::array<uint8_t, 2> ccLatch {};
    std::array<uint8_t, 128> dawHigh {};
    std::atomic<float> expression { 1.0f };
    std::atomic<bool> panicRequest { false };
    std::atomic<bool> learning { false };
    // The page keyboard's notes: written by addPageMidi, read by the audio thread.
    struct PageNote
    {
        double time = 0.0; // seconds of the high-resolution clock
        std::array<uint8_t, 3> bytes {};
        int32_t size = 0;
    };
    juce::AbstractFifo pageQueue { pageQueueSize };
    std::array<PageNote, pageQueueSize> pageQueueData {};
    juce::AbstractFifo learnQueue { learnQueueSize };
    std::array<juce::MemoryBlock, learnQueueSize> learnQueueData; // each sized learnMessageCapacity
    std::array<int32_t, learnQueueSize> learnQueueLength {};      // bytes of the message in each slot
    juce::CriticalSection statusLock;
    juce::StringArray statusLines;

    // Raw values the block processing reads by name, looked up once at construction.
    struct SettingRaw
    {
        std::atomic<float>*release, *octave, *tune, *vib, *vibDelay, *vibRate, *vibDepth, *click, *clickLevel;
        std::atomic<float>*tone, *drive, *chorus, *deep, *vol, *rev, *eqLow, *eqMid, *eqHigh, *rotary, *lesSlow,
            *lesFast;
    } settingRaw {};

    // Libraries the audio thread has let go of: held while voices still play them, then
    // handed back to the message thread, which releases them (the timer).
    static constexpr int numLibrarySlots = 4;
    std::array<std::shared_ptr<OrganLibrary>, numLibrarySlots> heldLibraries;
    std::array<std::shared_ptr<OrganLibrary>, numLibrarySlots> releasedLibraries;
    void takeLibrary();
    // Moves library into a hold slot; false (library untouched) when no slot can be
    // made free without releasing a library on the audio thread.
    bool holdLibrary(std::shared_ptr<OrganLibrary>& library);
    void releaseRetiredLibraries();

    // Block processing
    juce::AudioBuffer<float> mainBus;
    juce::AudioBuffer<float> percBus;
    double currentSampleRate = 44100.0;

    void processEffects(const float* main, const float* perc, float* left, float* right, int numSamples);
    void publishConfig(std::shared_ptr<UiConfig> next);
    void handleController(int status, int cc, int value, const UiConfig& config);
    bool pushLearnMessage(const uint8_t* data, int size);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OrganProcessor)
};
