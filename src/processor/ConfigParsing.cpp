// The page configuration: parsing the cfg JSON text into a UiConfig, publishing it, and
// handing it over to the audio thread without the audio thread ever waiting, allocating
// or releasing memory.

#include "processor/PluginProcessor.h"

#include <cmath>
#include <limits>

namespace
{
// The page's configuration nests four levels deep (object, sysMap, entry, pat). The JSON
// parser recurses once per level, so a text nested thousands of levels deep would
// overflow the stack; such a text is refused before parsing. The count follows the
// parser's own lexical rules: a string opens with either quote kind and ends only with
// the same kind, and a backslash escapes whatever character follows it. Where the parser
// would see a quote somewhere a string cannot start, it stops with an error there, so
// the count is never lower than the depth the parser reaches.
constexpr int maxNesting = 32;

// The page writes a few kilobytes; a text beyond this is not a configuration.
constexpr int maxConfigBytes = 1 << 20;

// The page keeps at most one SysEx mapping per drawbar; every mapping is tried on each
// SysEx message on the audio thread, so the list is bounded.
constexpr size_t maxSysExMappings = 64;

bool nestingWithinLimit(const juce::String& text)
{
    int depth = 0;
    juce::juce_wchar quote = 0; // the quote of the string we are in, 0 outside strings
    bool escaped = false;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (quote != 0)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxNesting)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

// A JSON number (or anything else JUCE converts) as an int, truncated towards zero and
// saturated, so that huge or non-finite numbers clamp instead of overflowing.
int toInt(const juce::var& v)
{
    constexpr double lowest = (double) std::numeric_limits<int>::min();
    constexpr double highest = (double) std::numeric_limits<int>::max();
    if (v.isDouble())
    {
        const double d = (double) v;
        if (std::isnan(d))
            return 0;
        return (int) juce::jlimit(lowest, highest, std::trunc(d));
    }
    const auto i = (juce::int64) v;
    return (int) juce::jlimit((juce::int64) std::numeric_limits<int>::min(),
                              (juce::int64) std::numeric_limits<int>::max(), i);
}

// The leading decimal integer of a property name; 0 when it does not start with one.
int leadingInt(const juce::String& text)
{
    auto p = text.getCharPointer();
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = p.getAndAdvance() == '-';
    long long value = 0;
    while (juce::CharacterFunctions::isDigit(*p))
    {
        value = std::min(value * 10 + (p.getAndAdvance() - '0'), (long long) std::numeric_limits<int>::max());
    }
    return (int) (negative ? -value : value);
}

void readChannels(const juce::var& chOn, UiConfig& c)
{
    const auto* list = chOn.getArray();
    if (list == nullptr || list->size() != 16)
        return;
    c.chOn = 0;
    for (int k = 0; k < 16; ++k)
        if (toInt(list->getReference(k)) != 0)
            c.chOn |= 1u << k;
}

void readPresets(const juce::var& presets, UiConfig& c)
{
    const auto* list = presets.getArray();
    if (list == nullptr || list->size() < 6)
        return;
    for (int slot = 0; slot < UiConfig::numPresets; ++slot)
    {
        juce::String text = slot < list->size() ? list->getReference(slot).toString() : juce::String();
        // Only the first 22 characters are ever read; the rest is not kept.
        c.presets[(size_t) slot] = text.length() < org::numDrawbarSlots ? juce::String(defaultPreset(slot))
                                                                        : text.substring(0, org::numDrawbarSlots);
    }
}

void readControllerMap(const juce::var& ccMap, UiConfig& c)
{
    const auto* object = ccMap.getDynamicObject();
    if (object == nullptr)
        return;
    c.ccMap.fill(-1);
    for (const auto& property : object->getProperties())
    {
        const int cc = leadingInt(property.name.toString());
        const int slot = toInt(property.value);
        if (cc >= 0 && cc <= 127 && !isReservedController(cc) && slot >= 0 && slot < org::numDrawbarSlots)
            c.ccMap[(size_t) cc] = slot;
    }
}

void readSysExMap(const juce::var& sysMap, UiConfig& c)
{
    const auto* list = sysMap.getArray();
    if (list == nullptr)
        return;
    c.sysMap.clear();
    for (const auto& element : *list)
    {
        if (c.sysMap.size() >= maxSysExMappings)
            break;
        UiConfig::Sys entry;
        entry.i = juce::jlimit(0, org::numDrawbarSlots - 1, toInt(element["i"]));
        entry.idx = toInt(element["idx"]);
        entry.big = (bool) element["big"];
        if (const auto* pattern = element["pat"].getArray())
        {
            entry.pat.reserve((size_t) pattern->size());
            for (const auto& byte : *pattern)
                entry.pat.push_back((uint8_t) (toInt(byte) & 0xFF));
        }
        if (entry.idx > 0 && entry.idx < (int) entry.pat.size())
            c.sysMap.push_back(std::move(entry));
    }
}
} // namespace

