#pragma once

// What the hosting tests share: the built plug-ins loaded through JUCE's hosting as a host
// loads them, a home folder whose default sample folder holds a small library, and
// rendering with notes.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace host
{
struct Format
{
    const char* label;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> make;
    juce::String path;
};

// The plug-ins this build made; VELMORA_HOST_VST3 and VELMORA_HOST_LV2 name others (a
// sanitizer build of the same plug-ins, say).
inline juce::String pluginPath(const char* variable, const char* built)
{
    const char* other = std::getenv(variable);
    return other != nullptr && *other != 0 ? juce::String(other) : juce::String(built);
}

inline std::vector<Format> formats()
{
    return { Format { "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); },
                      pluginPath("VELMORA_HOST_VST3", VELMORA_VST3_PATH) },
             Format { "LV2", [] { return std::make_unique<juce::LV2PluginFormat>(); },
                      pluginPath("VELMORA_HOST_LV2", VELMORA_LV2_PATH) } };
}

inline std::string nameOf(const ::testing::TestParamInfo<Format>& info)
{
    return info.param.label;
}

inline std::unique_ptr<juce::AudioPluginInstance> load(const Format& f, double rate = 48000.0, int block = 512)
{
    auto format = f.make();
    juce::OwnedArray<juce::PluginDescription> types;
    format->findAllTypesForFile(types, f.path);
    if (types.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = format->createInstanceFromDescription(*types[0], rate, block, error);
    EXPECT_TRUE(error.isEmpty()) << error;
    return instance;
}

// The organ's own parameters: besides them a host may list wrapper parameters (the VST3
// wrapper adds "Bypass" and proxies for MIDI controllers, the LV2 wrapper "Bypass").
inline std::vector<juce::AudioProcessorParameter*> organParameters(juce::AudioPluginInstance& instance)
{
    std::vector<juce::AudioProcessorParameter*> list;
    for (auto* p : instance.getParameters())
    {
        const auto name = p->getName(100);
        if (name != "Bypass" && !name.startsWith("MIDI CC "))
            list.push_back(p);
    }
    return list;
}

// Writes a 16-bit mono sine of hz at rate into file.
inline bool writeSine(const juce::File& file, double hz, double rate, int frames)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::AudioBuffer<float> buffer(1, frames);
    for (int i = 0; i < frames; ++i)
        buffer.setSample(0, i, 0.5f * (float) std::sin(juce::MathConstants<double>::twoPi * hz * i / rate));
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream>(file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 1, 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}

// The organ's default sample folder under home (JUCE's user application-data folder on
// Linux is ~/.config).
// A new folder under the temporary directory; a random part in its name keeps test
// processes that run side by side apart.
inline juce::File freshTempFolder(const juce::String& prefix)
{
    return juce::File::getSpecialLocation(juce::File::tempDirectory)
        .getNonexistentChildFile(prefix + "-" + juce::String::toHexString(juce::Random().nextInt64()), "", false);
}

inline juce::File defaultSampleFolder(const juce::File& home)
{
    return home.getChildFile(".config/Application Support/Orvane/Velmora Organ/Samples");
}

// Points HOME at a fresh folder whose default sample folder holds the 8' bank's C3 and C4,
// so that every instance this process loads plays sound. Call before JUCE starts.
inline juce::File makeSampleHome()
{
    const auto home = freshTempFolder("velmora-host-home");
    const auto bank = defaultSampleFolder(home).getChildFile("8'");
    const bool written = writeSine(bank.getChildFile("C3.wav"), 130.81, 48000.0, 48000) &&
                         writeSine(bank.getChildFile("C4.wav"), 261.63, 48000.0, 48000);
    if (!written)
        return {};
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv("XDG_CONFIG_HOME", home.getChildFile(".config").getFullPathName().toRawUTF8(), 1);
    return home;
}

struct RenderResult
{
    float peak = 0.0f;
    bool finite = true;
};

// Renders blocks of blockSize with a chord held from the first sample.
inline RenderResult render(juce::AudioPluginInstance& instance, int blocks, int blockSize, bool notes = true,
                           juce::AudioBuffer<float>* out = nullptr)
{
    RenderResult result;
    juce::AudioBuffer<float> buffer(std::max(2, instance.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    if (out != nullptr)
        out->setSize(2, blocks * blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        midi.clear();
        if (notes && b == 0)
            for (int key : { 48, 55, 60, 64 })
                midi.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), 0);
        buffer.clear();
        instance.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* data = buffer.getReadPointer(ch);
            for (int i = 0; i < blockSize; ++i)
                result.finite = result.finite && std::isfinite(data[i]);
            result.peak = std::max(result.peak, buffer.getMagnitude(ch, 0, blockSize));
            if (out != nullptr)
                out->copyFrom(ch, b * blockSize, buffer, ch, 0, blockSize);
        }
    }
    return result;
}
} // namespace host
