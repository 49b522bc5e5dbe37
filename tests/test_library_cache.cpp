// The process-wide library cache and an instance's folder status: shared libraries, queued
// scans, stopping a scan when the last instance goes, rescans, the library status object
// and the status texts about the sample folder.

#include "library/Samples.h"
#include "support/LibraryFolders.h"
#include "support/ProcessorAccess.h"
#include "support/TempFolder.h"
#include "support/WavBuilder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace
{
using test::FolderContents;

// Collects the property names of a juce::var's DynamicObject in the order the object holds them,
// or an empty array when the var holds no object. The tests compare the result with whole lists,
// so both the set of keys and their order are checked.
juce::StringArray keysOf(const juce::var& object)
{
    juce::StringArray keys;
    if (const auto* o = object.getDynamicObject())
        for (const auto& property : o->getProperties())
            keys.add(property.name.toString());
    return keys;
}

// The keys libraryInfo() reports, in order, while no library has been adopted. The list after
// adoption keeps these five first and adds the four counts that only an adopted library can
// supply.
const juce::StringArray keysBeforeAdoption { "folder", "loading", "done", "total", "loaded" };
const juce::StringArray keysAfterAdoption { "folder", "loading", "done", "total", "loaded",
                                            "files",  "banks",   "perc", "click" };

// Counts exact, case-sensitive matches of text in list. It is used to show that a folder sits in
// the pending queue at most once, however often it was requested.
int countOf(const juce::StringArray& list, const juce::String& text)
{
    int n = 0;
    for (const auto& s : list)
        n += s == text ? 1 : 0;
    return n;
}

// Copies the pending queue while holding the cache's own lock, so the test reads a consistent
// snapshot even though the scan thread may take entries from the queue at the same time.
juce::StringArray pendingOf(LibraryCache& cache)
{
    const juce::ScopedLock sl(cache.lock);
    return cache.pending;
}

// The exact status text pushed when a folder starts loading. Tests compare whole lines, so any
// change to the wording has to be made here as well.
juce::String loadingLine(const juce::String& folder)
{
    return "Loading sample folder: " + folder;
}

// The exact status text pushed when a folder's adopted library holds no usable WAV file. It is
// checked as a whole line, like loadingLine.
juce::String noWavLine(const juce::String& folder)
{
    return "No WAV files found in the sample folder: " + folder;
}

class LibraryCacheTest : public ::testing::Test
{
protected:
    // A folder large enough that its scan is still running when a test acts on it: many tiny
    // files spread over the footage folders (the scan checks its stop flag once per file).
    static constexpr int bigFilesPerBank = 200;
    // 9 banks of 200 files each, so 1800 files: the total the progress counter reports for a scan
    // of the big folder.
    static constexpr int bigFiles = 9 * bigFilesPerBank;

    // The big folder is written once for the whole suite and shared by every test that needs a
    // long scan. Tests only read it or request it from their own caches.
    static void SetUpTestSuite()
    {
        big = new TempFolder("velmora-big-folder");
        FolderContents contents;
        contents.footageBanks = 9;
        contents.filesPerBank = bigFilesPerBank;
        ASSERT_TRUE(test::writeFolder(big->dir, contents));
    }
    // Frees the shared folder after the last test of the suite and resets the pointer, so
    // bigPath() cannot reach a deleted object.
    static void TearDownTestSuite()
    {
        delete big;
        big = nullptr;
    }

    static juce::String bigPath() { return big->dir.getFullPathName(); }

    // Starts a scan of the big folder with start() until one is caught in its first half (a
    // scan of tiny files is quick, so a busy machine may miss one); false when none was.
    static bool catchBigScanRunning(LibraryCache& cache, const std::function<void()>& start)
    {
        // Each attempt calls start() and then polls until the big folder's library appears or ten
        // seconds pass. A poll that sees a total of 1800 and a done count between 1 and 899
        // (bigFiles / 2 = 900) proves that a scan of this folder is under way and not yet half
        // done.
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            start();
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // A non-null library means that this attempt's scan already finished. The window was
            // missed, so the loop calls start() again.
            while (cache.get(bigPath()) == nullptr && std::chrono::steady_clock::now() < end)
            {
                const int done = cache.progress.done.load();
                // Checking the total against bigFiles rules out reading the progress figures of a
                // scan of some other folder.
                if (cache.progress.total.load() == bigFiles && done > 0 && done < bigFiles / 2)
                    return true;
                std::this_thread::yield();
            }
        }
        return false;
    }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite. Being inline static, it needs no
    // definition outside the class.
    static inline TempFolder* big = nullptr;
};

