// The WAV zone reader: note names, root-note precedence, smpl loops with their guard copies,
// sample conversion for every format, rejected files and malformed chunk lists.

#include "library/Samples.h"
#include "library/ZoneReader.h"
#include "support/TempFolder.h"
#include "support/WavBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>

using wavtest::Bytes;
using wavtest::Encoding;
using wavtest::WavBuilder;

namespace
{
class ZoneReader : public ::testing::Test
{
protected:
    TempFolder temp { "velmora-zone-reader" };

    // Writes bytes as name.wav and reads it back; empty when the reader refuses it.
    std::optional<OZone> load(const Bytes& bytes, const juce::String& name = "zone")
    {
        const auto file = temp[name + ".wav"];
        EXPECT_TRUE(wavtest::writeFile(file, bytes));
        OZone zone;
        if (!loadZone(file, zone))
        {
            // A refused file leaves the zone as it was.
            EXPECT_TRUE(zone.data.empty());
            EXPECT_EQ(zone.length, 0);
            EXPECT_EQ(zone.rootNote, 60);
            EXPECT_TRUE(zone.name.isEmpty());
            return std::nullopt;
        }
        return zone;
    }
};

// A mono 16-bit ramp whose frames are all different, so copied frames can be told apart.
WavBuilder ramp(int frames)
{
    std::vector<double> v;
    for (int i = 0; i < frames; ++i)
        v.push_back((i * 7) % 30000 - 15000);
    return wavtest::mono16(v);
}

void expectZoneInvariants(const OZone& zone)
{
    ASSERT_GE(zone.length, 2);
    ASSERT_EQ(zone.data.size(), (size_t) zone.length + OZone::guardSamples);
    for (const auto s : zone.data)
        ASSERT_GE(s, -32767);
    if (zone.loop)
    {
        EXPECT_GE(zone.loopStart, 0.0);
        EXPECT_LE(zone.loopEnd, zone.length);
        EXPECT_GE(zone.loopEnd - zone.loopStart, 2.0);
    }
}
} // namespace

