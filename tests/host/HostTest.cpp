// Loads the built VST3 and LV2 plug-ins with JUCE's plug-in hosting and checks what a
// host sees: the name, 43 parameters, a stereo output, MIDI in and out, and the notes of
// an offline render started at once.

#include "HostSupport.h"

using host::load;

namespace
{
class HostTest : public ::testing::TestWithParam<host::Format>
{
};
} // namespace

TEST_P(HostTest, LoadsAndReportsWhatAHostNeeds)
{
    auto instance = load(GetParam());
    ASSERT_NE(instance, nullptr) << "could not load " << GetParam().path;

    EXPECT_EQ(instance->getName(), "Velmora Organ");
    EXPECT_TRUE(instance->acceptsMidi());
    EXPECT_TRUE(instance->producesMidi());
    EXPECT_EQ(instance->getTotalNumInputChannels(), 0);
    EXPECT_EQ(instance->getTotalNumOutputChannels(), 2);

    juce::StringArray names;
    for (auto* p : host::organParameters(*instance))
        names.add(p->getName(100));
    EXPECT_EQ(names.size(), 43) << names.joinIntoString(", ").toStdString();
    for (const auto* expected :
         { "Lower 8'", "Upper 4/5'", "Perc 4'", "Perc Length", "Master Vol", "Rividuzur", "Leslie Fast Speed (rpm)" })
        EXPECT_TRUE(names.contains(expected)) << expected;
}

// A command-line renderer or a DAW exporting right after opening a project renders
// non-realtime before any message loop has run: the sample folder's library, still
// loading when the instance is made, must be heard from the first notes.
TEST_P(HostTest, AnOfflineRenderRightAfterLoadingPlaysTheNotes)
{
    auto instance = load(GetParam());
    ASSERT_NE(instance, nullptr);
    instance->setNonRealtime(true);
    instance->prepareToPlay(48000.0, 512);
    const auto result = host::render(*instance, 40, 512);
    EXPECT_TRUE(result.finite);
    EXPECT_GT(result.peak, 0.01f);
    instance->releaseResources();
}

INSTANTIATE_TEST_SUITE_P(Formats, HostTest, ::testing::ValuesIn(host::formats()), host::nameOf);

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const auto home = host::makeSampleHome();
    if (home == juce::File())
        return 1;
    int result = 0;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    if (std::getenv("VELMORA_KEEP_HOME") == nullptr)
        home.deleteRecursively();
    return result;
}
