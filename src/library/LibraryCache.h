#pragma once

// One per process (held through juce::SharedResourcePointer): shares each loaded sample
// folder between all instances and runs the folder scans one at a time on one worker.

#include "library/OrganLibrary.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <memory>

class LibraryCache
{
public:
    LibraryCache();
    ~LibraryCache();

    // Message thread: makes sure a load of folder is finished, queued or running.
    void request(const juce::String& folder);
    // Message thread: the finished library of folder, or empty.
    std::shared_ptr<OrganLibrary> get(const juce::String& folder) const;
    // Message thread: forgets the finished library of folder so that the next request
    // scans it again.
    void erase(const juce::String& folder);
    // Any thread: true while a scan of folder is queued or running.
    bool isPending(const juce::String& folder) const;

    // How long destruction waits for a running scan (which stops at its next folder entry
    // or block of frames, so it ends long before).
    static constexpr int stopTimeoutMs = 10000;

    // Everything a scan's job touches, owned jointly by the cache and the job, so that a job
    // the pool could not stop in time still never touches freed memory.
    struct State
    {
        LoadProgress progress;
        juce::CriticalSection lock;
        std::map<juce::String, std::shared_ptr<OrganLibrary>> libraries;
        juce::StringArray pending;
        std::atomic<bool> shuttingDown { false };
    };

private:
    std::shared_ptr<State> state = std::make_shared<State>();

public:
    LoadProgress& progress = state->progress;
    juce::CriticalSection& lock = state->lock;
    std::map<juce::String, std::shared_ptr<OrganLibrary>>& libraries = state->libraries;
    juce::StringArray& pending = state->pending;
    std::atomic<bool>& shuttingDown = state->shuttingDown;
    juce::ThreadPool pool {
        juce::ThreadPoolOptions {}.withThreadName("Velmora library loader").withNumberOfThreads(1)
    };

private:
    static void finishLoad(State& state, const juce::String& folder, std::shared_ptr<OrganLibrary> library);

    JUCE_DECLARE_NON_COPYABLE(LibraryCache)
};
