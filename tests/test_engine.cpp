// The voice engine, measured on rendered buses: pitch, envelopes, percussion, key click,
// voice stealing and the delayed vibrato, with small libraries built in memory.

#include "engine/Engine.h"
#include "support/AllocationCounter.h"
#include "support/ZoneBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
// Tests the organ voice engine by driving note, pedal and setting calls on an OrganEngine that
// plays libraries built in memory, then reading its two output buses and its public state. The
// EngineTest fixture owns both the library and the engine. It points the engine at the library
// before prepare and renders into freshly cleared main and percussion vectors. Derived fixtures
// add fixed zones and slot levels in SetUp. Helpers measure pitch from zero crossings, a slot's
// gain from its level, and a layer's per-sample step. The last tests replay one event scene with
// different block sizes or code paths and compare the samples.
constexpr double rate = 48000.0;
constexpr int upper = OrganEngine::upper;
constexpr int lower = OrganEngine::lower;
constexpr int lowerSlot8 = 0;  // lower 8', bank 2
constexpr int upperSlot8 = 8;  // upper 8', bank 2
constexpr int percSlot4 = 18;  // percussion 4', register 0
constexpr int percLength = 21; // percussion length
constexpr int bank8 = 2;

// Rounds to the nearest sample, so 0.0021 s gives 100.8, which becomes 101, and 0.02 s gives
// exactly 960.
int samples(double seconds)
{
    return (int) std::lround(seconds * rate);
}

using test::addZone;
using test::dcZone;
using test::makeZone;
using test::sineZone;