TEST(NoteFromName, ParsesTheLastValidNoteName)
{
    const struct
    {
        const char* name;
        int note;
    } cases[] = {
        { "C3", 60 },
        { "c3", 60 },
        { "F#3", 66 },
        { "Fs3", 66 },
        { "Gb3", 66 },
        { "Bb2", 58 },
        { "A3", 69 },
        { "A-1", 21 },
        { "C-2", 0 },
        { "Cb-1", 11 },
        { "G8", 127 },
        { "G#8", -1 },          // 128 is out of range
        { "Piano C3 G#8", 60 }, // an out-of-range name keeps the earlier note
        { "Flute C2 A2", 57 },  // the last note name wins
        { "Strings_8_C3", 60 },
        { "8'-E4", 76 },
        { "DB3", -1 }, // the accidental must be a lower-case b
        { "C10", -1 }, // a digit follows the octave
        { "C3x", -1 }, // a letter follows the octave
        { "xC3", -1 }, // a letter precedes the note
        { "E", -1 },
        { "E-", -1 },
        { "Eb", -1 },
        { "", -1 },
        { "\xc3\xa9"
          "C3",
          60 }, // a non-ASCII letter is no letter here
        { "C3\xc3\xa9", 60 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(samples::noteFromName(juce::String::fromUTF8(c.name)), c.note) << c.name;
}

TEST_F(ZoneReader, RootNoteComesFromTheNameBeforeTheSmplChunk)
{
    const struct
    {
        const char* name;
        std::optional<uint32_t> unity;
        int root;
    } cases[] = {
        { "Piano", 48u, 48 },          { "Piano C3", 48u, 60 },
        { "Piano", std::nullopt, 60 }, { "Piano", 128u, 60 }, // a unity note of 128 or more is ignored
        { "Piano", 0xffffffffu, 60 },  { "Piano", 0u, 0 },
    };
    for (const auto& c : cases)
    {
        auto wav = ramp(16);
        if (c.unity)
            wav.afterData.push_back(wavtest::smpl(*c.unity));
        const auto zone = load(wav.build(), c.name);
        ASSERT_TRUE(zone) << c.name;
        EXPECT_EQ(zone->rootNote, c.root) << c.name;
        EXPECT_EQ(zone->name, c.name);
    }
}

TEST_F(ZoneReader, SmplLoopsAreClampedAndCopiedPastTheirEnd)
{
    const struct
    {
        const char* what;
        int frames;
        wavtest::Chunk chunk;
        bool loop;
        double start, end;
    } cases[] = {
        { "normal", 5000, wavtest::smpl(60, 1, 1000, 1999), true, 1000, 2000 },
        { "end past the file", 1500, wavtest::smpl(60, 1, 1000, 1999), true, 1000, 1500 },
        { "end at the last frame", 1500, wavtest::smpl(60, 1, 1000, 1499), true, 1000, 1500 },
        { "end of 2^32 - 1", 1500, wavtest::smpl(60, 1, 10, 0xffffffffu), true, 10, 1500 },
        { "two frames after clamping", 1500, wavtest::smpl(60, 1, 1498, 5000), true, 1498, 1500 },
        { "one frame after clamping", 1500, wavtest::smpl(60, 1, 1499, 5000), false, 1499, 1500 },
        { "start past the file", 1500, wavtest::smpl(60, 1, 3000, 4000), false, 3000, 1500 },
        { "end equals start", 5000, wavtest::smpl(60, 1, 1000, 1000), false, 0, 0 },
        { "end before start", 5000, wavtest::smpl(60, 1, 1000, 10), false, 0, 0 },
        { "no loop records", 5000, wavtest::smpl(60, 0, 1000, 1999), false, 0, 0 },
        { "36-byte chunk", 5000, wavtest::smpl(60, 1, 1000, 1999, 36), false, 0, 0 },
        { "59-byte chunk", 5000, wavtest::smpl(60, 1, 1000, 1999, 59), false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        auto wav = ramp(c.frames);
        wav.afterData.push_back(c.chunk);
        const auto zone = load(wav.build());
        ASSERT_TRUE(zone) << c.what;
        expectZoneInvariants(*zone);
        EXPECT_EQ(zone->loop, c.loop) << c.what;
        EXPECT_EQ(zone->loopStart, c.start) << c.what;
        EXPECT_EQ(zone->loopEnd, c.end) << c.what;

        // Reference: the same file without a loop.
        auto plainWav = ramp(c.frames);
        const auto plain = load(plainWav.build(), "plain");
        ASSERT_TRUE(plain);
        const auto e = (size_t) c.end, s = (size_t) c.start;
        for (size_t i = 0; i < zone->data.size(); ++i)
        {
            const size_t k = i - e;
            const bool copied = c.loop && i >= e && k < 4 && s + k < (size_t) c.frames;
            EXPECT_EQ(zone->data[i], copied ? plain->data[s + k] : plain->data[i]) << c.what << " frame " << i;
        }
    }
}

TEST_F(ZoneReader, SmplChunkAfterAnotherReplacesItsValues)
{
    auto wav = ramp(3000);
    wav.beforeData.push_back(wavtest::smpl(48, 1, 100, 199));
    wav.afterData.push_back(wavtest::smpl(50, 1, 1000, 1999));
    const auto zone = load(wav.build());
    ASSERT_TRUE(zone);
    EXPECT_EQ(zone->rootNote, 50);
    EXPECT_EQ(zone->loopStart, 1000);
    EXPECT_EQ(zone->loopEnd, 2000);
}

TEST_F(ZoneReader, ConvertsEveryFormatToRoundedSymmetric16Bit)
{
    // The float whose product with 32767 is exactly 2.5: halves round away from zero.
    float half = 2.5f / 32767.0f;
    while (half * 32767.0f < 2.5f)
        half = std::nextafter(half, 1.0f);
    while (half * 32767.0f > 2.5f)
        half = std::nextafter(half, 0.0f);
    ASSERT_EQ(half * 32767.0f, 2.5f);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        const char* what;
        Encoding encoding;
        int channels;
        std::vector<double> values;
        std::vector<int> expected;
    } cases[] = {
        { "float mono",
          Encoding::float32,
          1,
          { 1.0, -1.0, 0.5, -0.5, 2.0, -3.0, half, -half, nan },
          { 32767, -32767, 16384, -16384, 32767, -32767, 3, -3, 0 } },
        { "float stereo",
          Encoding::float32,
          2,
          { 1.0, -1.0, 1.0, 1.0, 1.0, 0.0, -1.0, 0.0 },
          { 0, 32767, 16384, -16384 } },
        { "16-bit mono",
          Encoding::int16,
          1,
          { 32767, -32768, 16384, -16384, 1, 0 },
          { 32766, -32767, 16384, -16384, 1, 0 } },
        { "16-bit, third channel ignored",
          Encoding::int16,
          3,
          { 16384, 16384, 32767, 16384, -16384, 32767 },
          { 16384, 0 } },
        { "8-bit mono", Encoding::uint8, 1, { 255, 0, 128, 192 }, { 32511, -32767, 0, 16384 } },
        { "24-bit mono", Encoding::int24, 1, { 8388607, -8388608, 4194304, 0 }, { 32767, -32767, 16384, 0 } },
    };
    for (const auto& c : cases)
    {
        WavBuilder wav;
        wav.encoding = c.encoding;
        wav.channels = c.channels;
        wav.sampleRate = 22050;
        wav.values = c.values;
        const auto zone = load(wav.build());
        ASSERT_TRUE(zone) << c.what;
        expectZoneInvariants(*zone);
        EXPECT_EQ(zone->sampleRate, 22050.0) << c.what;
        ASSERT_EQ(zone->length, (int) c.expected.size()) << c.what;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(zone->data[i], c.expected[i]) << c.what << " frame " << i;
        for (int k = 0; k < OZone::guardSamples; ++k)
            EXPECT_EQ(zone->data[(size_t) zone->length + (size_t) k], 0) << c.what;
        EXPECT_FALSE(zone->loop);
    }
}

TEST_F(ZoneReader, RefusesFilesItCannotUse)
{
    const auto text = juce::String("not a sound").toStdString();
    const struct
    {
        const char* what;
        Bytes bytes;
    } cases[] = {
        { "one frame", wavtest::mono16({ 1000 }).build() },
        { "no frames", wavtest::mono16({}).build() },
        { "text", Bytes(text.begin(), text.end()) },
        { "empty", {} },
        { "RIFF header only", Bytes { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E' } },
        { "not a WAVE form", WavBuilder::riff({ { "fmt ", Bytes(16, 0) } }, "AIFF") },
    };
    for (const auto& c : cases)
        EXPECT_FALSE(load(c.bytes)) << c.what;

    // A channel count of 32768 or more in the format chunk, which JUCE reads sign-extended;
    // with a bit depth above 64 JUCE takes the frame size from the byte rate and accepts it.
    for (const uint16_t channels : { 0x8000, 0xa002, 0xffff })
    {
        auto bytes = ramp(100).build();
        bytes[22] = (uint8_t) (channels & 0xff); // the "fmt " chunk's channel count
        bytes[23] = (uint8_t) (channels >> 8);
        bytes[34] = 0x00; // bits per sample: 8192
        bytes[35] = 0x20;
        EXPECT_FALSE(load(bytes)) << channels;
    }

    OZone zone;
    EXPECT_FALSE(loadZone(temp["missing.wav"], zone));
    const auto dir = temp["folder.wav"];
    ASSERT_TRUE(dir.createDirectory().wasOk());
    EXPECT_FALSE(loadZone(dir, zone));
    EXPECT_TRUE(zone.data.empty());
}

TEST_F(ZoneReader, MalformedChunkListsOnlyShortenTheMetadataWalk)
{
    // A chunk claiming to run past the end hides the smpl chunk after it; audio still decodes.
    {
        auto wav = ramp(100);
        wav.afterData.push_back({ "junk", Bytes(4, 0), 0x7ffffff0 });
        wav.afterData.push_back(wavtest::smpl(48, 1, 10, 49));
        const auto zone = load(wav.build());
        ASSERT_TRUE(zone);
        EXPECT_EQ(zone->length, 100);
        EXPECT_EQ(zone->rootNote, 60);
        EXPECT_FALSE(zone->loop);
    }
    // An odd-sized chunk is followed by a pad byte; the walk skips it and finds the smpl chunk.
    {
        auto wav = ramp(100);
        wav.afterData.push_back({ "note", Bytes(3, 'x') });
        wav.afterData.push_back(wavtest::smpl(48, 1, 10, 49));
        const auto zone = load(wav.build());
        ASSERT_TRUE(zone);
        EXPECT_EQ(zone->rootNote, 48);
        EXPECT_TRUE(zone->loop);
        EXPECT_EQ(zone->loopEnd, 50);
    }
    // A chunk size near 2^32 must not wrap the walk around.
    {
        auto wav = ramp(100);
        wav.afterData.push_back({ "junk", Bytes(4, 0), 0xfffffffe });
        const auto zone = load(wav.build());
        ASSERT_TRUE(zone);
        EXPECT_EQ(zone->length, 100);
    }
    // A metadata chunk claiming gigabytes (which JUCE's reader would try to allocate) is cut
    // off; the audio before it decodes as usual.
    {
        auto wav = ramp(100);
        auto huge = wavtest::smpl(48, 1, 10, 49);
        huge.declaredSize = 0xffffff00;
        wav.afterData.push_back(huge);
        const auto zone = load(wav.build());
        ASSERT_TRUE(zone);
        EXPECT_EQ(zone->length, 100);
        EXPECT_EQ(zone->rootNote, 60);
    }
    // The same in an RF64 file, whose data size comes from its "ds64" chunk.
    {
        const auto wav = ramp(100);
        const auto data = wav.dataBytes();
        wavtest::Chunk ds64 { "ds64", {} };
        for (const uint64_t v : { (uint64_t) 0, (uint64_t) data.size(), (uint64_t) 100 })
        {
            wavtest::putU32(ds64.data, (uint32_t) v);
            wavtest::putU32(ds64.data, (uint32_t) (v >> 32));
        }
        wavtest::putU32(ds64.data, 0); // no table entries
        Bytes fmt;
        wavtest::putU16(fmt, 1);
        wavtest::putU16(fmt, 1);
        wavtest::putU32(fmt, 48000);
        wavtest::putU32(fmt, 96000);
        wavtest::putU16(fmt, 2);
        wavtest::putU16(fmt, 16);
        auto huge = wavtest::smpl(48);
        huge.declaredSize = 0xffffff00;
        auto bytes = WavBuilder::riff({ ds64, { "fmt ", fmt }, { "data", data, 0xffffffff }, huge });
        std::memcpy(bytes.data(), "RF64", 4);
        const auto riffSize = (uint32_t) bytes.size() - 8; // the 64-bit RIFF size, low word
        std::memcpy(bytes.data() + 20, &riffSize, 4);
        const auto zone = load(bytes);
        ASSERT_TRUE(zone);
        EXPECT_EQ(zone->length, 100);
    }
    // A cut-off data chunk ends where the file ends: no silent tail for the frames it lacks.
    {
        auto wav = ramp(10);
        wav.beforeData.push_back(wavtest::smpl(50));
        wav.declaredDataSize = 1000 * 2;
        const auto zone = load(wav.build());
        ASSERT_TRUE(zone);
        expectZoneInvariants(*zone);
        EXPECT_EQ(zone->rootNote, 50);
        EXPECT_EQ(zone->length, 10);
        EXPECT_NE(zone->data[9], 0);
    }
}

TEST_F(ZoneReader, PlaceholderDataSizesTakeOnlyTheFramesPresent)
{
    // Recorders that have not finished a file leave 0xffffffff (about 2^31 frames) in the
    // data chunk's size. Taking the declared length would make a 2^26-frame silent zone.
    for (const int frames : { 0, 1, 2, 300 })
    {
        auto wav = ramp(frames);
        wav.declaredDataSize = 0xffffffff;
        const auto zone = load(wav.build());
        ASSERT_EQ((bool) zone, frames >= 2) << frames;
        if (zone)
        {
            EXPECT_EQ(zone->length, frames);
        }
    }
}

TEST_F(ZoneReader, RefusesWithoutReadingAFileTooLargeForAZoneWithinTheCap)
{
    // A valid header before a sparse hole of 40 GB: no zone within 2^26 frames is that large.
    const auto file = temp["C3.wav"];
    ASSERT_TRUE(wavtest::writeFile(file, wavtest::mono16({ 1, 2, 3, 4 }).build()));
    std::error_code error;
    std::filesystem::resize_file(file.getFullPathName().toStdString(), (uintmax_t) 40 << 30, error);
    ASSERT_FALSE(error) << error.message();
    OZone zone;
    EXPECT_FALSE(loadZone(file, zone));
    EXPECT_TRUE(zone.data.empty());
}

TEST_F(ZoneReader, StopsBetweenBlocksWhenAsked)
{
    const auto file = temp["C3.wav"];
    ASSERT_TRUE(wavtest::writeFile(file, wavtest::mono16(std::vector<double>(100000, 7.0)).build()));
    for (const int stopAt : { 1, 3 })
    {
        OZone zone;
        int calls = 0;
        EXPECT_FALSE(loadZone(file, zone, [&] { return ++calls >= stopAt; }));
        EXPECT_EQ(calls, stopAt);
        EXPECT_TRUE(zone.data.empty());
    }
    OZone zone;
    int calls = 0;
    EXPECT_TRUE(loadZone(file, zone, [&] { return ++calls < 0; }));
    EXPECT_EQ(calls, 4); // 100,000 frames in blocks of 32,768
    EXPECT_EQ(zone.length, 100000);
}
