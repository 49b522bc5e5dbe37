#pragma once

// The page's performance configuration: play mode, split, channels, channel filter,
// DAW control map switch, the ten drawbar presets and the learned controller and SysEx
// maps. A published configuration is immutable; the audio thread works on its own copy.

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

struct UiConfig
{
    struct Sys
    {
        int32_t i = 0;            // drawbar slot the message moves
        int32_t idx = 0;          // position of the value byte (0 = the 0xF0 byte)
        std::vector<uint8_t> pat; // the whole learned message, 0xF0..0xF7
        bool big = false;         // values run 0..127 (scaled to 0..8)
    };

    static constexpr int numPresets = 10;
    static constexpr int modeSplit = 0;
    static constexpr int modeChannels = 1;

    int32_t mode = modeSplit;
    int32_t split = 60;
    int32_t upperCh = 0;
    int32_t lowerCh = 2;
    uint32_t chOn = 0xFFFF;
    bool dawCC = true;
    std::array<juce::String, numPresets> presets;
    std::array<int32_t, 128> ccMap;
    std::vector<Sys> sysMap;

    UiConfig();
};

// The JSON object of a cfg text, or a void var when the text is not one. Texts over 1 MiB
// or nested deeper than a configuration ever is are refused before JSON parsing.
juce::var parseUiConfigText(const juce::String& json);

// The factory preset string of slot 0..9.
const char* defaultPreset(int slot);

// True for the controllers with fixed meanings, never accepted into ccMap.
bool isReservedController(int cc) noexcept;

// Drawbar level 0..8 from one character of a preset string.
int presetLevel(juce::juce_wchar c) noexcept;
