// velmora scan FOLDER: runs the real folder scan and prints the library it built as one
// JSON object: counts, every zone of every bank, register and voice set in library order,
// with a checksum and the first and last samples of each zone's data.

#include "Commands.h"

#include "library/Samples.h"

#include <algorithm>

namespace cli
{
namespace
{
// Summarises a zone instead of dumping its data: the sum of every sample in 64 bits, up to the
// first 4 samples and up to the last 8. With 5 samples, head gets indices 0 to 3 and tail all
// five; with no data both arrays stay empty and sum is 0.
juce::var zoneJson(const OZone& zone)
{
    juce::int64 sum = 0;
    for (const auto s : zone.data)
        sum += s;

    juce::Array<juce::var> head, tail;
    const size_t size = zone.data.size();
    for (size_t i = 0; i < std::min<size_t>(4, size); ++i)
        head.add((int) zone.data[i]);
    // Subtracting min(8, size) rather than 8 keeps the start index from wrapping below zero on
    // zones shorter than eight samples.
    for (size_t i = size - std::min<size_t>(8, size); i < size; ++i)
        tail.add((int) zone.data[i]);

    auto* o = new juce::DynamicObject();
    o->setProperty("name", zone.name);
    o->setProperty("root", (int) zone.rootNote);
    o->setProperty("rate", zone.sampleRate);
    o->setProperty("length", (int) zone.length);
    o->setProperty("loop", zone.loop);
    o->setProperty("loopStart", (juce::int64) zone.loopStart);
    o->setProperty("loopEnd", (juce::int64) zone.loopEnd);
    o->setProperty("sum", sum);
    o->setProperty("head", head);
    o->setProperty("tail", tail);
    return juce::var(o);
}

// Gives a bare array of zone objects with no bank-level fields; banks, registers and voice sets
// all share this shape.
juce::var bankJson(const OBank& bank)
{
    juce::Array<juce::var> zones;
    for (const auto& zone : bank.zones)
        zones.add(zoneJson(zone));
    return zones;
}
} // namespace

int scan(const juce::StringArray& args)
{
    if (args.size() != 1 || args[0].isEmpty())
        return usageError("scan takes one argument: FOLDER");

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(args[0]);
    LoadProgress progress;
    // The cancel callback always answers false, so the scan runs to completion, and progress
    // collects the total and done counters reported below.
    const auto library = samples::loadLibrary(folder, progress, [] { return false; });

    int percFilled = 0;
    juce::Array<juce::var> footage, percussion, voiceSets;
    for (const auto& bank : library->banks)
        footage.add(bankJson(bank));
    for (const auto& reg : library->perc)
    {
        percussion.add(bankJson(reg));
        // Counts registers holding at least one zone, computed here, while the bank count comes
        // from the library's own banksFilled.
        percFilled += reg.zones.empty() ? 0 : 1;
    }
    for (const auto& set : library->voiceSets)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty("name", set.name);
        o->setProperty("folder", set.folder);
        o->setProperty("zones", bankJson(set.bank));
        voiceSets.add(juce::var(o));
    }

    auto* root = new juce::DynamicObject();
    root->setProperty("folder", library->folder);
    root->setProperty("total", progress.total.load());
    root->setProperty("done", progress.done.load());
    root->setProperty("files", (int) library->zonesLoaded);
    root->setProperty("banks", (int) library->banksFilled);
    root->setProperty("perc", percFilled);
    root->setProperty("click", library->hasClick);
    root->setProperty("footage", footage);
    root->setProperty("percussion", percussion);
    // Without a click the zone is written as JSON null rather than left out, so the key is always
    // present.
    root->setProperty("clickZone", library->hasClick ? zoneJson(library->click) : juce::var());
    root->setProperty("voiceSets", voiceSets);
    printJson(juce::var(root));
    return 0;
}
} // namespace cli