// Frequency from the rising zero crossings of x[from, to), linearly interpolated.
double frequency(const std::vector<float>& x, int from, int to)
{
    // Negative values mark "no crossing yet". An interpolated crossing time is always above j - 1
    // and so above from, which means a real crossing can never be negative.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int j = from + 1; j < to; ++j)
    {
        if (x[(size_t) j - 1] < 0.0f && x[(size_t) j] >= 0.0f)
        {
            // Places the crossing between frames j - 1 and j, where the straight line between them
            // meets zero. For example, -0.25 followed by 0.75 gives j - 1 + 0.25.
            const double t = j - 1 + x[(size_t) j - 1] / (x[(size_t) j - 1] - x[(size_t) j]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    // Counts whole periods between the first and last crossing. Three crossings spanning 200
    // samples give 2 / 200 * 48000 = 480 Hz. With fewer than two crossings there is no period, so
    // the result is 0.
    return crossings < 2 ? 0.0 : (crossings - 1) / (last - first) * rate;
}

float slotGain(int slot, int level)
{
    if (level <= 0)
        return 0.0f;
    // Each level step is 3 dB, and level 8 gives 0.2; level 0 or below is silent. Slots 18 to 20
    // are 1.75 times louder, so slot 18 at level 8 gives 0.35, which is the percussion fixture's
    // g.
    return (float) (std::pow(10.0, (level - 8) * 3.0 / 20.0) * 0.2 * (slot >= 18 && slot <= 20 ? 1.75 : 1.0));
}

class EngineTest : public ::testing::Test
{
protected:
    // A fixed seed makes the engine's random choices, such as a one-shot click's gain, the same on
    // every run.
    void SetUp() override { engine.random.setSeed(1); }

    // Sets a slot's level and gain target as the processor's settings update does.
    void setSlot(int slot, int level)
    {
        engine.levels[(size_t) slot] = level;
        // The percussion-length slot carries only its level, so its gain target stays zero; every
        // other slot takes slotGain.
        engine.gainTarget[(size_t) slot] = slot == percLength ? 0.0f : slotGain(slot, level);
    }

    void prepare()
    {
        engine.library = &lib;
        engine.prepare(rate);
    }

    // Renders n samples into freshly cleared buses.
    void render(int n)
    {
        // The vectors are cleared first because render adds into the buses rather than overwriting
        // them, as the attack test shows.
        main.assign((size_t) n, 0.0f);
        perc.assign((size_t) n, 0.0f);
        engine.render(main.data(), perc.data(), n);
    }

    // Returns the pool index of the voice holding this key, or -1 once the key is released or
    // never struck.
    int voiceIndex(int manual, int key) const { return engine.voiceOf[manual][key]; }

    const OrganEngine::Voice& voice(int manual, int key) const
    {
        return engine.voices[(size_t) voiceIndex(manual, key)];
    }

    // The layer of a held key that plays a slot (-1: the click layer), or null.
    const OrganEngine::Layer* layer(int manual, int key, int slot) const
    {
        // A released or unstruck key has no entry, so it has no layers to search.
        if (voiceIndex(manual, key) < 0)
            return nullptr;
        const auto& v = voice(manual, key);
        // Returns the first layer whose gainSlot matches. A slot argument of -1 finds the click
        // layer.
        for (int i = 0; i < v.layerCount; ++i)
            if (v.layers[(size_t) i].gainSlot == slot)
                return &v.layers[(size_t) i];
        return nullptr;
    }

    // The engine keeps only a pointer to this library, so it must outlive every render. Tests that
    // rebuild it call prepare again afterwards.
    OrganLibrary lib;
    OrganEngine engine;
    std::vector<float> main, perc;
};

// ---------------------------------------------------------------------------------------
// Pitch

TEST_F(EngineTest, LayerIncrementFollowsRootRatesOctaveAndShift)
{
    struct Case
    {
        int manual, key, octave, slot;
        double zoneRate, engineRate, expected;
    };
    // The expected step is 2^((key - 60) / 12 + octave) * zoneRate / engineRate. For example, key
    // 48 on an engine running at 96 kHz gives 0.5 * 0.5 = 0.25, and key 72 with octave -1 gives 1.
    const Case cases[] = {
        { lower, 60, 0, lowerSlot8, 48000, 48000, 1.0 },
        { lower, 72, 0, lowerSlot8, 48000, 48000, 2.0 },
        { lower, 61, 0, lowerSlot8, 48000, 48000, std::exp2(1.0 / 12.0) },
        { lower, 72, -1, lowerSlot8, 48000, 48000, 1.0 },
        { upper, 60, 2, upperSlot8, 48000, 48000, 4.0 },
        { upper, 60, 0, upperSlot8, 44100, 48000, 44100.0 / 48000.0 },
        { upper, 48, 0, upperSlot8, 48000, 96000, 0.25 },
        { upper, 60, 0, 16, 48000, 48000, 2.0 }, // 4/5' plays the 1 3/5' bank an octave up
        { upper, 60, 0, 17, 48000, 48000, 2.0 }, // 2/3' plays the 1 1/3' bank an octave up
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "key " << c.key << " octave " << c.octave << " slot " << c.slot);
        // The library is rebuilt for each case so that zones recorded at the previous case's rate
        // do not stay behind.
        lib = OrganLibrary {};
        // One root-60 zone goes into each of banks 2, 6 and 7, so the slot in every case finds a
        // zone.
        for (int b : { 2, 6, 7 })
            addZone(lib.banks[(size_t) b], dcZone(60, 1000, true, c.zoneRate));
        engine.octave = c.octave;
        engine.library = &lib;
        engine.prepare(c.engineRate);
        engine.noteOn(c.manual, c.key);
        const auto* l = layer(c.manual, c.key, c.slot);
        ASSERT_NE(l, nullptr);
        EXPECT_NEAR(l->inc, c.expected, 1e-12);
    }
}

TEST_F(EngineTest, NearestRootChoosesZoneAndTiesGoLow)
{
    // The zones are added out of order, with roots 64, 60 and 72, so the choice cannot depend on
    // insertion order.
    addZone(lib.banks[bank8], dcZone(64, 100));
    addZone(lib.banks[bank8], dcZone(60, 100));
    addZone(lib.banks[bank8], dcZone(72, 100));
    prepare();
    // Key 62 lies 2 from both 60 and 64 and takes 60. Key 68 lies 4 from both 64 and 72 and takes
    // 64. These are the ties that go low. Key 69 is nearer 72.
    const std::pair<int, int> keyToRoot[] = { { 0, 60 },  { 59, 60 }, { 61, 60 }, { 62, 60 }, { 63, 64 },
                                              { 66, 64 }, { 68, 64 }, { 69, 72 }, { 127, 72 } };
    for (auto [key, root] : keyToRoot)
    {
        engine.noteOn(lower, key);
        const auto* l = layer(lower, key, lowerSlot8);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->zone->rootNote, root) << "key " << key;
    }
}

TEST_F(EngineTest, RenderedPitchFollowsKeyTuningAndBend)
{
    // 480 Hz at the root: a 100-frame period at 48 kHz.
    addZone(lib.banks[bank8], sineZone(60, 100));
    struct Case
    {
        int key;
        float tuneHz, bend;
        double hz;
    };
    // A bend of 2 should give the same pitch as key 62. A tuning of 453 Hz scales the pitch by
    // 453/440.
    const Case cases[] = {
        { 60, 440.0f, 0.0f, 480.0 },
        { 62, 440.0f, 0.0f, 480.0 * std::exp2(2.0 / 12.0) },
        { 60, 453.0f, 0.0f, 480.0 * 453.0 / 440.0 },
        { 60, 440.0f, 2.0f, 480.0 * std::exp2(2.0 / 12.0) },
        { 60, 440.0f, -2.0f, 480.0 * std::exp2(-2.0 / 12.0) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "key " << c.key << " tune " << c.tuneHz << " bend " << c.bend);
        setSlot(lowerSlot8, 8);
        engine.tuneHz = c.tuneHz;
        engine.bend = c.bend;
        prepare();
        engine.noteOn(lower, c.key);
        // Measuring starts at 0.05 s to skip the attack. The remaining 0.55 s holds enough periods
        // for a 0.02 Hz tolerance.
        render(samples(0.6));
        EXPECT_NEAR(frequency(main, samples(0.05), samples(0.6)), c.hz, 0.02);
    }
}

TEST_F(EngineTest, InterpolationFollowsCatmullRomOnCubicSampleData)
{
    // Catmull-Rom reproduces a parabola exactly; on the cubic (i - c)^3 it leaves the
    // error +f (1 - f) (1 - 2f) at the fraction f between frames.
    std::vector<int16_t> frames(63);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = (int16_t) (((int) i - 31) * ((int) i - 31) * ((int) i - 31));
    // A 4800 Hz zone played at 48 kHz advances 0.1 frame per sample, so every fraction between
    // frames is visited.
    addZone(lib.banks[bank8], makeZone(60, std::move(frames), 4800.0)); // read step 0.1
    engine.levels[lowerSlot8] = 8;
    // A gain of exactly 1 lets the bus show the interpolated sample value itself.
    engine.gainTarget[lowerSlot8] = 1.0f;
    prepare();
    engine.noteOn(lower, 60);
    const auto* l = layer(lower, 60, lowerSlot8);
    render(samples(0.005)); // past the attack
    while (l->pos < 59.0)   // x2 still a real frame, not a guard sample
    {
        // The position is read before rendering because render advances it. The sample written by
        // that render belongs to this position.
        const double pos = l->pos;
        const double f = pos - std::floor(pos);
        render(1);
        // The exact cubic at pos plus the interpolator's known error, scaled by 1/32767 to
        // full-scale floats.
        const double expected = (std::pow(pos - 31.0, 3.0) + f * (1.0 - f) * (1.0 - 2.0 * f)) / 32767.0;
        ASSERT_NEAR(main[0], expected, 5e-6) << "at frame " << pos;
    }
}

TEST_F(EngineTest, TuningChangeGlidesWithTwentyMillisecondConstant)
{
    addZone(lib.banks[bank8], dcZone(60, samples(1.0)));
    setSlot(lowerSlot8, 8);
    prepare();
    engine.noteOn(lower, 60);
    // The tuning is changed after noteOn, so the held layer has to glide towards the new value
    // rather than start on it.
    engine.tuneHz = 453.0f;
    render(samples(0.02));
    // After one time constant the ratio has covered 1 - 1/e of the way to 453/440.
    const double expected = 1.0 + (453.0 / 440.0 - 1.0) * (1.0 - std::exp(-1.0));
    EXPECT_NEAR(engine.tuneNow, expected, 2e-4);
}

// ---------------------------------------------------------------------------------------
// Levels and envelopes (constant full-scale zones: the bus shows envelope x gain)

class EngineLevels : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // A two-second zone outlasts every render in these tests, so the zone never runs out
        // during a measurement.
        addZone(lib.banks[bank8], dcZone(60, samples(2.0)));
        setSlot(lowerSlot8, 8);
        prepare();
    }
    static constexpr float g = 0.2f; // level 8
};

