#pragma once

// A fresh folder under the system's temporary directory, deleted with everything in it when
// the object goes away.

#include <juce_core/juce_core.h>

struct TempFolder
{
    juce::File dir;

    explicit TempFolder(const juce::String& prefix = "velmora-test")
        // A random part in the name: test processes run side by side, and two of them asking
        // for the same free name at once would share (and delete) one folder.
        : dir(juce::File::getSpecialLocation(juce::File::tempDirectory)
                  .getNonexistentChildFile(prefix + "-" + juce::String::toHexString(juce::Random().nextInt64()), ""))
    {
        dir.createDirectory();
    }
    ~TempFolder() { dir.deleteRecursively(); }

    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    juce::File operator[](const juce::String& relativePath) const { return dir.getChildFile(relativePath); }
};
