// The state the host saves with its project: the 43 parameters, the page configuration
// text, the editor zoom and the sample folder.

#include "processor/PluginProcessor.h"

#include "library/Samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_set>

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

// A saved state is a few kilobytes; a blob beyond this is not one.
constexpr int maxStateBytes = 16 << 20;

// A saved state nests two levels (the root and its PARAM children).
constexpr int maxStateDepth = 16;

// JUCE's XML parser recurses once per element with no limit, and its lexing differs from
// XML's where a text is malformed (an error there does not stop it: it goes on and may
// read as elements what looked like an attribute value). So the text is parsed here
// first, strictly, by the rules its own writer follows: an optional header and
// processing instructions before the root, comments outside tags, elements with ASCII names and quoted
// attributes (each name once), text, CDATA inside elements, and only the five named entities and
// character references. No document type (its entities expand into further elements).
// Anything else, or elements nested deeper than maxDepth, refuses the text.
class StrictXmlCheck
{
public:
    StrictXmlCheck(const char* text, size_t size) : p(text), end(text + size) {}

    bool accept(int maxDepth)
    {
        int depth = 0;
        while (p < end)
        {
            if (*p != '<')
            {
                if (depth == 0 && !isSpace(*p))
                    return false; // text outside the root element
                if (*p == '&' ? !entity() : (++p, false))
                    return false;
                continue;
            }
            if (startsWith("<?"))
            {
                // Only before the root: inside an element, JUCE's reader steps back over a
                // processing instruction followed by text, again and again, for ever.
                if (depth > 0 || !skipPast("?>"))
                    return false;
            }
            else if (startsWith("<!--"))
            {
                if (!skipPast("-->"))
                    return false;
            }
            else if (startsWith("<![CDATA["))
            {
                if (depth == 0 || !skipPast("]]>"))
                    return false;
            }
            else if (startsWith("<!"))
            {
                return false;
            }
            else if (startsWith("</"))
            {
                p += 2;
                if (!name())
                    return false;
                skipSpace();
                if (p >= end || *p != '>' || --depth < 0)
                    return false;
                ++p;
                if (depth == 0)
                    return true; // the parser reads no further than the root's end
            }
            else
            {
                ++p;
                if (!name() || ++depth > maxDepth)
                    return false;
                attributeNames.clear();
                for (;;)
                {
                    skipSpace();
                    if (p < end && *p == '>')
                    {
                        ++p;
                        break;
                    }
                    if (startsWith("/>"))
                    {
                        p += 2;
                        if (--depth == 0)
                            return true;
                        break;
                    }
                    if (!attribute())
                        return false;
                }
            }
        }
        return false; // the root never ended
    }

private:
    const char* p;
    const char* const end;
    std::unordered_set<std::string_view> attributeNames; // of the element being read

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isNameChar(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == ':' || c == '.';
    }

    bool startsWith(const char* s) const
    {
        const auto n = std::strlen(s);
        return (size_t) (end - p) >= n && std::memcmp(p, s, n) == 0;
    }

    bool skipPast(const char* s)
    {
        const auto n = std::strlen(s);
        const auto* found = std::search(p, end, s, s + n);
        if (found == end)
            return false;
        p = found + n;
        return true;
    }

    void skipSpace()
    {
        while (p < end && isSpace(*p))
            ++p;
    }

    bool name()
    {
        const auto* start = p;
        while (p < end && isNameChar(*p))
            ++p;
        return p != start;
    }

    // name = "value" or name = 'value', the name new in its element (JUCE's reader would
    // keep both, and its views of the element then disagree).
    bool attribute()
    {
        const auto* start = p;
        if (!name() || !attributeNames.insert(std::string_view(start, (size_t) (p - start))).second)
            return false;
        skipSpace();
        if (p >= end || *p != '=')
            return false;
        ++p;
        skipSpace();
        if (p >= end || (*p != '"' && *p != '\''))
            return false;
        const char quote = *p++;
        while (p < end && *p != quote)
        {
            if (*p == '<' || (*p == '&' ? !entity() : (++p, false)))
                return false;
        }
        if (p >= end)
            return false;
        ++p;
        return true;
    }

    // &amp; &quot; &apos; &lt; &gt; or a character reference to a valid code point.
    bool entity()
    {
        for (const char* named : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
        {
            if (startsWith(named))
            {
                p += std::strlen(named);
                return true;
            }
        }
        if (!startsWith("&#"))
            return false;
        p += 2;
        const bool hex = p < end && (*p == 'x' || *p == 'X');
        if (hex)
            ++p;
        juce::uint32 code = 0;
        int digits = 0;
        for (; p < end && *p != ';'; ++p, ++digits)
        {
            const int value = hex ? juce::CharacterFunctions::getHexDigitValue((juce::juce_wchar) *p)
                              : (*p >= '0' && *p <= '9') ? *p - '0'
                                                         : -1;
            if (value < 0 || digits >= (hex ? 6 : 7))
                return false;
            code = code * (hex ? 16u : 10u) + (juce::uint32) value;
        }
        if (p >= end || digits == 0 || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        ++p;
        return true;
    }
};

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
    if (length > maxStateBytes || !isWellFormedUtf8(reinterpret_cast<const juce::uint8*>(begin), (size_t) length) ||
        !StrictXmlCheck(begin, (size_t) length).accept(maxStateDepth))
        return {};
    const auto text = juce::String::fromUTF8(begin, length);
    if (!text.trimEnd().endsWithChar('>'))
        return {};
    return juce::parseXML(text);
}
// True when a stored value is one finite number and nothing else: empty text, words,
// numbers followed by other characters, infinities and not-a-number are not.
bool isFiniteNumber(const juce::var& value)
{
    if (value.isVoid())
        return false;
    if (!value.isString())
        return std::isfinite((double) value);
    const auto text = value.toString().trim();
    if (!text.containsAnyOf("0123456789"))
        return false;
    auto p = text.getCharPointer();
    const double number = juce::CharacterFunctions::readDoubleValue(p);
    return p.isEmpty() && std::isfinite(number);
}
} // namespace

void OrganProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    {
        const juce::ScopedLock sl(uiConfigJsonLock);
        state.setProperty("uicfg", uiConfigJson, nullptr);
    }
    state.setProperty("zoom", (double) zoom.load(), nullptr);
    const auto folder = currentSampleFolder();
    state.setProperty("folder", folder == samples::defaultFolder() ? juce::String() : folder, nullptr);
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
        if (!isFiniteNumber(tree.getChild(i).getProperty("value")))
            tree.removeChild(i, nullptr);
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

    const auto storedZoom = (float) (double) tree.getProperty("zoom", 0.0);
    zoom.store(std::isfinite(storedZoom) ? storedZoom : 0.0f);

    const auto folder = tree.getProperty("folder").toString();
    if (folder.isNotEmpty() && folder != currentSampleFolder() && juce::File::isAbsolutePath(folder) &&
        juce::File(folder).isDirectory())
        setSampleFolder(folder);

    ++refreshCounter;
}
