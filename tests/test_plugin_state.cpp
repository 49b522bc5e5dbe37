// The saved state: the "VelmoraOrgan" XML blob with the 43 parameters, the page
// configuration text, the editor zoom and the sample folder; what a restore changes, in
// which order, and that bad blobs change nothing.

#include "library/Samples.h"
#include "support/LibraryFolders.h"
#include "support/ProcessorAccess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// A page configuration with a note in two-, three- and four-byte UTF-8, which the parser
// ignores but the state keeps as sent.
const juce::String configText =
    juce::String::fromUTF8(R"({"mode":"channels","split":48,"upperCh":3,"lowerCh":5,"dawCC":false,)"
                           "\"note\":\"Kirche \u00fc \u20ac \U0001f3b9\"}");

// Serialises the processor's state the way a host would ask for it.
juce::MemoryBlock save(OrganProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

// Hands a blob back through the same entry point a host uses to restore state.
void restore(OrganProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation(block.getData(), (int) block.getSize());
}

// Unpacks JUCE's binary XML wrapper; the result is null when the blob is not one, which the tests
// check before use.
std::unique_ptr<juce::XmlElement> xmlOf(const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary(block.getData(), (int) block.getSize());
}

// Wraps edited XML in the same binary form getStateInformation produces, so hand-made changes go
// through the real restore path.
juce::MemoryBlock blobOf(const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

// Takes a value in the parameter's own range, converts it to 0-to-1 and sets it as a host would;
// the tests then read the result from the raw values.
void setPlain(OrganProcessor& p, size_t index, float plain)
{
    auto* param = internals(p).paramList[index];
    param->setValueNotifyingHost(param->convertTo0to1(plain));
}

// Copies the raw values in paramList order, so two processors compare with one vector comparison.
std::vector<float> rawValuesOf(const OrganProcessor& p)
{
    std::vector<float> values;
    for (const auto* raw : internals(p).rawValues)
        values.push_back(raw->load());
    return values;
}

// Moves every parameter well away from its default.
void moveAllParameters(OrganProcessor& p)
{
    // Parameters with a normalised default below 0.5 go to 0.8 and the rest go to 0.2, so each
    // moves at least 0.3 of its range. db0, default 8 of 0 to 8, starts at 1 and lands near 1.6
    // before snapping.
    for (size_t i = 0; i < internals(p).paramList.size(); ++i)
    {
        auto* param = internals(p).paramList[i];
        setPlain(p, i, param->convertFrom0to1(param->getDefaultValue() < 0.5f ? 0.8f : 0.2f));
    }
}

// Linear search over the PARAM children by id, returning null when none matches. The tests that
// edit values dereference the result, relying on every id being saved.
juce::XmlElement* paramElement(juce::XmlElement& root, const juce::String& id)
{
    for (auto* child : root.getChildWithTagNameIterator("PARAM"))
        if (child->getStringAttribute("id") == id)
            return child;
    return nullptr;
}

float rawOf(const OrganProcessor& p, const char* id)
{
    return p.raw(id);
}

TEST(PluginState, ARoundTripRestoresParametersConfigurationZoomAndFolder)
{
    // The non-ASCII folder name checks that the path passes through the XML attribute and comes
    // back unchanged.
    TempFolder folder(juce::String::fromUTF8("velmora-\u00f8rgel"));
    test::FolderContents two;
    // Two footage banks give the load something to find, checked as zonesLoaded below.
    two.footageBanks = 2;
    ASSERT_TRUE(test::writeFolder(folder.dir, two));
    const auto path = folder.dir.getFullPathName();

    OrganProcessor a;
    moveAllParameters(a);
    a.setUiConfig(configText);
    internals(a).zoom = 1.25f;
    a.setSampleFolder(path);
    const auto blob = save(a);

    const auto xml = xmlOf(blob);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "VelmoraOrgan");
    EXPECT_EQ(xml->getStringAttribute("uicfg"), configText);
    EXPECT_DOUBLE_EQ(xml->getDoubleAttribute("zoom"), 1.25);
    EXPECT_EQ(xml->getStringAttribute("folder"), path);
    // One child per parameter and nothing else.
    EXPECT_EQ(xml->getNumChildElements(), org::numParameters);
    for (size_t i = 0; i < internals(a).paramList.size(); ++i)
    {
        const auto* element = paramElement(*xml, internals(a).paramList[i]->getParameterID());
        ASSERT_NE(element, nullptr) << internals(a).paramList[i]->getParameterID();
        // Saved values are the plain raw values, not the host's normalised ones.
        EXPECT_FLOAT_EQ((float) element->getDoubleAttribute("value"), internals(a).rawValues[i]->load());
    }

    OrganProcessor b;
    const int refresh = internals(b).refreshCounter.load();
    restore(b, blob);
    const auto expected = rawValuesOf(a);
    const auto restored = rawValuesOf(b);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ(restored[i], expected[i]) << internals(a).paramList[i]->getParameterID();
    EXPECT_EQ(internals(b).uiConfigJson, configText);
    EXPECT_EQ(internals(b).sharedConfig->mode, UiConfig::modeChannels);
    EXPECT_EQ(internals(b).sharedConfig->split, 48);
    EXPECT_EQ(internals(b).sharedConfig->upperCh, 3);
    EXPECT_EQ(internals(b).sharedConfig->lowerCh, 5);
    EXPECT_FALSE(internals(b).sharedConfig->dawCC);
    EXPECT_FLOAT_EQ(internals(b).zoom, 1.25f);
    EXPECT_EQ(internals(b).sampleFolder, path);
    // The restore starts a load of the folder and reports it in a single status line.
    EXPECT_EQ(test::statusLines(b), juce::StringArray("Loading sample folder: " + path));
    EXPECT_EQ(internals(b).refreshCounter.load(), refresh + 2); // the folder change and the restore
    // Takes the library that load produced; two zones match the two banks written above.
    const auto library = test::adoptNext(b);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->zonesLoaded, 2);

    // The restored instance saves the same state again.
    EXPECT_EQ(save(b), blob);
}

