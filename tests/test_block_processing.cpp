// The processor's audio block, measured on rendered output: levels through the whole
// chain, sample-accurate note timing, expression, panic, the MIDI output, the note masks,
// real-time safety and a library switch while voices play.

#include "support/AllocationCounter.h"
#include "support/ProcessorAccess.h"
#include "support/ZoneBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int upperSlot8 = 8; // upper 8', bank 2
constexpr int lowerSlot8 = 0; // lower 8', bank 2
constexpr int percSlot4 = 18; // percussion 4', register 0
constexpr int bank8 = 2;

int samples(double seconds)
{
    return (int) std::lround(seconds * rate);
}

// A full-scale constant in the 8' bank (looped) and in the first percussion register
// (3 s, not looped): after the chain the output is flat, so levels read off directly.
std::shared_ptr<OrganLibrary> dcLibrary(int16_t level = 32767)
{
    auto lib = std::make_shared<OrganLibrary>();
    auto zone = test::makeZone(60, std::vector<int16_t>(4800, level), rate, true, 0.0, 4800.0);
    test::addZone(lib->banks[bank8], std::move(zone));
    test::addZone(lib->perc[0], test::makeZone(60, std::vector<int16_t>((size_t) samples(3.0), level)));
    lib->zonesLoaded = 2;
    lib->banksFilled = 1;
    return lib;
}

// One processor prepared at 48 kHz with quiet settings: every drawbar in, reverb 0, the
// rotor on Stop, chorus and drive 0, tone open, percussion without decay. Collects the
// rendered output.
struct Rig
{
    explicit Rig(int blockSize = 512) : block(blockSize)
    {
        processor.setPlayConfigDetails(0, 2, rate, block);
        processor.prepareToPlay(rate, block);
        internals(processor).engine.random.setSeed(1);
        for (int slot = 0; slot < org::numDrawbarSlots; ++slot)
            set("db" + juce::String(slot), 0.0f);
        set("db21", 8.0f);
        set("rev", 0.0f);
        set("rotary", 1.0f);
        set("chorus", 0.0f);
        set("drive", 0.0f);
        set("tone", 1.0f);
        midi.ensureSize(4096);
    }

    ~Rig() { dropFromCache(); }

    void set(const juce::String& id, float value)
    {
        auto* p = internals(processor).parameters.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }

    // Hands a library to the processor the way a loaded folder arrives: it is the cache's
    // library of the sample folder, and the timer adopts it.
    void useLibrary(std::shared_ptr<OrganLibrary> lib)
    {
        dropFromCache();
        folder = "memory:" + juce::String::toHexString((juce::pointer_sized_int) lib.get());
        {
            const juce::ScopedLock sl(internals(processor).libraryCache->lock);
            internals(processor).libraryCache->libraries[folder] = std::move(lib);
        }
        internals(processor).sampleFolder = folder;
        processor.timerCallback();
    }

    void dropFromCache()
    {
        if (folder.isNotEmpty())
            internals(processor).libraryCache->erase(folder);
    }

    // One block of `frames` with the events in `midi`, appended to the output; counts what
    // the block allocates and frees.
    void process(int frames)
    {
        buffer.setSize(2, frames, false, false, true);
        {
            const test::AllocationCounter counter;
            processor.processBlock(buffer, midi);
            allocated += counter.count();
            freed += counter.releases();
            locks += counter.locks();
        }
        left.insert(left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + frames);
        right.insert(right.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + frames);
        midi.clear();
    }

    void run(double seconds)
    {
        for (int done = 0, total = samples(seconds); done < total; done += block)
            process(block);
    }

    // Lets the rotor's crossfade to Stop and every smoothed value settle.
    void settle() { run(3.0); }

    int block;
    OrganProcessor processor;
    juce::String folder;
    juce::AudioBuffer<float> buffer { 2, 512 };
    juce::MidiBuffer midi;
    std::vector<float> left, right;
    int64_t allocated = 0, freed = 0, locks = 0;
};

