/*
 * Builds the organ processor and carries parameter changes between the audio thread and the host.
 * The constructor caches each parameter's raw atomic value in registration order, plus the drawbar
 * and setting values by ID. applyNow stores a change at once; queueParam also pushes it into a
 * FIFO that the 30 ms timer drains on the message thread. The timer keeps the newest value per
 * parameter and sets and notifies only those that differ. A preset-recall index expands into
 * drawbar levels taken from a configuration's preset text.
 */
#include "processor/PluginProcessor.h"

#include "library/Samples.h"
#include "processor/DawControlMap.h"

#include <cmath>
#include <limits>

OrganProcessor::OrganProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, juce::Identifier("VelmoraOrgan"), org::layout())
{
    // paramList and rawValues share one index per parameter, in getParameters order. The queue's
    // change.index and the timer's latest array rely on that order.
    for (auto* p : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        jassert(ranged != nullptr);
        paramList.push_back(ranged);
        rawValues.push_back(parameters.getRawParameterValue(ranged->getParameterID()));
    }
    for (int i = 0; i < org::numDrawbarSlots; ++i)
        drawbarRaw[(size_t) i] = parameters.getRawParameterValue("db" + juce::String(i));
    auto rawOf = [this](const char* id) { return parameters.getRawParameterValue(id); };
    settingRaw = { rawOf("release"), rawOf("octave"),   rawOf("tune"),   rawOf("vib"),        rawOf("vibDelay"),
                   rawOf("vibRate"), rawOf("vibDepth"), rawOf("click"),  rawOf("clickLevel"), rawOf("tone"),
                   rawOf("drive"),   rawOf("chorus"),   rawOf("deep"),   rawOf("vol"),        rawOf("rev"),
                   rawOf("eqLow"),   rawOf("eqMid"),    rawOf("eqHigh"), rawOf("rotary"),     rawOf("lesSlow"),
                   rawOf("lesFast") };

    dawEntry(0); // builds the DAW control map's table here, never on the audio thread

    // All three pointers start on one configuration object, so the message and audio threads begin
    // from the same configuration.
    auto initial = std::make_shared<UiConfig>();
    sharedConfig = initial;
    audioConfig = initial;
    lastSeenConfig = initial;

    // Every learn slot gets its full capacity here, before any block is processed.
    for (auto& slot : learnQueueData)
        slot.setSize((size_t) learnMessageCapacity);
    sampleFolder = samples::defaultFolder();
    libraryCache->request(sampleFolder);

    // Started last, after everything the timer reads has been set up.
    startTimer(30);
}

OrganProcessor::~OrganProcessor()
{
    stopTimer();
}

