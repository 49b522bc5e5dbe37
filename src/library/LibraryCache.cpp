/*
 * Keeps finished libraries by folder and a list of folders being scanned, both under one lock in
 * the State that jobs share. request queues a pool job that scans the folder and passes the result
 * to finishLoad, which records it and clears the pending entry. get, erase and isPending only read
 * or change these under the lock.
 */
#include "library/LibraryCache.h"

#include "library/Samples.h"

LibraryCache::LibraryCache() = default;

LibraryCache::~LibraryCache()
{
    // A running scan stops before its next file; jobs not yet started are dropped.
    shuttingDown.store(true);
    pool.removeAllJobs(true, stopTimeoutMs);
}

void LibraryCache::request(const juce::String& folder)
{
    const juce::ScopedLock sl(lock);
    // A folder that is already loaded or queued is not scanned twice.
    if (libraries.count(folder) != 0 || pending.contains(folder))
        return;
    pending.add(folder);
    progress.loading.store(true);

    pool.addJob(
        [shared = state, folder]
        {
            auto library = samples::loadLibrary(juce::File(folder), shared->progress,
                                                [&shared] { return shared->shuttingDown.load(); });
            // A stopped scan gives an empty pointer, so nothing is stored, but the pending entry
            // is still cleared.
            finishLoad(*shared, folder, std::move(library));
        });
}

void LibraryCache::finishLoad(State& shared, const juce::String& folder, std::shared_ptr<OrganLibrary> library)
{
    const juce::ScopedLock sl(shared.lock);
    if (library != nullptr)
        shared.libraries[folder] = std::move(library);
    shared.pending.removeString(folder);
    // loading stays true while any other folder is still queued or running.
    shared.progress.loading.store(!shared.pending.isEmpty());
}

std::shared_ptr<OrganLibrary> LibraryCache::get(const juce::String& folder) const
{
    const juce::ScopedLock sl(lock);
    const auto found = libraries.find(folder);
    return found != libraries.end() ? found->second : nullptr;
}

void LibraryCache::erase(const juce::String& folder)
{
    const juce::ScopedLock sl(lock);
    libraries.erase(folder);
}

bool LibraryCache::isPending(const juce::String& folder) const
{
    const juce::ScopedLock sl(lock);
    return pending.contains(folder);
}