double rms(const std::vector<float>& x, int from, int count)
{
    double sum = 0.0;
    for (int i = from; i < from + count; ++i)
        sum += (double) x[(size_t) i] * x[(size_t) i];
    return std::sqrt(sum / count);
}
} // namespace

TEST(BlockProcessing, DrawbarThroughVolumeAndOutputGainGivesTheExpectedAmplitude)
{
    // A 480 Hz sine of peak 30000 / 32767 played at its root: one drawbar at 8 (0.2),
    // volume 0.8 and the output gain 1.44, the rotor stopped and everything else flat.
    Rig rig;
    auto lib = std::make_shared<OrganLibrary>();
    test::addZone(lib->banks[bank8], test::sineZone(60, 100, 48, rate, 30000.0));
    rig.useLibrary(lib);
    rig.set("db" + juce::String(upperSlot8), 8.0f);
    rig.set("vol", 0.8f);
    rig.set("eqLow", 0.0f);
    rig.set("eqMid", 0.0f);
    rig.set("eqHigh", 0.0f);
    rig.settle();

    rig.midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
    rig.run(3.0);

    const double expected = 30000.0 / 32767.0 * 0.2 * 0.8 * 1.44;
    const int window = samples(0.2);
    const int from = (int) rig.left.size() - window;
    EXPECT_NEAR(rms(rig.left, from, window) * std::sqrt(2.0), expected, expected * 0.003);
    EXPECT_NEAR(rms(rig.right, from, window) * std::sqrt(2.0), expected, expected * 0.003);
}

TEST(BlockProcessing, HostNotesStartAtTheirSamplePageNotesAtTheNextBlock)
{
    Rig rig;
    rig.useLibrary(dcLibrary());
    rig.set("db" + juce::String(upperSlot8), 8.0f);
    rig.settle();

    const int start = (int) rig.left.size();
    rig.midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 100);
    rig.process(512);
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_EQ(rig.left[(size_t) (start + i)], 0.0f) << i;
        ASSERT_EQ(rig.right[(size_t) (start + i)], 0.0f) << i;
    }
    EXPECT_GT(rig.left[(size_t) (start + 100)], 1.0e-4f);
    EXPECT_GT(rig.right[(size_t) (start + 100)], 1.0e-4f);

    // The page keyboard's note, queued between blocks with a time stamp well inside the
    // next block, still sounds from its first sample.
    Rig page;
    page.useLibrary(dcLibrary());
    page.set("db" + juce::String(upperSlot8), 8.0f);
    page.settle();
    auto note = juce::MidiMessage::noteOn(1, 60, 1.0f);
    note.setTimeStamp(juce::Time::getMillisecondCounterHiRes() * 0.001 + 0.005);
    page.processor.addPageMidi(note);
    const int pageStart = (int) page.left.size();
    page.process(512);
    EXPECT_EQ(page.left[(size_t) pageStart - 1], 0.0f);
    EXPECT_GT(page.left[(size_t) pageStart], 1.0e-4f);
    EXPECT_GT(page.right[(size_t) pageStart], 1.0e-4f);
}

