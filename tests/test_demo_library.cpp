// The generated demo library, written to a temporary folder and read back by the real folder
// scan: it must fill every bank and register, loop seamlessly and sound at the right pitch.

#include "library/DemoLibrary.h"
#include "library/Samples.h"
#include "support/TempFolder.h"
#include "support/WavBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

namespace
{
// The demo library is written and scanned once for the whole suite; the static members are shared
// by every test, which only reads them.
class DemoLibrary : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        temp = std::make_unique<TempFolder>("velmora-demo");
        written = samples::writeDemoLibrary(temp->dir);
        // The cancel callback always answers false, so the scan runs to the end and progress
        // records its counts.
        library = samples::loadLibrary(temp->dir, progress, [] { return false; });
    }
    static void TearDownTestSuite()
    {
        // The loaded library is released before its temporary folder is removed.
        library.reset();
        temp.reset();
    }

    static inline std::unique_ptr<TempFolder> temp;
    static inline samples::DemoLibraryResult written;
    static inline LoadProgress progress;
    static inline std::shared_ptr<OrganLibrary> library;
};

// Frequency from the rising zero crossings in frames [from, to), interpolated between frames.
double measureHz(const OZone& zone, int from, int to)
{
    // A crossing's position is interpolated as t = i + a / (a - b); a = -1 and b = 3 give i +
    // 0.25. Since t is never below from, -1 can mark "none yet".
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = from; i + 1 < to; ++i)
    {
        const double a = zone.data[(size_t) i], b = zone.data[(size_t) i + 1];
        if (a < 0.0 && b >= 0.0)
        {
            const double t = i + a / (a - b);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    // There are crossings - 1 periods between the first and last crossing, so frequency = periods
    // * rate / frames spanned. Fewer than two crossings give 0, which expectPitch rejects.
    return crossings >= 2 ? (crossings - 1) * zone.sampleRate / (last - first) : 0.0;
}

// Checks that a zone sounds at ratio times the 8' pitch of its root note, or whole octaves
// below where a high tone is folded down; folding happens only near the top.
void expectPitch(const OZone& zone, double ratio, int from, int to, const char* what)
{
    // Equal-tempered pitch of the root with note 69 at 440 Hz, times the footage ratio; root 60 at
    // ratio 1 gives 261.626 Hz.
    const double expected = ratio * 440.0 * std::pow(2.0, (zone.rootNote - 69) / 12.0);
    const double measured = measureHz(zone, from, to);
    ASSERT_GT(measured, 0.0) << what << " " << zone.name;
    const double cents = 1200.0 * std::log2(measured / expected);
    // The deviation is split into whole octaves and a remainder. The remainder must be within 0.1
    // cent, and the octaves may only go down.
    const double octaves = std::round(cents / 1200.0);
    EXPECT_NEAR(cents - 1200.0 * octaves, 0.0, 0.1) << what << " " << zone.name;
    EXPECT_LE(octaves, 0.0) << what << " " << zone.name;
    // Below half the fold limit even one octave down would be wrong, so no folding is allowed
    // there.
    if (expected <= samples::demo::foldAboveHz / 2)
    {
        EXPECT_EQ(octaves, 0.0) << what << " " << zone.name;
    }
    EXPECT_LE(measured, samples::demo::foldAboveHz) << what << " " << zone.name;
}
} // namespace

TEST_F(DemoLibrary, ScanFindsEveryBankRegisterAndTheClick)
{
    ASSERT_TRUE(written.ok);
    ASSERT_TRUE(library);
    constexpr int zonesPerBank = (int) std::size(samples::demo::rootNotes);
    // Nine drawbar banks and three percussion registers make twelve banks, each with one file per
    // root note, plus one click file.
    EXPECT_EQ(written.files, 12 * zonesPerBank + 1);
    EXPECT_LT(written.bytes, 40 * 1024 * 1024);
    EXPECT_EQ(progress.total.load(), written.files);
    EXPECT_EQ(progress.done.load(), written.files);
    EXPECT_EQ(library->zonesLoaded, written.files);
    EXPECT_EQ(library->banksFilled, 9);
    EXPECT_TRUE(library->hasClick);
    EXPECT_TRUE(library->voiceSets.empty());

    // Both kinds of bank are gathered so that one loop checks their zone counts, root notes and
    // sample rates alike.
    std::vector<const OBank*> banks;
    for (const auto& bank : library->banks)
        banks.push_back(&bank);
    for (const auto& reg : library->perc)
        banks.push_back(&reg);
    for (const auto* bank : banks)
    {
        ASSERT_EQ(bank->zones.size(), (size_t) zonesPerBank);
        for (int i = 0; i < zonesPerBank; ++i)
        {
            EXPECT_EQ(bank->zones[(size_t) i].rootNote, samples::demo::rootNotes[i]);
            EXPECT_EQ(bank->zones[(size_t) i].sampleRate, samples::demo::sampleRate);
        }
    }
}

