// The folder scan: finds every WAV file below a sample folder, classifies it by its names
// (key click, percussion register, voice set, drawbar footage or nothing), decodes the wanted
// ones and builds the library. Runs on the library loader's background thread.

#include "library/Samples.h"
#include "library/ZoneReader.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <locale>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Sorts a bank's zones by root note, ascending; equal roots stay in any order.
void sortBank(OBank& bank)
{
    std::sort(bank.zones.begin(), bank.zones.end(),
              [](const OZone& a, const OZone& b) { return a.rootNote < b.rootNote; });
}

// ECMAScript expressions with the classic "C" character classes, whatever locale the host
// process has set.
std::regex makeRegex(const char* pattern, bool ignoreCase = false)
{
    std::regex re;
    // imbue clears the expression, so the locale is set first and the pattern assigned after it.
    re.imbue(std::locale::classic());
    re.assign(pattern, ignoreCase ? std::regex::ECMAScript | std::regex::icase : std::regex::ECMAScript);
    return re;
}

bool search(const std::string& text, const std::regex& re)
{
    return std::regex_search(text, re);
}

// The expressions of the scan, compiled once per process.
struct ScanExpressions
{
    // Matches, for example, "keyclick", "key click" and "key-klik".
    std::regex clickRe = makeRegex(R"(key\s*[-_]?\s*(click|klik|clik))", true);
    std::regex percRe = makeRegex("percus|perkus", true);
    // pS matches "2 2_3", "2 2/3" or "22:3" but not "2 2-3". pL and pM match 4' or 2' only at the
    // start of a path part.
    std::regex pS = makeRegex(R"(2\s*[ _]*2[_/:]3)");
    std::regex pL = makeRegex("(^|/)4'");
    std::regex pM = makeRegex("(^|/)2'");
};

const ScanExpressions& scanExpressions()
{
    static const ScanExpressions expressions;
    return expressions;
}

std::filesystem::path toPath(const juce::File& file)
{
#if JUCE_WINDOWS
    return std::filesystem::path(file.getFullPathName().toWideCharPointer());
#else
    return std::filesystem::path(file.getFullPathName().toStdString());
#endif
}

juce::File toFile(const std::filesystem::path& path)
{
#if JUCE_WINDOWS
    return juce::File(juce::String(path.wstring().c_str()));
#else
    return juce::File(juce::String::fromUTF8(path.c_str()));
#endif
}

// The recursive listing of a sample folder: every file named like a WAV file, depth first
// in the order the file system lists them, following symbolic links to folders not yet
// seen. It asks shouldStop at every entry, and gives up on a folder that nests deeper or
// holds more entries than a sample folder does (a restored state may name "/").
struct FolderWalk
{
    const std::function<bool()>& shouldStop;
    samples::ScanLimits limits;
    juce::Array<juce::File> files;
    std::set<std::filesystem::path> seen; // the canonical paths of the folders listed
    int entries = 0;
    int outcome = OrganLibrary::notRefused;
    bool stopped = false;

    static bool isWavName(const juce::String& name)
    {
        // Where file names are case-sensitive, only these three spellings match, so "a.wAv" is not
        // listed.
        for (const char* pattern : { "*.wav", "*.WAV", "*.Wav" })
            if (name.matchesWildcard(pattern, !juce::File::areFileNamesCaseSensitive()))
                return true;
        return false;
    }

    // False when the walk ends early (stopped or refused).
    bool list(const std::filesystem::path& folder, int depth)
    {
        std::error_code error;
        // A folder whose canonical path cannot be found is still listed, just not recorded in
        // seen.
        const auto canonical = std::filesystem::canonical(folder, error);
        if (!error)
            seen.insert(canonical);

        std::filesystem::directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                               error);
        // An error opening or advancing the listing quietly ends this folder's loop, and the walk
        // goes on with true.
        for (; !error && it != std::filesystem::directory_iterator(); it.increment(error))
        {
            if (shouldStop())
            {
                stopped = true;
                return false;
            }
            // entries counts every entry of the whole walk, folders and non-WAV files included,
            // not just this folder's.
            if (++entries > limits.maxEntries)
            {
                outcome = OrganLibrary::refusedTooManyEntries;
                return false;
            }
            const auto& path = it->path();
            std::error_code entryError;
            // is_directory follows symbolic links, so a link to a folder takes this branch. An
            // entry whose type cannot be read goes to the file branch and is kept only if its name
            // looks like a WAV file.
            if (it->is_directory(entryError) && !entryError)
            {
                // Only linked folders are checked against seen, which stops a link from leading
                // the walk back into a folder it has already listed.
                if (it->is_symlink(entryError))
                {
                    const auto target = std::filesystem::canonical(path, entryError);
                    if (entryError || seen.count(target) != 0)
                        continue;
                }
                // The root is depth 0: with maxDepth 2, folder/a/b is listed, but a folder inside
                // b refuses the whole scan.
                if (depth + 1 > limits.maxDepth)
                {
                    outcome = OrganLibrary::refusedTooDeep;
                    return false;
                }
                if (!list(path, depth + 1))
                    return false;
            }
            else
            {
                auto file = toFile(path);
                if (isWavName(file.getFileName()))
                    files.add(std::move(file));
            }
        }
        return true;
    }
};