TEST(BlockProcessing, ExpressionZeroSilencesDrawbarsAndPercussionWhileTheReverbRingsOn)
{
    struct Case
    {
        int slot;
        float rev;
    };
    for (const Case c :
         { Case { upperSlot8, 0.0f }, Case { percSlot4, 0.0f }, Case { upperSlot8, 0.3f }, Case { percSlot4, 0.3f } })
    {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot << ", rev " << c.rev);
        Rig rig;
        rig.useLibrary(dcLibrary());
        rig.set("db" + juce::String(c.slot), 8.0f);
        rig.set("rev", c.rev);
        ASSERT_TRUE(internals(rig.processor).fx.reverb.waitUntilReady(rig.block));
        rig.settle();
        rig.midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
        rig.run(0.5);

        // Expression is taken once per block, so the glide starts at the block's first
        // sample: after 10 ms it has 1/e left, after 100 ms nothing.
        const int at = (int) rig.left.size();
        const float before = rig.left[(size_t) at - 1];
        ASSERT_GT(before, 0.05f);
        rig.midi.addEvent(juce::MidiMessage::controllerEvent(1, 11, 0), 0);
        rig.run(0.5);
        if (c.rev == 0.0f)
        {
            EXPECT_NEAR(rig.left[(size_t) (at + samples(0.01) - 1)] / before, std::exp(-1.0f), 0.005f);
            EXPECT_NEAR(rig.right[(size_t) (at + samples(0.01) - 1)] / before, std::exp(-1.0f), 0.005f);
            EXPECT_LT(rms(rig.left, at + samples(0.1), samples(0.3)), before * 1.0e-4);
            EXPECT_LT(rms(rig.right, at + samples(0.1), samples(0.3)), before * 1.0e-4);
        }
        else
        {
            // The dry path is gone (below 1e-4 of before, as without reverb); the reverb's
            // answer to the held tone is not.
            EXPECT_GT(rms(rig.left, at + samples(0.1), samples(0.3)), before * 3.0e-3);
            EXPECT_GT(rms(rig.right, at + samples(0.1), samples(0.3)), before * 3.0e-3);
        }
    }
}

TEST(BlockProcessing, MonoOutputGivesSilenceAndLeavesTheEngineAlone)
{
    Rig rig;
    rig.useLibrary(dcLibrary());
    rig.set("db" + juce::String(upperSlot8), 8.0f);
    rig.midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
    rig.process(512);
    const int voice = internals(rig.processor).engine.voiceOf[OrganEngine::upper][60];
    ASSERT_GE(voice, 0);
    const double pos = internals(rig.processor).engine.voices[(size_t) voice].layers[0].pos;

    juce::AudioBuffer<float> mono(1, 512);
    mono.setSample(0, 7, 0.5f);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOff(1, 60), 0);
    midi.addEvent(juce::MidiMessage::noteOn(1, 64, 1.0f), 0);
    rig.processor.processBlock(mono, midi);

    EXPECT_EQ(mono.getMagnitude(0, 0, 512), 0.0f);
    EXPECT_EQ(internals(rig.processor).engine.voiceOf[OrganEngine::upper][60], voice);
    EXPECT_EQ(internals(rig.processor).engine.voiceOf[OrganEngine::upper][64], -1);
    EXPECT_FALSE(internals(rig.processor).engine.voices[(size_t) voice].releasing);
    EXPECT_EQ(internals(rig.processor).engine.voices[(size_t) voice].layers[0].pos, pos);
}

TEST(BlockProcessing, PanicSilencesEveryVoiceWithinFiveMillisecondsAndLiftsSustain)
{
    Rig rig;
    rig.useLibrary(dcLibrary(8000));
    rig.set("db" + juce::String(upperSlot8), 8.0f);
    rig.set("db" + juce::String(lowerSlot8), 8.0f);
    rig.settle();
    rig.midi.addEvent(juce::MidiMessage::controllerEvent(1, 64, 127), 0);
    for (int key : { 36, 48, 60, 67, 72 })
        rig.midi.addEvent(juce::MidiMessage::noteOn(1, key, 1.0f), 0);
    rig.process(512);
    for (int key : { 36, 48, 60, 67, 72 })
        rig.midi.addEvent(juce::MidiMessage::noteOff(1, key), 0);
    rig.run(0.2);
    ASSERT_TRUE(internals(rig.processor).engine.sustain);
    const float before = std::abs(rig.left.back());
    ASSERT_GT(before, 0.05f);

    internals(rig.processor).panicRequest = true;
    const int at = (int) rig.left.size();
    rig.process(512);
    EXPECT_FALSE(internals(rig.processor).engine.sustain);
    for (const auto& v : internals(rig.processor).engine.voices)
        EXPECT_FALSE(v.active);
    for (int i = at + samples(0.005); i < at + 512; ++i)
        ASSERT_LT(std::abs(rig.left[(size_t) i]), before * 1.0e-3f) << i - at;
    EXPECT_EQ(internals(rig.processor).noteMaskLow.load(), 0u);
    EXPECT_EQ(internals(rig.processor).noteMaskHigh.load(), 0u);
}

