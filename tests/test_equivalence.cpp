// The whole audio path against stored renders: fixed workloads (registrations,
// percussion, click, vibrato, bend, tuning, sustain, rotor changes, every effect, odd
// block sizes) rendered through the processor and compared with references made by an
// earlier, plainer version of the code. Code reorganised for speed has to reproduce them
// within float rounding.
//
// What float rounding allows depends on the workload: the chain after the voices runs
// float filters with corners far below the sample rate (the drive's 25 Hz high-pass, the
// 200 Hz shelf, the rotor's 800 Hz crossover), whose own rounding noise is large. Measured
// on the references' code: scaling the voices' output by 1 + 1.2e-7 (its last bit) or by
// 1 + 1e-5 moves the renders by about the same amount, 1.3e-5 at most for the dry
// workloads and 2.1e-4 for the one through drive, chorus, EQ and limiter; that is the
// references' own rounding, not the size of the change. So each workload has a limit a
// little over twice its noise: 3e-5 of full scale for the dry ones, 5e-4 through every
// effect, 1e-4 of the render's peak where the convolution reverb sounds. A real fault (a
// sample late, a coefficient off by a thousandth, a lost event) moves them by 1e-3 or more.
//
// The references keep, for every group of eight frames and each channel, one frame (its
// place in the group moves along from group to group) and the group's mean, so a change
// at any frame shows in a mean. With VELMORA_WRITE_REFERENCES=DIR set, the test writes
// the references into DIR instead of comparing. On a processor with AVX2 and FMA every
// workload is also rendered on the baseline SSE2 code of the voices.

#include "support/ProcessorAccess.h"
#include "support/ZoneBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int group = 8;

// Drawbar zones every octave from C2 with a sine and a little third harmonic over a
// short loop, percussion zones that end after half a second, a one-shot click; zones at
// 44.1 kHz, so every step is fractional.
std::shared_ptr<OrganLibrary> workloadLibrary()
{
    constexpr double zoneRate = 44100.0;
    auto tone = [](int root, int frames, double third, double amplitude)
    {
        std::vector<int16_t> data((size_t) frames);
        const double step = 2.0 * 3.141592653589793 * 440.0 * std::exp2((root - 69) / 12.0) / zoneRate;
        for (int i = 0; i < frames; ++i)
            data[(size_t) i] =
                (int16_t) std::lround(amplitude * (std::sin(step * i) + third * std::sin(3.0 * step * i)));
        return data;
    };
    auto lib = std::make_shared<OrganLibrary>();
    for (int root = 36; root <= 96; root += 12)
    {
        for (size_t b = 0; b < lib->banks.size(); ++b)
        {
            const int frames = 9000 + 700 * (int) b;
            lib->banks[b].zones.push_back(test::makeZone(root, tone(root, frames, 0.05 * (double) b, 24000.0), zoneRate,
                                                         true, 4000.0, (double) frames));
        }
        for (auto& reg : lib->perc)
            reg.zones.push_back(test::makeZone(root, tone(root, 22050, 0.1, 20000.0), zoneRate));
    }
    std::vector<int16_t> click(1800);
    for (size_t i = 0; i < click.size(); ++i)
        click[i] = (int16_t) (((int) i * 7919) % 12000 - 6000);
    lib->click = test::makeZone(60, std::move(click), zoneRate);
    lib->hasClick = true;
    lib->zonesLoaded = 6 * 12 + 1;
    lib->banksFilled = OrganLibrary::numFootageBanks;
    return lib;
}

// Something that happens at a frame of the render: a MIDI message or a parameter change.
struct Event
{
    double seconds;
    std::function<void(OrganProcessor&, juce::MidiBuffer&, int)> apply;
};

Event midi(double seconds, juce::MidiMessage m)
{
    return { seconds, [m](OrganProcessor&, juce::MidiBuffer& b, int at) { b.addEvent(m, at); } };
}

