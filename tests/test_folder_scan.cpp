// The folder scan: footage names in their many spellings, the classification of a generated
// folder tree (key click, percussion registers, voice sets, footage banks, junk), progress
// counts, the stop check and the default sample folder.

#include "library/Samples.h"
#include "support/TempFolder.h"
#include "support/WavBuilder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace
{
// A tiny valid zone file; its first frame carries a marker so a zone's origin can be traced.
void writeZone(const juce::File& file, int marker = 1000)
{
    // The zone is four frames with the marker first. The ASSERT only returns from this helper, so
    // a failed write does not end the calling test at this point.
    ASSERT_TRUE(wavtest::writeFile(file, wavtest::mono16({ (double) marker, 0, 0, 0 }).build()))
        << file.getFullPathName();
}

// The parent folder is created first so junk can sit in a folder holding nothing else. The text is
// no sound at all, so any zone read from it would be a fault.
void writeJunk(const juce::File& file)
{
    ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(file.replaceWithText("not a sound"));
}

// The roots come in the bank's own order, unsorted, so each comparison also checks the order the
// scan leaves zones in, e.g. {36, 60, 69} for C1, C3, A3.
std::vector<int> roots(const OBank& bank)
{
    std::vector<int> r;
    for (const auto& z : bank.zones)
        r.push_back(z.rootNote);
    return r;
}

// The names are sorted, so comparisons ignore zone order.
std::vector<juce::String> names(const OBank& bank)
{
    std::vector<juce::String> n;
    for (const auto& z : bank.zones)
        n.push_back(z.name);
    std::sort(n.begin(), n.end());
    return n;
}

// The stop check never asks to stop, and no limits are given, so the walk runs to the end.
std::shared_ptr<OrganLibrary> scan(const juce::File& folder, LoadProgress& progress)
{
    return samples::loadLibrary(folder, progress, [] { return false; });
}

// Checks every field the scan fills, including both counters, so a scan that leaves any trace
// fails here.
void expectEmpty(const OrganLibrary& lib)
{
    for (const auto& b : lib.banks)
        EXPECT_TRUE(b.zones.empty());
    for (const auto& p : lib.perc)
        EXPECT_TRUE(p.zones.empty());
    EXPECT_FALSE(lib.hasClick);
    EXPECT_TRUE(lib.click.data.empty());
    EXPECT_TRUE(lib.voiceSets.empty());
    EXPECT_EQ(lib.zonesLoaded, 0);
    EXPECT_EQ(lib.banksFilled, 0);
}
} // namespace

