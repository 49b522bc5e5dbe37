#pragma once

// The zone reader: one WAV file becomes one OZone (mono 16-bit frames, sample rate,
// root note, optional sustain loop). Runs on the library loader's background thread only;
// it reads the whole file into memory and allocates freely.

#include "library/OrganLibrary.h"

#include <juce_core/juce_core.h>

// Decodes file into zone. Returns false, leaving zone untouched, when the file is missing,
// unreadable, not a WAV file JUCE accepts, or shorter than 2 frames.
bool loadZone(const juce::File& file, OZone& zone);