TEST_F(EngineLevels, AttackIsLinearOverFourMillisecondsAndRenderAdds)
{
    engine.noteOn(lower, 60);
    // Both buses are pre-filled with 0.5 so the test can see that render adds its output rather
    // than replacing the buffer.
    std::vector<float> bus(400, 0.5f), percBus(400, 0.0f);
    engine.render(bus.data(), percBus.data(), 400);
    // The 4 ms attack lasts 192 samples. Index 95 is the 96th sample, giving 96/192 = 0.5 of g;
    // index 143 gives 144/192 = 0.75.
    EXPECT_NEAR(bus[95] - 0.5f, 0.5f * g, 1e-4f);   // 2 ms
    EXPECT_NEAR(bus[143] - 0.5f, 0.75f * g, 1e-4f); // 3 ms
    EXPECT_NEAR(bus[193] - 0.5f, g, 1e-5f);
    EXPECT_NEAR(bus[399] - 0.5f, g, 1e-5f);
    EXPECT_TRUE(std::all_of(percBus.begin(), percBus.end(), [](float x) { return x == 0.0f; }));
}

TEST_F(EngineLevels, DrawbarPulledOutWhileHeldFadesInWithTwelveMilliseconds)
{
    // The slot is silent at note-on, so the voice is held with a zero-gain layer that can be faded
    // in later.
    setSlot(lowerSlot8, 0);
    prepare();
    engine.noteOn(lower, 60);
    render(samples(0.01));
    EXPECT_EQ(*std::max_element(main.begin(), main.end()), 0.0f);

    setSlot(lowerSlot8, 8);
    render(samples(0.06));
    // Index 575 is the 576th sample, 12 ms after the level change. One time constant has then
    // covered 1 - 1/e of the way to g.
    EXPECT_NEAR(main[(size_t) samples(0.012) - 1], g * (1.0f - std::exp(-1.0f)), 1e-4f);
    EXPECT_NEAR(main.back(), g, g * 0.01f);
}

TEST_F(EngineLevels, ReleaseIsLinearOverTheReleaseTimeWithTwoMillisecondFloor)
{
    const std::pair<float, double> releaseToSeconds[] = {
        { 0.04f, 0.04 }, { 0.3f, 0.3 }, { 0.0005f, 0.002 }, { 0.0f, 0.002 }
    };
    for (auto [release, seconds] : releaseToSeconds)
    {
        SCOPED_TRACE(::testing::Message() << "release " << release);
        prepare();
        engine.releaseTime = release;
        engine.noteOn(lower, 60);
        render(samples(0.05));
        const int index = voiceIndex(lower, 60);
        engine.noteOff(lower, 60);
        // noteOff removes the key from the table at once, while the voice itself keeps sounding
        // through its release.
        EXPECT_EQ(voiceIndex(lower, 60), -1);

        const int length = samples(seconds);
        render(length + 2);
        // Halfway through a linear release, for example index 959 of 1920 samples at 0.04 s, the
        // level has fallen to half of g.
        EXPECT_NEAR(main[(size_t) length / 2 - 1], 0.5f * g, 0.01f * g);
        EXPECT_GT(main[(size_t) length * 9 / 10], 0.0f);
        // Two samples past the release length the bus is silent, and the voice has returned to the
        // pool.
        EXPECT_EQ(main[(size_t) length + 1], 0.0f);
        EXPECT_FALSE(engine.voices[(size_t) index].active);
    }
}

TEST_F(EngineLevels, StrikingAHeldKeyFadesTheOldVoiceInEightMilliseconds)
{
    engine.noteOn(lower, 60);
    render(samples(0.05));
    const int old = voiceIndex(lower, 60);
    // Striking the key again takes a new voice and sends the old one into its release, rather than
    // restarting the old voice.
    engine.noteOn(lower, 60);
    const int fresh = voiceIndex(lower, 60);
    ASSERT_NE(fresh, old);
    EXPECT_TRUE(engine.voices[(size_t) old].releasing);

    render(samples(0.008) + 2);
    // Old voice at 3/4, new voice half-way through its attack.
    EXPECT_NEAR(main[95], (0.75f + 0.5f) * g, 1e-3f);
    EXPECT_NEAR(main.back(), g, 1e-5f);
    EXPECT_FALSE(engine.voices[(size_t) old].active);
    EXPECT_EQ(voiceIndex(lower, 60), fresh);

    // The same key on the other manual is a voice of its own.
    addZone(lib.banks[0], dcZone(60, 100));
    engine.noteOn(upper, 60);
    EXPECT_NE(voiceIndex(upper, 60), fresh);
    EXPECT_FALSE(engine.voices[(size_t) fresh].releasing);
}

TEST_F(EngineLevels, AllNotesOffFadesFastOrSlowAndClearsTablesAndPedal)
{
    for (bool fast : { true, false })
    {
        SCOPED_TRACE(fast ? "fast" : "slow");
        prepare();
        engine.setSustain(true);
        engine.noteOn(lower, 60);
        engine.noteOn(lower, 64);
        // Key 64 is released with the pedal down, so it keeps sounding as a sustained voice;
        // all-notes-off has to catch it too.
        engine.noteOff(lower, 64); // sustained
        render(samples(0.05));
        engine.allNotesOff(fast);
        EXPECT_FALSE(engine.sustain);
        EXPECT_EQ(voiceIndex(lower, 60), -1);
        EXPECT_EQ(voiceIndex(lower, 64), -1);

        const int fade = samples(fast ? 0.005 : 0.02);
        render(fade + 2);
        // Both voices fade linearly from g, so halfway through the fade the bus holds 2 * 0.5 * g.
        // The fade lasts 5 ms when fast and 20 ms when slow.
        EXPECT_NEAR(main[(size_t) fade / 2 - 1], 2.0f * 0.5f * g, 0.02f * g);
        EXPECT_EQ(main.back(), 0.0f);
        EXPECT_TRUE(std::none_of(engine.voices.begin(), engine.voices.end(), [](auto& v) { return v.active; }));
    }
}

TEST_F(EngineLevels, SustainPedalHoldsReleasedKeysUntilItGoesUp)
{
    // A 40 ms release, so after the pedal goes up the level reaches half of g at 20 ms.
    engine.releaseTime = 0.04f;
    engine.setSustain(true);
    engine.noteOn(lower, 60);
    engine.noteOff(lower, 60);
    render(samples(0.2));
    // Released with the pedal down, the voice stays at full level for the whole 0.2 s.
    EXPECT_NEAR(main.back(), g, 1e-5f);
    ASSERT_GE(voiceIndex(lower, 60), 0);
    EXPECT_TRUE(voice(lower, 60).sustained);

    const int index = voiceIndex(lower, 60);
    engine.setSustain(false);
    // Lifting the pedal releases sustained voices at once and removes them from the key table.
    EXPECT_EQ(voiceIndex(lower, 60), -1);
    render(samples(0.04) + 2);
    EXPECT_NEAR(main[(size_t) samples(0.02) - 1], 0.5f * g, 0.01f * g);
    EXPECT_FALSE(engine.voices[(size_t) index].active);
}