// The percussion register (0 long 4', 1 middle 2', 2 short 2 2/3') of a percussion file.
int percussionRegister(const std::string& rel, const juce::String& low)
{
    // The patterns come first and the words "long" and "short" only after them. For the demo's
    // "Percussion/2 2-3' Short/C3.wav" no pattern matches, so "short" gives 2; a file with no hint
    // is middle.
    const auto& re = scanExpressions();
    if (search(rel, re.pS))
        return 2;
    if (search(rel, re.pL))
        return 0;
    if (search(rel, re.pM))
        return 1;
    if (low.contains("long"))
        return 0;
    if (low.contains("short"))
        return 2;
    return 1;
}
} // namespace

namespace samples
{
int guessDrawbarSlot(const juce::String& folderName)
{
    // A single digit after one of these words, followed by a non-digit, names the drawbar:
    // "drawbar 3 " or "zug_3x" gives slot 2.
    static const std::regex db = makeRegex(R"((drawbar|zugriegel|db|zug)\s*[_\-]?\s*(\d)\D)");
    // Compound footages are tried before single numbers, since " 5 1-3 " also holds " 1-". Single
    // numbers need non-digits around them, so "16" is not read as 1.
    static const std::array<std::pair<std::regex, int>, 9> tests { {
        { makeRegex(R"(5\s*[ _\-]?\s*1\s*[/_\-:]?\s*3|5[.,]33)"), 1 },
        { makeRegex(R"(2\s*[ _\-]?\s*2\s*[/_\-:]?\s*3|2[.,]6[67])"), 4 },
        { makeRegex(R"(1\s*[ _\-]?\s*3\s*[/_\-:]?\s*5|1[.,]6)"), 6 },
        { makeRegex(R"(1\s*[ _\-]?\s*1\s*[/_\-:]?\s*3|1[.,]33)"), 7 },
        { makeRegex(R"(\D16\D)"), 0 },
        { makeRegex(R"(\D8\D)"), 2 },
        { makeRegex(R"(\D4\D)"), 3 },
        { makeRegex(R"(\D2\D)"), 5 },
        { makeRegex(R"(\D1\D)"), 8 },
    } };

    auto s = folderName.toLowerCase().removeCharacters(juce::String("'\"") +
                                                       juce::String::charToString((juce::juce_wchar) 0x2019));
    // Padding lets \D16\D and the like match a number at either end of the name.
    s = " " + s + " ";
    // Units become spaces, so "8ft" turns into " 8  " and matches \D8\D.
    for (const char* unit : { "feet", "fu\xc3\x9f", "fuss", "ft" })
        s = s.replace(juce::String::fromUTF8(unit), " ");

    // Any name holding "bas" (as in bass) or "pedal" is never given a slot.
    if (s.contains("bas") || s.contains("pedal"))
        return -1;

    // The single-character fractions: 5⅓, 2⅔, 1⅗, 1⅓.
    const auto fraction = [](const char* whole, juce::juce_wchar f) { return whole + juce::String::charToString(f); };
    if (s.contains(fraction("5", 0x2153)))
        return 1;
    if (s.contains(fraction("2", 0x2154)))
        return 4;
    if (s.contains(fraction("1", 0x2157)))
        return 6;
    if (s.contains(fraction("1", 0x2153)))
        return 7;

    const auto text = s.toStdString();
    std::smatch match;
    if (std::regex_search(text, match, db))
    {
        const int d = match[2].str()[0] - '0';
        if (d >= 1 && d <= 9)
            return d - 1;
    }

    // The first test that matches wins: the demo folder "5 1-3'" becomes " 5 1-3 " and matches the
    // first, giving slot 1.
    for (const auto& [re, slot] : tests)
        if (search(text, re))
            return slot;
    return -1;
}

std::shared_ptr<OrganLibrary> loadLibrary(const juce::File& folder, LoadProgress& progress,
                                          const std::function<bool()>& shouldStop, ScanLimits limits)
{
    auto library = std::make_shared<OrganLibrary>();
    library->folder = folder.getFullPathName();

    // An empty path or a missing folder gives an empty library, not null.
    if (library->folder.isEmpty() || !folder.isDirectory())
    {
        progress.total.store(0);
        return library;
    }

    FolderWalk walk { shouldStop, limits, {}, {}, 0, OrganLibrary::notRefused, false };
    walk.list(toPath(folder), 0);
    // Null means stopped; a refused walk gives a library carrying only the reason, with zero
    // progress.
    if (walk.stopped)
        return {};
    if (walk.outcome != OrganLibrary::notRefused)
    {
        library->refused = walk.outcome;
        progress.total.store(0);
        progress.done.store(0);
        return library;
    }
    auto files = std::move(walk.files);
    // Drops macOS archive leftovers: "._" companion files and anything under __MACOSX.
    files.removeIf([](const juce::File& f)
                   { return f.getFileName().startsWith("._") || f.getFullPathName().contains("__MACOSX"); });

    // Progress counts the filtered files; voice files are counted when they are grouped, not when
    // they are loaded later.
    progress.total.store(files.size());
    progress.done.store(0);

    const auto& re = scanExpressions();
    std::map<juce::String, std::vector<juce::File>> voiceFolders;

    for (const auto& file : files)
    {
        if (shouldStop())
            return {};

        // Backslashes become slashes so the '/' in the patterns and in "voices/" also matches on
        // Windows.
        const auto rel = file.getRelativePathFrom(folder).replaceCharacter('\\', '/');
        const auto low = rel.toLowerCase();
        const auto relText = rel.toStdString();
        const auto lowText = low.toStdString();

        // Tested in this order, so a path that names a key click is never read as percussion,
        // voice or drawbar. Each later click replaces the earlier one, while zonesLoaded still
        // counts both.
        if (search(lowText, re.clickRe))
        {
            OZone zone;
            if (loadZone(file, zone, shouldStop))
            {
                library->click = std::move(zone);
                library->hasClick = true;
                ++library->zonesLoaded;
            }
        }
        else if (search(lowText, re.percRe))
        {
            const int reg = percussionRegister(relText, low);
            OZone zone;
            if (loadZone(file, zone, shouldStop))
            {
                library->perc[(size_t) reg].zones.push_back(std::move(zone));
                ++library->zonesLoaded;
            }
        }
        else if (low.contains("voices/") || low.contains("quenby"))
        {
            const auto parent = file.getParentDirectory();
            voiceFolders[parent.getFullPathName()].push_back(file);
        }
        else
        {
            // Only the file's own folder name chooses the footage; a file whose folder gives no
            // slot is skipped unread.
            const int slot = guessDrawbarSlot(file.getParentDirectory().getFileName());
            if (slot >= 0 && slot < OrganLibrary::numFootageBanks)
            {
                OZone zone;
                if (loadZone(file, zone, shouldStop))
                {
                    library->banks[(size_t) slot].zones.push_back(std::move(zone));
                    ++library->zonesLoaded;
                }
            }
        }

        progress.done.fetch_add(1);
    }
    if (shouldStop())
        return {};

    for (auto& bank : library->banks)
    {
        if (!bank.zones.empty())
        {
            sortBank(bank);
            ++library->banksFilled;
        }
    }
    for (auto& reg : library->perc)
        if (!reg.zones.empty())
            sortBank(reg);

    // The map is ordered by path, so voice sets come out in path order; a folder whose files all
    // fail to load is dropped.
    for (const auto& [path, list] : voiceFolders)
    {
        OrganLibrary::VoiceSet set;
        set.folder = path;
        set.name = juce::File(path).getFileName();
        for (const auto& file : list)
        {
            if (shouldStop())
                return {};
            OZone zone;
            if (loadZone(file, zone, shouldStop))
            {
                set.bank.zones.push_back(std::move(zone));
                ++library->zonesLoaded;
            }
        }
        if (!set.bank.zones.empty())
        {
            sortBank(set.bank);
            library->voiceSets.push_back(std::move(set));
        }
    }

    if (shouldStop())
        return {};

    // Sets named with "quenby" are moved ahead of the rest, and each group keeps its path order.
    std::stable_partition(library->voiceSets.begin(), library->voiceSets.end(),
                          [](const OrganLibrary::VoiceSet& set) { return set.name.containsIgnoreCase("quenby"); });
    return library;
}
} // namespace samples
