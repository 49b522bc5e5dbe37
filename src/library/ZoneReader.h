#pragma once

// The zone reader: one WAV file becomes one OZone (mono 16-bit frames, sample rate,
// root note, optional sustain loop). Runs on the library loader's background thread only;
// it reads the file as a stream, never more of it than one zone within the frame cap needs,
// and allocates freely.

#include "library/OrganLibrary.h"

#include <juce_core/juce_core.h>

#include <functional>

// Decodes file into zone. Returns false, leaving zone untouched, when the file is missing,
// not a regular file, larger than a zone within the frame cap can be, unreadable, not a WAV
// file JUCE accepts, or shorter than 2 frames, or when shouldStop (asked between blocks of
// frames) says so.
bool loadZone(const juce::File& file, OZone& zone, const std::function<bool()>& shouldStop = nullptr);
