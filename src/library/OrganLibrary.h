#pragma once

// The sample library records: a library is built once by the folder scan and is
// immutable from then on. Readers on any thread need no lock; only the exchange of
// the shared pointer that points to a library must be guarded.

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// One decoded WAV file: mono 16-bit frames followed by 4 guard samples.
struct OZone
{
    std::vector<int16_t> data; // length frames + 4 guard samples, each within -32767..32767
    double sampleRate = 44100.0;
    int32_t rootNote = 60;
    int32_t length = 0; // frames, excluding the guard samples
    bool loop = false;
    double loopStart = 0.0; // first frame of the loop
    double loopEnd = 0.0;   // frame just after the last loop frame
    juce::String name;      // file name without extension

    OZone() = default;
    OZone(OZone&&) noexcept = default;
    OZone& operator=(OZone&&) noexcept = default;
    OZone(const OZone&) = delete; // zones are moved, never copied
    OZone& operator=(const OZone&) = delete;

    static constexpr int guardSamples = 4;
    static constexpr int32_t maxLength = 1 << 26;
};

// One bank of zones in ascending rootNote order.
struct OBank
{
    std::vector<OZone> zones;
};

// One loaded sample folder.
struct OrganLibrary
{
    struct VoiceSet
    {
        juce::String name;   // the folder's own name
        juce::String folder; // the folder's full path
        OBank bank;
    };

    static constexpr int numFootageBanks = 9;  // 16', 5 1/3', 8', 4', 2 2/3', 2', 1 3/5', 1 1/3', 1'
    static constexpr int numPercRegisters = 3; // long 4', middle 2', short 2 2/3'

    std::array<OBank, numFootageBanks> banks;
    std::array<OBank, numPercRegisters> perc;
    OZone click;
    bool hasClick = false;
    std::vector<VoiceSet> voiceSets;
    juce::String folder;
    int32_t zonesLoaded = 0;
    int32_t banksFilled = 0;

    // Why the scan refused the folder without reading it, or notRefused.
    static constexpr int32_t notRefused = 0;
    static constexpr int32_t refusedTooDeep = 1;        // folders nested deeper than samples::maxFolderDepth
    static constexpr int32_t refusedTooManyEntries = 2; // more than samples::maxFolderEntries entries
    int32_t refused = notRefused;
};

// Progress of the folder scan that runs or ran last; shared by every instance.
struct LoadProgress
{
    std::atomic<int> done { 0 };
    std::atomic<int> total { 0 };
    std::atomic<bool> loading { false };
};
