// Generates the demo library. Drawbar zones are clean tonewheel-like sines (a pure sine with
// a faint third harmonic) holding an exact whole number of cycles in their sustain loop, so
// the loop is seamless and the pitch is within a small fraction of a cent. Percussion zones are
// unlooped sines that the engine decays itself; the key click is a short band-limited burst.
// Files are mono 16-bit WAV with a "smpl" chunk carrying the unity note (and the loop).

#include "library/DemoLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace samples
{
namespace
{
using namespace demo;

constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double amplitude = 0.5;           // peak of the fundamental, full scale 1
constexpr double thirdHarmonic = 0.02;      // relative level of the third harmonic (-34 dB)
constexpr int preRollFrames = 12000;        // 0.25 s before the sustain loop starts
constexpr int minLoopFrames = 24000;        // loop length searched between 0.5 s ...
constexpr int maxLoopFrames = 48000;        // ... and 1 s
constexpr int percussionFrames = 144000;    // 3 s
constexpr int percussionFadeFrames = 48000; // the last second fades out

const char* const footageFolders[9] = { "16'", "5 1-3'", "8'", "4'", "2 2-3'", "2'", "1 3-5'", "1 1-3'", "1'" };
// Below "Percussion": the 2 2/3' folder names its register by "Short", as the pS rule wants
// "2 2_3" or "2 2/3" and a folder name cannot hold a slash.
const char* const percussionFolders[3] = { "4' Long", "2' Middle", "2 2-3' Short" };

struct Loop
{
    uint32_t start = 0;
    uint32_t end = 0; // inclusive, as the smpl chunk stores it
};

int16_t toPcm(double v)
{
    return (int16_t) std::lround(std::clamp(v, -1.0, 1.0) * 32767.0);
}

// A mono 16-bit WAV file: "fmt ", "data" and a "smpl" chunk with the unity note and, when
// given, one forward loop.
juce::MemoryBlock wavFile(const std::vector<int16_t>& frames, int unityNote, std::optional<Loop> loop)
{
    const auto dataBytes = (int) frames.size() * 2;
    const int smplBytes = 36 + (loop ? 24 : 0);

    juce::MemoryOutputStream out;
    out.preallocate((size_t) (12 + 24 + 8 + dataBytes + 8 + smplBytes));
    out.write("RIFF", 4);
    out.writeInt(4 + (8 + 16) + (8 + dataBytes) + (8 + smplBytes));
    out.write("WAVE", 4);

    out.write("fmt ", 4);
    out.writeInt(16);
    out.writeShort(1); // PCM
    out.writeShort(1); // mono
    out.writeInt(sampleRate);
    out.writeInt(sampleRate * 2);
    out.writeShort(2);
    out.writeShort(16);

    out.write("data", 4);
    out.writeInt(dataBytes);
    for (const auto s : frames)
        out.writeShort(s);

    out.write("smpl", 4);
    out.writeInt(smplBytes);
    out.writeInt(0);                                // manufacturer
    out.writeInt(0);                                // product
    out.writeInt((int) (1.0e9 / sampleRate + 0.5)); // sample period in ns
    out.writeInt(unityNote);
    out.writeInt(0); // pitch fraction
    out.writeInt(0); // SMPTE format
    out.writeInt(0); // SMPTE offset
    out.writeInt(loop ? 1 : 0);
    out.writeInt(0); // sampler data
    if (loop)
    {
        out.writeInt(0); // cue point id
        out.writeInt(0); // forward loop
        out.writeInt((int) loop->start);
        out.writeInt((int) loop->end);
        out.writeInt(0); // fraction
        out.writeInt(0); // play forever
    }
    return out.getMemoryBlock();
}

double noteHz(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

double foldDown(double hz)
{
    while (hz > foldAboveHz)
        hz *= 0.5;
    return hz;
}

// "C3" for 60, "C-2" for 0, "G8" for 127.
juce::String noteName(int note)
{
    static const char* const names[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    return juce::String(names[note % 12]) + juce::String(note / 12 - 2);
}

// A sustained drawbar tone at hz. The loop of L frames holds exactly k cycles; L and k are
// chosen so that k * rate / L is as close to hz as the loop lengths allow.
juce::MemoryBlock drawbarZone(double hz, int rootNote)
{
    int bestLength = minLoopFrames;
    int64_t bestCycles = 1;
    double bestError = 1.0e30;
    for (int length = minLoopFrames; length <= maxLoopFrames; ++length)
    {
        const auto cycles = std::max<int64_t>(1, std::llround(hz * length / sampleRate));
        const double error = std::abs((double) cycles * sampleRate / length - hz);
        if (error < bestError)
        {
            bestError = error;
            bestLength = length;
            bestCycles = cycles;
        }
    }

    const double third = 3.0 * hz <= foldAboveHz ? thirdHarmonic : 0.0;
    const int frames = preRollFrames + bestLength;
    std::vector<int16_t> pcm((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        // Phases from whole numbers modulo the loop length: the tone repeats exactly every loop.
        const double phase = twoPi * (double) ((bestCycles * i) % bestLength) / bestLength;
        const double phase3 = twoPi * (double) ((3 * bestCycles * i) % bestLength) / bestLength;
        pcm[(size_t) i] = toPcm(amplitude * (std::sin(phase) + third * std::sin(phase3)));
    }
    return wavFile(pcm, rootNote, Loop { (uint32_t) preRollFrames, (uint32_t) frames - 1 });
}

// An unlooped percussion tone at hz: steady, then a raised-cosine fade to silence.
juce::MemoryBlock percussionZone(double hz, int rootNote)
{
    const double third = 3.0 * hz <= foldAboveHz ? thirdHarmonic : 0.0;
    std::vector<int16_t> pcm((size_t) percussionFrames);
    const int fadeStart = percussionFrames - percussionFadeFrames;
    for (int i = 0; i < percussionFrames; ++i)
    {
        const double t = (double) i / sampleRate;
        double gain = amplitude;
        if (i >= fadeStart)
            gain *= 0.5 * (1.0 + std::cos(juce::MathConstants<double>::pi * (i - fadeStart) / percussionFadeFrames));
        pcm[(size_t) i] = toPcm(gain * (std::sin(twoPi * hz * t) + third * std::sin(twoPi * 3.0 * hz * t)));
    }
    return wavFile(pcm, rootNote, std::nullopt);
}

// The key click: 10 ms of noise, band-limited to about 400 Hz - 5 kHz, with a 0.2 ms attack
// and a 1.5 ms decay, peaking at 0.6.
juce::MemoryBlock keyClick()
{
    constexpr int frames = sampleRate / 100;
    juce::Random random(0x5eed);
    const double lowPass = 1.0 - std::exp(-twoPi * 5000.0 / sampleRate);
    const double highPass = std::exp(-twoPi * 400.0 / sampleRate);

    std::vector<double> burst((size_t) frames);
    double low = 0.0, prevIn = 0.0, high = 0.0, peak = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        const double t = (double) i / sampleRate;
        const double envelope = std::min(1.0, t / 0.0002) * std::exp(-t / 0.0015);
        low += (random.nextDouble() * 2.0 - 1.0 - low) * lowPass;
        high = highPass * (high + low - prevIn);
        prevIn = low;
        burst[(size_t) i] = high * envelope;
        peak = std::max(peak, std::abs(burst[(size_t) i]));
    }

    std::vector<int16_t> pcm((size_t) frames);
    for (int i = 0; i < frames; ++i)
        pcm[(size_t) i] = toPcm(peak > 0.0 ? burst[(size_t) i] * 0.6 / peak : 0.0);
    return wavFile(pcm, 60, std::nullopt);
}

bool writeFile(const juce::File& file, const juce::MemoryBlock& bytes, DemoLibraryResult& result)
{
    if (!file.replaceWithData(bytes.getData(), bytes.getSize()))
        return false;
    ++result.files;
    result.bytes += (juce::int64) bytes.getSize();
    return true;
}
} // namespace

DemoLibraryResult writeDemoLibrary(const juce::File& folder)
{
    DemoLibraryResult result;
    bool ok = folder.createDirectory().wasOk();

    for (int bank = 0; bank < 9 && ok; ++bank)
    {
        const auto dir = folder.getChildFile(footageFolders[bank]);
        ok = dir.createDirectory().wasOk();
        for (const int root : rootNotes)
        {
            if (!ok)
                break;
            const double hz = foldDown(footageRatio[bank] * noteHz(root));
            ok = writeFile(dir.getChildFile(noteName(root) + ".wav"), drawbarZone(hz, root), result);
        }
    }

    for (int reg = 0; reg < 3 && ok; ++reg)
    {
        const auto dir = folder.getChildFile("Percussion").getChildFile(percussionFolders[reg]);
        ok = dir.createDirectory().wasOk();
        for (const int root : rootNotes)
        {
            if (!ok)
                break;
            const double hz = foldDown(percussionRatio[reg] * noteHz(root));
            ok = writeFile(dir.getChildFile(noteName(root) + ".wav"), percussionZone(hz, root), result);
        }
    }

    if (ok)
        ok = writeFile(folder.getChildFile("KeyClick.wav"), keyClick(), result);

    result.ok = ok;
    return result;
}
} // namespace samples
