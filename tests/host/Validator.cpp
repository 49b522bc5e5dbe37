// What a host-validation tool checks, on the built VST3 and LV2 through JUCE's hosting:
// opening and closing many times, every parameter automated while rendering, a state
// restored into a fresh instance, every block size and sample rate a host may use, blocks
// of no samples, a mono output refused, and one library shared by many instances.
// Renders run non-realtime, so the sample folder's library is adopted without a message
// loop.

#include "HostSupport.h"

#include <fstream>
#include <random>

using host::load;

namespace
{
class Validator : public ::testing::TestWithParam<host::Format>
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> prepared(double rate = 48000.0, int block = 512)
    {
        auto instance = load(GetParam(), rate, block);
        if (instance != nullptr)
        {
            instance->setNonRealtime(true);
            instance->prepareToPlay(rate, block);
        }
        return instance;
    }
};

juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* p : instance.getParameters())
        if (p->getName(100) == name)
            return p;
    return nullptr;
}

size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (size_t) sysconf(_SC_PAGESIZE);
}
} // namespace

TEST_P(Validator, OpensAndClosesManyTimes)
{
    for (int round = 0; round < 12; ++round)
    {
        SCOPED_TRACE(round);
        auto instance = prepared();
        ASSERT_NE(instance, nullptr);
        const auto result = host::render(*instance, 4, 512);
        EXPECT_TRUE(result.finite);
        instance->releaseResources();
    }
}

TEST_P(Validator, EveryParameterAutomatedWithRandomValuesWhileRendering)
{
    auto instance = prepared();
    ASSERT_NE(instance, nullptr);
    const auto parameters = host::organParameters(*instance);
    ASSERT_EQ(parameters.size(), 43u);

    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    for (int block = 0; block < 200; ++block)
    {
        for (auto* p : parameters)
            if (unit(random) < 0.3f)
                p->setValueNotifyingHost(unit(random));
        midi.clear();
        if (block % 20 == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 36 + block % 48, (juce::uint8) 100), 17);
        if (block % 20 == 10)
            midi.addEvent(juce::MidiMessage::allNotesOff(1), 3);
        buffer.clear();
        instance->processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_TRUE(std::isfinite(buffer.getSample(ch, i))) << "block " << block;
        peak = std::max(peak, buffer.getMagnitude(0, buffer.getNumSamples()));
    }
    EXPECT_GT(peak, 0.0f);
    // The soft limiter keeps any registration and any volume within full scale.
    EXPECT_LE(peak, 1.0f);
    for (auto* p : parameters)
    {
        EXPECT_GE(p->getValue(), 0.0f) << p->getName(100);
        EXPECT_LE(p->getValue(), 1.0f) << p->getName(100);
    }
}

TEST_P(Validator, StateRestoredIntoAFreshInstanceGivesTheSameParametersAndAudio)
{
    auto first = prepared();
    ASSERT_NE(first, nullptr);
    auto parameters = host::organParameters(*first);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (auto* p : parameters)
        p->setValueNotifyingHost(unit(random));
    // The key click varies at random and the reverb's response is made in the background:
    // neither would repeat between two instances, so both are off for the audio.
    for (const auto* name : { "Key Click", "Reverb" })
        if (auto* p = parameterNamed(*first, name))
            p->setValueNotifyingHost(0.0f);
    host::render(*first, 2, 512, false);

    juce::MemoryBlock state;
    first->getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);

    auto second = prepared();
    ASSERT_NE(second, nullptr);
    second->setStateInformation(state.getData(), (int) state.getSize());
    // An LV2 host hears the restored values with the plug-in's next block.
    host::render(*second, 2, 512, false);

    // The plug-ins keep the same values (their states match byte for byte), and the host
    // shows the same values in both.
    juce::MemoryBlock again;
    second->getStateInformation(again);
    EXPECT_EQ(again, state);
    const auto restored = host::organParameters(*second);
    ASSERT_EQ(restored.size(), parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i)
        EXPECT_EQ(restored[i]->getCurrentValueAsText(), parameters[i]->getCurrentValueAsText())
            << parameters[i]->getName(100);

    // Both have rendered the same blocks since they were made: they play the same notes
    // the same way.
    juce::AudioBuffer<float> a, b;
    host::render(*first, 60, 512, true, &a);
    host::render(*second, 60, 512, true, &b);
    float largest = 0.0f, peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
        {
            largest = std::max(largest, std::abs(a.getSample(ch, i) - b.getSample(ch, i)));
            peak = std::max(peak, std::abs(a.getSample(ch, i)));
        }
    EXPECT_GT(peak, 0.0f);
    EXPECT_LE(largest, 1e-6f);
}