TEST_F(LibraryCacheTest, TwoInstancesShareOneCacheAndOneLibraryObject)
{
    OrganProcessor a;
    OrganProcessor b;
    // The two processors share one LibraryCache, compared by address.
    EXPECT_EQ(&internals(a).libraryCache.get(), &internals(b).libraryCache.get());
    EXPECT_EQ(internals(a).sampleFolder, samples::defaultFolder());
    EXPECT_EQ(internals(b).sampleFolder, internals(a).sampleFolder);
    // The second request found the folder pending or loaded: one scan at most is queued.
    EXPECT_LE(countOf(pendingOf(*internals(a).libraryCache), internals(a).sampleFolder), 1);
    // Construction pushes no status text.
    EXPECT_TRUE(test::statusLines(a).isEmpty());

    // adoptNext returns the library each instance adopts next. Equal pointers show that both
    // instances took one shared object, the same one the cache stores for the folder.
    const auto libA = test::adoptNext(a);
    const auto libB = test::adoptNext(b);
    ASSERT_NE(libA, nullptr);
    EXPECT_EQ(libA, libB);
    EXPECT_EQ(libA, internals(a).libraryCache->get(internals(a).sampleFolder));
}

TEST_F(LibraryCacheTest, RequestsQueueInOrderAndLoadingStaysTrueUntilTheLastEnds)
{
    TempFolder small;
    FolderContents one;
    one.footageBanks = 1;
    ASSERT_TRUE(test::writeFolder(small.dir, one));
    const auto a = bigPath();
    const auto b = small.dir.getFullPathName();

    LibraryCache cache;
    // The requests go a, b, a, b. The repeats must not queue second scans. a may already have left
    // the queue as the running scan, which is why the check allows at most one entry for a but
    // requires exactly one for b.
    cache.request(a);
    cache.request(b);
    cache.request(a);
    cache.request(b);
    EXPECT_TRUE(cache.progress.loading.load());
    const auto pending = pendingOf(cache);
    EXPECT_LE(countOf(pending, a), 1);
    EXPECT_EQ(countOf(pending, b), 1);

    bool inOrder = true;
    bool loadingWhilePending = true;
    ASSERT_TRUE(test::waitUntil(
        [&]
        {
            const bool loading = cache.progress.loading.load(); // read before b's library
            const auto libB = cache.get(b);
            // If loading reads false while b's library is still missing, the flag dropped before
            // the last queued scan ended. Reading the flag before the library keeps a scan that
            // finishes between the two reads from being mistaken for that.
            if (libB == nullptr && !loading)
                loadingWhilePending = false;
            // b was requested after a, so b's library existing without a's would mean the queue
            // ran out of order.
            if (libB != nullptr && cache.get(a) == nullptr)
                inOrder = false;
            return libB != nullptr;
        }));
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(loadingWhilePending);
    EXPECT_FALSE(cache.progress.loading.load());
    EXPECT_TRUE(pendingOf(cache).isEmpty());
    // The progress figures are those of the scan that ran last.
    EXPECT_EQ(cache.progress.total.load(), 1);
    EXPECT_EQ(cache.progress.done.load(), 1);
    // a's scan ran to its end, and each of its 1800 files became a zone.
    EXPECT_EQ(cache.get(a)->zonesLoaded, bigFiles);

    // A loaded folder is not scanned again, and paths are compared case-sensitively.
    const auto libA = cache.get(a);
    cache.request(a);
    EXPECT_FALSE(cache.progress.loading.load());
    EXPECT_EQ(cache.get(a), libA);
    EXPECT_EQ(cache.get(a.toUpperCase()), nullptr);
}