// ---------------------------------------------------------------------------------------
// Percussion

class EnginePercussion : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // 1.5 s with a loop that the percussion must ignore.
        addZone(lib.perc[0], dcZone(60, samples(1.5), true));
        setSlot(percSlot4, 8);
    }
    // slotGain(18, 8): the 0.2 level-8 gain times the 1.75 boost for slots 18 to 20.
    static constexpr float g = 0.35f;
};

TEST_F(EnginePercussion, DecaysWithTheTimeConstantOfItsLength)
{
    const std::pair<int, double> lengthToT[] = {
        { 0, 0.025 }, { 2, 0.025 * std::exp2(1.5) }, { 5, 0.025 * std::exp2(3.75) }, { 7, 0.025 * std::exp2(5.25) }
    };
    for (auto [length, T] : lengthToT)
    {
        SCOPED_TRACE(::testing::Message() << "length " << length);
        setSlot(percLength, length);
        prepare();
        engine.noteOn(upper, 60);
        render(samples(0.5));
        const int t1 = samples(0.01);
        // The window is capped at 0.2 s so that t2 stays inside the 0.5 s render even for the
        // longest decay.
        const int t2 = t1 + samples(std::min(T, 0.2));
        // For an exponential decay, T = elapsed time / ln(level ratio). With T = 0.025 and a 0.025
        // s window the ratio is e, so the result is 0.025.
        const double measured = (t2 - t1) / rate / std::log(perc[(size_t) t1] / perc[(size_t) t2]);
        EXPECT_NEAR(measured, T, T * 0.01);
        // Percussion reaches only its own bus; the main bus stays silent.
        EXPECT_EQ(*std::max_element(main.begin(), main.end()), 0.0f);
        if (length == 0) // ends at 1e-4, about 9.2 T
        {
            // 1e-4 equals about e^-9.2, so at length 0 the voice ends after about 0.23 s, well
            // within the 0.5 s render.
            EXPECT_FALSE(engine.voices[0].active);
        }
    }
}

TEST_F(EnginePercussion, LengthEightHoldsUntilTheSampleEndsAndNeverLoops)
{
    setSlot(percLength, 8);
    prepare();
    engine.noteOn(upper, 60);
    render(samples(1.6));
    // At length 8 there is no decay. The level stays at g until the sample ends, and the zone's
    // loop is not followed.
    EXPECT_NEAR(perc[(size_t) samples(1.0)], g, 1e-5f);
    EXPECT_NEAR(perc[(size_t) samples(1.5) - 2], g, 1e-5f);
    EXPECT_EQ(perc[(size_t) samples(1.5) + 1], 0.0f);
    EXPECT_FALSE(engine.voices[0].active);
}

TEST_F(EnginePercussion, SoundsOnlyForUpperKeysStruckWithTheRegisterOn)
{
    setSlot(percLength, 8);
    prepare();
    engine.noteOn(lower, 60);
    // Only the percussion slot is on, and percussion does not apply to the lower manual, so this
    // voice gets no layers.
    EXPECT_EQ(voice(lower, 60).layerCount, 0);

    setSlot(percSlot4, 0);
    engine.noteOn(upper, 60);
    // Switching the register on later does not add percussion to a voice that was struck without
    // it.
    setSlot(percSlot4, 8); // switched on while the key is held
    render(samples(0.05));
    EXPECT_EQ(*std::max_element(perc.begin(), perc.end()), 0.0f);

    // A key struck after the register is on gets the percussion layer at g.
    engine.noteOn(upper, 64);
    render(samples(0.05));
    EXPECT_NEAR(perc.back(), g, 1e-5f);
    EXPECT_EQ(*std::max_element(main.begin(), main.end()), 0.0f);
}

// ---------------------------------------------------------------------------------------
// Key click