TEST(BlockProcessing, OutputMidiHoldsOnlyThePresetEcho)
{
    for (const int blockSize : { 512, 16 })
    {
        SCOPED_TRACE(blockSize);
        Rig rig(blockSize);
        rig.useLibrary(dcLibrary());
        rig.processor.setUiConfig(R"({"upperCh": 5})");

        // Incoming MIDI of every kind is consumed.
        rig.midi.addEvent(juce::MidiMessage::noteOn(5, 60, 1.0f), 0);
        rig.midi.addEvent(juce::MidiMessage::controllerEvent(5, 7, 100), 3);
        const uint8_t sysex[] = { 0xf0, 0x7d, 0x01, 0xf7 };
        rig.midi.addEvent(sysex, 4, 5);
        juce::MidiBuffer& out = rig.midi;
        rig.buffer.setSize(2, blockSize);
        rig.processor.processBlock(rig.buffer, out);
        EXPECT_TRUE(out.isEmpty());

        rig.midi.addEvent(juce::MidiMessage::noteOff(5, 60), 1);
        internals(rig.processor).pendingPresetOut = 2;
        rig.processor.processBlock(rig.buffer, out);
        std::vector<std::pair<juce::MidiMessage, int>> events;
        for (const auto m : out)
            events.emplace_back(m.getMessage(), m.samplePosition);
        ASSERT_EQ(events.size(), 2u);
        for (size_t i = 0; i < 2; ++i)
        {
            EXPECT_TRUE(events[i].first.isControllerOfType(107));
            EXPECT_EQ(events[i].first.getChannel(), 5);
        }
        EXPECT_EQ(events[0].first.getControllerValue(), 127);
        EXPECT_EQ(events[0].second, 0);
        EXPECT_EQ(events[1].first.getControllerValue(), 0);
        EXPECT_EQ(events[1].second, blockSize > 32 ? 32 : blockSize - 1);
        EXPECT_EQ(internals(rig.processor).pendingPresetOut.load(), -1);
    }
}

TEST(BlockProcessing, KeysHeldOnBothManualsShowOnceInTheNoteMasks)
{
    Rig rig;
    rig.useLibrary(dcLibrary());
    rig.set("db" + juce::String(upperSlot8), 8.0f);
    rig.set("db" + juce::String(lowerSlot8), 8.0f);
    rig.processor.setUiConfig(R"({"mode": "channels", "upperCh": 1, "lowerCh": 2})");
    for (int channel : { 1, 2 })
        for (int key : { 60, 72 })
            rig.midi.addEvent(juce::MidiMessage::noteOn(channel, key, 1.0f), 0);
    rig.process(512);

    for (int manual : { OrganEngine::upper, OrganEngine::lower })
        for (int key : { 60, 72 })
            ASSERT_GE(internals(rig.processor).engine.voiceOf[manual][key], 0);
    EXPECT_EQ(internals(rig.processor).noteMaskLow.load(), uint64_t { 1 } << 60);
    EXPECT_EQ(internals(rig.processor).noteMaskHigh.load(), uint64_t { 1 } << (72 - 64));
}