Event param(double seconds, juce::String id, float value)
{
    return { seconds, [id, value](OrganProcessor& p, juce::MidiBuffer&, int)
             {
                 auto* parameter = internals(p).parameters.getParameter(id);
                 parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
             } };
}

Event on(double seconds, int key)
{
    return midi(seconds, juce::MidiMessage::noteOn(1, key, 0.9f));
}

Event off(double seconds, int key)
{
    return midi(seconds, juce::MidiMessage::noteOff(1, key));
}

struct Workload
{
    const char* name;
    int block;
    double seconds;
    float allowed; // the largest difference allowed
    bool relative; // allowed is a fraction of the render's peak (else of full scale)
    std::vector<std::pair<const char*, float>> settings;
    std::vector<Event> events;
};

// Quiet defaults every workload starts from: drawbars in, no effect but the rotor on Slow.
const std::vector<std::pair<const char*, float>> base = {
    { "rev", 0.0f }, { "chorus", 0.0f }, { "drive", 0.0f }, { "vib", 0.0f }, { "rotary", 0.0f }, { "click", 0.0f },
};

std::vector<Workload> workloads()
{
    std::vector<Workload> w;
    {
        // Two registrations on both manuals, decaying percussion and the click; a drawbar
        // moved, a key struck again while it sounds, releases.
        Workload l { "registrations", 256, 0.35, 3.0e-5f, false, {}, {} };
        l.settings = { { "db0", 8 },  { "db1", 6 },  { "db3", 3 },  { "db7", 8 },  { "db8", 8 },
                       { "db9", 0 },  { "db10", 5 }, { "db12", 4 }, { "db16", 2 }, { "db18", 8 },
                       { "db20", 5 }, { "db21", 3 }, { "click", 1 } };
        for (int k : { 60, 64, 67, 72 })
            l.events.push_back(on(0.0, k));
        for (int k : { 43, 50 })
            l.events.push_back(on(0.01, k));
        l.events.push_back(param(0.08, "db9", 7));
        l.events.push_back(param(0.1, "db8", 2));
        l.events.push_back(on(0.12, 64));
        l.events.push_back(off(0.15, 67));
        l.events.push_back(on(0.2, 79));
        l.events.push_back(off(0.25, 43));
        l.events.push_back(param(0.25, "db21", 8));
        l.events.push_back(on(0.26, 84));
        w.push_back(std::move(l));
    }
    {
        // Every effect but the reverb, loud enough for the limiter; the rotor from Fast to
        // Stop to Slow, expression moved.
        Workload l { "effects", 256, 0.35, 5.0e-4f, false, {}, {} };
        l.settings = { { "db7", 6 },       { "db8", 8 },     { "db10", 8 },      { "db11", 4 },
                       { "db15", 6 },      { "db19", 7 },    { "db21", 5 },      { "chorus", 0.6f },
                       { "drive", 0.5f },  { "tone", 0.4f }, { "eqLow", 6.0f },  { "eqMid", -4.0f },
                       { "eqHigh", 3.0f }, { "vol", 1.0f },  { "rotary", 2.0f }, { "deep", 0.9f } };
        for (int k : { 60, 63, 67, 70, 72, 75, 79, 82, 84, 87 })
            l.events.push_back(on(0.0, k));
        l.events.push_back(param(0.1, "rotary", 1.0f));
        l.events.push_back(midi(0.15, juce::MidiMessage::controllerEvent(1, 11, 70)));
        l.events.push_back(param(0.2, "rotary", 0.0f));
        l.events.push_back(param(0.22, "chorus", 0.0f));
        l.events.push_back(param(0.24, "drive", 0.0f));
        l.events.push_back(off(0.3, 63));
        w.push_back(std::move(l));
    }
    {
        // Pitch: vibrato after its delay, the bend up and back, tuning, an octave shift,
        // the sustain pedal; an odd block size.
        Workload l { "pitch", 100, 0.4, 3.0e-5f, false, {}, {} };
        l.settings = { { "db8", 8 },       { "db10", 6 },         { "db18", 6 },         { "db21", 8 },
                       { "vib", 1.0f },    { "vibDelay", 0.05f }, { "vibDepth", 40.0f }, { "vibRate", 7.0f },
                       { "tune", 445.0f }, { "octave", 1.0f },    { "release", 0.1f } };
        for (int k : { 60, 67, 48 })
            l.events.push_back(on(0.0, k));
        l.events.push_back(midi(0.08, juce::MidiMessage::pitchWheel(1, 12000)));
        l.events.push_back(midi(0.16, juce::MidiMessage::pitchWheel(1, 8192)));
        l.events.push_back(midi(0.18, juce::MidiMessage::controllerEvent(1, 64, 127)));
        l.events.push_back(off(0.2, 60));
        l.events.push_back(param(0.22, "tune", 436.0f));
        l.events.push_back(midi(0.25, juce::MidiMessage::pitchWheel(1, 2000)));
        l.events.push_back(midi(0.3, juce::MidiMessage::controllerEvent(1, 64, 0)));
        l.events.push_back(param(0.32, "vib", 0.0f));
        w.push_back(std::move(l));
    }
    {
        // The reverb on short notes and its tail, with the rotor on Fast, in blocks of 64.
        Workload l { "reverb", 64, 0.5, 1.0e-4f, true, {}, {} };
        l.settings = { { "db8", 8 },    { "db9", 5 },       { "db12", 6 },     { "db1", 7 },
                       { "rev", 0.7f }, { "rotary", 2.0f }, { "chorus", 0.3f } };
        l.events.push_back(on(0.0, 60));
        l.events.push_back(on(0.0, 45));
        l.events.push_back(off(0.06, 60));
        l.events.push_back(on(0.1, 72));
        l.events.push_back(off(0.14, 72));
        l.events.push_back(off(0.15, 45));
        l.events.push_back(param(0.3, "rev", 0.2f));
        w.push_back(std::move(l));
    }
    {
        // The standard workload in blocks of 32: every drawbar and percussion register out,
        // vibrato, the rotor on Fast, chorus, drive and reverb.
        Workload l { "standard32", 32, 0.3, 1.0e-4f, true, {}, {} };
        static const char* const slots[] = { "db0",  "db1",  "db2",  "db3",  "db4",  "db5",  "db6",  "db7",
                                             "db8",  "db9",  "db10", "db11", "db12", "db13", "db14", "db15",
                                             "db16", "db17", "db18", "db19", "db20", "db21" };
        for (const char* id : slots)
            l.settings.push_back({ id, 8.0f });
        l.settings.insert(l.settings.end(), { { "vib", 1.0f },
                                              { "vibDelay", 0.0f },
                                              { "rotary", 2.0f },
                                              { "chorus", 0.5f },
                                              { "drive", 0.3f },
                                              { "rev", 0.3f },
                                              { "click", 1.0f } });
        for (int k : { 60, 64, 67, 71, 72, 76, 79, 84, 48, 52, 55, 59 })
            l.events.push_back(on(0.0, k));
        w.push_back(std::move(l));
    }
    return w;
}

