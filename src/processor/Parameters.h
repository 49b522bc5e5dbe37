#pragma once

// The 43 host parameters, named after the drawbar slots the engine plays.

#include "engine/DrawbarSlots.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace org
{
constexpr int numParameters = 43;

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
} // namespace org
