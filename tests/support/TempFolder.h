#pragma once

// A fresh folder under the system's temporary directory, deleted with everything in it when
// the object goes away.

#include <juce_core/juce_core.h>

struct TempFolder
{
    juce::File dir;

    explicit TempFolder(const juce::String& prefix = "velmora-test")
        : dir(juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile(prefix, ""))
    {
        dir.createDirectory();
    }
    ~TempFolder() { dir.deleteRecursively(); }

    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    juce::File operator[](const juce::String& relativePath) const { return dir.getChildFile(relativePath); }
};