// The workload's stereo output, left then right.
// With `baseline` the voices run the SSE2 code that processors without AVX2 and FMA run.
std::vector<std::vector<float>> render(const Workload& w, const std::shared_ptr<OrganLibrary>& lib, bool baseline)
{
    OrganProcessor p;
    p.seedRandom(1);
    p.setPlayConfigDetails(0, 2, rate, w.block);
    p.prepareToPlay(rate, w.block);
    internals(p).engine.wideSimd = internals(p).engine.wideSimd && !baseline;
    auto set = [&p](const juce::String& id, float value)
    {
        auto* parameter = internals(p).parameters.getParameter(id);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    };
    for (const auto& [id, value] : base)
        set(id, value);
    for (const auto& [id, value] : w.settings)
        set(id, value);
    {
        const juce::SpinLock::ScopedLockType lock(internals(p).libraryLock);
        internals(p).pendingLibrary = lib;
    }
    EXPECT_TRUE(p.waitForReverb(w.block, 30.0));

    const int total = (int) std::lround(w.seconds * rate);
    std::vector<std::vector<float>> out(2, std::vector<float>((size_t) total));
    juce::AudioBuffer<float> buffer(2, w.block);
    juce::MidiBuffer messages;
    size_t next = 0;
    for (int start = 0; start < total; start += w.block)
    {
        const int n = std::min(w.block, total - start);
        buffer.setSize(2, n, false, false, true);
        messages.clear();
        for (; next < w.events.size(); ++next)
        {
            const int at = (int) std::lround(w.events[next].seconds * rate);
            if (at >= start + n)
                break;
            w.events[next].apply(p, messages, at - start);
        }
        p.processBlock(buffer, messages);
        for (int ch = 0; ch < 2; ++ch)
            std::copy_n(buffer.getReadPointer(ch), n, out[(size_t) ch].begin() + start);
    }
    return out;
}

