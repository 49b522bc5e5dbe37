// MIDI input routing: what one message from the host or the page keyboard does to the
// instrument. Runs on the audio thread.

#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr int upperManual = OrganEngine::upper;
constexpr int lowerManual = OrganEngine::lower;
constexpr int ignored = -1;

// The manual a note plays, or ignored.
int manualFor(const UiConfig& config, bool fromPage, int channel, int note)
{
    // Page notes ignore channels and honour only the split point. In split mode a single channel
    // (any channel, when upperCh is 0) feeds both manuals, with notes below config.split going to
    // the lower one; for example, with split 60, note 59 plays lower and note 60 plays upper.
    // Otherwise lowerCh selects the lower manual, and every other channel goes to the upper unless
    // upperCh is set and differs.
    const bool split = config.mode == UiConfig::modeSplit;
    if (fromPage)
        return split && note < config.split ? lowerManual : upperManual;
    if (split)
    {
        if (config.upperCh > 0 && channel != config.upperCh)
            return ignored;
        return note < config.split ? lowerManual : upperManual;
    }
    if (channel == config.lowerCh)
        return lowerManual;
    if (config.upperCh != 0 && channel != config.upperCh)
        return ignored;
    return upperManual;
}
} // namespace

bool OrganProcessor::pushLearnMessage(const uint8_t* data, int size)
{
    if (size < 1 || size > learnMessageCapacity)
        return false; // a cut-off pattern could never match: dropped whole
    const auto scope = learnQueue.write(1);
    if (scope.blockSize1 < 1)
        return false; // full
    // The queue only hands out a slot index; the bytes and length go into the parallel arrays at
    // that index.
    const auto slot = (size_t) scope.startIndex1;
    std::memcpy(learnQueueData[slot].getData(), data, (size_t) size);
    learnQueueLength[slot] = size;
    return true;
}

bool OrganProcessor::takeLearnMessage(juce::MemoryBlock& out)
{
    const auto scope = learnQueue.read(1);
    if (scope.blockSize1 < 1)
        return false;
    const auto slot = (size_t) scope.startIndex1;
    // Copies exactly the stored length, so a short message never carries bytes left over from an
    // earlier, longer one.
    out.replaceAll(learnQueueData[slot].getData(), (size_t) learnQueueLength[slot]);
    return true;
}

void OrganProcessor::addPageMidi(const juce::MidiMessage& message)
{
    const int size = message.getRawDataSize();
    if (size < 1 || size > 3)
        return; // the page sends notes only
    const auto scope = pageQueue.write(1);
    if (scope.blockSize1 < 1)
        return; // full: no block has come for a long time
    auto& note = pageQueueData[(size_t) scope.startIndex1];
    const double stamp = message.getTimeStamp();
    // A message without a positive timestamp is stamped with the current time in seconds, the same
    // clock takePageNotes compares against.
    note.time = stamp > 0.0 ? stamp : juce::Time::getMillisecondCounterHiRes() * 0.001;
    std::memcpy(note.bytes.data(), message.getRawData(), (size_t) size);
    note.size = size;
}

void OrganProcessor::takePageNotes(int numSamples, UiConfig& config)
{
    // Like JUCE's MidiMessageCollector: a note that has waited longer than 32 blocks of this
    // size, or a second, belongs to a time when no audio ran, and is dropped.
    const double now = juce::Time::getMillisecondCounterHiRes() * 0.001;
    // For example, 512-sample blocks at 48000 Hz keep notes no older than 32 * 512 / 48000 = 0.34
    // s; low rates or large blocks are capped at one second.
    const double oldest = now - std::min(1.0, 32.0 * numSamples / currentSampleRate);
    // Everything ready is consumed, stale notes included, so they are discarded rather than left
    // for a later block.
    const auto scope = pageQueue.read(pageQueue.getNumReady());
    scope.forEach(
        [&](int index)
        {
            const auto& note = pageQueueData[(size_t) index];
            if (note.time >= oldest)
                handleMidi(note.bytes.data(), note.size, true, config);
        });
}

void OrganProcessor::handleMidi(const juce::MidiMessage& message, bool fromPage, UiConfig& config)
{
    handleMidi(message.getRawData(), message.getRawDataSize(), fromPage, config);
}