TEST_F(EngineTest, ClickLevelCountsTheManualsPulledSlots)
{
    struct Case
    {
        const char* name;
        int manual;
        std::vector<int> slotsOn;
        bool clickOn, hasClick;
        float level; // 0: no click
    };
    const Case cases[] = {
        { "nothing pulled", upper, {}, true, true, 0.0f },
        { "one drawbar", upper, { 8 }, true, true, 0.48f },
        { "five slots", upper, { 7, 8, 9, 10, 11 }, true, true, 1.0f },
        { "six slots, capped", upper, { 7, 8, 9, 10, 11, 12 }, true, true, 1.0f },
        { "percussion counts on the upper manual", upper, { 8, 18 }, true, true, 0.61f },
        { "percussion does not count on the lower manual", lower, { 0, 18, 19 }, true, true, 0.48f },
        { "only the other manual's slots", lower, { 8, 9 }, true, true, 0.0f },
        { "click switched off", upper, { 8 }, false, true, 0.0f },
        { "no click sample", upper, { 8 }, true, false, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        lib = OrganLibrary {};
        lib.click = dcZone(60, 480, true);
        lib.hasClick = c.hasClick;
        // All 22 slots are set on every pass, each either to level 8 or to 0, so no level from an
        // earlier case survives.
        for (int s = 0; s < 22; ++s)
            setSlot(s, std::count(c.slotsOn.begin(), c.slotsOn.end(), s) > 0 ? 8 : 0);
        engine.clickOn = c.clickOn;
        engine.clickLevel = 0.5f;
        prepare();
        engine.noteOn(c.manual, 60);
        const auto* click = layer(c.manual, 60, -1);
        if (c.level == 0.0f)
        {
            EXPECT_EQ(click, nullptr);
        }
        else
        {
            ASSERT_NE(click, nullptr);
            EXPECT_EQ(click->zone, &lib.click);
            // The case's level is scaled by clickLevel 0.5 and by the two fixed factors 0.85 and
            // 0.6.
            EXPECT_NEAR(click->gain, c.level * 0.5f * 0.85f * 0.6f, 1e-6f);
        }
        // A looped click becomes a layer of the voice, so no one-shot slot is started.
        EXPECT_TRUE(std::all_of(engine.oneShots.begin(), engine.oneShots.end(), [](auto& s) { return s.done; }));
    }
}

TEST_F(EngineTest, LoopedClickIsALayerThatReleasesWithItsKey)
{
    lib.click = dcZone(60, 480, true);
    lib.hasClick = true;
    // The library has no bank zones, so only the click layer sounds and the bus shows its gain
    // alone.
    setSlot(upperSlot8, 8); // no bank: the click is the voice's only layer
    engine.clickLevel = 1.0f;
    engine.releaseTime = 0.01f;
    prepare();
    engine.noteOn(upper, 60);
    render(samples(0.05));
    EXPECT_NEAR(main.back(), 0.48f * 0.85f * 0.6f, 1e-5f);
    engine.noteOff(upper, 60);
    // 11 ms covers the 10 ms release, after which the click layer ends and frees its voice.
    render(samples(0.011));
    EXPECT_EQ(main.back(), 0.0f);
    EXPECT_FALSE(engine.voices[0].active);
}

TEST_F(EngineTest, OneShotClickPlaysToItsEndThroughAllNotesOff)
{
    // A non-looped click plays as a one-shot in engine.oneShots rather than as a layer of the
    // voice.
    lib.click = dcZone(60, 4800, false); // 100 ms
    lib.hasClick = true;
    setSlot(upperSlot8, 8);
    engine.clickLevel = 1.0f;
    engine.tuneHz = 453.0f; // the click follows the tuning, not the bend
    engine.bend = 2.0f;
    prepare();
    engine.noteOn(upper, 60);
    const auto& slot = engine.oneShots[0];
    ASSERT_FALSE(slot.done);
    const float level = 0.48f * 0.6f;
    // The one-shot's gain is randomised somewhere between 0.65 and 1 times the level.
    EXPECT_GE(slot.gain, 0.65f * level - 1e-6f);
    EXPECT_LE(slot.gain, level + 1e-6f);
    EXPECT_GE(slot.inc, 0.9);
    EXPECT_LE(slot.inc, 1.1);

    // all-notes-off releases the voices but not the one-shot, which keeps playing until its sample
    // ends.
    engine.allNotesOff(true);
    render(samples(0.2));
    // 4799 is the last frame index. Each sample advances by inc times 453/440, because the click
    // follows the tuning; the bend of 2 does not enter.
    const int end = (int) std::ceil(4799.0 / (slot.inc * 453.0 / 440.0));
    EXPECT_NEAR(main[(size_t) samples(0.08)], slot.gain, 1e-5f);
    EXPECT_GT(main[(size_t) end - 1], 0.9f * slot.gain); // the last frames meet the zero guard samples
    EXPECT_EQ(main[(size_t) end + 1], 0.0f);
    EXPECT_TRUE(slot.done);

    // Twelve clicks at once; the thirteenth finds no free slot.
    for (int k = 0; k < 13; ++k)
        engine.noteOn(upper, 40 + k);
    EXPECT_TRUE(std::none_of(engine.oneShots.begin(), engine.oneShots.end(), [](auto& s) { return s.done; }));
}

// ---------------------------------------------------------------------------------------
// Voice stealing

class EngineStealing : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        addZone(lib.banks[bank8], dcZone(60, 1000));
        setSlot(lowerSlot8, 8);
        engine.releaseTime = 0.5f;
        prepare();
        // One note-on per voice fills the pool in order, so key k sits in voice k.
        for (int k = 0; k < OrganEngine::numVoices; ++k)
            engine.noteOn(lower, k);
        // 64 samples are rendered so the held voices are well into their attacks before any
        // stealing happens.
        render(64);
    }
};

TEST_F(EngineStealing, TakesTheOldestHeldVoice)
{
    ASSERT_EQ(voiceIndex(lower, 71), 71);
    engine.noteOn(lower, 100);
    // Voice 0 holds key 0, the earliest note-on, so it is the one taken. Its old key loses its
    // table entry.
    EXPECT_EQ(voiceIndex(lower, 100), 0);
    EXPECT_EQ(voiceIndex(lower, 0), -1);
    const auto& v = engine.voices[0];
    EXPECT_EQ(v.note, 100);
    EXPECT_FALSE(v.releasing);
    // The stolen voice restarts its envelope and position for the new note and does not continue
    // the old ones.
    EXPECT_EQ(v.layers[0].env, 0.0f); // the new note starts from the beginning
    EXPECT_EQ(v.layers[0].pos, 0.0);
}

TEST_F(EngineStealing, AStolenVoiceFadesOutOverTwoMillisecondsWithoutAStep)
{
    // 72 held keys of a constant 0.2 each; the 73rd key takes the oldest voice. Stopped
    // at once, the sum would fall by a whole voice (0.2) from one sample to the next.
    render(256);
    const float before = main.back();
    ASSERT_NEAR(before, 72 * 0.2f, 1.0e-3f);
    engine.noteOn(lower, 100);
    render(samples(0.01));

    float largestStep = std::abs(main[0] - before);
    for (size_t j = 1; j < main.size(); ++j)
        largestStep = std::max(largestStep, std::abs(main[j] - main[j - 1]));
    // The fade-out lasts 96 samples (2 ms) and the attack 192 samples (4 ms). The largest step
    // allowed is therefore one step of each plus rounding.
    EXPECT_LT(largestStep, 0.2f / 96.0f + 0.2f / 192.0f + 1.0e-4f); // 2 ms out, 4 ms attack in
    // Gone after 2 ms: 71 old voices and the new one at full level.
    EXPECT_NEAR(main[(size_t) samples(0.0021)], 71 * 0.2f + 0.2f * 0.0021f / 0.004f, 2.0e-3f);
    EXPECT_NEAR(main.back(), 72 * 0.2f, 1.0e-3f);
    // The stolen voice faded out in engine.fading, and that entry is free again once the fade
    // ends.
    EXPECT_TRUE(std::none_of(engine.fading.begin(), engine.fading.end(), [](const auto& v) { return v.active; }));
}

TEST_F(EngineStealing, TakesTheOldestReleasingVoiceFirst)
{
    // With a 0.5 s release, all three keys are still sounding. They are released in the order 40,
    // 7, 55.
    engine.noteOff(lower, 40);
    engine.noteOff(lower, 7);
    engine.noteOff(lower, 55);
    engine.noteOn(lower, 100);
    // Voice 7 is taken before voice 40 even though 40 was released first. Among releasing voices,
    // the choice goes by the earliest note-on, not the earliest release.
    EXPECT_EQ(voiceIndex(lower, 100), 7);
    engine.noteOn(lower, 101);
    EXPECT_EQ(voiceIndex(lower, 101), 40);
}

TEST_F(EngineStealing, LowestIndexWinsATie)
{
    // Serial 0 makes voices 3 and 9 equally oldest and older than every other voice.
    engine.voices[9].serial = 0;
    engine.voices[3].serial = 0;
    engine.noteOn(lower, 100);
    EXPECT_EQ(voiceIndex(lower, 100), 3);
    EXPECT_EQ(voiceIndex(lower, 3), -1);
}