// One frame and the mean of every group of eight, per channel.
std::vector<float> digest(const std::vector<std::vector<float>>& audio)
{
    std::vector<float> d;
    for (const auto& channel : audio)
    {
        for (size_t g = 0; g + group <= channel.size(); g += group)
        {
            double sum = 0.0;
            for (size_t i = g; i < g + group; ++i)
                sum += channel[i];
            d.push_back(channel[g + (g / group) % group]);
            d.push_back((float) (sum / group));
        }
    }
    return d;
}

juce::File referenceFile(const juce::File& folder, const Workload& w)
{
    return folder.getChildFile(juce::String(w.name) + ".f32");
}
} // namespace

TEST(Equivalence, WorkloadsRenderAsTheStoredReferences)
{
    const auto lib = workloadLibrary();
    const char* writeTo = std::getenv("VELMORA_WRITE_REFERENCES");
    const juce::File stored(VELMORA_REFERENCE_DIR);

    OrganEngine probe;
    probe.prepare(rate);
    for (const auto& w : workloads())
        for (const bool baseline : { false, true })
        {
            if (baseline && (!probe.wideSimd || writeTo != nullptr))
                continue; // without AVX2 the native run is the baseline one; references need one run
            SCOPED_TRACE(w.name);
            SCOPED_TRACE(baseline ? "SSE2" : "native");
            const auto d = digest(render(w, lib, baseline));
            if (writeTo != nullptr)
            {
                const juce::File folder(writeTo);
                ASSERT_TRUE(folder.createDirectory().wasOk());
                ASSERT_TRUE(referenceFile(folder, w).replaceWithData(d.data(), d.size() * sizeof(float)));
                continue;
            }

            juce::MemoryBlock data;
            ASSERT_TRUE(referenceFile(stored, w).loadFileAsData(data));
            ASSERT_EQ(data.getSize(), d.size() * sizeof(float));
            const auto* ref = static_cast<const float*>(data.getData());

            float peak = 0.0f, largest = 0.0f;
            for (size_t i = 0; i < d.size(); ++i)
            {
                peak = std::max(peak, std::abs(ref[i]));
                largest = std::max(largest, std::abs(d[i] - ref[i]));
            }
            ASSERT_GT(peak, 0.05f) << "the workload is silent";
            const float allowed = w.relative ? w.allowed * peak : w.allowed;
            EXPECT_LE(largest, allowed) << "peak " << peak;
            std::printf("[ equivalence ] %-14s %-6s peak %.4f, largest difference %.3g (%.3g of the peak)\n", w.name,
                        baseline ? "SSE2" : "native", peak, largest, largest / peak);
        }
}
