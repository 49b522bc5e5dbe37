// Feeds arbitrary text to the page-configuration parser, hands the result to the audio
// side and checks that every field stays within its range. Inputs must be large enough to
// nest past the stack (scripts/fuzz.sh runs it with the seeds in tests/fuzz/corpus/ui_config
// and -max_len of 1 MiB).

#include "support/ProcessorAccess.h"

#include <cstdlib>

namespace
{
OrganProcessor* processor = nullptr;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void checkRanges(const UiConfig& c)
{
    require(c.mode == UiConfig::modeSplit || c.mode == UiConfig::modeChannels);
    require(c.split >= 24 && c.split <= 96);
    require(c.upperCh >= 0 && c.upperCh <= 16);
    require(c.lowerCh >= 1 && c.lowerCh <= 16);
    for (int cc = 0; cc < 128; ++cc)
    {
        const int slot = c.ccMap[(size_t) cc];
        require(slot == -1 || (slot >= 0 && slot < org::numDrawbarSlots && !isReservedController(cc)));
    }
    for (const auto& preset : c.presets)
        require(preset.length() == org::numDrawbarSlots);
    require(c.sysMap.size() <= 64);
    for (const auto& entry : c.sysMap)
        require(entry.i >= 0 && entry.i < org::numDrawbarSlots && entry.idx > 0 && entry.idx < (int) entry.pat.size());
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    juce::MessageManager::getInstance();
    processor = new OrganProcessor(); // lives for the whole run
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto text = juce::String::fromUTF8((const char*) data, (int) size);
    processor->setUiConfig(text);
    internals(*processor).takeUiConfig();
    processor->timerCallback();
    checkRanges(*internals(*processor).sharedConfig);
    checkRanges(*internals(*processor).audioConfig);

    // The configuration must route any message without harm.
    internals(*processor)
        .handleMidi(juce::MidiMessage::noteOn(1 + (int) (size % 16), 60, (juce::uint8) 100), false,
                    *internals(*processor).audioConfig);
    if (size > 2 && data[0] == 0xF0)
        internals(*processor)
            .handleMidi(juce::MidiMessage(data, (int) size), false, *internals(*processor).audioConfig);
    return 0;
}
