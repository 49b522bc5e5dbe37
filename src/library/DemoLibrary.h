#pragma once

// The built-in demo library: a complete set of generated sample files that the folder scan
// classifies fully (nine footage banks, three percussion registers and a key click), so the
// instrument can sound without a user's samples.

#include <juce_core/juce_core.h>

namespace samples
{
struct DemoLibraryResult
{
    bool ok = false;       // every file was written
    int files = 0;         // WAV files written
    juce::int64 bytes = 0; // their total size
};

// Writes the demo library into folder, creating it and its subfolders. Existing files with
// the same names are replaced; other files are left alone. Deterministic.
DemoLibraryResult writeDemoLibrary(const juce::File& folder);

// The demo library's layout, for callers that check what it holds.
namespace demo
{
constexpr int sampleRate = 48000;
// Root notes of the zones of every bank and register: every C from C-2 to C8, then G8.
constexpr int rootNotes[] = { 0, 12, 24, 36, 48, 60, 72, 84, 96, 108, 120, 127 };
// Pitch of each footage bank relative to the 8' pitch of the key.
constexpr double footageRatio[9] = { 0.5, 1.5, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0 };
// Pitch of each percussion register (4', 2', 2 2/3') relative to the 8' pitch of the key.
constexpr double percussionRatio[3] = { 2.0, 4.0, 3.0 };
// Tones above this are folded down by octaves, as a tonewheel generator folds its top
// octave, so that a zone pitched up to the next root stays below Nyquist.
constexpr double foldAboveHz = 14000.0;
} // namespace demo
} // namespace samples