bool OrganProcessor::isBusesLayoutSupported(const BusesLayout& layout) const
{
    return layout.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

int OrganProcessor::indexOf(const char* id) const
{
    for (size_t i = 0; i < paramList.size(); ++i)
        if (paramList[i]->getParameterID() == id)
            return (int) i;
    return -1;
}

float OrganProcessor::raw(const char* id) const
{
    const int index = indexOf(id);
    jassert(index >= 0);
    // In release builds an unknown ID yields 0 instead of failing.
    return index >= 0 ? rawValues[(size_t) index]->load() : 0.0f;
}

void OrganProcessor::applyNow(int index, float value)
{
    if (index >= 0)
    {
        // Indices past the parameter list are dropped without a change.
        if (index >= (int) paramList.size())
            return;
        auto* p = paramList[(size_t) index];
        // The round trip through 0..1 puts the plain value into the parameter's range, and snaps
        // it to that range's legal values.
        rawValues[(size_t) index]->store(p->convertFrom0to1(p->convertTo0to1(value)));
        settingsDirty.store(true);
        return;
    }
    if (!org::isPresetRecallIndex(index))
        return;

    // A preset shorter than the drawbar count is ignored; each of its first characters gives one
    // drawbar level.
    const auto& preset = audioConfig->presets[(size_t) org::presetSlotOf(index)];
    if (preset.length() < org::numDrawbarSlots)
        return;
    auto c = preset.getCharPointer();
    for (int i = 0; i < org::numDrawbarSlots; ++i)
        drawbarRaw[(size_t) i]->store((float) presetLevel(c.getAndAdvance()));
    settingsDirty.store(true);
}

void OrganProcessor::queueParam(int index, float value)
{
    applyNow(index, value);
    // An offline render queues nothing. The flag makes the timer resend every parameter once
    // real-time processing resumes.
    if (isNonRealtime())
    {
        nonRealtimeChange.store(true);
        return;
    }
    const auto scope = paramQueue.write(1);
    if (scope.blockSize1 < 1)
        return; // full: the host's view catches up with a later change
    // A recall queues only its index; the timer reads the preset again from its own configuration
    // copy.
    paramQueueData[(size_t) scope.startIndex1] = { index, org::isPresetRecallIndex(index) ? 0.0f : value };
}

void OrganProcessor::queueParamId(const char* id, float value)
{
    const int index = indexOf(id);
    if (index >= 0)
        queueParam(index, value);
}

void OrganProcessor::timerCallback()
{
    releaseRetiredConfigs();

    // NaN marks a parameter that has no change this tick.
    constexpr float none = std::numeric_limits<float>::quiet_NaN();
    std::array<float, org::numParameters> latest;
    latest.fill(none);

    std::shared_ptr<const UiConfig> config;
    {
        // Copying the pointer under the lock keeps that configuration alive while the presets are
        // read.
        const juce::SpinLock::ScopedLockType lock(configLock);
        config = sharedConfig;
    }

    const int ready = paramQueue.getNumReady();
    // A wrapped FIFO region comes in two blocks, and both are read.
    const auto scope = paramQueue.read(ready);
    auto take = [&](int start, int count)
    {
        for (int k = 0; k < count; ++k)
        {
            const auto change = paramQueueData[(size_t) (start + k)];
            if (org::isPresetRecallIndex(change.index))
            {
                const auto& preset = config->presets[(size_t) org::presetSlotOf(change.index)];
                if (preset.length() < org::numDrawbarSlots)
                    continue;
                auto c = preset.getCharPointer();
                for (int i = 0; i < org::numDrawbarSlots; ++i)
                {
                    // Each drawbar parameter is found by its "db" ID instead of by an assumed
                    // position in the list.
                    const int index = indexOf(("db" + juce::String(i)).toRawUTF8());
                    const float level = (float) presetLevel(c.getAndAdvance());
                    if (index >= 0)
                        latest[(size_t) index] = level;
                }
            }
            else if (change.index >= 0 && change.index < org::numParameters)
            {
                latest[(size_t) change.index] = change.value;
            }
        }
    };
    take(scope.startIndex1, scope.blockSize1);
    take(scope.startIndex2, scope.blockSize2);
    // The scope marks the pairs as read when it goes out of scope, here.

    if (!isNonRealtime())
    {
        // exchange clears the flag. Every parameter the queue left unchanged takes its current raw
        // value, so the host sees offline changes too.
        if (nonRealtimeChange.exchange(false))
            for (size_t i = 0; i < latest.size(); ++i)
                if (std::isnan(latest[i]))
                    latest[i] = rawValues[i]->load();
    }

    for (size_t i = 0; i < latest.size() && i < paramList.size(); ++i)
    {
        if (std::isnan(latest[i]))
            continue;
        auto* p = paramList[i];
        const float normalised = p->convertTo0to1(latest[i]);
        // Only a value that differs by more than 1e-6 normalised is set, so unchanged parameters
        // send no notifications.
        if (std::abs(normalised - p->getValue()) > 1.0e-6f)
        {
            p->setValue(normalised);
            p->sendValueChangedMessageToListeners(normalised);
        }
    }

    pollLibrary();
    releaseRetiredLibraries();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The host's entry point creates each plug-in instance here.
    return new OrganProcessor();
}