TEST(BlockProcessing, NothingIsAllocatedOrFreedInTheBlockAfterWarmUp)
{
    // Everything sounding: both manuals, percussion, click, vibrato, chorus, drive,
    // reverb, the rotor on Fast; host and page notes, controllers, pitch bend, program
    // changes, SysEx, a preset echo and a new configuration while the notes play.
    Rig rig;
    auto lib = dcLibrary(12000);
    lib->click = test::dcZone(60, 480, false);
    lib->hasClick = true;
    rig.useLibrary(lib);
    for (int slot = 0; slot < 21; ++slot)
        rig.set("db" + juce::String(slot), 6.0f);
    rig.set("db21", 3.0f);
    rig.set("vib", 1.0f);
    rig.set("chorus", 0.5f);
    rig.set("drive", 0.3f);
    rig.set("rev", 0.3f);
    rig.set("rotary", 2.0f);
    rig.processor.setUiConfig(R"({"ccMap": {"20": 3}, "sysMap": [{"i": 4, "idx": 3, "pat": [240, 125, 16, 0, 247]}]})");

    auto fill = [&rig](int round)
    {
        auto& m = rig.midi;
        m.addEvent(juce::MidiMessage::noteOn(1, 40 + round % 30, 1.0f), 3);
        m.addEvent(juce::MidiMessage::noteOn(1, 62 + round % 20, 0.8f), 17);
        m.addEvent(juce::MidiMessage::noteOff(1, 40 + (round + 15) % 30), 40);
        m.addEvent(juce::MidiMessage::noteOff(1, 62 + (round + 10) % 20), 41);
        m.addEvent(juce::MidiMessage::controllerEvent(1, 11, 64 + round % 64), 100);
        m.addEvent(juce::MidiMessage::controllerEvent(1, 64, round % 2 == 0 ? 127 : 0), 120);
        m.addEvent(juce::MidiMessage::controllerEvent(1, 1, round % 3 == 0 ? 127 : 0), 130);
        m.addEvent(juce::MidiMessage::controllerEvent(1, 20, round % 128), 140);
        m.addEvent(juce::MidiMessage::controllerEvent(1, 14, round % 128), 150);
        m.addEvent(juce::MidiMessage::pitchWheel(1, 8192 + 100 * (round % 40)), 200);
        m.addEvent(juce::MidiMessage::programChange(1, round % 10), 300);
        const uint8_t sysex[] = { 0xf0, 0x7d, 0x10, (uint8_t) (round % 128), 0xf7 };
        m.addEvent(sysex, 5, 400);
        uint8_t longSysex[24] = { 0xf0, 0x43, 0x10 }; // longer than a MidiMessage holds inline
        longSysex[23] = 0xf7;
        m.addEvent(longSysex, 24, 410);
        auto page = juce::MidiMessage::noteOn(1, 84 + round % 10, 1.0f);
        page.setTimeStamp(juce::Time::getMillisecondCounterHiRes() * 0.001);
        rig.processor.addPageMidi(page);
        if (round % 7 == 3)
            internals(rig.processor).pendingPresetOut = round % 10;
    };

    for (int round = 0; round < 40; ++round)
    {
        fill(round);
        rig.process(512);
    }
    for (int round = 40; round < 140; ++round)
    {
        fill(round);
        if (round == 60)
            rig.processor.setUiConfig(R"({"split": 48, "upperCh": 3})");
        if (round % 30 == 0)
            rig.processor.timerCallback(); // the message thread collects what was given up

        rig.allocated = rig.freed = rig.locks = 0;
        rig.process(512);
        ASSERT_EQ(rig.allocated, 0) << "block " << round;
        ASSERT_EQ(rig.freed, 0) << "block " << round;
        ASSERT_EQ(rig.locks, 0) << "block " << round;
    }
    EXPECT_EQ(internals(rig.processor).audioConfig->upperCh, 3);
    EXPECT_GT(rig.buffer.getMagnitude(0, 0, 512), 0.0f);
}