TEST(PluginState, AFreshInstanceSavesZoomZeroAnEmptyConfigurationAndNoFolder)
{
    OrganProcessor fresh;
    const auto blob = save(fresh);
    const auto xml = xmlOf(blob);
    ASSERT_NE(xml, nullptr);
    // The default folder is in use, yet it is saved as an empty attribute, unlike the chosen path
    // of the round trip test.
    ASSERT_EQ(internals(fresh).sampleFolder, samples::defaultFolder());
    EXPECT_TRUE(xml->hasAttribute("uicfg"));
    EXPECT_EQ(xml->getStringAttribute("uicfg"), "");
    EXPECT_TRUE(xml->hasAttribute("zoom"));
    // The fallback of -1 would show if the attribute could not be read.
    EXPECT_EQ(xml->getDoubleAttribute("zoom", -1.0), 0.0);
    EXPECT_TRUE(xml->hasAttribute("folder"));
    EXPECT_EQ(xml->getStringAttribute("folder"), "");

    // Restoring it elsewhere brings the defaults back but keeps the page configuration.
    OrganProcessor b;
    moveAllParameters(b);
    b.setUiConfig(configText);
    // Kept to prove the restore leaves the same configuration object in place rather than building
    // a new one.
    const auto config = internals(b).sharedConfig;
    // An empty uicfg leaves the current page configuration untouched, while the parameters still
    // return to the blob's defaults.
    restore(b, blob);
    EXPECT_EQ(rawValuesOf(b), rawValuesOf(fresh));
    EXPECT_EQ(internals(b).uiConfigJson, configText);
    EXPECT_EQ(internals(b).sharedConfig, config);
    EXPECT_EQ(internals(b).zoom, 0.0f);
    EXPECT_EQ(internals(b).sampleFolder, samples::defaultFolder());
}