TEST_F(EngineTest, KeyWithoutLayersFreesItsVoiceAndNoLibraryPlaysNothing)
{
    // With an empty library, noteOn still takes a voice, but the voice has no layers.
    prepare(); // empty library
    engine.noteOn(lower, 60);
    ASSERT_EQ(voiceIndex(lower, 60), 0);
    // The first render frees a voice that has no layers and removes its key from the table.
    render(1);
    EXPECT_EQ(voiceIndex(lower, 60), -1);
    EXPECT_FALSE(engine.voices[0].active);

    engine.library = nullptr;
    // With no library, noteOn takes no voice at all.
    engine.noteOn(lower, 61);
    EXPECT_EQ(voiceIndex(lower, 61), -1);
    std::vector<float> bus(16, 0.25f);
    // Both buses point at the same buffer. Render with no library leaves every value as it was.
    engine.render(bus.data(), bus.data(), 16);
    EXPECT_TRUE(std::all_of(bus.begin(), bus.end(), [](float x) { return x == 0.25f; }));

    // Out-of-range input is clamped or ignored.
    engine.library = &lib;
    // Manual 2 is ignored. Key 300 is clamped to 127, which the next check confirms.
    engine.noteOn(2, 60);
    engine.noteOn(lower, 300);
    EXPECT_GE(voiceIndex(lower, 127), 0);
    // A negative manual on noteOff has to be ignored without touching the tables.
    engine.noteOff(-1, 60);
}

// ---------------------------------------------------------------------------------------
// Vibrato

TEST_F(EngineTest, VibratoDelayRestartsOnlyForAnUpperKeyWithNoOtherUpperKeyHeld)
{
    addZone(lib.banks[bank8], dcZone(60, 1000));
    setSlot(upperSlot8, 8);
    setSlot(lowerSlot8, 8);
    engine.releaseTime = 0.5f;
    struct Event
    {
        enum
        {
            on,
            off,
            pedal
        } type;
        int manual, key;
    };
    struct Case
    {
        const char* name;
        std::vector<Event> before;
        Event last;
        bool restarts;
    };
    const Case cases[] = {
        { "first upper key", {}, { Event::on, upper, 60 }, true },
        { "another upper key held", { { Event::on, upper, 60 } }, { Event::on, upper, 64 }, false },
        { "another upper key sustained",
          { { Event::pedal, 0, 1 }, { Event::on, upper, 60 }, { Event::off, upper, 60 } },
          { Event::on, upper, 64 },
          false },
        { "another upper key releasing",
          { { Event::on, upper, 60 }, { Event::off, upper, 60 } },
          { Event::on, upper, 64 },
          true },
        { "the same key struck again", { { Event::on, upper, 60 } }, { Event::on, upper, 60 }, true },
        { "a lower key", {}, { Event::on, lower, 60 }, false },
        { "only lower keys held", { { Event::on, lower, 60 } }, { Event::on, upper, 60 }, true },
    };
    // Replays one event, either a note-on, a note-off, or the pedal with key 0 meaning up.
    auto apply = [this](const Event& e)
    {
        if (e.type == Event::on)
            engine.noteOn(e.manual, e.key);
        else if (e.type == Event::off)
            engine.noteOff(e.manual, e.key);
        else
            engine.setSustain(e.key != 0);
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        prepare();
        for (const auto& e : c.before)
            apply(e);
        // vibTime is set to 5 just before the last event, so a reset to 0 can only come from that
        // event.
        engine.vibTime = 5.0f;
        apply(c.last);
        EXPECT_EQ(engine.vibTime, c.restarts ? 0.0f : 5.0f);
    }
}

class EngineVibrato : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        // A three-second zone and a non-looped percussion sample, so no layer ends within the
        // longest measurement at 1.4 s.
        addZone(lib.banks[bank8], dcZone(60, samples(3.0)));
        addZone(lib.perc[0], dcZone(60, samples(3.0), false));
        setSlot(upperSlot8, 8);
        setSlot(lowerSlot8, 8);
        setSlot(percSlot4, 8);
        setSlot(percLength, 8);
        engine.vibOn = true;
        engine.vibRate = 6.0f;
        engine.vibDepth = 60.0f;
    }

    // Renders up to `from` seconds after the note-ons, then one sample at a time up to
    // `to`, and returns the largest pitch deviation in cents of each watched layer.
    std::vector<double> peakCents(std::vector<const OrganEngine::Layer*> layers, double from, double to)
    {
        // Continues from where the previous call stopped. Each call must therefore start at or
        // after the previous call's end, otherwise the count is negative.
        render(samples(from) - elapsed);
        std::vector<double> peak(layers.size(), 0.0);
        std::vector<double> before(layers.size());
        for (elapsed = samples(from); elapsed < samples(to); ++elapsed)
        {
            for (size_t i = 0; i < layers.size(); ++i)
                before[i] = layers[i]->pos;
            render(1);
            for (size_t i = 0; i < layers.size(); ++i)
                peak[i] =
                    std::max(peak[i], std::abs(1200.0 * std::log2((layers[i]->pos - before[i]) / layers[i]->inc)));
        }
        return peak;
    }
    int elapsed = 0; // samples rendered since the note-ons
};

TEST_F(EngineVibrato, SwingsUpperDrawbarsAndPercussionButNeverTheLowerManual)
{
    engine.vibDelay = 0.0f;
    prepare();
    engine.noteOn(upper, 60);
    engine.noteOn(lower, 60);
    const auto peak = peakCents(
        { layer(upper, 60, upperSlot8), layer(upper, 60, percSlot4), layer(lower, 60, lowerSlot8) }, 1.0, 1.4);
    EXPECT_NEAR(peak[0], 78.0, 0.5); // vibDepth 60 swings +-78 cents
    EXPECT_NEAR(peak[1], 78.0, 0.5);
    // Lower-manual layers keep their nominal step exactly, so their deviation stays at zero.
    EXPECT_LT(peak[2], 1e-6);
}

TEST_F(EngineVibrato, SetsInAfterTheDelayAndFadesInOverHalfASecond)
{
    engine.vibDelay = 0.5f;
    prepare();
    engine.noteOn(upper, 60);
    const auto* l = layer(upper, 60, upperSlot8);
    EXPECT_LT(peakCents({ l }, 0.3, 0.49)[0], 1e-6);
    // The window ends 0.1 s into a 0.5 s fade-in, so at most a fifth of the full swing is reached.
    EXPECT_LT(peakCents({ l }, 0.5, 0.6)[0], 78.0 * 0.2 + 0.1);
    EXPECT_NEAR(peakCents({ l }, 1.05, 1.4)[0], 78.0, 0.5);
}