TEST(BlockProcessing, LibrarySwitchKeepsOldVoicesPlayingAndReleasesTheOldLibraryOnTheMessageThread)
{
    Rig rig;
    rig.set("db" + juce::String(upperSlot8), 8.0f);
    auto oldLibrary = dcLibrary(8000);
    const std::weak_ptr<OrganLibrary> watch = oldLibrary;
    rig.useLibrary(std::move(oldLibrary));
    rig.settle();
    rig.midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 0);
    rig.run(0.5);
    const float oldLevel = rig.left.back();
    ASSERT_GT(oldLevel, 0.01f);

    // The new library is four times as loud, so the output tells which one a voice plays.
    auto newLibrary = dcLibrary(32000);
    const OrganLibrary* newOne = newLibrary.get();
    rig.useLibrary(std::move(newLibrary));
    ASSERT_EQ(internals(rig.processor).pendingLibrary.get(), newOne);
    EXPECT_FALSE(watch.expired()); // the audio thread still holds it

    rig.allocated = rig.freed = 0;
    rig.process(512);
    EXPECT_EQ(internals(rig.processor).engine.library, newOne);
    EXPECT_NEAR(rig.left.back(), oldLevel, oldLevel * 1.0e-4f);

    // A new key plays the new library; the old voice goes on with the old zones.
    rig.midi.addEvent(juce::MidiMessage::noteOn(1, 72, 1.0f), 0);
    rig.process(512);
    EXPECT_EQ(internals(rig.processor)
                  .engine.voices[(size_t) internals(rig.processor).engine.voiceOf[OrganEngine::upper][72]]
                  .source,
              newOne);
    rig.midi.addEvent(juce::MidiMessage::noteOff(1, 72), 0);
    rig.run(0.3);
    EXPECT_NEAR(rig.left.back(), oldLevel, oldLevel * 1.0e-3f);
    rig.processor.timerCallback();
    EXPECT_FALSE(watch.expired()); // its voice still plays

    // When the voice has ended, the block hands the library back and frees nothing.
    rig.midi.addEvent(juce::MidiMessage::noteOff(1, 60), 0);
    rig.run(0.4);
    EXPECT_EQ(rig.allocated, 0);
    EXPECT_EQ(rig.freed, 0);
    EXPECT_FALSE(internals(rig.processor).engine.isPlayingFrom(watch.lock().get()));
    EXPECT_FALSE(watch.expired());

    rig.processor.timerCallback();
    EXPECT_TRUE(watch.expired());
}

TEST(BlockProcessing, ManyLibrarySwitchesBetweenTimerTicksNeverFreeOnTheAudioThread)
{
    // Each library gets a voice that keeps playing it, and no timer tick collects the
    // libraries the audio thread gives up: once every slot is taken, the switch waits.
    Rig rig;
    rig.set("db" + juce::String(upperSlot8), 8.0f);
    internals(rig.processor).sampleFolder = "memory:none"; // the timer finds nothing new to adopt
    std::vector<std::weak_ptr<OrganLibrary>> watch;
    for (int k = 0; k < 12; ++k)
    {
        auto lib = dcLibrary((int16_t) (1000 + 100 * k));
        watch.push_back(lib);
        {
            const juce::SpinLock::ScopedLockType lock(internals(rig.processor).libraryLock);
            internals(rig.processor).pendingLibrary = std::move(lib);
        }
        rig.midi.addEvent(juce::MidiMessage::noteOn(1, 60 + k, 1.0f), 0);
        rig.process(512);
    }
    EXPECT_EQ(rig.freed, 0);
    EXPECT_EQ(internals(rig.processor).engine.library, watch[8].lock().get());
    for (int k = 0; k <= 8; ++k)
        EXPECT_FALSE(watch[(size_t) k].expired()) << k;
    EXPECT_TRUE(watch[9].expired()); // replaced before any block adopted it
    for (int k = 4; k <= 8; ++k)
        EXPECT_TRUE(internals(rig.processor).engine.isPlayingFrom(watch[(size_t) k].lock().get())) << k;

    // The timer collects the four whose voices were stopped; the switch then goes ahead.
    rig.processor.timerCallback();
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(watch[(size_t) k].expired()) << k;
    rig.process(512);
    EXPECT_EQ(rig.freed, 0);
    EXPECT_EQ(internals(rig.processor).engine.library, watch[11].lock().get());
}