void OrganProcessor::handleMidi(const uint8_t* data, int size, bool fromPage, UiConfig& config)
{
    if (data == nullptr || size < 1)
        return;
    const int status = data[0];

    if (status == 0xF0)
    {
        // System exclusive counts as activity whatever the channel filter says; while learning, it
        // is captured for the learn queue and not applied.
        midiActivity.fetch_add(1);
        if (learning.load())
        {
            pushLearnMessage(data, size);
            return;
        }
        for (auto& entry : config.sysMap)
        {
            // A pattern must match byte for byte except at idx, the value byte, which must lie
            // inside the message after the status byte.
            if ((int) entry.pat.size() != size || entry.idx <= 0 || entry.idx >= size)
                continue;
            bool match = true;
            for (int k = 0; k < size && match; ++k)
                match = k == entry.idx || data[k] == entry.pat[(size_t) k];
            if (!match)
                continue;
            const int v = data[entry.idx];
            // Once any value of 9 or more arrives, the entry treats its values on the 0..127 scale
            // for good. Before that, 0..8 are taken directly as drawbar levels: 5 gives level 5,
            // but once big is set, 5 gives lround(5 * 8 / 127) = 0.
            if (v >= 9)
                entry.big = true;
            const int level = v <= 8 && !entry.big ? v : org::levelFromController(v);
            queueParam(entry.i, (float) level);
        }
        return;
    }

    const bool channelMessage = status >= 0x80 && status <= 0xEF;
    const int channel = channelMessage ? (status & 0x0F) + 1 : 0;
    if (!fromPage)
    {
        // chOn is a bitmask with bit 0 for channel 1; page messages bypass it and do not count as
        // activity.
        if (channelMessage && (config.chOn & (1u << (channel - 1))) == 0)
            return;
        midiActivity.fetch_add(1);
    }
    // Other system messages were counted above and are otherwise ignored.
    if (!channelMessage)
        return;

    const int type = status & 0xF0;
    const int data1 = size > 1 ? data[1] & 0x7F : 0;
    const int data2 = size > 2 ? data[2] & 0x7F : 0;

    switch (type)
    {
    case 0x80:
    case 0x90:
    {
        const int manual = manualFor(config, fromPage, channel, data1);
        if (manual == ignored)
            return;
        // A note-on with velocity 0 is treated as a note-off. Notes start only while a library is
        // loaded, but note-offs always go through.
        if (type == 0x90 && data2 > 0)
        {
            if (engine.library != nullptr)
                engine.noteOn(manual, data1);
        }
        else
        {
            engine.noteOff(manual, data1);
        }
        return;
    }
    case 0xB0:
        handleController(status, data1, data2, config);
        return;
    case 0xC0:
        // Program change recalls preset data1 when it is a valid slot.
        if (data1 < UiConfig::numPresets)
            queueParam(org::presetRecallIndex(data1), 0.0f);
        return;
    case 0xE0:
        // The 14-bit bend value, centred on 8192, maps to roughly -2..+2: 0 gives -2 and 16383
        // gives about 1.9998.
        engine.bend = (float) ((data2 * 128 + data1) - 8192) / 8192.0f * 2.0f;
        return;
    default:
        return; // aftertouch and the like
    }
}

void OrganProcessor::handleController(int status, int cc, int value, const UiConfig& config)
{
    if (learning.load())
    {
        const uint8_t bytes[3] = { (uint8_t) status, (uint8_t) cc, (uint8_t) value };
        pushLearnMessage(bytes, 3);
        return;
    }
    // A ccMap drawbar assignment takes priority over the DAW map and the fixed controllers below.
    const int slot = config.ccMap[(size_t) cc];
    if (slot >= 0 && slot < org::numDrawbarSlots)
    {
        queueParam(slot, (float) org::levelFromController(value));
        return;
    }
    if (config.dawCC && handleDawCC(cc, value))
        return;

    switch (cc)
    {
    case 1:
    case 2:
    {
        // Controllers 1 and 2 each toggle the rotor between Fast and Slow when the value crosses
        // 64, and rearm only after falling to 31 or below, so a wobbling wheel does not toggle
        // twice; from Stop the toggle goes to Fast.
        auto& latch = ccLatch[(size_t) (cc - 1)];
        if (value >= 64 && latch == 0)
        {
            latch = 1;
            const bool fast = std::lround(raw("rotary")) == 2;
            queueParamId("rotary", fast ? 0.0f : 2.0f);
        }
        else if (value <= 31)
        {
            latch = 0;
        }
        return;
    }
    case 7:
        queueParamId("vol", (float) value / 127.0f);
        return;
    case 11:
        // Expression is stored in an atomic rather than a parameter.
        expression.store((float) value / 127.0f);
        return;
    case 64:
        engine.setSustain(value > 63);
        return;
    case 120:
    case 123:
        // 120 passes true and 123 passes false.
        engine.allNotesOff(cc == 120);
        return;
    default:
        return;
    }
}