TEST_F(DemoLibrary, SmplUnityNotesMatchTheFileNames)
{
    // In every WAV file, the unity note in the smpl chunk (the 32-bit field at offset 12) must
    // equal the note parsed from the file name, or 60 when the name yields -1.
    for (const auto& file : temp->dir.findChildFiles(juce::File::findFiles, true, "*.wav"))
    {
        juce::MemoryBlock block;
        ASSERT_TRUE(file.loadFileAsData(block));
        const auto* p = static_cast<const uint8_t*>(block.getData());
        const auto smpl = wavtest::findChunk(wavtest::Bytes(p, p + block.getSize()), "smpl");
        ASSERT_GE(smpl.size(), 36u) << file.getFullPathName();
        const int named = samples::noteFromName(file.getFileNameWithoutExtension());
        EXPECT_EQ((int) wavtest::getU32(smpl, 12), named == -1 ? 60 : named) << file.getFullPathName();
    }
}

TEST_F(DemoLibrary, DrawbarZonesLoopSeamlesslyAtTheFootagePitch)
{
    for (int b = 0; b < 9; ++b)
    {
        for (const auto& zone : library->banks[(size_t) b].zones)
        {
            ASSERT_TRUE(zone.loop) << zone.name;
            const auto s = (size_t) zone.loopStart, e = (size_t) zone.loopEnd;
            EXPECT_GT(s, 0u);
            EXPECT_EQ(e, (size_t) zone.length);
            EXPECT_GE(e - s, (size_t) samples::demo::sampleRate / 2);
            // The four frames stored past loopEnd must repeat the first four of the loop, so reads
            // that run past the end land on the loop start.
            for (size_t k = 0; k < 4; ++k)
                EXPECT_EQ(zone.data[e + k], zone.data[s + k]) << zone.name;

            int maxStep = 0;
            for (size_t i = s; i + 1 < e; ++i)
                maxStep = std::max(maxStep, std::abs(zone.data[i + 1] - zone.data[i]));
            // The jump across the wrap may be at most one more than the largest step inside the
            // loop, so the loop does not click.
            EXPECT_LE(std::abs(zone.data[s] - zone.data[e - 1]), maxStep + 1) << zone.name;

            expectPitch(zone, samples::demo::footageRatio[b], 0, zone.length, "bank");
        }
    }

    // Spot checks at middle C: 16' sounds an octave down, 5 1/3' a fifth above 8', 1' three octaves up.
    const auto c3 = [&](int bank)
    {
        // Zone 5 is middle C in every bank.
        const auto& zone = library->banks[(size_t) bank].zones[5];
        return measureHz(zone, 0, zone.length);
    };
    // 130.813 is half of 261.626, 392.438 is 1.5 times it and 2093.005 eight times it; the highest
    // tone gets a looser tolerance.
    EXPECT_NEAR(c3(0), 130.813, 0.01);
    EXPECT_NEAR(c3(1), 392.438, 0.01);
    EXPECT_NEAR(c3(2), 261.626, 0.01);
    EXPECT_NEAR(c3(8), 2093.005, 0.05);
}

TEST_F(DemoLibrary, PercussionZonesAreUnloopedTonesThatEndInSilence)
{
    for (int r = 0; r < 3; ++r)
    {
        for (const auto& zone : library->perc[(size_t) r].zones)
        {
            EXPECT_FALSE(zone.loop) << zone.name;
            // Each tone lasts at least two seconds; its last four frames must be within 1 of zero.
            EXPECT_GE(zone.length, 2 * samples::demo::sampleRate);
            for (int k = 1; k <= 4; ++k)
                EXPECT_LE(std::abs(zone.data[(size_t) (zone.length - k)]), 1) << zone.name;
            // Pitch is measured over the first second only.
            expectPitch(zone, samples::demo::percussionRatio[r], 0, samples::demo::sampleRate, "percussion");
        }
    }
}

TEST_F(DemoLibrary, KeyClickIsAShortTransient)
{
    const auto& click = library->click;
    EXPECT_FALSE(click.loop);
    // At most a twentieth of a second long, peaking above half of full scale and ending within 100
    // of zero.
    EXPECT_LE(click.length, samples::demo::sampleRate / 20);
    int peak = 0;
    for (const auto s : click.data)
        peak = std::max(peak, std::abs((int) s));
    EXPECT_GT(peak, 32767 / 2);
    EXPECT_LE(std::abs(click.data[(size_t) click.length - 1]), 100);
}
