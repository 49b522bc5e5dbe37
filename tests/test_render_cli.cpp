// velmora render: a MIDI file with a tempo change through the real processor and the
// generated demo library, read back as a WAV file; errors leave no file behind; a saved
// state restores the render's settings.

#include "support/Cli.h"
#include "support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
// The render is expected to write at this rate without a --rate option, as the first test checks;
// samples() converts seconds to frames at it.
constexpr double rate = 48000.0;
// Ticks per quarter note, so an event at beat b gets timestamp b * 960 ticks, e.g. beat 1.5 is
// tick 1440.
constexpr int ppq = 960;

// Rounds to the nearest frame, e.g. 3.5 s gives 168000 frames and 0.25 s gives 12000.
int samples(double seconds)
{
    return (int) std::lround(seconds * rate);
}

// Two tracks: the tempo map (120 bpm, from beat 2 on 60 bpm) and the notes. Note 60 from
// beat 0.5 to 1.5 (0.25 s to 0.75 s), note 67 from beat 3 to 4 (2 s to 3 s; at a constant
// 120 bpm it would start at 1.5 s).
void writeMidi(const juce::File& file)
{
    juce::MidiMessageSequence tempo, notes;
    // Takes the message by value so each call stamps its own copy with beats converted to ticks.
    auto at = [](juce::MidiMessage m, double beats)
    {
        m.setTimeStamp(beats * ppq);
        return m;
    };
    // Tempo is given in microseconds per quarter note: 500000 is 120 bpm and 1000000 is 60 bpm;
    // beat 2 falls at 1 s, so beat 3 lands at 2 s.
    tempo.addEvent(at(juce::MidiMessage::tempoMetaEvent(500000), 0.0));
    tempo.addEvent(at(juce::MidiMessage::tempoMetaEvent(1000000), 2.0));
    notes.addEvent(at(juce::MidiMessage::noteOn(1, 60, 0.8f), 0.5));
    notes.addEvent(at(juce::MidiMessage::noteOff(1, 60), 1.5));
    notes.addEvent(at(juce::MidiMessage::noteOn(1, 67, 0.8f), 3.0));
    notes.addEvent(at(juce::MidiMessage::noteOff(1, 67), 4.0));

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(ppq);
    midi.addTrack(tempo);
    midi.addTrack(notes);
    // FileOutputStream writes after any existing content, so an old song.mid is removed first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    ASSERT_TRUE(midi.writeTo(out));
}

// Left at zero sizes and an empty buffer when the file cannot be read, so the checks on it fail
// instead of reading garbage.
struct Wav
{
    int channels = 0;
    int bits = 0;
    bool isFloat = false;
    double sampleRate = 0.0;
    juce::AudioBuffer<float> audio;
};

Wav readWav(const juce::File& file)
{
    Wav wav;
    juce::WavAudioFormat format;
    // The reader takes ownership of the stream; with the last argument true the stream is also
    // deleted when the WAV format refuses it.
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(new juce::FileInputStream(file), true));
    if (reader == nullptr)
        return wav;
    wav.channels = (int) reader->numChannels;
    wav.bits = (int) reader->bitsPerSample;
    wav.isFloat = reader->usesFloatingPointData;
    wav.sampleRate = reader->sampleRate;
    wav.audio.setSize(wav.channels, (int) reader->lengthInSamples);
    // Reads all frames from the start; the two trues fill the left and right channels from the
    // file.
    reader->read(&wav.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return wav;
}

// Largest absolute sample over every channel in the half-open frame range [from, to).
float peakIn(const juce::AudioBuffer<float>& audio, int from, int to)
{
    float peak = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        peak = std::max(peak, audio.getMagnitude(ch, from, to - from));
    return peak;
}

// RMS of one channel over the half-open range [from, to).
double rmsIn(const juce::AudioBuffer<float>& audio, int channel, int from, int to)
{
    return audio.getRMSLevel(channel, from, to - from);
}

// Decodes a saved state file as the processor's binary XML; returns an empty string when the file,
// the XML or the parameter is missing.
juce::String paramValue(const juce::File& state, const juce::String& id)
{
    juce::MemoryBlock data;
    if (!state.loadFileAsData(data))
        return {};
    // Only gives a short name for AudioProcessor's static getXmlFromBinary; the struct is never
    // instantiated.
    struct Reader : juce::AudioProcessor
    {
        using juce::AudioProcessor::getXmlFromBinary;
    };
    const auto xml = Reader::getXmlFromBinary(data.getData(), (int) data.getSize());
    if (xml == nullptr)
        return {};
    // The UI configuration is stored as an attribute of the root element, not as a PARAM child
    // with id and value.
    if (id == "uicfg")
        return xml->getStringAttribute("uicfg");
    for (const auto* param : xml->getChildWithTagNameIterator("PARAM"))
        if (param->getStringAttribute("id") == id)
            return param->getStringAttribute("value");
    return {};
}
} // namespace

