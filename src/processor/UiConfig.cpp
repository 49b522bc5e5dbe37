/*
 * Fills a new UiConfig with the ten factory drawbar presets and an empty controller map. The
 * helpers clamp preset slots, flag controllers that cannot be learned, and read drawbar levels
 * from preset characters.
 */
#include "processor/UiConfig.h"

namespace
{
const char* const factoryPresets[UiConfig::numPresets] = {
    "8800000880000000008005", "8800000888000000000005", "8808000888888888880005", "6600000886000000000005",
    "8400000800000888000083", "5400000060876400000005", "8600000888000000000084", "8640000688684460000005",
    "7600000808000000000005", "8880000888888888880005",
};
} // namespace

UiConfig::UiConfig()
{
    for (int p = 0; p < numPresets; ++p)
        presets[(size_t) p] = defaultPreset(p);
    // -1 marks a controller mapped to no drawbar slot.
    ccMap.fill(-1);
}

const char* defaultPreset(int slot)
{
    // Out-of-range slots are clamped, so slot 12 gives slot 9.
    return factoryPresets[juce::jlimit(0, UiConfig::numPresets - 1, slot)];
}

bool isReservedController(int cc) noexcept
{
    return cc == 1 || cc == 2 || cc == 7 || cc == 11 || cc == 64 || cc == 120 || cc == 123;
}

int presetLevel(juce::juce_wchar c) noexcept
{
    if (c < '0')
        return 0;
    if (c <= '7')
        return (int) (c - '0');
    // Any character above '7' reads as full level 8.
    return 8;
}