TEST(GuessDrawbarSlot, ReadsFootageInEnglishAndGerman)
{
    const struct
    {
        // Folder name as UTF-8 bytes; the escapes in the table decode to the characters their
        // comments name.
        const char* folder;
        // Expected slot: 0 for 16', then 5⅓, 8', 4', 2⅔, 2', 1⅗, 1⅓ and 1' for 8. A plain drawbar
        // number N gives N - 1, and -1 means no footage.
        int slot;
    } cases[] = {
        { "16'", 0 },          { "8 ft", 2 },       { "4 Fu\xc3\x9f", 3 },  { "4 FUSS", 3 },
        { "2 feet", 5 },       { "1'", 8 },         { "8\xe2\x80\x99", 2 }, // right single quotation mark
        { "\"4\"", 3 },        { "5 1/3", 1 },      { "5,33", 1 },          { "5\xe2\x85\x93", 1 }, // 5⅓
        { "2 2/3", 4 },        { "2.67", 4 },       { "2\xe2\x85\x94", 4 },                         // 2⅔
        { "1 3/5", 6 },        { "1.6", 6 },        { "1\xe2\x85\x97", 6 },                         // 1⅗
        { "1 1/3", 7 },        { "1,33", 7 },       { "1\xe2\x85\x93", 7 },                         // 1⅓
        { "Organ 2 2-3'", 4 }, { "Drawbar 3", 2 },  { "DB3", 2 },           { "Zugriegel_5", 4 },
        { "zug-9", 8 },        { "Drawbar 16", 0 }, // the drawbar rule needs a non-digit after its one digit
        { "Drawbar 0", -1 },   { "Bass 16", -1 },   { "Pedal 8", -1 },      { "Basic 8'", -1 },
        { "Samples", -1 },     { "", -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(samples::guessDrawbarSlot(juce::String::fromUTF8(c.folder)), c.slot) << c.folder;
}

TEST(FolderScan, ClassifiesATreeByItsNames)
{
    TempFolder temp { "velmora-scan" };
    const auto& root = temp.dir;

    // Footage banks; two folders naming 8' share a bank.
    writeZone(root.getChildFile("16'/C2.wav"));
    writeZone(root.getChildFile("8'/C3.wav"));
    writeZone(root.getChildFile("8 ft/A3.wav"));
    writeZone(root.getChildFile("Drawbar 3/C1.WAV"));
    writeZone(root.getChildFile(juce::String::fromUTF8("2\xe2\x85\x94/C4.Wav")));
    writeZone(root.getChildFile("Zugriegel 9/C5.wav"));
    // Bass and pedal folders and a folder naming no footage are ignored.
    writeZone(root.getChildFile("Bass 16/C1.wav"));
    writeZone(root.getChildFile("Pedal 8/C1.wav"));
    writeZone(root.getChildFile("Misc/C1.wav"));
    // The key click wins over the footage of its folder.
    writeZone(root.getChildFile("8'/KeyClick.wav"), 4321);
    // Percussion registers.
    writeZone(root.getChildFile("Percussion/4'/C3.wav"));
    writeZone(root.getChildFile("Perkussion 2 2_3/C3.wav"));
    writeZone(root.getChildFile("Percussion/2'/C3.wav"));
    writeZone(root.getChildFile("Percussion Long/C4.wav"));
    // pL wants 4' at the start of the path or after a slash, so this one is a middle register;
    // "Perc" alone is no percussion name, so Perc_C1 is a 4' drawbar zone.
    writeZone(root.getChildFile("Organ 4'/Percussion C5.wav"));
    writeZone(root.getChildFile("Organ 4'/Perc_C1.wav"));
    writeZone(root.getChildFile("Percussion Short/C2.wav"));
    // Voice sets, even where the folder names a footage; "quenby" sets come first.
    writeZone(root.getChildFile("Voices/Strings/C3.wav"));
    writeZone(root.getChildFile("Voices/Strings/C2.wav"));
    writeZone(root.getChildFile("Voices/8'/C3.wav"));
    writeZone(root.getChildFile("Quenby Flutes/C3.wav"));
    writeJunk(root.getChildFile("Voices/Broken/C3.wav"));
    // Junk: AppleDouble files and __MACOSX copies are not even counted; undecodable files are.
    writeZone(root.getChildFile("8'/._C4.wav"));
    writeZone(root.getChildFile("__MACOSX/8'/C4.wav"));
    writeJunk(root.getChildFile("8'/broken C6.wav"));
    writeJunk(root.getChildFile("8'/notes.txt"));

    LoadProgress progress;
    const auto lib = scan(root, progress);
    ASSERT_TRUE(lib);

    EXPECT_EQ(lib->folder, root.getFullPathName());
    // 23 is every .wav file written except the ._ file and the __MACOSX copy. The two undecodable
    // .wav files are counted; notes.txt is not.
    EXPECT_EQ(progress.total.load(), 23);
    EXPECT_EQ(progress.done.load(), 23);

    // 16'/C2 gives 48. Bank 2 gathers Drawbar 3/C1, 8'/C3 and 8 ft/A3, sorted by root. Bank 4 is
    // 2⅔/C4 and bank 8 is Zugriegel 9/C5. Bank 3 holds only Organ 4'/Perc_C1, because Voices/8'
    // goes to a voice set instead.
    EXPECT_EQ(roots(lib->banks[0]), std::vector<int>({ 48 }));
    EXPECT_EQ(roots(lib->banks[2]), std::vector<int>({ 36, 60, 69 }));
    EXPECT_EQ(roots(lib->banks[4]), std::vector<int>({ 72 }));
    EXPECT_EQ(roots(lib->banks[8]), std::vector<int>({ 84 }));
    EXPECT_EQ(roots(lib->banks[3]), std::vector<int>({ 36 }));
    for (const size_t empty : { 1, 5, 6, 7 })
        EXPECT_TRUE(lib->banks[empty].zones.empty()) << empty;
    // The five filled banks are 0, 2, 3, 4 and 8.
    EXPECT_EQ(lib->banksFilled, 5);

    ASSERT_TRUE(lib->hasClick);
    EXPECT_EQ(lib->click.name, "KeyClick");
    EXPECT_EQ(lib->click.data[0], 4321); // 4321 / 32768 * 32767 rounds back to 4321

    // Register 0 holds Percussion/4'/C3 and Percussion Long/C4. Register 1 holds Perkussion 2
    // 2_3/C3 and Organ 4'/Percussion C5. Register 2 holds Percussion Short/C2 and
    // Percussion/2'/C3.
    EXPECT_EQ(roots(lib->perc[0]), std::vector<int>({ 60, 72 }));
    EXPECT_EQ(roots(lib->perc[1]), std::vector<int>({ 60, 84 }));
    EXPECT_EQ(roots(lib->perc[2]), std::vector<int>({ 48, 60 }));
    EXPECT_EQ(names(lib->perc[1]), std::vector<juce::String>({ "C3", "Percussion C5" }));

    // Strings, Voices/8' and Quenby Flutes; Voices/Broken holds only junk and yields no set.
    ASSERT_EQ(lib->voiceSets.size(), 3u);
    EXPECT_EQ(lib->voiceSets[0].name, "Quenby Flutes");
    EXPECT_EQ(lib->voiceSets[0].folder, root.getChildFile("Quenby Flutes").getFullPathName());
    std::vector<juce::String> others { lib->voiceSets[1].name, lib->voiceSets[2].name };
    std::sort(others.begin(), others.end());
    EXPECT_EQ(others, std::vector<juce::String>({ "8'", "Strings" }));
    for (const auto& set : lib->voiceSets)
    {
        if (set.name == "Strings")
        {
            EXPECT_EQ(roots(set.bank), std::vector<int>({ 48, 60 }));
        }
    }

    // 7 footage + 1 click + 6 percussion + 4 voice-set zones.
    EXPECT_EQ(lib->zonesLoaded, 18);
}

TEST(FolderScan, FilesDirectlyInTheSampleFolderTakeItsName)
{
    TempFolder temp { "velmora-scan" };
    writeZone(temp["8'/C3.wav"]);
    writeZone(temp["Samples/C3.wav"]);

    LoadProgress progress;
    // The scanned folder is 8' itself, so its files land in bank 2 under the folder's own footage.
    const auto footage = scan(temp["8'"], progress);
    ASSERT_TRUE(footage);
    EXPECT_EQ(footage->banks[2].zones.size(), 1u);
    EXPECT_EQ(footage->banksFilled, 1);

    // Samples names no footage, so its file is counted and read but kept nowhere. The same
    // progress is reused, and the new scan resets both counts to 1.
    const auto samples = scan(temp["Samples"], progress);
    ASSERT_TRUE(samples);
    expectEmpty(*samples);
    EXPECT_EQ(progress.total.load(), 1);
    EXPECT_EQ(progress.done.load(), 1);
}

TEST(FolderScan, MissingOrEmptyFolderGivesAnEmptyLibrary)
{
    TempFolder temp { "velmora-scan" };
    LoadProgress progress;
    progress.done = 42;
    progress.total = 42;

    // A missing folder sets total to 0 but leaves the stale done of 42 alone.
    const auto missing = scan(temp["missing"], progress);
    ASSERT_TRUE(missing);
    expectEmpty(*missing);
    EXPECT_EQ(missing->folder, temp["missing"].getFullPathName());
    EXPECT_EQ(progress.total.load(), 0);
    EXPECT_EQ(progress.done.load(), 42); // a missing folder leaves done alone

    // A default-constructed file with no path also gives an empty library.
    const auto none = scan(juce::File(), progress);
    ASSERT_TRUE(none);
    expectEmpty(*none);

    writeJunk(temp["empty/readme.txt"]);
    progress.done = 42;
    // A folder that exists resets done even when it holds no sound file, so done drops from 42 to
    // 0.
    const auto empty = scan(temp["empty"], progress);
    ASSERT_TRUE(empty);
    expectEmpty(*empty);
    EXPECT_EQ(progress.total.load(), 0);
    EXPECT_EQ(progress.done.load(), 0);
}

TEST(FolderScan, PercussionOnlyLibraryFillsNoBank)
{
    TempFolder temp { "velmora-scan" };
    writeZone(temp["Percussion/4'/C3.wav"]);
    LoadProgress progress;
    const auto lib = scan(temp.dir, progress);
    ASSERT_TRUE(lib);
    // The percussion zone is counted as loaded, but banksFilled counts footage banks only.
    EXPECT_EQ(lib->zonesLoaded, 1);
    EXPECT_EQ(lib->banksFilled, 0);
}

TEST(FolderScan, FollowsLinkedFoldersButNotLinkCycles)
{
    TempFolder temp { "velmora-scan" };
    writeZone(temp["elsewhere/C3.wav"]);
    writeZone(temp["lib/8'/C4.wav"]);
    // Two links back to their own folder would give endlessly many paths a/b/a/b/...
    if (!temp["elsewhere"].createSymbolicLink(temp["lib/4'"], false) ||
        !temp["lib/8'"].createSymbolicLink(temp["lib/8'/a"], false) ||
        !temp["lib/8'"].createSymbolicLink(temp["lib/8'/b"], false))
        GTEST_SKIP() << "no symbolic links here";

    LoadProgress progress;
    const auto lib = scan(temp["lib"], progress);
    ASSERT_TRUE(lib);
    // Two files means each file is reached once. lib/4' leads to elsewhere, and the a and b links
    // loop back into 8' without adding paths.
    EXPECT_EQ(progress.total.load(), 2);
    // elsewhere/C3 is read through the 4' link, so it becomes a 4' zone with root 60.
    EXPECT_EQ(roots(lib->banks[3]), std::vector<int>({ 60 }));
    EXPECT_EQ(roots(lib->banks[2]), std::vector<int>({ 72 }));
}

TEST(FolderScan, StopsAtWhicheverCheckAsksItTo)
{
    TempFolder temp { "velmora-scan" };
    for (int i = 0; i < 5; ++i)
        writeZone(temp["8'/C" + juce::String(i) + ".wav"]);
    writeZone(temp["Voices/Flute/C3.wav"]);
    for (int i = 0; i < 20; ++i)
        writeJunk(temp["notes/n" + juce::String(i) + ".txt"]);

    // A full scan, counting the checks: the listing asks at every entry (26 files, 4 folders)
    // and the reading at every file.
    LoadProgress progress;
    int checks = 0;
    // The check only counts, since ++checks stays positive, so this run is complete and gives the
    // number of checks a full scan makes.
    ASSERT_TRUE(samples::loadLibrary(temp.dir, progress, [&] { return ++checks < 0; }));
    // 30 is the 26 files plus 4 folders from the listing, and 6 is the readable zones.
    EXPECT_GE(checks, 30 + 6);

    // Stopping at any check, first to last, must return no library at all.
    for (int stopAt = 1; stopAt <= checks; ++stopAt)
    {
        LoadProgress stopped;
        int calls = 0;
        EXPECT_FALSE(samples::loadLibrary(temp.dir, stopped, [&] { return ++calls >= stopAt; })) << stopAt;
        EXPECT_LE(calls, stopAt + 1); // at most the check that ends the file it stopped in
    }
}

TEST(FolderScan, FoldersBeyondTheWalksBoundsAreRefusedWithoutReadingAFile)
{
    TempFolder temp { "velmora-scan" };
    writeZone(temp["8'/C3.wav"]);
    juce::String deep;
    for (int level = 0; level < 4; ++level)
        deep << "sub/";
    // The path runs sub/sub/sub/sub/4', so C4.wav is five levels deep.
    writeZone(temp[deep + "4'/C4.wav"]); // five levels below the sample folder
    for (int i = 0; i < 10; ++i)
        writeJunk(temp["notes/n" + juce::String(i) + ".txt"]);

    const struct
    {
        samples::ScanLimits limits;
        int refused;
        int zones;
    } cases[] = {
        { { 5, 100 }, OrganLibrary::notRefused, 2 },
        { { 4, 100 }, OrganLibrary::refusedTooDeep, 0 },
        { { 5, 19 }, OrganLibrary::notRefused, 2 }, // 19 entries: 12 files, 7 folders
        { { 5, 18 }, OrganLibrary::refusedTooManyEntries, 0 },
    };
    for (const auto& c : cases)
    {
        // Encodes both limits in one number, e.g. 5019 for depth 5 and 19 entries.
        SCOPED_TRACE(c.limits.maxDepth * 1000 + c.limits.maxEntries);
        LoadProgress progress;
        const auto lib = samples::loadLibrary(
            temp.dir, progress, [] { return false; }, c.limits);
        ASSERT_TRUE(lib);
        EXPECT_EQ(lib->refused, c.refused);
        EXPECT_EQ(lib->zonesLoaded, c.zones);
        // A refused folder reads nothing, not even the count of files.
        EXPECT_EQ(progress.total.load(), c.refused != OrganLibrary::notRefused ? 0 : 2);
    }
    EXPECT_EQ(samples::maxFolderDepth, 16);
    EXPECT_EQ(samples::maxFolderEntries, 100000);
}

TEST(FolderScan, FilesThatAreNoRegularFilesAreSkippedWithoutBlocking)
{
    TempFolder temp { "velmora-scan" };
    writeZone(temp["8'/C3.wav"]);
    // The pipe has no writer, so opening it for reading would block, and /dev/zero never ends.
    // Both are counted in the total of 3, but only C3 loads.
    ASSERT_EQ(mkfifo(temp["8'/D3.wav"].getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", temp["8'/E3.wav"].getFullPathName().toRawUTF8()), 0);

    LoadProgress progress;
    const auto lib = samples::loadLibrary(temp.dir, progress, [] { return false; });
    ASSERT_TRUE(lib);
    EXPECT_EQ(progress.total.load(), 3);
    EXPECT_EQ(roots(lib->banks[2]), std::vector<int>({ 60 }));
}

TEST(DefaultFolder, PrefersTheUsersFolderThenTheSystemOne)
{
    TempFolder temp { "velmora-default" };
    const auto user = temp["user/Samples"], system = temp["system/Samples"];

    // Neither folder exists yet, so the user folder is still the answer.
    EXPECT_EQ(samples::defaultFolderFrom(user, system), user.getFullPathName());
    ASSERT_TRUE(system.createDirectory().wasOk());
    // Only the system folder exists, so it is chosen.
    EXPECT_EQ(samples::defaultFolderFrom(user, system), system.getFullPathName());
    ASSERT_TRUE(user.createDirectory().wasOk());
    // Once both exist, the user folder is preferred again.
    EXPECT_EQ(samples::defaultFolderFrom(user, system), user.getFullPathName());

    // Only the end of the real default path is checked, since its start depends on the user's home
    // folder.
    EXPECT_TRUE(samples::defaultFolder().endsWith("Application Support/Orvane/Velmora Organ/Samples"));
}
