#pragma once

// The sample library's free functions: note names, the folder scan with its footage
// classification, and the default sample folder.

#include "library/OrganLibrary.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace samples
{
// The MIDI note (0-127) of the last note name in name ("C3" = 60, "F#3", "Bb2", "A-1"),
// or -1 when it names none.
int noteFromName(const juce::String& name);

// A sample folder nests a few levels and holds at most a few thousand files; a folder
// beyond these bounds is refused whole (the library says why) without reading any file.
constexpr int maxFolderDepth = 16;
constexpr int maxFolderEntries = 100000;
struct ScanLimits
{
    int maxDepth = maxFolderDepth;     // folder levels below the sample folder
    int maxEntries = maxFolderEntries; // files and folders listed
};

// Scans folder recursively and builds its library. progress.total and progress.done follow
// the scan; shouldStop is asked at every folder entry and between blocks of every file read.
// Returns an empty pointer only when the scan was stopped; a missing, empty or refused
// folder gives an empty library.
std::shared_ptr<OrganLibrary> loadLibrary(const juce::File& folder, LoadProgress& progress,
                                          const std::function<bool()>& shouldStop, ScanLimits limits = {});

// The footage slot 0-8 (16' ... 1') that a folder name names, or -1.
int guessDrawbarSlot(const juce::String& folderName);

// Full path of the default sample folder: the user's one if it exists, else the system-wide
// one if that exists, else the user's one.
juce::String defaultFolder();
// The choice of defaultFolder between two candidate folders.
juce::String defaultFolderFrom(const juce::File& user, const juce::File& system);
} // namespace samples