TEST(PluginState, TheRootTagIsMatchedIgnoringCaseAndSavedInItsOwnSpelling)
{
    // Both spellings differ from the saved root only in case.
    for (const char* tag : { "velmoraorgan", "VELMORAORGAN" })
    {
        SCOPED_TRACE(tag);
        OrganProcessor a;
        setPlain(a, 0, 3.0f);
        auto xml = xmlOf(save(a));
        xml->setTagName(tag);

        OrganProcessor b;
        restore(b, blobOf(*xml));
        EXPECT_EQ(rawOf(b, "db0"), 3.0f);
        // The next save writes the processor's own spelling, not the one it read.
        EXPECT_EQ(xmlOf(save(b))->getTagName(), "VelmoraOrgan");
    }
}

TEST(PluginState, TheFolderChangesOnlyToAnotherExistingFolder)
{
    TempFolder current;
    TempFolder other;
    const auto currentPath = current.dir.getFullPathName();
    struct Case
    {
        const char* name;
        juce::String folder;
    };
    const Case cases[] = {
        { "empty attribute", "" },
        { "missing folder", other["gone"].getFullPathName() },
        { "a file, not a folder", other["file.txt"].getFullPathName() },
        { "relative path", "Samples" },
        { "the current folder", currentPath },
    };
    // Written after the cases were built, since a path can be formed before its file exists.
    ASSERT_TRUE(other["file.txt"].replaceWithText("x"));

    OrganProcessor p;
    // Loads the current folder once and adopts the result, so the cache holds one library object
    // to compare against in every case.
    p.setSampleFolder(currentPath);
    const auto library = test::adoptNext(p);
    ASSERT_NE(library, nullptr);
    const auto lines = test::statusLines(p);

    // All cases restore into the same processor, so each one also checks that the earlier ones
    // left the folder alone.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OrganProcessor source;
        // db1 at 2 shows that the rest of the state still arrives when the folder is refused.
        setPlain(source, 1, 2.0f);
        auto xml = xmlOf(save(source));
        xml->setAttribute("folder", c.folder);

        const int refresh = internals(p).refreshCounter.load();
        restore(p, blobOf(*xml));
        EXPECT_EQ(rawOf(p, "db1"), 2.0f); // the rest of the state is restored
        EXPECT_EQ(internals(p).sampleFolder, currentPath);
        EXPECT_EQ(test::statusLines(p), lines);
        // Only the restore bumps the counter; a folder change would add a second bump.
        EXPECT_EQ(internals(p).refreshCounter.load(), refresh + 1);
        // Not rescanned: the cache still holds the same object and nothing is pending.
        EXPECT_EQ(internals(p).libraryCache->get(currentPath), library);
        EXPECT_FALSE(internals(p).libraryCache->progress.loading.load());
    }
}

TEST(PluginState, RestoringTheSameStateTwiceLoadsTheFolderOnce)
{
    TempFolder folder;
    const auto path = folder.dir.getFullPathName();
    OrganProcessor a;
    a.setSampleFolder(path);
    const auto blob = save(a);

    OrganProcessor b;
    const int refresh = internals(b).refreshCounter.load();
    restore(b, blob);
    // One bump for the folder change and one for the restore, as in the round trip test.
    EXPECT_EQ(internals(b).refreshCounter.load(), refresh + 2);
    const auto library = test::adoptNext(b);
    ASSERT_NE(library, nullptr);
    const auto lines = test::statusLines(b);
    EXPECT_EQ(lines.size(), 2); // "Loading sample folder: " and "No WAV files found ..."

    // Same blob again: the folder already matches, so no new load starts and the status lines stay
    // as they were.
    restore(b, blob);
    EXPECT_EQ(internals(b).refreshCounter.load(), refresh + 4); // the adoption and the second restore
    EXPECT_EQ(test::statusLines(b), lines);
    EXPECT_EQ(internals(b).libraryCache->get(path), library);
    EXPECT_FALSE(internals(b).libraryCache->progress.loading.load());
}