TEST_P(Validator, EveryBlockSizeAndSampleRatePlays)
{
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE(rate);
        auto instance = prepared(rate, 4096);
        ASSERT_NE(instance, nullptr);
        for (const int block : { 1, 17, 64, 256, 4096 })
        {
            SCOPED_TRACE(block);
            // 0.2 s of sound; the smallest blocks play 12 ms (the notes sound at once).
            const int blocks = std::max(1, (int) ((block < 64 ? 0.012 : 0.2) * rate) / block);
            const auto result = host::render(*instance, blocks, block);
            EXPECT_TRUE(result.finite);
            EXPECT_GT(result.peak, 0.001f);

            // A block of no samples (a host announcing parameter changes or MIDI only).
            juce::AudioBuffer<float> empty(2, 0);
            juce::MidiBuffer midi;
            midi.addEvent(juce::MidiMessage::allNotesOff(1), 0);
            instance->processBlock(empty, midi);
        }
        instance->releaseResources();
    }
}

// Some hosts send a block longer than the size they prepared (a render's last block, a
// changed buffer size before the next preparation): it plays whole. VST3 forbids such a
// block (maxSamplesPerBlock), and JUCE's VST3 wrapper hands the plug-in scratch channels
// of the prepared size labelled with the longer length, so there the block would write
// past the wrapper's own buffers before the organ sees it; the organ's own handling is
// tested without the wrapper in the block-processing tests.
TEST_P(Validator, ABlockLongerThanPreparedPlays)
{
    if (juce::String(GetParam().label) == "VST3")
        GTEST_SKIP() << "VST3 hosts never send more than maxSamplesPerBlock";
    auto instance = prepared(48000.0, 256);
    ASSERT_NE(instance, nullptr);
    const auto result = host::render(*instance, 8, 2048);
    EXPECT_TRUE(result.finite);
    EXPECT_GT(result.peak, 0.01f);
    EXPECT_GT(host::render(*instance, 2, 256).peak, 0.01f);
}

TEST_P(Validator, MonoOutputIsRefused)
{
    auto instance = load(GetParam());
    ASSERT_NE(instance, nullptr);
    auto layout = instance->getBusesLayout();
    ASSERT_EQ(layout.outputBuses.size(), 1);
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE(instance->checkBusesLayoutSupported(layout));
    EXPECT_FALSE(instance->setBusesLayout(layout));
    EXPECT_EQ(instance->getTotalNumOutputChannels(), 2);
}

// Instances in one process play one copy of a folder's library. Sixteen instances on a
// folder holding a library of about 48 MB in memory (24 files of 1,000,000 16-bit frames)
// grow the process by no more than sixteen on a folder of two small files plus one copy.
TEST_P(Validator, SixteenInstancesShareOneLibrary)
{
    constexpr size_t libraryBytes = 24u * 1000000u * 2u;
    const juce::String previousHome = std::getenv("HOME");
    size_t growth[2] {};
    for (const bool large : { false, true })
    {
        // A home of its own: instances made from now on use its default folder.
        const auto home = host::freshTempFolder("velmora-shared-library");
        const auto folder = host::defaultSampleFolder(home);
        for (int i = 0; i < (large ? 24 : 2); ++i)
        {
            const auto name = juce::MidiMessage::getMidiNoteName(36 + i, true, true, 3) + ".wav";
            ASSERT_TRUE(host::writeSine(folder.getChildFile("4'").getChildFile(name), 110.0 * std::pow(2.0, i / 12.0),
                                        48000.0, large ? 1000000 : 48000));
        }
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);

        const size_t before = residentBytes();
        std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
        for (int i = 0; i < 16; ++i)
        {
            instances.push_back(prepared());
            ASSERT_NE(instances.back(), nullptr);
            EXPECT_GT(host::render(*instances.back(), 4, 512).peak, 0.0f); // the library is adopted
        }
        const size_t after = residentBytes();
        growth[large ? 1 : 0] = after - std::min(before, after);
        instances.clear();
        setenv("HOME", previousHome.toRawUTF8(), 1);
        home.deleteRecursively();
    }
    std::printf("sixteen instances grow the process by %.1f MB on a small library, %.1f MB on a %.1f MB one\n",
                (double) growth[0] / 1e6, (double) growth[1] / 1e6, (double) libraryBytes / 1e6);
    EXPECT_LT(growth[1], growth[0] + libraryBytes * 3 / 2);
}

INSTANTIATE_TEST_SUITE_P(Formats, Validator, ::testing::ValuesIn(host::formats()), host::nameOf);
