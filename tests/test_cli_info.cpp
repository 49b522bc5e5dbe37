// velmora info reports the parameters of a real processor.

#include "support/Cli.h"
#include "support/ProcessorAccess.h"

#include <gtest/gtest.h>

TEST(CliInfo, ListsEveryParameterAsTheProcessorHasIt)
{
    const auto result = runVelmora({ "info" });
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.json["name"].toString(), "Velmora Organ");
    EXPECT_EQ(result.json["version"].toString(), "1.2.6");

    OrganProcessor processor;
    const auto* list = result.json["parameters"].getArray();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 43);
    for (int i = 0; i < 43; ++i)
    {
        const auto& entry = list->getReference(i);
        auto* p = internals(processor).paramList[(size_t) i];
        EXPECT_EQ((int) entry["index"], i);
        EXPECT_EQ(entry["id"].toString(), p->getParameterID());
        EXPECT_EQ(entry["name"].toString(), p->getName(100));
        EXPECT_FLOAT_EQ((float) (double) entry["min"], p->getNormalisableRange().start);
        EXPECT_FLOAT_EQ((float) (double) entry["max"], p->getNormalisableRange().end);
        EXPECT_FLOAT_EQ((float) (double) entry["default"], p->convertFrom0to1(p->getDefaultValue()));
    }
    EXPECT_EQ(list->getReference(22)["type"].toString(), "float");
    EXPECT_EQ(list->getReference(37)["type"].toString(), "bool");
    EXPECT_EQ(list->getReference(40)["type"].toString(), "int");
    EXPECT_EQ(list->getReference(39)["type"].toString(), "choice");
    EXPECT_EQ(list->getReference(39)["choices"][1].toString(), "Stop");
    EXPECT_FALSE(list->getReference(0).hasProperty("choices"));
}

TEST(CliInfo, UsageErrorsExitTwo)
{
    EXPECT_EQ(runVelmora({ "info", "extra" }).exitCode, 2);
    EXPECT_EQ(runVelmora({ "no-such-command" }).exitCode, 2);
    EXPECT_EQ(runVelmora({}).exitCode, 2);
}