TEST(PluginState, StoredValuesAreClampedAndMissingOrNotFiniteNumbersKeepTheCurrentValue)
{
    OrganProcessor source;
    auto xml = xmlOf(save(source));
    // Each edit covers one way a stored value can be unusable, and the zoom attribute is made not
    // a number as well.
    paramElement(*xml, "db0")->setAttribute("value", "nan");
    paramElement(*xml, "vol")->setAttribute("value", "1e9");
    paramElement(*xml, "tune")->setAttribute("value", "-inf");
    paramElement(*xml, "octave")->setAttribute("value", "99");
    paramElement(*xml, "db4")->removeAttribute("value");
    xml->removeChildElement(paramElement(*xml, "db3"), true);
    xml->setAttribute("zoom", "nan");

    // p first holds non-default values for db0, db3 and db4, so "kept" below means the current
    // value, not the default.
    OrganProcessor p;
    setPlain(p, 0, 5.0f);
    setPlain(p, 3, 6.0f);
    setPlain(p, 4, 1.0f);
    internals(p).zoom = 1.0f;
    restore(p, blobOf(*xml));
    // No stored text, however bad, may leave a non-finite raw value.
    for (const auto* raw : internals(p).rawValues)
        EXPECT_TRUE(std::isfinite(raw->load()));
    EXPECT_EQ(rawOf(p, "db0"), 5.0f); // not a number: skipped
    EXPECT_EQ(rawOf(p, "db3"), 6.0f); // absent: kept
    EXPECT_EQ(rawOf(p, "db4"), 1.0f); // no value: kept
    // 1e9 is finite and is clamped to vol's top of 1, just as octave 99 is clamped to 3.
    EXPECT_EQ(rawOf(p, "vol"), 1.0f);
    EXPECT_EQ(rawOf(p, "tune"), 440.0f); // not finite: kept
    EXPECT_EQ(rawOf(p, "octave"), 3.0f);
    // A zoom that is not a number reads as 0, the same as the absent one below.
    EXPECT_EQ(internals(p).zoom, 0.0f);

    xml->removeAttribute("zoom"); // absent reads as 0
    internals(p).zoom = 1.0f;
    restore(p, blobOf(*xml));
    EXPECT_EQ(internals(p).zoom, 0.0f);
}

TEST(PluginState, StoredValuesThatAreNotOneFiniteNumberKeepTheCurrentValue)
{
    // stored is the text placed in db0's value attribute; expected is the raw value after
    // restoring it into a processor where db0 is 5.
    const struct
    {
        const char* stored;
        float expected;
    } cases[] = {
        { "", 5.0f },      { "  ", 5.0f },  { "abc", 5.0f }, { "2x", 5.0f },  { "-", 5.0f },   { "inf", 5.0f },
        { "1e999", 5.0f }, { "0x3", 5.0f }, { "3 4", 5.0f }, { " 3 ", 3.0f }, { "2.4", 2.0f }, { "-1", 0.0f },
    };
    // Only a whole string holding one finite decimal number counts, with surrounding spaces
    // allowed. " 3 " gives 3, "2.4" becomes 2 and "-1" is clamped to 0. "inf", "0x3", "3 4" and
    // "1e999", which overflows, all keep 5.
    OrganProcessor source;
    auto xml = xmlOf(save(source));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        paramElement(*xml, "db0")->setAttribute("value", c.stored);
        // A fresh processor per case, so one result cannot carry into the next.
        OrganProcessor p;
        setPlain(p, 0, 5.0f);
        restore(p, blobOf(*xml));
        EXPECT_EQ(rawOf(p, "db0"), c.expected);
    }
}

