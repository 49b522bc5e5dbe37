// Offline bounce right after loading: a host that renders non-realtime at once (a
// command-line renderer, an export straight after opening a project) may never run the
// message loop whose timer adopts the loaded library, and would bounce silence. The first
// offline block after a folder choice waits for the folder's scan, as long as
// offlineLibraryTimeoutMs at most, and adopts its library itself. Real-time blocks never
// get here.

#include "processor/PluginProcessor.h"

void OrganProcessor::adoptLibraryForOfflineRender()
{
    if (!offlineLibraryWanted.exchange(false))
        return;

    const auto folder = currentSampleFolder();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + offlineLibraryTimeoutMs;
    while (libraryCache->isPending(folder) && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::Thread::sleep(2);

    if (adoptLibrary(libraryCache->get(folder)))
        return;
    if (libraryCache->isPending(folder))
        pushStatus("The sample folder was still loading: the offline render started without it: " + folder);
}
