#pragma once

// Generated sample folders and bounded waits for the background loader: tiny WAV files in
// folders the scan classifies, and polling of a processor's timer until it has adopted the
// library of its sample folder.

#include "support/ProcessorAccess.h"
#include "support/WavBuilder.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <memory>
#include <thread>

namespace test
{
// A tiny valid zone: four 16-bit frames.
inline bool writeTinyZone(const juce::File& file)
{
    return wavtest::writeFile(file, wavtest::mono16({ 1000, -1000, 500, 0 }).build());
}

// The folder names of the nine footage banks, as the scan reads them ("db1" is 16').
inline juce::String footageFolder(int bank)
{
    return "db" + juce::String(bank + 1);
}

// What a generated folder holds.
struct FolderContents
{
    int footageBanks = 0;  // banks 0.. filled, one zone per file
    int filesPerBank = 1;  // zones per footage bank
    bool percLong = false; // percussion registers
    bool percMiddle = false;
    bool percShort = false;
    bool click = false;

    int files() const
    {
        return footageBanks * filesPerBank + (percLong ? 1 : 0) + (percMiddle ? 1 : 0) + (percShort ? 1 : 0) +
               (click ? 1 : 0);
    }
};

inline bool writeFolder(const juce::File& root, const FolderContents& c)
{
    bool ok = root.createDirectory().wasOk();
    for (int bank = 0; bank < c.footageBanks; ++bank)
        for (int i = 0; i < c.filesPerBank; ++i)
            ok = writeTinyZone(root.getChildFile(footageFolder(bank)).getChildFile("z" + juce::String(i) + ".wav")) &&
                 ok;
    if (c.percLong)
        ok = writeTinyZone(root.getChildFile("Percussion/long.wav")) && ok;
    if (c.percMiddle)
        ok = writeTinyZone(root.getChildFile("Percussion/middle.wav")) && ok;
    if (c.percShort)
        ok = writeTinyZone(root.getChildFile("Percussion/short.wav")) && ok;
    if (c.click)
        ok = writeTinyZone(root.getChildFile("Key Click.wav")) && ok;
    return ok;
}

// Polls done() every few milliseconds until it holds or timeoutMs has passed; returns its
// last answer.
template <typename Predicate> bool waitUntil(Predicate done, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return true;
}

// Ticks the processor's timer until it has adopted a library of its sample folder other than
// previous; returns the adopted library, or empty when none arrived in time.
inline std::shared_ptr<OrganLibrary> adoptNext(OrganProcessor& p, std::shared_ptr<OrganLibrary> previous = {})
{
    waitUntil(
        [&]
        {
            p.timerCallback();
            return internals(p).pendingLibrary != nullptr && internals(p).pendingLibrary != previous;
        });
    return internals(p).pendingLibrary != previous ? internals(p).pendingLibrary : nullptr;
}

// The status lines queued so far, oldest first.
inline juce::StringArray statusLines(OrganProcessor& p)
{
    const juce::ScopedLock sl(internals(p).statusLock);
    return internals(p).statusLines;
}
} // namespace test