// The demo library is generated once for the whole suite; each test gets its own work folder
// holding a fresh song.mid.
class RenderCli : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        demo = std::make_unique<TempFolder>("velmora-render-demo");
        const auto made = runVelmora({ "demo-library", demo->dir.getFullPathName() });
        ASSERT_EQ(made.exitCode, 0);
    }
    static void TearDownTestSuite() { demo.reset(); }

    void SetUp() override { writeMidi(midi); }

    // The required options come first and extra follows, so a repeated option in extra is what
    // counts: a second --midi pointing at the text file gives exit code 1.
    CliResult render(juce::StringArray extra, const juce::File& out)
    {
        juce::StringArray args {
            "render", "--samples",          demo->dir.getFullPathName(), "--midi", midi.getFullPathName(),
            "--out",  out.getFullPathName()
        };
        args.addArray(extra);
        return runVelmora(args);
    }

    // Shared by every test in the suite and released in TearDownTestSuite.
    static inline std::unique_ptr<TempFolder> demo;
    TempFolder work { "velmora-render" };
    // Depends on work being declared, and so constructed, before it.
    juce::File midi = work["song.mid"];
};

TEST_F(RenderCli, RendersTheFileWithItsTempoMapAndTailAsStereoFloat)
{
    const auto out = work["song.wav"];
    const auto result = render({ "--tail", "0.5", "--set", "rev=0", "--set", "rotary=1" }, out);
    ASSERT_EQ(result.exitCode, 0) << result.out;

    const auto wav = readWav(out);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.bits, 32);
    EXPECT_TRUE(wav.isFloat);
    EXPECT_EQ(wav.sampleRate, rate);
    // The last note ends at 3 s and the tail adds 0.5 s: 3.5 s, or 168000 frames.
    const int frames = samples(3.0 + 0.5);
    ASSERT_EQ(wav.audio.getNumSamples(), frames);

    // Silence before the first note and between the notes; sound while they are held.
    const auto& a = wav.audio;
    // Exactly zero before note 60 starts at 0.25 s, frame 12000.
    EXPECT_EQ(peakIn(a, 0, samples(0.25)), 0.0f);
    for (int ch = 0; ch < 2; ++ch)
    {
        // Frames 14400 to 36000 cover note 60; frames 98400 to 144000 cover note 67.
        EXPECT_GT(rmsIn(a, ch, samples(0.3), samples(0.75)), 0.02);
        EXPECT_GT(rmsIn(a, ch, samples(2.05), samples(3.0)), 0.02);
    }
    // Note 60 ended at 0.75 s, so 0.45 s later its release must have died away before note 67.
    EXPECT_LT(peakIn(a, samples(1.2), samples(2.0)), 1.0e-4f);
    // Scans channel 0 from frame 57600 for the first audible sample; it must lie within 48 frames
    // (1 ms) of frame 96000. Without the tempo change it would sit near frame 72000.
    int onset = samples(1.2);
    while (onset < frames && std::abs(a.getSample(0, onset)) < 1.0e-3f)
        ++onset;
    EXPECT_GE(onset, samples(2.0));
    EXPECT_LE(onset, samples(2.0) + 48);

    const auto& json = result.json;
    EXPECT_EQ((int) json["frames"], frames);
    EXPECT_DOUBLE_EQ((double) json["seconds"], 3.5);
    const double cpu = json["cpuSeconds"];
    EXPECT_GT(cpu, 0.0);
    // realtime must equal seconds / cpuSeconds to a relative tolerance of 1e-9.
    EXPECT_NEAR((double) json["realtime"], 3.5 / cpu, 3.5 / cpu * 1.0e-9);
    // The reported peak must match the peak measured across both channels of the written file.
    EXPECT_NEAR((double) json["peak"], peakIn(a, 0, frames), 1.0e-7);
}

TEST_F(RenderCli, VolumeZeroGivesSilence)
{
    const auto out = work["quiet.wav"];
    const auto result = render({ "--set", "vol=0", "--tail", "0.2" }, out);
    ASSERT_EQ(result.exitCode, 0) << result.out;
    const auto wav = readWav(out);
    // Last note off at 3 s plus a 0.2 s tail gives 3.2 s, or 153600 frames.
    ASSERT_EQ(wav.audio.getNumSamples(), samples(3.2));
    // The volume glides from its starting value to 0 in 20 ms; the first note comes 250 ms later.
    EXPECT_LT(peakIn(wav.audio, 0, wav.audio.getNumSamples()), 1.0e-5f);
    EXPECT_LT((double) result.json["peak"], 1.0e-5);
}

