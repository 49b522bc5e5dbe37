// libFuzzer target for the WAV zone reader: every input is written to a temporary file and
// decoded with loadZone; each zone it accepts is checked against the zone invariants
// (length, guard samples, value range, loop bounds, root note, sample rate).
//
// Build (clang only, in a build folder of its own), from the repository root:
//   CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON
//   cmake --build build/fuzz --target velmora_fuzz_zone_reader
// Seed the corpus with a few small WAV files (any format; inputs are cut at -max_len) and run:
//   mkdir -p build/fuzz/corpus && cp some-small-files/*.wav build/fuzz/corpus/
//   F=build/fuzz/tests/fuzz/velmora_fuzz_zone_reader_artefacts/RelWithDebInfo/velmora_fuzz_zone_reader
//   $F build/fuzz/corpus -dict=tests/fuzz/wav.dict -max_len=65536 -rss_limit_mb=2048 -max_total_time=600
// (scripts/fuzz.sh does this with the seeds in tests/fuzz/corpus/wav).
// A crash leaves its input as crash-<hash> in the working folder; replay it by passing the
// file instead of the corpus folder. Inputs that declare huge data chunks decode up to
// 2^26 silent frames and run slowly; that is the reader's frame cap, not a hang.

#include "library/ZoneReader.h"

#include <cstddef>
#include <cstdint>

namespace
{
const juce::File& scratchFile()
{
    static const juce::File file =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("velmora-fuzz-zone", ".wav");
    return file;
}

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto& file = scratchFile();
    if (!file.replaceWithData(data, size))
        return 0;

    OZone zone;
    if (!loadZone(file, zone))
    {
        check(zone.data.empty() && zone.length == 0);
        return 0;
    }

    check(zone.length >= 2 && zone.length <= OZone::maxLength);
    check(zone.data.size() == (size_t) zone.length + OZone::guardSamples);
    for (const auto s : zone.data)
        check(s >= -32767);
    check(zone.sampleRate > 0.0);
    check(zone.rootNote >= 0 && zone.rootNote <= 127);
    if (zone.loop)
        check(zone.loopStart >= 0.0 && zone.loopEnd <= zone.length && zone.loopEnd - zone.loopStart >= 2.0);
    else
        for (int k = 0; k < OZone::guardSamples; ++k)
            check(zone.data[(size_t) zone.length + (size_t) k] == 0);
    return 0;
}