TEST_F(EngineVibrato, WithoutDelayFadesInOverTwentyMilliseconds)
{
    engine.vibDelay = 0.0f;
    prepare();
    // One second is rendered with no key held before the note-on.
    render(samples(1.0)); // the depth settles before the key restarts the fade-in
    engine.noteOn(upper, 60);
    EXPECT_NEAR(peakCents({ layer(upper, 60, upperSlot8) }, 0.025, 0.2)[0], 78.0, 0.5);
}

// ---------------------------------------------------------------------------------------
// Rendering in pieces, real-time safety

// A busy scene: chords on both manuals, percussion, vibrato, one-shot clicks, a bend, a
// drawbar move, releases and an all-notes-off at fixed sample positions.
void playScene(OrganEngine& engine, const OrganLibrary& lib, const std::function<int()>& nextBlock,
               std::vector<float>& main, std::vector<float>& perc, bool baseline = false)
{
    engine.library = &lib;
    engine.random.setSeed(7);
    engine.vibOn = true;
    engine.vibDelay = 0.05f;
    engine.vibDepth = 40.0f;
    // Sets the percussion-length slot to 3. It carries no gain, like the fixture's setSlot.
    engine.levels[21] = 3;
    for (int s : { 0, 1, 7, 8, 9, 12, 16, 18, 19 })
    {
        engine.levels[(size_t) s] = 8;
        engine.gainTarget[(size_t) s] = slotGain(s, 8);
    }
    engine.prepare(rate);
    // Forcing wideSimd off after prepare makes this engine run the baseline code.
    engine.wideSimd = engine.wideSimd && !baseline;

    const int total = 24000;
    main.assign(total, 0.0f);
    perc.assign(total, 0.0f);
    struct Event
    {
        int at;
        std::function<void()> act;
    };
    // The two events at sample 0 run back to back. Every later event is applied exactly at its
    // sample position, whatever the block sizes.
    const Event events[] = {
        { 0,
          [&]
          {
              for (int k : { 60, 64, 67, 72 })
                  engine.noteOn(OrganEngine::upper, k);
          } },
        { 0,
          [&]
          {
              for (int k : { 48, 55 })
                  engine.noteOn(OrganEngine::lower, k);
          } },
        { 3001, [&] { engine.bend = 1.5f; } },
        { 5000,
          [&]
          {
              engine.gainTarget[9] = 0.0f;
              engine.gainTarget[10] = 0.2f;
          } },
        { 7777,
          [&]
          {
              engine.noteOff(OrganEngine::upper, 64);
              engine.noteOn(OrganEngine::upper, 60);
          } },
        { 12000, [&] { engine.allNotesOff(false); } },
        { 15000, [&] { engine.noteOn(OrganEngine::upper, 62); } },
    };
    int pos = 0;
    for (const auto& e : events)
    {
        while (pos < e.at)
        {
            // Blocks are cut short at the next event, so each event lands on the same sample in
            // both runs.
            const int n = std::min(nextBlock(), e.at - pos);
            engine.render(main.data() + pos, perc.data() + pos, n);
            pos += n;
        }
        // The remaining events run only after all samples before them have been rendered.
        e.act();
    }
    while (pos < total)
    {
        const int n = std::min(nextBlock(), total - pos);
        engine.render(main.data() + pos, perc.data() + pos, n);
        pos += n;
    }
}

// The same within float rounding: each layer sums its steps per chunk, and the chunks
// start where the blocks do. A sample lost or doubled at a block's edge moves the
// samples by far more.
TEST_F(EngineTest, RenderingInAnyBlockSizesGivesTheSameSamples)
{
    for (int root : { 36, 48, 60, 72, 84 })
        for (int b = 0; b < 9; ++b)
            addZone(lib.banks[(size_t) b], sineZone(root, 60 + b * 7, 40, 44100.0));
    for (int r = 0; r < 3; ++r)
        addZone(lib.perc[(size_t) r], makeZone(60, std::vector<int16_t>(20000, 20000)));
    lib.click = dcZone(60, 300, false);
    lib.hasClick = true;

    std::vector<float> mainA, percA, mainB, percB;
    playScene(
        engine, lib, [] { return 512; }, mainA, percA);
    auto other = std::make_unique<OrganEngine>();
    // Random block sizes from 1 to 300 samples, compared with a steady 512.
    juce::Random sizes(3);
    playScene(
        *other, lib, [&] { return 1 + sizes.nextInt(300); }, mainB, percB);

    // Checks that both buses carry signal, so the comparison is not a match between silences.
    // After sample 16000 the main bus can only hold the key struck at 15000.
    EXPECT_GT(*std::max_element(percA.begin(), percA.end()), 0.1f);
    EXPECT_GT(*std::max_element(mainA.begin() + 16000, mainA.end()), 0.1f);
    float largest = 0.0f;
    for (size_t j = 0; j < mainA.size(); ++j)
        largest = std::max({ largest, std::abs(mainA[j] - mainB[j]), std::abs(percA[j] - percB[j]) });
    EXPECT_LE(largest, 2.0e-6f);
}

// The baseline SSE2 code, which processors without AVX2 and FMA run, and the AVX2 code
// give the same samples within float rounding, with steps below 0.99 frames, up to 2.2
// and above (the three ways the AVX2 code finds the taps): zones every octave, then
// every four.
TEST(EngineCode, BaselineAndWideCodeRenderTheSameSamples)
{
    OrganEngine probe;
    probe.prepare(rate);
    // prepare decides whether the wide code can run. Without it there is nothing to compare the
    // baseline against.
    if (!probe.wideSimd)
        GTEST_SKIP() << "this processor has no AVX2 and FMA";
    for (int spacing : { 12, 48 })
    {
        SCOPED_TRACE(spacing);
        OrganLibrary lib;
        // Spacing 12 places zones every octave from 36 to 84. Spacing 48 places only roots 36 and
        // 84.
        for (int root = 36; root <= 84; root += spacing)
            for (int b = 0; b < 9; ++b)
                addZone(lib.banks[(size_t) b], sineZone(root, 30 + b * 7, 60, 44100.0));
        for (int r = 0; r < 3; ++r)
            addZone(lib.perc[(size_t) r], sineZone(60, 37 + r * 5, 500, 44100.0));
        lib.click = dcZone(60, 300, false);
        lib.hasClick = true;

        std::vector<float> mainA, percA, mainB, percB;
        auto wide = std::make_unique<OrganEngine>();
        playScene(
            *wide, lib, [] { return 512; }, mainA, percA);
        auto baseline = std::make_unique<OrganEngine>();
        playScene(
            *baseline, lib, [] { return 512; }, mainB, percB, true);

        float largest = 0.0f, peak = 0.0f;
        for (size_t j = 0; j < mainA.size(); ++j)
        {
            largest = std::max({ largest, std::abs(mainA[j] - mainB[j]), std::abs(percA[j] - percB[j]) });
            peak = std::max({ peak, std::abs(mainA[j]), std::abs(percA[j]) });
        }
        // A peak above 0.5 shows that the scene actually sounds before the two codes are compared.
        EXPECT_GT(peak, 0.5f);
        EXPECT_LE(largest, 2.0e-6f);
    }
}

