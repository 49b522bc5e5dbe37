// The state the host saves with its project: the 43 parameters, the page configuration
// text, the editor zoom and the sample folder.

#include "processor/PluginProcessor.h"

#include "library/Samples.h"

#include <algorithm>
#include <cmath>

namespace
{
// The first four bytes of a state blob, "VC2!" as copyXmlToBinary writes them.
constexpr juce::uint32 stateMagic = 0x21324356;

// True when the bytes are well-formed UTF-8: shortest forms, no surrogates, nothing above
// U+10FFFF, every sequence complete.
bool isWellFormedUtf8(const juce::uint8* bytes, size_t size)
{
    for (size_t i = 0; i < size;)
    {
        const auto lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        // Continuation bytes after the lead byte, and the lead byte's share of the code point.
        const size_t extra = lead >= 0xc2 && lead <= 0xdf   ? 1
                             : lead >= 0xe0 && lead <= 0xef ? 2
                             : lead >= 0xf0 && lead <= 0xf4 ? 3
                                                            : 0;
        if (extra == 0)
            return false;
        juce::uint32 codePoint = lead & (0x7fu >> (extra + 1));
        if (size - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            const auto next = bytes[i + k];
            if ((next & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3fu);
        }
        if ((extra == 2 && codePoint < 0x800) || (extra == 3 && codePoint < 0x10000) || codePoint > 0x10ffff ||
            (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

// The XML of a state blob ("VC2!", the text's length as 32-bit little endian, the text), or
// null. The stored length is trusted only up to the bytes given, and the text ends at its
// first zero byte. Two gaps of JUCE's own reader are closed: its strings keep malformed
// UTF-8 as it is, which its functions then read in different ways and can step past the
// end of (so a text that is not well-formed UTF-8 is refused; a saved state always is),
// and its parser takes a document cut off inside the root's start or end tag as complete
// (such a text does not end with '>').
std::unique_ptr<juce::XmlElement> readStateXml(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9 || juce::ByteOrder::littleEndianInt(data) != stateMagic)
        return {};
    const auto stored = (int) juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4));
    if (stored <= 0)
        return {};
    const auto* begin = static_cast<const char*>(data) + 8;
    const auto* end = std::find(begin, begin + std::min(sizeInBytes - 8, stored), '\0');
    const auto length = (int) (end - begin);
    if (!isWellFormedUtf8(reinterpret_cast<const juce::uint8*>(begin), (size_t) length))
        return {};
    const auto text = juce::String::fromUTF8(begin, length);
    if (!text.trimEnd().endsWithChar('>'))
        return {};
    return juce::parseXML(text);
}
} // namespace

void OrganProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    {
        const juce::ScopedLock sl(uiConfigJsonLock);
        state.setProperty("uicfg", uiConfigJson, nullptr);
    }
    state.setProperty("zoom", (double) zoom, nullptr);
    state.setProperty("folder", sampleFolder == samples::defaultFolder() ? juce::String() : sampleFolder, nullptr);
    if (auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void OrganProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = readStateXml(data, sizeInBytes);
    const auto type = parameters.state.getType();
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(type.toString()))
        return;

    // The tree keeps its own type even when the stored tag differs in letter case, so the
    // next save writes the usual tag again.
    auto restored = juce::ValueTree::fromXml(*xml);
    juce::ValueTree tree(type);
    tree.copyPropertiesAndChildrenFrom(restored, nullptr);

    // Every parameter with a stored value takes it (clamped to its range by the parameter);
    // a parameter without one (no child, no value, or not a number) keeps its current value,
    // which the parameter tree would otherwise reset to the default.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto value = tree.getChild(i).getProperty("value");
        if (value.isVoid() || std::isnan((double) value))
            tree.removeChild(i, nullptr);
    }
    for (size_t i = 0; i < paramList.size(); ++i)
    {
        const auto& id = paramList[i]->getParameterID();
        if (!tree.getChildWithProperty("id", id).isValid())
            tree.appendChild(juce::ValueTree("PARAM", { { "id", id }, { "value", rawValues[i]->load() } }), nullptr);
    }
    parameters.replaceState(tree);

    const auto config = tree.getProperty("uicfg").toString();
    if (config.isNotEmpty())
        setUiConfig(config);

    zoom = (float) (double) tree.getProperty("zoom", 0.0);
    if (!std::isfinite(zoom))
        zoom = 0.0f;

    const auto folder = tree.getProperty("folder").toString();
    if (folder.isNotEmpty() && folder != sampleFolder && juce::File::isAbsolutePath(folder) &&
        juce::File(folder).isDirectory())
        setSampleFolder(folder);

    ++refreshCounter;
}