// Usage errors exit with 2 and failures while running exit with 1; either way no output file,
// folder or leftover temporary file may remain.
TEST_F(RenderCli, ErrorsExitNonZeroAndLeaveNoFile)
{
    const auto notMidi = work["notes.txt"];
    ASSERT_TRUE(notMidi.replaceWithText("not a MIDI file"));
    const auto out = work["out.wav"];
    const auto missingFolder = work["missing"];
    struct Case
    {
        juce::StringArray args;
        int exitCode;
        juce::File out;
    };
    const Case cases[] = {
        { { "--bogus", "1" }, 2, out },
        { { "--rate", "fast" }, 2, out },
        { { "--block", "0" }, 2, out },
        { { "--tail", "-1" }, 2, out },
        { { "--set", "nope=1" }, 2, out },
        { { "--set", "vol" }, 2, out },
        { { "--cfg", "[1, 2]" }, 2, out },
        { { "--midi", notMidi.getFullPathName() }, 1, out },
        { { "--samples", missingFolder.getFullPathName() }, 1, out },
        { {}, 1, missingFolder.getChildFile("out.wav") },
        { {}, 1, work.dir },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args.joinIntoString(" ") + " > " + c.out.getFullPathName());
        const auto result = render(c.args, c.out);
        EXPECT_EQ(result.exitCode, c.exitCode);
        // Always checks the shared out.wav, even for the cases that write elsewhere, so no case
        // may create it.
        EXPECT_FALSE(out.exists());
        EXPECT_FALSE(missingFolder.exists());
        // Only song.mid and notes.txt may remain, so no partial WAV or state file is left in the
        // folder.
        EXPECT_EQ(work.dir.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 2); // song.mid, notes.txt
        // findFiles counts only files, so the velmora-render work and demo folders themselves do
        // not match.
        EXPECT_EQ(work.dir.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles, "velmora-render*"), 0);
    }
    // A missing option is a usage error too.
    juce::StringArray noOut { "render", "--samples", demo->dir.getFullPathName(), "--midi", midi.getFullPathName() };
    // Omits --out entirely.
    EXPECT_EQ(runVelmora(noOut).exitCode, 2);
}

TEST_F(RenderCli, SavedStateRestoresTheSettingsAndTheSameRender)
{
    const auto cfg = work["cfg.json"];
    ASSERT_TRUE(cfg.replaceWithText(R"({"split": 48})"));
    // The "@" prefix makes --cfg read its JSON from the file rather than from the argument.
    const auto first = render({ "--set", "drive=0.42", "--set", "db12=3", "--cfg", "@" + cfg.getFullPathName(),
                                "--tail", "0.3", "--save-state", work["first.state"].getFullPathName() },
                              work["first.wav"]);
    ASSERT_EQ(first.exitCode, 0) << first.out;
    // The second render sets nothing itself; drive, db12 and the UI configuration can only come
    // from the first state.
    const auto second = render({ "--state", work["first.state"].getFullPathName(), "--tail", "0.3", "--save-state",
                                 work["second.state"].getFullPathName() },
                               work["second.wav"]);
    ASSERT_EQ(second.exitCode, 0) << second.out;

    for (const auto* name : { "first.state", "second.state" })
    {
        SCOPED_TRACE(name);
        EXPECT_FLOAT_EQ(paramValue(work[name], "drive").getFloatValue(), 0.42f);
        EXPECT_FLOAT_EQ(paramValue(work[name], "db12").getFloatValue(), 3.0f);
        EXPECT_EQ(paramValue(work[name], "uicfg"), R"({"split": 48})");
    }

    // The same settings render the same samples.
    const auto a = readWav(work["first.wav"]);
    const auto b = readWav(work["second.wav"]);
    ASSERT_EQ(a.audio.getNumSamples(), b.audio.getNumSamples());
    // Last note off at 3 s plus a 0.3 s tail gives 3.3 s, or 158400 frames.
    ASSERT_EQ(a.audio.getNumSamples(), samples(3.3));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.audio.getNumSamples(); ++i)
            ASSERT_EQ(a.audio.getSample(ch, i), b.audio.getSample(ch, i)) << ch << " " << i;
    // Rules out two identical renders that are both silent.
    EXPECT_GT(peakIn(a.audio, 0, a.audio.getNumSamples()), 0.01f);
}
