// The host's audio callback: library and configuration hand-over, the page keyboard's
// notes, sample-accurate host MIDI with the voices rendered up to each event, the effects
// chain, the sounding-key masks and the preset echo.

#include "processor/PluginProcessor.h"

#include <algorithm>

namespace
{
int clampedSample(int position, int numSamples)
{
    return juce::jlimit(0, numSamples, position);
}
} // namespace

void OrganProcessor::takeLibrary()
{
    if (!libraryLock.tryEnter())
        return; // busy: the switch waits for a later block

    if (pendingLibrary != audioLibrary)
    {
        // Voices that started on the previous library keep playing its zones, so it is
        // held until they have ended; the audio thread never releases a library itself.
        // With every slot taken the switch waits until the timer has collected some.
        if (audioLibrary == nullptr || holdLibrary(audioLibrary))
            audioLibrary = pendingLibrary;
    }

    // Held libraries that no voice plays any more go back to the message thread.
    for (auto& held : heldLibraries)
    {
        if (held == nullptr || engine.isPlayingFrom(held.get()))
            continue;
        for (auto& slot : releasedLibraries)
        {
            if (slot == nullptr)
            {
                slot = std::move(held);
                break;
            }
        }
    }
    libraryLock.exit();
}

bool OrganProcessor::holdLibrary(std::shared_ptr<OrganLibrary>& library)
{
    for (auto& held : heldLibraries)
    {
        if (held == nullptr)
        {
            held = std::move(library);
            return true;
        }
    }
    // Every hold slot is taken: the oldest held library's voices stop now and it goes
    // back to the message thread (called with libraryLock held), if there is room.
    const auto free = std::find(releasedLibraries.begin(), releasedLibraries.end(), nullptr);
    if (free == releasedLibraries.end())
        return false;
    auto& oldest = heldLibraries.front();
    engine.stopVoicesOf(oldest.get());
    *free = std::move(oldest);
    std::rotate(heldLibraries.begin(), heldLibraries.begin() + 1, heldLibraries.end());
    heldLibraries.back() = std::move(library);
    return true;
}

void OrganProcessor::releaseRetiredLibraries()
{
    std::array<std::shared_ptr<OrganLibrary>, numLibrarySlots> released;
    {
        const juce::SpinLock::ScopedLockType sl(libraryLock);
        std::swap(released, releasedLibraries);
    }
    // released goes out of scope here, on the message thread.
}

// The effects chain over one piece of the block, with this block's raw values.
void OrganProcessor::processEffects(const float* main, const float* perc, float* left, float* right, int numSamples)
{
    OrganFx::BlockValues values;
    values.tone = settingRaw.tone->load();
    values.drive = settingRaw.drive->load();
    values.chorus = settingRaw.chorus->load();
    values.deep = settingRaw.deep->load();
    values.vol = settingRaw.vol->load();
    values.rev = settingRaw.rev->load();
    values.eqLow = settingRaw.eqLow->load();
    values.eqMid = settingRaw.eqMid->load();
    values.eqHigh = settingRaw.eqHigh->load();
    values.rotary = (int) std::lround(settingRaw.rotary->load());
    values.lesSlow = settingRaw.lesSlow->load();
    values.lesFast = settingRaw.lesFast->load();
    values.expression = expression.load();
    fx.process(main, perc, left, right, numSamples, values);
}

void OrganProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();

    if (!buffer.hasBeenCleared())
        buffer.clear();
    if (buffer.getNumChannels() < 2)
        return;

    if (isNonRealtime())
        adoptLibraryForOfflineRender();
    takeLibrary();
    takeUiConfig();
    auto& config = *audioConfig;
    engine.library = audioLibrary.get();

    updateEngineSettings();

    if (panicRequest.exchange(false))
    {
        engine.allNotesOff(true);
        engine.setSustain(false);
    }

    // The page keyboard's notes all act before the first sample of the block.
    takePageNotes(numSamples, config);

    if (settingsDirty.load())
        updateEngineSettings();

    // A block longer than the prepared size is rendered in pieces of that size, so the
    // buses never grow here.
    const int piece = std::min(mainBus.getNumSamples(), percBus.getNumSamples());
    if (piece <= 0)
        return; // not prepared
    float* main = mainBus.getWritePointer(0);
    float* perc = percBus.getWritePointer(0);
    auto event = midi.cbegin();
    for (int start = 0; start < numSamples; start += piece)
    {
        const int length = std::min(piece, numSamples - start);
        const bool last = start + length >= numSamples;
        // Cleared through the pointers: the buffers' own clear() skips a buffer it believes
        // clear, and it cannot see what the voices wrote into the previous piece.
        juce::FloatVectorOperations::clear(main, length);
        juce::FloatVectorOperations::clear(perc, length);

        // Host MIDI, sample-accurate: the voices are rendered up to each event first.
        int cursor = 0;
        for (; event != midi.cend(); ++event)
        {
            const auto metadata = *event;
            const int position = clampedSample(metadata.samplePosition, numSamples) - start;
            if (position >= length && !last)
                break; // an event of a later piece
            if (position > cursor)
            {
                engine.render(main + cursor, perc + cursor, position - cursor);
                cursor = position;
            }
            handleMidi(metadata.data, metadata.numBytes, false, config);
            if (settingsDirty.load())
                updateEngineSettings();
        }
        if (cursor < length)
            engine.render(main + cursor, perc + cursor, length - cursor);

        processEffects(main, perc, buffer.getWritePointer(0) + start, buffer.getWritePointer(1) + start, length);
    }

    uint64_t low = 0, high = 0;
    for (int key = 0; key < 128; ++key)
    {
        if (engine.voiceOf[OrganEngine::upper][key] < 0 && engine.voiceOf[OrganEngine::lower][key] < 0)
            continue;
        if (key < 64)
            low |= uint64_t { 1 } << key;
        else
            high |= uint64_t { 1 } << (key - 64);
    }
    noteMaskLow.store(low);
    noteMaskHigh.store(high);

    midi.clear();
    sendPresetEcho(midi, numSamples);
}
