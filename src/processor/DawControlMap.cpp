/*
 * Builds a fixed 128-entry table that maps controller numbers to drawbars, knob parameters,
 * switches, the rotor and preset recall, and uses it to turn incoming controller values into
 * queued parameter changes. dawEntry builds the table lazily. handleDawCC looks up an entry and
 * converts the 0..127 value according to its kind. It also remembers for each controller whether
 * the last value was high, so preset buttons fire only on a rising edge. requestPresetEcho and
 * sendPresetEcho form a one-slot handoff: a requested preset slot is later sent out as a
 * controller pulse on that preset's own controller.
 */
#include "processor/DawControlMap.h"

#include "processor/PluginProcessor.h"

#include <array>
#include <cmath>

namespace
{
using DawTable = std::array<DawEntry, 128>;

DawTable buildDawTable()
{
    DawTable t {};
    // Maps a contiguous run of controllers onto consecutive drawbar slots starting at firstSlot;
    // for example, drawbars(12, 22, 7) puts controller 12 on slot 7 and controller 22 on slot 17.
    auto drawbars = [&t](int firstCc, int lastCc, int firstSlot)
    {
        for (int cc = firstCc; cc <= lastCc; ++cc)
            t[(size_t) cc] = { 'd', nullptr, 0.0f, 8.0f, 1.0f, firstSlot + cc - firstCc };
    };
    auto knob = [&t](int cc, const char* id, float lo, float hi, float step)
    { t[(size_t) cc] = { 'k', id, lo, hi, step, 0 }; };
    auto other = [&t](int cc, char kind, const char* id, int index)
    { t[(size_t) cc] = { kind, id, 0.0f, 0.0f, 0.0f, index }; };

    drawbars(12, 22, 7);    // upper 16' .. 2/3'
    drawbars(23, 29, 0);    // lower 8' .. 1'
    drawbars(102, 105, 18); // percussion 4', 2', 2 2/3' and length

    knob(70, "drive", 0.0f, 1.0f, 0.01f);
    knob(72, "release", 0.01f, 0.6f, 0.0f);
    knob(74, "tone", 0.0f, 1.0f, 0.01f);
    knob(75, "deep", 0.0f, 1.0f, 0.01f);
    knob(76, "vibRate", 4.0f, 8.0f, 0.1f);
    knob(77, "vibDepth", 0.0f, 60.0f, 1.0f);
    knob(78, "vibDelay", 0.0f, 3.0f, 0.1f);
    knob(85, "eqLow", -12.0f, 12.0f, 0.5f);
    knob(86, "eqMid", -12.0f, 12.0f, 0.5f);
    knob(87, "eqHigh", -12.0f, 12.0f, 0.5f);
    knob(88, "clickLevel", 0.0f, 1.0f, 0.0f);
    knob(89, "octave", -3.0f, 3.0f, 1.0f);
    knob(90, "tune", 427.0f, 453.0f, 0.5f);
    knob(91, "rev", 0.0f, 1.0f, 0.01f);
    knob(93, "chorus", 0.0f, 1.0f, 0.01f);

    other(80, 'r', "rotary", 0);
    other(81, 'l', "rotary", 0);
    other(82, 'b', "vib", 0);
    other(83, 'b', "click", 0);
    // Preset controllers come from presetController, so recall here and the echo in sendPresetEcho
    // always agree on the number.
    for (int slot = 0; slot < UiConfig::numPresets; ++slot)
        other(presetController(slot), 'p', nullptr, slot);
    return t;
}
} // namespace

const DawEntry* dawEntry(int cc)
{
    // Built once, on the first call; a function-local static is initialised exactly once
    // even when threads race, and the processor constructor makes the first call.
    static const DawTable table = buildDawTable();
    if (cc < 0 || cc > 127 || table[(size_t) cc].kind == 0)
        return nullptr;
    return &table[(size_t) cc];
}

bool OrganProcessor::handleDawCC(int cc, int value)
{
    const DawEntry* entry = dawEntry(cc);
    if (entry == nullptr)
        return false;

    const bool high = value >= 64;
    // rise is true only when the value crosses from below 64 to 64 or above. dawHigh is updated
    // for every mapped kind, so the edge state stays current even for kinds that ignore it.
    const bool rise = high && dawHigh[(size_t) cc] == 0;
    dawHigh[(size_t) cc] = high ? 1 : 0;

    switch (entry->kind)
    {
    case 'd':
        queueParam(entry->index, (float) org::levelFromController(value));
        break;
    case 'k':
    {
        // Scales 0..127 linearly onto lo..hi, snaps to step when one is set, then clamps so
        // rounding cannot leave the range; for example, tune at value 64 gives 427 + 26 * 64 / 127
        // = 440.10, which snaps to 440.0.
        double x = entry->lo + ((double) entry->hi - entry->lo) * value / 127.0;
        if (entry->step > 0.0f)
            x = std::round(x / entry->step) * entry->step;
        x = juce::jlimit((double) entry->lo, (double) entry->hi, x);
        queueParamId(entry->id, (float) x);
        break;
    }
    case 'b':
        queueParamId(entry->id, high ? 1.0f : 0.0f);
        break;
    case 'r':
        // Thirds of the controller range pick the rotary choice index: 0..42 Slow, 43..84 Stop,
        // 85..127 Fast.
        queueParamId(entry->id, value <= 42 ? 0.0f : (value <= 84 ? 1.0f : 2.0f));
        break;
    case 'l':
    {
        // Works as an on/off switch over the three-way rotary choice: switching on only leaves
        // Stop (going to Slow), and switching off stops from either Slow or Fast, so a Fast speed
        // is kept while the switch stays on.
        const long rotor = std::lround(raw(entry->id));
        if (high && rotor == 1)
            queueParamId(entry->id, 0.0f); // on: Slow
        else if (!high && rotor != 1)
            queueParamId(entry->id, 1.0f); // off: Stop
        break;
    }
    case 'p':
        if (rise)
            queueParam(org::presetRecallIndex(entry->index), 0.0f);
        break;
    default:
        break;
    }
    // Any mapped controller counts as handled, even when its value changed nothing, so the caller
    // skips its own fallbacks.
    return true;
}

void OrganProcessor::sendPresetEcho(juce::MidiBuffer& midi, int numSamples)
{
    midi.clear(); // incoming MIDI is not passed through
    // exchange takes the pending slot and leaves -1 in one step, so each request is echoed at most
    // once.
    const int slot = pendingPresetOut.exchange(-1);
    if (slot < 0 || slot >= UiConfig::numPresets || numSamples < 1)
        return;
    const int upper = audioConfig->upperCh;
    const int channel = upper >= 1 && upper <= 16 ? upper : 1;
    const int cc = presetController(slot);
    midi.addEvent(juce::MidiMessage::controllerEvent(channel, cc, 127), 0);
    // The release lands at most 32 samples later and always inside the block; with a 16-sample
    // block it goes at sample 15.
    midi.addEvent(juce::MidiMessage::controllerEvent(channel, cc, 0), std::min(numSamples - 1, 32));
}

void OrganProcessor::requestPresetEcho(int slot) noexcept
{
    if (slot >= 0 && slot <= 9)
        pendingPresetOut.store(slot);
}