TEST_F(LibraryCacheTest, AStoppedScanEndsAfterItsCurrentFileAndLeavesNoEntry)
{
    LibraryCache cache;
    const auto a = bigPath();
    ASSERT_TRUE(catchBigScanRunning(cache,
                                    [&]
                                    {
                                        // Erasing first makes every retry start a fresh scan
                                        // instead of finding the folder already loaded by an
                                        // earlier attempt.
                                        cache.erase(a);
                                        cache.request(a);
                                    }));

    // The first two steps of the cache's destruction, observed from outside.
    cache.shuttingDown.store(true);
    // done is read after the stop flag is set. From then on, only the file in progress at that
    // moment can still be counted.
    const int doneAtStop = cache.progress.done.load();
    // removeAllJobs with interruption waits up to stopTimeoutMs for the running job. true means
    // every job ended within that wait.
    EXPECT_TRUE(cache.pool.removeAllJobs(true, LibraryCache::stopTimeoutMs));

    // At most one file more than at the stop, because the scan checks its flag once per file.
    EXPECT_LE(cache.progress.done.load(), doneAtStop + 1);
    EXPECT_LT(cache.progress.done.load(), bigFiles);
    // A stopped scan stores no partial library for the folder and leaves nothing queued behind it.
    EXPECT_EQ(cache.get(a), nullptr);
    EXPECT_TRUE(pendingOf(cache).isEmpty());
    EXPECT_FALSE(cache.progress.loading.load());
}

TEST_F(LibraryCacheTest, DestroyingTheLastInstanceDuringAScanEndsWithinTheWait)
{
    using SharedCache = juce::SharedResourcePointer<LibraryCache>;
    // No processor exists yet, so the shared cache must not exist either. Otherwise its lifetime
    // would not be tied to p, and the check at the end would prove nothing.
    ASSERT_FALSE(SharedCache::getSharedObjectWithoutCreating().has_value());
    auto p = std::make_unique<OrganProcessor>();
    // The scan is started through the processor's own folder setter, on the cache that the
    // processor holds.
    ASSERT_TRUE(catchBigScanRunning(internals(*p).libraryCache.get(), [&] { p->setSampleFolder(bigPath()); }));

    const auto start = std::chrono::steady_clock::now();
    // Destroying the only processor drops the last reference to the shared cache. Its destruction
    // has to stop the running scan within stopTimeoutMs.
    p.reset();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::milliseconds(LibraryCache::stopTimeoutMs));

    EXPECT_FALSE(SharedCache::getSharedObjectWithoutCreating().has_value()); // the cache went with it
}

