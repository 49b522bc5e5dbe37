// Loads the built VST3 and LV2 plug-ins with JUCE's plug-in hosting and checks what a
// host sees: the name, 43 parameters, a stereo output, MIDI in and out, and silence.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace
{
struct Format
{
    const char* label;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> make;
    juce::String path;
};

std::unique_ptr<juce::AudioPluginInstance> load(const Format& f)
{
    auto format = f.make();
    juce::OwnedArray<juce::PluginDescription> types;
    format->findAllTypesForFile(types, f.path);
    if (types.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = format->createInstanceFromDescription(*types[0], 48000.0, 512, error);
    EXPECT_TRUE(error.isEmpty()) << error;
    return instance;
}

class HostTest : public ::testing::TestWithParam<Format>
{
};
} // namespace

TEST_P(HostTest, LoadsReportsAndRendersSilence)
{
    auto instance = load(GetParam());
    ASSERT_NE(instance, nullptr) << "could not load " << GetParam().path;

    EXPECT_EQ(instance->getName(), "Velmora Organ");
    EXPECT_TRUE(instance->acceptsMidi());
    EXPECT_TRUE(instance->producesMidi());
    EXPECT_EQ(instance->getTotalNumInputChannels(), 0);
    EXPECT_EQ(instance->getTotalNumOutputChannels(), 2);

    // Besides the organ's 43 parameters a host may list wrapper parameters: the VST3
    // wrapper adds "Bypass" and proxies for MIDI controllers, the LV2 wrapper "Bypass".
    juce::StringArray names;
    for (auto* p : instance->getParameters())
    {
        const auto name = p->getName(100);
        if (name != "Bypass" && !name.startsWith("MIDI CC "))
            names.add(name);
    }
    EXPECT_EQ(names.size(), 43) << names.joinIntoString(", ").toStdString();
    for (const auto* expected :
         { "Lower 8'", "Upper 4/5'", "Perc 4'", "Perc Length", "Master Vol", "Rividuzur", "Leslie Fast Speed (rpm)" })
        EXPECT_TRUE(names.contains(expected)) << expected;

    instance->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 10);
    float peak = 0.0f;
    for (int block = 0; block < 20; ++block)
    {
        buffer.clear();
        instance->processBlock(buffer, midi);
        midi.clear();
        peak = std::max(peak, buffer.getMagnitude(0, 512));
    }
    EXPECT_EQ(peak, 0.0f);
    instance->releaseResources();
}

INSTANTIATE_TEST_SUITE_P(
    Formats, HostTest,
    ::testing::Values(Format { "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, VELMORA_VST3_PATH },
                      Format { "LV2", [] { return std::make_unique<juce::LV2PluginFormat>(); }, VELMORA_LV2_PATH }),
    [](const auto& info) { return std::string(info.param.label); });

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
