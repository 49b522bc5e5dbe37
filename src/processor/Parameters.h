#pragma once

// The 43 host parameters and the drawbar slot definitions shared by the MIDI code,
// the voice engine and the page.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

struct DrawbarDef
{
    const char* label; // footage text after "Lower "/"Upper ", or the whole name for slots 18-21
    int32_t bank;      // footage bank 0-8; -1..-3 percussion registers; -9 percussion length
    int32_t shift;     // semitones added to the played note
};

namespace org
{
constexpr int numParameters = 43;
constexpr int numDrawbarSlots = 22;
constexpr int firstUpperSlot = 7;
constexpr int firstPercSlot = 18;
constexpr int percLengthSlot = 21;

// Default drawbar levels, one digit per slot; also factory preset slot 1.
constexpr const char* defaultDrawbars = "8800000888000000000005";

// Preset-recall indices -10..-19 recall preset slots 0..9.
constexpr int presetRecallIndex(int slot) noexcept
{
    return -10 - slot;
}
constexpr bool isPresetRecallIndex(int index) noexcept
{
    return index <= -10 && index >= -19;
}
constexpr int presetSlotOf(int index) noexcept
{
    return -10 - index;
}

// Level from a 7-bit controller value: value * 8 / 127 rounded half away from zero.
int levelFromController(int value) noexcept;

juce::AudioProcessorValueTreeState::ParameterLayout layout();
const DrawbarDef& drawbar(int slot);
} // namespace org