TEST_F(LibraryCacheTest, DestructionStopsAScanInsideALargeFileAtOnce)
{
    // One zone at the frame cap: 2^26 stereo float frames, 512 MiB of a sparse file, which
    // takes a while to decode; and a FIFO named like a zone, which would block a reader.
    TempFolder folder;
    ASSERT_TRUE(folder["4'"].createDirectory());
    // Creates the named pipe with read and write for the owner only. 0 means it was made.
    ASSERT_EQ(mkfifo(folder["4'/D3.wav"].getFullPathName().toRawUTF8(), 0600), 0);
    const auto file = folder["8'/C3.wav"];
    wavtest::WavBuilder wav;
    wav.channels = 2;
    wav.encoding = wavtest::Encoding::float32;
    // maxLength frames times 8 bytes per stereo float32 frame (2 channels of 4 bytes). With 2^26
    // frames this is the 512 MiB of sample data declared in the header.
    wav.declaredDataSize = (int64_t) OZone::maxLength * 8;
    const auto header = wav.build();
    ASSERT_TRUE(wavtest::writeFile(file, header));
    std::error_code error;
    // Extending the file with resize_file adds the data as zero bytes without writing them, so the
    // file on disk stays small.
    std::filesystem::resize_file(file.getFullPathName().toStdString(), header.size() + (uintmax_t) OZone::maxLength * 8,
                                 error);
    ASSERT_FALSE(error) << error.message();

    auto cache = std::make_unique<LibraryCache>();
    cache->request(folder.dir.getFullPathName());
    // A total of 2 means the scan has listed both zone files, the WAV and the FIFO.
    ASSERT_TRUE(test::waitUntil([&] { return cache->progress.total.load() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // well inside the file

    const auto start = std::chrono::steady_clock::now();
    // Destroying the cache has to end the scan within two seconds, whether it is decoding the
    // large file or has reached the FIFO.
    cache.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(LibraryCacheTest, ErasingAndRequestingAgainGivesANewLibraryObject)
{
    TempFolder folder;
    FolderContents two;
    two.footageBanks = 2;
    ASSERT_TRUE(test::writeFolder(folder.dir, two));
    const auto path = folder.dir.getFullPathName();

    LibraryCache cache;
    cache.request(path);
    ASSERT_TRUE(test::waitUntil([&] { return cache.get(path) != nullptr; }));
    const auto first = cache.get(path);

    // erase drops the entry at once, so get returns null and the next request scans the folder
    // afresh.
    cache.erase(path);
    EXPECT_EQ(cache.get(path), nullptr);
    cache.request(path);
    ASSERT_TRUE(test::waitUntil([&] { return cache.get(path) != nullptr; }));
    const auto second = cache.get(path);
    // A different address shows a newly built object, not the erased one handed back.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->zonesLoaded, 2);
}

TEST(FolderStatus, LibraryInfoReportsNoCountsBeforeALibraryIsAdopted)
{
    OrganProcessor p;
    const auto info = p.libraryInfo();
    EXPECT_EQ(keysOf(info), keysBeforeAdoption);
    // A new processor starts on the default folder.
    EXPECT_EQ(info["folder"].toString(), samples::defaultFolder());
    // loaded has to be a real bool, not a number, so a reader of the object sees true or false.
    EXPECT_TRUE(info["loaded"].isBool());
    EXPECT_FALSE((bool) info["loaded"]);
}

TEST(FolderStatus, LibraryInfoDescribesTheAdoptedLibrary)
{
    struct Case
    {
        const char* name;
        FolderContents contents;
        bool loaded;
        int perc;
    };
    FolderContents percOnly;
    percOnly.percLong = percOnly.percMiddle = percOnly.percShort = percOnly.click = true;
    FolderContents shortPercOnly;
    shortPercOnly.percShort = true;
    FolderContents full = percOnly;
    full.footageBanks = 9;
    full.filesPerBank = 2;
    FolderContents twoBanks;
    twoBanks.footageBanks = 2;
    // perc is the number of percussion registers found. loaded is true only in the cases with
    // footage banks, so percussion and click alone do not count as a loaded library.
    const Case cases[] = {
        { "percussion and click only", percOnly, false, 3 },
        { "one percussion register", shortPercOnly, false, 1 },
        { "complete library", full, true, 3 },
        { "two footage banks", twoBanks, true, 0 },
        { "empty folder", FolderContents {}, false, 0 },
    };

    OrganProcessor p;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        ASSERT_TRUE(test::writeFolder(folder.dir, c.contents));
        p.setSampleFolder(folder.dir.getFullPathName());
        ASSERT_NE(test::adoptNext(p, internals(p).pendingLibrary), nullptr);

        const auto info = p.libraryInfo();
        EXPECT_EQ(keysOf(info), keysAfterAdoption);
        EXPECT_EQ(info["folder"].toString(), folder.dir.getFullPathName());
        EXPECT_FALSE((bool) info["loading"]);
        // done and total both equal the file count, because the scan of the adopted library has
        // finished.
        EXPECT_EQ((int) info["done"], c.contents.files());
        EXPECT_EQ((int) info["total"], c.contents.files());
        EXPECT_EQ((bool) info["loaded"], c.loaded);
        EXPECT_EQ((int) info["files"], c.contents.files());
        EXPECT_EQ((int) info["banks"], c.contents.footageBanks);
        EXPECT_EQ((int) info["perc"], c.perc);
        EXPECT_TRUE(info["click"].isBool());
        EXPECT_EQ((bool) info["click"], c.contents.click);
    }
}

TEST(FolderStatus, TheStatusQueueKeepsTheLastEightTexts)
{
    OrganProcessor p;
    juce::StringArray expected;
    for (int i = 0; i < 9; ++i)
    {
        p.pushStatus("line " + juce::String(i));
        if (i > 0)
            expected.add("line " + juce::String(i));
    }
    EXPECT_EQ(test::statusLines(p), expected);
}

TEST(FolderStatus, ChoosingAFolderQueuesItsStatusAndChoosingItAgainRescansIt)
{
    TempFolder folder;
    FolderContents full;
    full.footageBanks = 9;
    full.percLong = full.click = true;
    ASSERT_TRUE(test::writeFolder(folder.dir, full));
    const auto path = folder.dir.getFullPathName();

    OrganProcessor p;
    const int refresh = internals(p).refreshCounter.load();
    p.setSampleFolder(path);
    EXPECT_EQ(internals(p).sampleFolder, path);
    EXPECT_EQ(test::statusLines(p), juce::StringArray(loadingLine(path)));
    // Choosing a folder bumps refreshCounter once.
    EXPECT_EQ(internals(p).refreshCounter.load(), refresh + 1);

    const auto first = test::adoptNext(p);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->zonesLoaded, full.files());
    EXPECT_EQ(internals(p).refreshCounter.load(), refresh + 2); // adopting a library bumps it too

    // The folder that is already loaded: scanned again, and the new object is adopted.
    p.setSampleFolder(path);
    const auto second = test::adoptNext(p, first);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    // refresh + 4: two more bumps since the first adoption, one for choosing the folder again and
    // one for adopting its rescan.
    EXPECT_EQ(internals(p).refreshCounter.load(), refresh + 4);
    EXPECT_EQ(test::statusLines(p), juce::StringArray(loadingLine(path), loadingLine(path)));

    // The empty string selects the default folder. Until its library arrives the status
    // names the new folder and still counts the previous library.
    p.setSampleFolder({});
    EXPECT_EQ(internals(p).sampleFolder, samples::defaultFolder());
    EXPECT_EQ(test::statusLines(p).strings.getLast(), loadingLine(samples::defaultFolder()));
    const auto info = p.libraryInfo();
    EXPECT_EQ(info["folder"].toString(), samples::defaultFolder());
    EXPECT_EQ((int) info["banks"], 9);
}

TEST(FolderStatus, FoldersWithoutUsableWavFilesAreReportedWhenTheirLibraryArrives)
{
    // Four folders, none of which yields a usable WAV. One is never created, one is empty, one
    // holds a .wav file that is only text, and one holds a valid tiny zone in a place the scan
    // does not count.
    TempFolder root;
    ASSERT_TRUE(root["empty"].createDirectory().wasOk());
    ASSERT_TRUE(root["junk/db1/not a sound.wav"].getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(root["junk/db1/not a sound.wav"].replaceWithText("not a sound"));
    ASSERT_TRUE(root["unclassified/misc/z.wav"].getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(test::writeTinyZone(root["unclassified/misc/z.wav"]));

    OrganProcessor p;
    for (const char* name : { "missing", "empty", "junk", "unclassified" })
    {
        SCOPED_TRACE(name);
        const auto path = root[name].getFullPathName();
        p.setSampleFolder(path);
        ASSERT_NE(test::adoptNext(p, internals(p).pendingLibrary), nullptr);
        const auto lines = test::statusLines(p);
        // The processor keeps the texts of earlier cases, so only the last two lines belong to
        // this folder.
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines[lines.size() - 2], loadingLine(path));
        EXPECT_EQ(lines[lines.size() - 1], noWavLine(path));
        EXPECT_EQ((int) p.libraryInfo()["files"], 0);
    }
}

TEST(FolderStatus, TwoInstancesOnOneFolderBothAdoptItsRescanAndEachReportsIt)
{
    TempFolder empty;
    const auto path = empty.dir.getFullPathName();
    OrganProcessor a;
    OrganProcessor b;

    a.setSampleFolder(path);
    const auto first = test::adoptNext(a);
    ASSERT_NE(first, nullptr);

    b.setSampleFolder(path); // the same folder again: scanned afresh for both
    const auto rescanned = test::adoptNext(b);
    ASSERT_NE(rescanned, nullptr);
    EXPECT_NE(rescanned, first);
    // a still holds the first object and also adopts the rescan that b triggered.
    EXPECT_EQ(test::adoptNext(a, first), rescanned);

    // Each instance reports "no WAV" for every library it adopts. Only an instance that chose the
    // folder itself shows the loading line, so a has one loading line and two reports, and b has
    // one of each.
    EXPECT_EQ(test::statusLines(a), juce::StringArray(loadingLine(path), noWavLine(path), noWavLine(path)));
    EXPECT_EQ(test::statusLines(b), juce::StringArray(loadingLine(path), noWavLine(path)));
}
// A host bouncing offline right after loading runs no message loop, so no timer adopts
// the library: the first offline block waits for the scan and plays the folder itself.
// Real-time blocks never wait.
TEST(FolderStatus, AnOfflineRenderWaitsForTheLoadingFolderAndPlaysItWithoutTheTimer)
{
    FolderContents contents;
    contents.footageBanks = 9;
    contents.filesPerBank = 20;
    for (const bool offline : { false, true })
    {
        SCOPED_TRACE(offline ? "offline" : "real time");
        TempFolder folder;
        ASSERT_TRUE(test::writeFolder(folder.dir, contents));
        OrganProcessor p;
        p.setSampleFolder(folder.dir.getFullPathName());
        // The mode is set before preparing. refreshes is read after prepareToPlay, so the count
        // only sees what the single block does.
        p.setNonRealtime(offline);
        p.prepareToPlay(48000.0, 256);
        const int refreshes = p.refreshCount();

        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        p.processBlock(buffer, midi);

        EXPECT_EQ(p.isLibraryReady(), offline);
        EXPECT_EQ(internals(p).engine.library != nullptr, offline);
        if (offline)
        {
            EXPECT_EQ(internals(p).engine.library->zonesLoaded, contents.files());
            // Exactly one refresh, from the block's own adoption of the library.
            EXPECT_EQ(p.refreshCount(), refreshes + 1);
        }
        else
        {
            // The timer adopts it as before.
            EXPECT_NE(test::adoptNext(p), nullptr);
        }
    }
}
} // namespace

// The host may save and restore the state on its own threads while the message thread
// switches folders, zooms and polls; under ThreadSanitizer this shows any unguarded access.
TEST(FolderStatus, FolderAndZoomAreSafeAcrossTheStateCallsAndTheMessageThread)
{
    TempFolder one, two;
    ASSERT_TRUE(one.dir.createDirectory());
    ASSERT_TRUE(two.dir.createDirectory());
    const juce::String paths[] = { one.dir.getFullPathName(), two.dir.getFullPathName() };

    OrganProcessor p;
    std::atomic<bool> stop { false };
    std::thread host(
        [&]
        {
            // The host thread alternates saving and restoring state with zoom changes until the
            // main loop has finished its 200 rounds.
            for (int k = 0; !stop.load(); ++k)
            {
                juce::MemoryBlock block;
                p.getStateInformation(block);
                p.setStateInformation(block.getData(), (int) block.getSize());
                p.setZoom(k % 2 == 0 ? 0.5f : 1.5f);
            }
        });
    for (int k = 0; k < 200; ++k)
    {
        p.setSampleFolder(paths[k % 2]);
        // Whichever thread wrote last, the folder read back is one of the two paths, never a mix
        // of them.
        EXPECT_TRUE(p.currentSampleFolder() == paths[0] || p.currentSampleFolder() == paths[1]);
        const float zoom = p.getZoom();
        // 0 is accepted as well as the two values the host thread sets.
        EXPECT_TRUE(zoom == 0.0f || zoom == 0.5f || zoom == 1.5f);
        EXPECT_TRUE(p.libraryInfo().hasProperty("folder"));
        // Called directly, as the message thread would call it, so that timer work runs alongside
        // the host thread's state calls.
        p.timerCallback();
    }
    stop.store(true);
    host.join();
}

TEST(FolderStatus, AFolderBeyondTheWalksBoundsIsReportedWithTheReason)
{
    TempFolder folder;
    juce::String deep;
    // The loop adds maxFolderDepth + 1 nested folders, one level more than the walk allows.
    for (int level = 0; level <= samples::maxFolderDepth; ++level)
        deep << "d/";
    ASSERT_TRUE(folder[deep].createDirectory());
    const auto path = folder.dir.getFullPathName();

    OrganProcessor p;
    p.setSampleFolder(path);
    const auto library = test::adoptNext(p);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->refused, OrganLibrary::refusedTooDeep);
    EXPECT_EQ(test::statusLines(p).strings.getLast(),
              "Sample folder not loaded: its folders nest more than 16 levels deep: " + path);
}
