#pragma once

// One per process: shares each loaded sample folder between all instances and runs the
// folder scans on one background worker.

#include "library/OrganLibrary.h"

#include <juce_core/juce_core.h>

#include <memory>

class LibraryCache
{
public:
    LibraryCache();
    ~LibraryCache();

    // Makes sure a load of folder is finished, queued or running.
    void request(const juce::String& folder);
    // The finished library of folder, or empty.
    std::shared_ptr<OrganLibrary> get(const juce::String& folder) const;

    LoadProgress progress;
};