TEST(BlockProcessing, ABlockLongerThanPreparedIsRenderedInPreparedPiecesWithoutAllocating)
{
    // One rig gets 1024 frames at once, the other the same four pieces of 256 it was
    // prepared for: the output is the same, in the long block and after it, and the long
    // block allocates nothing. With the rotor on Slow (no dry path, so what goes into it
    // sounds only a few hundred samples later) and on Stop (the dry signal at once).
    for (float rotary : { 0.0f, 1.0f })
    {
        SCOPED_TRACE(rotary);
        Rig whole(256), pieces(256);
        for (auto* rig : { &whole, &pieces })
        {
            rig->useLibrary(dcLibrary());
            rig->set("db" + juce::String(upperSlot8), 8.0f);
            rig->set("rotary", rotary);
            rig->set("chorus", 0.5f);
            rig->set("rev", 0.3f);
            rig->settle();
        }
        ASSERT_EQ(whole.left, pieces.left);

        const int start = (int) whole.left.size();
        whole.midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 700);
        whole.midi.addEvent(juce::MidiMessage::controllerEvent(1, 11, 90), 1000);
        whole.allocated = whole.freed = whole.locks = 0;
        whole.process(1024);
        EXPECT_EQ(whole.allocated, 0);
        EXPECT_EQ(whole.freed, 0);
        EXPECT_EQ(whole.locks, 0);

        for (int piece = 0; piece < 4; ++piece)
        {
            if (piece == 2)
                pieces.midi.addEvent(juce::MidiMessage::noteOn(1, 60, 1.0f), 700 - 512);
            if (piece == 3)
                pieces.midi.addEvent(juce::MidiMessage::controllerEvent(1, 11, 90), 1000 - 768);
            pieces.process(256);
        }

        ASSERT_EQ(whole.left.size(), pieces.left.size());
        EXPECT_EQ(whole.left, pieces.left);
        EXPECT_EQ(whole.right, pieces.right);
        EXPECT_GT(rms(whole.left, start + 900, 124), 1.0e-4); // the note sounds in it

        for (int block = 0; block < 20; ++block)
        {
            whole.process(256);
            pieces.process(256);
        }
        EXPECT_EQ(whole.left, pieces.left);
        EXPECT_EQ(whole.right, pieces.right);
    }
}

TEST(BlockProcessing, PageNotesThatWaitedWhileNoAudioRanAreDropped)
{
    Rig rig;
    rig.useLibrary(dcLibrary());
    rig.set("db" + juce::String(upperSlot8), 8.0f);
    rig.settle();

    // Stamped two seconds ago: the audio was not running when it was played.
    auto stale = juce::MidiMessage::noteOn(1, 60, 1.0f);
    stale.setTimeStamp(juce::Time::getMillisecondCounterHiRes() * 0.001 - 2.0);
    rig.processor.addPageMidi(stale);
    rig.process(512);
    EXPECT_EQ(rig.processor.heldNotes(), OrganProcessor::NoteMask {});

    auto fresh = juce::MidiMessage::noteOn(1, 62, 1.0f);
    fresh.setTimeStamp(juce::Time::getMillisecondCounterHiRes() * 0.001);
    rig.processor.addPageMidi(fresh);
    rig.allocated = rig.freed = rig.locks = 0;
    rig.process(512);
    EXPECT_EQ(rig.processor.heldNotes().low, uint64_t { 1 } << 62);
    EXPECT_EQ(rig.allocated, 0);
    EXPECT_EQ(rig.freed, 0);
    EXPECT_EQ(rig.locks, 0); // the page's notes come without a lock
}

TEST(AllocationCounter, SeesTheBuffersJuceAllocatesWithTheCAllocatorAndItsLocks)
{
    const test::AllocationCounter counter;
    {
        juce::HeapBlock<float> block(4096, true);
        block.realloc(8192);
    }
    juce::CriticalSection section;
    {
        const juce::ScopedLock lock(section);
        const juce::ScopedTryLock tried(section); // a try-lock never waits: not counted
    }
#if VELMORA_COUNT_MALLOC
    EXPECT_EQ(counter.count(), 2);
    EXPECT_EQ(counter.releases(), 2);
    EXPECT_EQ(counter.locks(), 1);
#else
    GTEST_SKIP() << "the sanitizer's runtime owns the C allocator";
#endif
}

// In a process of its own, where nothing has built the process-wide tables yet.
TEST(TriTableDeathTest, IsBuiltWhenTheProcessorIsPreparedNotInTheFirstBlock)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool before = isTriBuilt();
            OrganProcessor processor;
            processor.prepareToPlay(rate, 512);
            std::_Exit(!before && isTriBuilt() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