TEST(PluginState, HostileXmlIsRefusedBeforeParsing)
{
    OrganProcessor source;
    setPlain(source, 2, 7.0f);
    // Single-line text lets the tests splice pieces between the root's attributes and its first
    // PARAM element.
    const auto text = xmlOf(save(source))->toString(juce::XmlElement::TextFormat().singleLine());
    const auto root = text.indexOf("<VelmoraOrgan");
    const auto firstChild = text.indexOf("<PARAM");
    // head ends just before the first PARAM, so anything inserted between head and tail sits
    // directly inside the root.
    const auto head = text.substring(0, firstChild);
    const auto tail = text.substring(firstChild);
    // Builds the binary wrapper by hand: magic, then length, then UTF-8 text. Text the XML writer
    // would never emit still reaches setStateInformation this way.
    auto blob = [](const juce::String& xml)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out(block, false);
        out.write("VC2!", 4);
        out.writeInt((int) xml.getNumBytesAsUTF8());
        out.write(xml.toRawUTF8(), xml.getNumBytesAsUTF8());
        return block;
    };
    // Inserts depth levels of empty a elements inside the root. nested(16) gives 17 levels
    // counting the root and is refused; nested(15) gives 16 and is accepted.
    auto nested = [&](int depth)
    { return head + juce::String::repeatedString("<a>", depth) + juce::String::repeatedString("</a>", depth) + tail; };

    const std::pair<const char*, juce::String> refused[] = {
        { "200000 nested elements", nested(200000) },
        { "17 levels", nested(16) },
        { "document type", "<!DOCTYPE x [<!ENTITY e \"<a>\">]>" + text.substring(root) },
        { "unknown entity", head + "&e;" + tail },
        { "quote where no attribute value starts", head + "<a \"x><b>\"</a>" + tail },
        { "an attribute twice", head + "<PARAM id=\"db2\" value=\"7\" value=\"1\"/>" + tail },
        { "processing instruction inside an element", head + "x<?pi?>y" + tail },
        { "17 MiB", head + "<a b=\"" + juce::String::repeatedString("x", 17 << 20) + "\"/>" + tail },
    };
    // The 17 MiB case repeats one character 17 << 20 = 17825792 times inside a single attribute.
    for (const auto& [name, xml] : refused)
    {
        SCOPED_TRACE(name);
        OrganProcessor p;
        setPlain(p, 2, 3.0f);
        const auto block = blob(xml);
        p.setStateInformation(block.getData(), (int) block.getSize());
        // Still 3, so the refused text changed nothing, not even values in the part before the bad
        // spot.
        EXPECT_EQ(rawOf(p, "db2"), 3.0f);
    }

    // What the state's own writer produces, with comments, CDATA and entities, still loads.
    const juce::String accepted[] = {
        nested(15),
        "<!-- saved -->" + head + "<a b='&lt;&#x1F3B9;&quot;'><![CDATA[<<]]>&amp;</a>" + tail,
    };
    // Both accepted texts carry db2 at 7 from the source; the first sits at the deepest nesting
    // allowed.
    for (const auto& xml : accepted)
    {
        OrganProcessor p;
        const auto block = blob(xml);
        p.setStateInformation(block.getData(), (int) block.getSize());
        EXPECT_EQ(rawOf(p, "db2"), 7.0f);
    }
}

