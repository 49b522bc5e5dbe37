// velmora info reports the parameters of a real processor; velmora page writes the page
// that ships.

#include "editor/PluginEditor.h"
#include "support/Cli.h"
#include "support/ProcessorAccess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>

// Runs the velmora command line and checks three things: info must print JSON whose name, version
// and 43-entry parameter list match a newly built OrganProcessor entry by entry, page must write a
// file identical to the editor's embedded root page, and usage mistakes must exit with code 2.
TEST(CliInfo, ListsEveryParameterAsTheProcessorHasIt)
{
    const auto result = runVelmora({ "info" });
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.json["name"].toString(), "Velmora Organ");
    EXPECT_EQ(result.json["version"].toString(), "1.2.6");

    OrganProcessor processor;
    const auto* list = result.json["parameters"].getArray();
    ASSERT_NE(list, nullptr);
    // The count is fixed at 43, so adding or removing a parameter means updating this test and the
    // index checks below.
    ASSERT_EQ(list->size(), 43);
    for (int i = 0; i < 43; ++i)
    {
        const auto& entry = list->getReference(i);
        auto* p = internals(processor).paramList[(size_t) i];
        EXPECT_EQ((int) entry["index"], i);
        EXPECT_EQ(entry["id"].toString(), p->getParameterID());
        EXPECT_EQ(entry["name"].toString(), p->getName(100));
        // Min and max come from the normalisable range, and the default is converted out of the 0
        // to 1 range, so the JSON holds plain parameter values rather than normalised ones.
        EXPECT_FLOAT_EQ((float) (double) entry["min"], p->getNormalisableRange().start);
        EXPECT_FLOAT_EQ((float) (double) entry["max"], p->getNormalisableRange().end);
        EXPECT_FLOAT_EQ((float) (double) entry["default"], p->convertFrom0to1(p->getDefaultValue()));
    }
    EXPECT_EQ(list->getReference(22)["type"].toString(), "float");
    EXPECT_EQ(list->getReference(37)["type"].toString(), "bool");
    EXPECT_EQ(list->getReference(40)["type"].toString(), "int");
    EXPECT_EQ(list->getReference(39)["type"].toString(), "choice");
    EXPECT_EQ(list->getReference(39)["choices"][1].toString(), "Stop");
    // Only choice parameters carry a choices array, and parameter 0 must not have one.
    EXPECT_FALSE(list->getReference(0).hasProperty("choices"));
}

TEST(CliInfo, UsageErrorsExitTwo)
{
    EXPECT_EQ(runVelmora({ "info", "extra" }).exitCode, 2);
    EXPECT_EQ(runVelmora({ "no-such-command" }).exitCode, 2);
    EXPECT_EQ(runVelmora({}).exitCode, 2);
}

TEST(CliPage, WritesTheEmbeddedPageByteForByte)
{
    TempFolder folder;
    const auto file = folder["page.html"];
    ASSERT_EQ(runVelmora({ "page", file.getFullPathName() }).exitCode, 0);

    juce::MemoryBlock written;
    ASSERT_TRUE(file.loadFileAsData(written));
    const auto embedded = OrganEditor::pageResource("/");
    ASSERT_TRUE(embedded.has_value());
    ASSERT_EQ(written.getSize(), embedded->data.size());
    EXPECT_EQ(std::memcmp(written.getData(), embedded->data.data(), written.getSize()), 0);
    // Past the first three bytes of the file, the text must open with a doctype.
    EXPECT_TRUE(juce::String::fromUTF8((const char*) written.getData() + 3, 15).startsWithIgnoreCase("<!doctype html"));

    EXPECT_EQ(runVelmora({ "page" }).exitCode, 2);
    // A directory as the target is a usage error, just like a missing path.
    EXPECT_EQ(runVelmora({ "page", folder.dir.getFullPathName() }).exitCode, 2);
}