// Zones at the edges of what the loader lets through (two frames, loops of two frames,
// fractional loop points, one-shots a few frames long, 8 kHz to 192 kHz) played at 8 and
// 192 kHz over the whole keyboard with random bends, vibrato, drawbar moves, re-strikes
// and blocks from 1 to 700 samples: every sample finite and in range, and the baseline
// and AVX2 codes agreeing. (Under the sanitizer build a read outside a zone fails here.)
TEST(EngineCode, ExtremeZonesAndStepsStayFiniteAndAgreeOnBothCodes)
{
    auto build = [](double zoneRate)
    {
        auto lib = std::make_unique<OrganLibrary>();
        for (size_t b = 0; b < lib->banks.size(); ++b)
        {
            addZone(lib->banks[b], makeZone(36, { 30000, -30000 }, zoneRate, true, 0.0, 2.0));
            addZone(lib->banks[b], makeZone(60, { 1000, 20000, -32767, 32767, 5 }, zoneRate, true, 1.5, 4.25));
            addZone(lib->banks[b], sineZone(84, 3 + (int) b, 7, zoneRate));
        }
        for (auto& reg : lib->perc)
            addZone(reg, makeZone(60, { 32767, -32767, 16000 }, zoneRate));
        lib->click = makeZone(60, { 32767, 0, -32767, 0 }, zoneRate);
        lib->hasClick = true;
        return lib;
    };

    for (double engineRate : { 8000.0, 192000.0 })
    {
        for (double zoneRate : { 8000.0, 192000.0 })
        {
            SCOPED_TRACE(::testing::Message() << engineRate << " Hz playing zones at " << zoneRate << " Hz");
            const auto lib = build(zoneRate);
            // One output per code path, holding the main bus followed by the percussion bus.
            std::vector<float> out[2];
            bool wide = false;
            for (int code = 0; code < 2; ++code)
            {
                auto engine = std::make_unique<OrganEngine>();
                engine->library = lib.get();
                engine->random.setSeed(11);
                engine->vibOn = true;
                engine->vibDelay = 0.0f;
                engine->vibDepth = 100.0f;
                engine->prepare(engineRate);
                wide = wide || engine->wideSimd;
                // Pass 0 always runs the baseline code, and pass 1 runs the wide code when prepare
                // allows it.
                engine->wideSimd = engine->wideSimd && code == 1;
                for (int slot = 0; slot < OrganEngine::numSlots; ++slot)
                {
                    engine->levels[(size_t) slot] = 8;
                    engine->gainTarget[(size_t) slot] = slot == percLength ? 0.0f : 0.05f;
                }

                juce::Random events(5);
                // A quarter of a second at each engine rate: 2000 samples at 8 kHz, 48000 samples
                // at 192 kHz.
                const int total = (int) engineRate / 4;
                std::vector<float> main((size_t) total), perc((size_t) total);
                for (int pos = 0; pos < total;)
                {
                    const int manual = events.nextBool() ? upper : lower;
                    const int key = 12 + events.nextInt(108);
                    // Roughly one event in four is a note-off, the rest are note-ons. Re-strikes
                    // and stealing follow from the random keys.
                    events.nextInt(4) == 0 ? engine->noteOff(manual, key) : engine->noteOn(manual, key);
                    engine->bend = (float) (events.nextDouble() * 4.0 - 2.0);
                    // A random gain between 0 and 0.1 for one of the first 18 slots, to move
                    // drawbars while voices are sounding.
                    engine->gainTarget[(size_t) events.nextInt(18)] = (float) events.nextDouble() * 0.1f;
                    const int n = std::min(1 + events.nextInt(700), total - pos);
                    engine->render(main.data() + pos, perc.data() + pos, n);
                    pos += n;
                }
                out[code] = main;
                out[code].insert(out[code].end(), perc.begin(), perc.end());
            }

            float peak = 0.0f, largest = 0.0f;
            for (size_t j = 0; j < out[0].size(); ++j)
            {
                ASSERT_TRUE(std::isfinite(out[0][j]) && std::isfinite(out[1][j])) << "sample " << j;
                peak = std::max(peak, std::abs(out[0][j]));
                largest = std::max(largest, std::abs(out[0][j] - out[1][j]));
            }
            EXPECT_GT(peak, 0.05f);
            EXPECT_LT(peak, 200.0f); // 72 voices of 28 layers at gains of at most 0.1
            // If no engine offered the wide code, both passes ran the baseline, so only finiteness
            // and range are checked.
            if (wide)
            {
                EXPECT_LE(largest, 1.0e-5f * peak);
            }
        }
    }
}

TEST_F(EngineTest, NoteEventsAndRenderDoNotAllocate)
{
    for (int b = 0; b < 9; ++b)
        addZone(lib.banks[(size_t) b], dcZone(60, 2000));
    for (int r = 0; r < 3; ++r)
        addZone(lib.perc[(size_t) r], dcZone(60, 2000, false));
    lib.click = dcZone(60, 300, false);
    lib.hasClick = true;
    for (int s = 0; s < 21; ++s)
        setSlot(s, 8);
    engine.vibOn = true;
    prepare();
    std::vector<float> bus(2048), percBus(2048);
    // One note and one render happen before counting starts, so any setup on first use is not
    // counted.
    engine.noteOn(upper, 60);
    engine.render(bus.data(), percBus.data(), 2048);

    // Counts the allocations made while it exists, which covers every call below.
    const test::AllocationCounter allocations;
    for (int k = 0; k < 100; ++k) // past the pool: stealing
        engine.noteOn(k % 2, 20 + k);
    engine.render(bus.data(), percBus.data(), 2048);
    engine.setSustain(true);
    // Releasing keys with the pedal down marks them sustained; lifting the pedal then releases
    // them all.
    for (int k = 0; k < 50; ++k)
        engine.noteOff(k % 2, 20 + k);
    engine.setSustain(false);
    engine.bend = -2.0f;
    engine.render(bus.data(), percBus.data(), 2048);
    engine.allNotesOff(true);
    engine.render(bus.data(), percBus.data(), 2048);
    EXPECT_EQ(allocations.count(), 0);
}
} // namespace