juce::var parseUiConfigText(const juce::String& json)
{
    if (json.getNumBytesAsUTF8() > (size_t) maxConfigBytes || !nestingWithinLimit(json))
        return {};
    auto parsed = juce::JSON::parse(json);
    return parsed.getDynamicObject() != nullptr ? parsed : juce::var();
}

void OrganProcessor::setUiConfig(const juce::String& json)
{
    const juce::var parsed = parseUiConfigText(json);
    const auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return; // not a JSON object: nothing changes, not even the stored text

    std::shared_ptr<const UiConfig> current;
    {
        const juce::SpinLock::ScopedLockType lock(configLock);
        current = sharedConfig;
    }
    // A published configuration is immutable, so the copy is made outside the lock.
    auto next = std::make_shared<UiConfig>(*current);

    next->mode = object->getProperty("mode").toString() == "channels" ? UiConfig::modeChannels : UiConfig::modeSplit;
    if (object->hasProperty("split"))
        next->split = juce::jlimit(24, 96, toInt(object->getProperty("split")));
    if (object->hasProperty("upperCh"))
        next->upperCh = juce::jlimit(0, 16, toInt(object->getProperty("upperCh")));
    if (object->hasProperty("lowerCh"))
        next->lowerCh = juce::jlimit(1, 16, toInt(object->getProperty("lowerCh")));
    if (object->hasProperty("dawCC"))
        next->dawCC = (bool) object->getProperty("dawCC");
    readChannels(object->getProperty("chOn"), *next);
    readPresets(object->getProperty("presets"), *next);
    readControllerMap(object->getProperty("ccMap"), *next);
    readSysExMap(object->getProperty("sysMap"), *next);

    publishConfig(std::move(next));

    const juce::ScopedLock lock(uiConfigJsonLock);
    uiConfigJson = json;
}

void OrganProcessor::publishConfig(std::shared_ptr<UiConfig> next)
{
    // The audio thread's private copy is made here, so adopting it costs the audio
    // thread two pointer swaps.
    auto audioCopy = std::make_shared<UiConfig>(*next);
    std::shared_ptr<const UiConfig> shared = std::move(next);
    std::shared_ptr<UiConfig> retiredAudio;
    std::shared_ptr<const UiConfig> retiredSeen;
    {
        const juce::SpinLock::ScopedLockType lock(configLock);
        sharedConfig.swap(shared);
        pendingAudioConfig.swap(audioCopy);
        retiredAudio = std::move(retiredAudioConfig);
        retiredSeen = std::move(retiredSeenConfig);
    }
    // The replaced and retired objects are released here, on the message thread.
}

void OrganProcessor::releaseRetiredConfigs()
{
    std::shared_ptr<UiConfig> retiredAudio;
    std::shared_ptr<const UiConfig> retiredSeen;
    {
        const juce::SpinLock::ScopedLockType lock(configLock);
        retiredAudio = std::move(retiredAudioConfig);
        retiredSeen = std::move(retiredSeenConfig);
    }
}

void OrganProcessor::takeUiConfig()
{
    const juce::SpinLock::ScopedTryLockType lock(configLock);
    if (!lock.isLocked())
        return; // busy: this block keeps the previous configuration
    if (sharedConfig == lastSeenConfig || pendingAudioConfig == nullptr)
        return;
    // The objects given up here go to the retired slots, and the message thread releases
    // them; while it has not yet collected the last ones, adoption waits a block.
    if (retiredAudioConfig != nullptr || retiredSeenConfig != nullptr)
        return;
    retiredSeenConfig = std::move(lastSeenConfig);
    lastSeenConfig = sharedConfig;
    retiredAudioConfig = std::move(audioConfig);
    audioConfig = std::move(pendingAudioConfig);
}

juce::String OrganProcessor::uiConfigText() const
{
    const juce::ScopedLock lock(uiConfigJsonLock);
    return uiConfigJson;
}
