// The instance's sample folder, its status texts for the page and the library status
// object ("lib").

#include "processor/PluginProcessor.h"

#include "library/Samples.h"

#include <utility>

void OrganProcessor::setSampleFolder(const juce::String& folder)
{
    // An empty folder falls back to the library's default folder; the lock guards sampleFolder
    // because other threads read it through currentSampleFolder.
    const auto chosen = folder.isNotEmpty() ? folder : samples::defaultFolder();
    {
        const juce::ScopedLock sl(sampleFolderLock);
        sampleFolder = chosen;
    }

    // Choosing a folder always scans it again, even when it is loaded already.
    if (libraryCache->get(chosen) != nullptr)
        libraryCache->erase(chosen);
    libraryCache->request(chosen);
    // Tells the first offline block to wait for this scan and adopt its result itself.
    offlineLibraryWanted.store(true);

    pushStatus("Loading sample folder: " + chosen);
    ++refreshCounter;
}

juce::String OrganProcessor::currentSampleFolder() const
{
    const juce::ScopedLock sl(sampleFolderLock);
    return sampleFolder;
}

void OrganProcessor::pushStatus(const juce::String& text)
{
    const juce::ScopedLock sl(statusLock);
    statusLines.add(text);
    // Keeps only the newest maxStatusLines texts, dropping the oldest ones when the page has not
    // collected them.
    while (statusLines.size() > maxStatusLines)
        statusLines.remove(0);
}

bool OrganProcessor::isLibraryReady() const
{
    const auto library = libraryCache->get(currentSampleFolder());
    // Ready means the cache holds a finished library for the current folder and that same object
    // is the adopted one, so a library from an earlier folder does not count.
    return library != nullptr && library == adoptedLibrary();
}

bool OrganProcessor::takeStatus(juce::String& text)
{
    const juce::ScopedLock lock(statusLock);
    if (statusLines.isEmpty())
        return false;
    // Texts come out oldest first, one per call; false means nothing is waiting.
    text = statusLines[0];
    statusLines.remove(0);
    return true;
}

juce::var OrganProcessor::libraryInfo() const
{
    auto* info = new juce::DynamicObject();
    const auto& progress = libraryCache->progress;
    info->setProperty("folder", currentSampleFolder());
    info->setProperty("loading", progress.loading.load());
    info->setProperty("done", progress.done.load());
    info->setProperty("total", progress.total.load());
    const auto adopted = adoptedLibrary();
    if (const auto* library = adopted.get())
    {
        int perc = 0;
        // Counts the percussion registers that have at least one sample zone.
        for (const auto& reg : library->perc)
            perc += reg.zones.empty() ? 0 : 1;
        info->setProperty("loaded", library->banksFilled > 0);
        info->setProperty("files", library->zonesLoaded);
        info->setProperty("banks", library->banksFilled);
        info->setProperty("perc", perc);
        info->setProperty("click", library->hasClick);
    }
    else
    {
        info->setProperty("loaded", false);
    }
    return juce::var(info);
}

std::shared_ptr<OrganLibrary> OrganProcessor::adoptedLibrary() const
{
    const juce::SpinLock::ScopedLockType sl(libraryLock);
    return pendingLibrary;
}

bool OrganProcessor::adoptLibrary(std::shared_ptr<OrganLibrary> library)
{
    if (library == nullptr)
        return false;
    std::shared_ptr<OrganLibrary> previous; // released at the end, outside the lock
    {
        const juce::SpinLock::ScopedLockType sl(libraryLock);
        // Adopting the same library again returns false, so repeated polls do not repeat the
        // status messages or the refresh.
        if (library == pendingLibrary)
            return false;
        previous = std::exchange(pendingLibrary, library);
    }
    const auto folder = currentSampleFolder();
    // Refused or empty libraries are still adopted; only the status text reports why.
    if (library->refused == OrganLibrary::refusedTooDeep)
        pushStatus("Sample folder not loaded: its folders nest more than " + juce::String(samples::maxFolderDepth) +
                   " levels deep: " + folder);
    else if (library->refused == OrganLibrary::refusedTooManyEntries)
        pushStatus("Sample folder not loaded: it holds more than " + juce::String(samples::maxFolderEntries) +
                   " files and folders: " + folder);
    else if (library->zonesLoaded == 0)
        pushStatus("No WAV files found in the sample folder: " + folder);
    ++refreshCounter;
    return true;
}

void OrganProcessor::pollLibrary()
{
    // Called repeatedly; it changes nothing until the cache holds a library for the current folder
    // that differs from the adopted one.
    adoptLibrary(libraryCache->get(currentSampleFolder()));
}