TEST(PluginState, BadBlobsChangeNothing)
{
    OrganProcessor source;
    setPlain(source, 2, 7.0f);
    const auto good = save(source);
    const auto goodXml = xmlOf(good);

    // Copies only the first byte in memory of each int into the block.
    auto bytes = [](std::initializer_list<int> values)
    {
        juce::MemoryBlock block;
        for (const int v : values)
            block.append(&v, 1);
        return block;
    };
    // Four magic bytes, then the length as four little-endian bytes on any machine, then the text,
    // so the length field can disagree with the text on purpose.
    auto withHeader = [](const char* magic, uint32_t length, const juce::String& text)
    {
        juce::MemoryBlock block(magic, 4);
        const auto le = juce::ByteOrder::swapIfBigEndian(length);
        block.append(&le, 4);
        block.append(text.toRawUTF8(), text.getNumBytesAsUTF8());
        return block;
    };
    // Copies the good XML and renames only the root, so the tag is the sole reason for refusal.
    auto withTag = [&](const char* tag)
    {
        auto xml = std::make_unique<juce::XmlElement>(*goodXml);
        xml->setTagName(tag);
        return blobOf(*xml);
    };
    const auto text = goodXml->toString(juce::XmlElement::TextFormat().singleLine());
    // A good state whose first value starts with two bytes that are no UTF-8 sequence.
    juce::MemoryBlock withMalformedValue;
    {
        // 7 is the length of value=", so at points to the first character of the first value.
        const auto at = text.indexOf("value=\"") + 7;
        const auto head = text.substring(0, at);
        const auto tail = text.substring(at);
        juce::MemoryOutputStream out(withMalformedValue, false);
        out.write("VC2!", 4);
        // The length counts the two inserted bytes, so the header agrees with the payload and only
        // the encoding is wrong.
        out.writeInt((int) (head.getNumBytesAsUTF8() + 2 + tail.getNumBytesAsUTF8()));
        out.write(head.toRawUTF8(), head.getNumBytesAsUTF8());
        out.write("\xed\xed", 2);
        out.write(tail.toRawUTF8(), tail.getNumBytesAsUTF8());
    }

    // 0xffffffff reads as -1 as a signed int; "magic and length only" declares 10 bytes but
    // carries none.
    std::vector<std::pair<juce::String, juce::MemoryBlock>> blobs {
        { "empty", {} },
        { "magic only", bytes({ 'V', 'C', '2', '!' }) },
        { "magic and length only", withHeader("VC2!", 10, {}) },
        { "other magic", withHeader("VC3!", (uint32_t) text.getNumBytesAsUTF8(), text) },
        { "zero length", withHeader("VC2!", 0, text) },
        { "negative length", withHeader("VC2!", 0xffffffffu, text) },
        { "not XML", withHeader("VC2!", 5, "hello") },
        { "other root tag", withTag("OtherPlugin") },
        { "longer root tag", withTag("VelmoraOrganX") },
        { "malformed UTF-8 at the end", withHeader("VC2!", 6, "<\xc3\xff\xfe\xf0\x9f") },
        { "malformed UTF-8 in a value", withMalformedValue },
    };
    // Random bytes, with and without a valid header.
    juce::Random random(20240611);
    // The fixed seed gives the same blobs on every run. Even iterations are pure noise; odd ones
    // get the magic and a length equal to the bytes after the 8-byte header, so only the text is
    // random.
    for (int i = 0; i < 16; ++i)
    {
        juce::MemoryBlock noise((size_t) random.nextInt({ 1, 600 }));
        random.fillBitsRandomly(noise.getData(), noise.getSize());
        if (i % 2 == 1)
        {
            std::memcpy(noise.getData(), "VC2!", 4);
            // Blobs shorter than 8 bytes keep the magic and leave noise where the length would be.
            if (noise.getSize() >= 8)
                static_cast<uint32_t*>(noise.getData())[1] = (uint32_t) noise.getSize() - 8;
        }
        blobs.push_back({ "random " + juce::String(i), noise });
    }

    // p holds a non-default db5, configuration and zoom, so a restore that got through would show
    // in the saved bytes.
    OrganProcessor p;
    setPlain(p, 5, 4.0f);
    p.setUiConfig(configText);
    internals(p).zoom = 0.9f;
    const auto before = save(p);
    // A blob counts as harmless only if the next save is byte-identical and refreshCounter did not
    // move.
    auto changesNothing = [&](const void* data, size_t size)
    {
        const int refresh = internals(p).refreshCounter.load();
        p.setStateInformation(data, (int) size);
        const bool unchanged = save(p) == before && internals(p).refreshCounter.load() == refresh;
        if (!unchanged)
            restore(p, before); // so that one failure does not hide the next
        return unchanged;
    };
    for (const auto& [name, blob] : blobs)
        EXPECT_TRUE(changesNothing(blob.getData(), blob.getSize())) << name;
    // A null pointer with a non-zero size must be refused as well.
    EXPECT_TRUE(changesNothing(nullptr, 100));

    // Cut anywhere: the text then ends before the root's closing '>'.
    for (size_t cut = 0; cut + 1 < good.getSize(); ++cut)
        EXPECT_TRUE(changesNothing(good.getData(), cut)) << "cut at " << cut << " of " << good.getSize();
}
} // namespace
