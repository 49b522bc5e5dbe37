// MIDI input routing: manuals, channel filter, fixed and learned controllers, program
// changes, pitch bend, SysEx maps and learn capture.
//
// The note tests observe the voice engine's key table (engine.voiceOf) and so need the
// real OrganEngine; they are grouped under MidiRoutingNotes.

#include "support/AllocationCounter.h"
#include "support/ProcessorAccess.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// One short looped zone in the 8' bank: enough for the engine to take voices.
std::unique_ptr<OrganLibrary> tinyLibrary()
{
    auto library = std::make_unique<OrganLibrary>();
    OZone zone;
    zone.length = 480;
    // The buffer holds guardSamples more samples than length, and every sample is 1000.
    zone.data.assign((size_t) zone.length + OZone::guardSamples, 1000);
    zone.sampleRate = 48000.0;
    zone.rootNote = 60;
    zone.loop = true;
    zone.loopStart = 0.0;
    zone.loopEnd = zone.length;
    zone.name = "C3";
    library->banks[2].zones.push_back(std::move(zone));
    // Set by hand, because no scan built this library.
    library->zonesLoaded = 1;
    library->banksFilled = 1;
    return library;
}

struct RoutingFixture : ::testing::Test
{
    void SetUp() override
    {
        processor.prepareToPlay(48000.0, 256);
        // The engine gets a raw pointer to the fixture's library, bypassing any scan or adoption.
        internals(processor).engine.library = library.get();
    }
    void configure(const juce::String& json)
    {
        // takeUiConfig is called right away, so the next message sent already sees the
        // configuration just set.
        processor.setUiConfig(json);
        internals(processor).takeUiConfig();
    }
    void send(const juce::MidiMessage& m, bool fromPage = false)
    {
        // Calls handleMidi directly with the processor's current audio config, so each message is
        // routed at once. fromPage marks messages from the plugin's page, which skip the channel
        // filter.
        internals(processor).handleMidi(m, fromPage, *internals(processor).audioConfig);
    }
    void cc(int number, int value, int channel = 1)
    {
        send(juce::MidiMessage::controllerEvent(channel, number, value));
    }
    void sysex(std::initializer_list<int> bytes)
    {
        juce::MemoryBlock block;
        for (int b : bytes)
            block.append(&b, 1); // little-endian: the low byte
        send(juce::MidiMessage(block.getData(), (int) block.getSize()));
    }
    int manualHolding(int note) const
    {
        // Returns the manual whose key table holds a voice for the note, 2 when both manuals do,
        // or -1 when neither does. The value 2 lets a case catch a note that sounds on both
        // manuals.
        const bool upper = internals(processor).engine.voiceOf[OrganEngine::upper][note] >= 0;
        const bool lower = internals(processor).engine.voiceOf[OrganEngine::lower][note] >= 0;
        if (upper && lower)
            return 2;
        return upper ? OrganEngine::upper : (lower ? OrganEngine::lower : -1);
    }
    // Reads the raw value of parameter "db<slot>". In these tests the drawbar levels run from 0 to
    // 8.
    float level(int slot) const { return processor.raw(("db" + juce::String(slot)).toRawUTF8()); }

    // Declared before processor, so it is destroyed after it and outlives the engine's raw
    // pointer.
    std::unique_ptr<OrganLibrary> library = tinyLibrary();
    OrganProcessor processor;
};

constexpr int up = OrganEngine::upper;
constexpr int low = OrganEngine::lower;
// The -1 that manualHolding returns when no manual holds the note.
constexpr int none = -1;
} // namespace

// ---------------------------------------------------------------------------------------
// Notes (need the real engine)

TEST_F(RoutingFixture, MidiRoutingNotes_ManualChoice)
{
    struct Case
    {
        const char* config;
        bool fromPage;
        int channel;
        int note;
        int manual;
    };
    // Split mode: below the split goes to lower, the split note and above to upper. With upperCh
    // 3, only channel 3 plays. Channels mode: a channel of 0 accepts any channel, and when both
    // manuals accept a channel the lower manual takes the note.
    const Case cases[] = {
        { R"({"mode": "split", "split": 60, "upperCh": 0})", false, 1, 59, low },
        { R"({"mode": "split", "split": 60, "upperCh": 0})", false, 9, 60, up }, // the split note plays upper
        { R"({"mode": "split", "split": 60, "upperCh": 3})", false, 2, 70, none },
        { R"({"mode": "split", "split": 60, "upperCh": 3})", false, 3, 59, low },
        { R"({"mode": "split", "split": 60, "upperCh": 3})", false, 3, 60, up },
        { R"({"mode": "channels", "upperCh": 0, "lowerCh": 2})", false, 2, 80, low },
        { R"({"mode": "channels", "upperCh": 0, "lowerCh": 2})", false, 1, 30, up },
        { R"({"mode": "channels", "upperCh": 0, "lowerCh": 2})", false, 16, 30, up },
        { R"({"mode": "channels", "upperCh": 1, "lowerCh": 1})", false, 1, 70, low },
        { R"({"mode": "channels", "upperCh": 1, "lowerCh": 1})", false, 3, 70, none },
        { R"({"mode": "channels", "upperCh": 4, "lowerCh": 2})", false, 5, 70, none },
        { R"({"mode": "channels", "upperCh": 4, "lowerCh": 2})", false, 4, 70, up },
        { R"({"mode": "channels", "upperCh": 0, "lowerCh": 1})", true, 1, 30, up }, // page: always upper
        { R"({"mode": "split", "split": 50})", true, 1, 49, low },
        { R"({"mode": "split", "split": 50})", true, 1, 50, up },
        { R"({"chOn": [1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})", false, 2, 70, none },
        { R"({"chOn": [0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})", true, 1, 70, up }, // the page is not filtered
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.config) + " channel " + juce::String(c.channel) + " note " + juce::String(c.note) +
                     (c.fromPage ? " page" : " host"));
        configure(c.config);
        send(juce::MidiMessage::noteOn(c.channel, c.note, (juce::uint8) 100), c.fromPage);
        EXPECT_EQ(manualHolding(c.note), c.manual);

        // The matching release frees the key again (0x90 with velocity 0 from the host,
        // 0x80 from the page).
        if (c.fromPage)
            send(juce::MidiMessage::noteOff(c.channel, c.note, (juce::uint8) 0), true);
        else
            send(juce::MidiMessage::noteOn(c.channel, c.note, (juce::uint8) 0));
        EXPECT_EQ(manualHolding(c.note), none);
        // Clears every key before the next case, so a voice cannot carry over into it.
        internals(processor).engine.allNotesOff(true);
    }
}

TEST_F(RoutingFixture, MidiRoutingNotes_NoLibraryNoVoice)
{
    // With no library the note is ignored, and no key gets a voice.
    internals(processor).engine.library = nullptr;
    send(juce::MidiMessage::noteOn(1, 70, (juce::uint8) 100));
    EXPECT_EQ(manualHolding(70), none);
}

TEST_F(RoutingFixture, MidiRoutingNotes_SustainAndAllNotesOff)
{
    send(juce::MidiMessage::noteOn(1, 70, (juce::uint8) 100));
    cc(64, 127);
    EXPECT_TRUE(internals(processor).engine.sustain);
    send(juce::MidiMessage::noteOff(1, 70));
    EXPECT_EQ(manualHolding(70), up); // held by the pedal
    // 63 is below the pedal threshold, so sustain ends and the note held only by the pedal is
    // freed.
    cc(64, 63);
    EXPECT_FALSE(internals(processor).engine.sustain);
    EXPECT_EQ(manualHolding(70), none);

    // CC 120 and CC 123 each free every held key.
    for (int number : { 120, 123 })
    {
        send(juce::MidiMessage::noteOn(1, 40, (juce::uint8) 100));
        send(juce::MidiMessage::noteOn(1, 80, (juce::uint8) 100));
        cc(number, 0);
        EXPECT_EQ(manualHolding(40), none) << number;
        EXPECT_EQ(manualHolding(80), none) << number;
    }
}

// ---------------------------------------------------------------------------------------
// Channel filter and activity

TEST_F(RoutingFixture, SwitchedOffChannelIsDroppedWithoutActivity)
{
    // Only channel 1 is switched on.
    configure(R"({"chOn": [1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})");
    const float vol = processor.raw("vol");
    const int activity = internals(processor).midiActivity.load();

    cc(7, 0, 2);
    EXPECT_EQ(processor.raw("vol"), vol);
    EXPECT_EQ(internals(processor).midiActivity.load(), activity);

    cc(7, 0, 1);
    EXPECT_EQ(processor.raw("vol"), 0.0f);
    EXPECT_EQ(internals(processor).midiActivity.load(), activity + 1);

    // Messages without a channel pass the filter and count as activity.
    send(juce::MidiMessage::midiClock()); // system messages are counted too
    EXPECT_EQ(internals(processor).midiActivity.load(), activity + 2);
    send(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), true); // page notes are not
    EXPECT_EQ(internals(processor).midiActivity.load(), activity + 2);
}

// ---------------------------------------------------------------------------------------
// Controllers

TEST_F(RoutingFixture, FixedControllers)
{
    cc(7, 127);
    EXPECT_EQ(processor.raw("vol"), 1.0f);
    cc(7, 64);
    // Volume is value / 127, so 64 gives about 0.504.
    EXPECT_NEAR(processor.raw("vol"), 64.0f / 127.0f, 1.0e-6f);
    cc(11, 0);
    EXPECT_EQ(internals(processor).expression.load(), 0.0f);
    cc(11, 127);
    EXPECT_EQ(internals(processor).expression.load(), 1.0f);
    cc(64, 64);
    EXPECT_TRUE(internals(processor).engine.sustain);
    cc(64, 63);
    EXPECT_FALSE(internals(processor).engine.sustain);
}

TEST_F(RoutingFixture, ModWheelTogglesTheRotorWithALatch)
{
    struct Step
    {
        int value;
        float rotary;
    };
    // Starting at Slow: the first 70 toggles to Fast, the second does nothing (latch
    // still set), 20 clears the latch and the third 70 toggles back to Slow.
    const Step steps[] = { { 0, 0 }, { 70, 2 }, { 40, 2 }, { 70, 2 }, { 20, 2 }, { 70, 0 } };
    for (int number : { 1, 2 })
    {
        // Each controller number starts from rotary 0 (Slow), so both run the same steps.
        internals(processor).applyNow(processor.indexOf("rotary"), 0);
        for (const auto& s : steps)
        {
            cc(number, s.value);
            EXPECT_EQ(processor.raw("rotary"), s.rotary) << "CC " << number << " value " << s.value;
        }
    }
    // From Stop the wheel goes to Fast; CC 1 and CC 2 latch independently.
    internals(processor).applyNow(processor.indexOf("rotary"), 1);
    cc(1, 0);
    cc(1, 100);
    EXPECT_EQ(processor.raw("rotary"), 2.0f);
    // Each wheel clears its own latch with a 0 before sending 100. CC 2 then toggles the Fast that
    // CC 1 set back to Slow, even though CC 1's latch is still set.
    cc(2, 0);
    cc(2, 100);
    EXPECT_EQ(processor.raw("rotary"), 0.0f);
}

TEST_F(RoutingFixture, LearnedControllerTakesPrecedenceOverTheDawMap)
{
    // The learned map routes CC 21 to slot 3 and CC 50 to slot 19.
    configure(R"({"ccMap": {"21": 3, "50": 19}})");
    const struct
    {
        int value;
        float level;
    } cases[] = { { 127, 8 }, { 64, 4 }, { 8, 1 }, { 7, 0 }, { 0, 0 } };
    for (const auto& c : cases)
    {
        cc(21, c.value);
        EXPECT_EQ(level(3), c.level) << c.value;
        cc(50, c.value);
        EXPECT_EQ(level(19), c.level) << c.value;
    }
    EXPECT_EQ(level(16), 0.0f); // CC 21's DAW-map drawbar (upper 4/5') is left alone
    // One queued parameter change per learned-controller message: 5 values times 2 controllers.
    EXPECT_EQ(internals(processor).paramQueue.getNumReady(), 10);
}

TEST_F(RoutingFixture, DawMapAppliesOnlyWhenSwitchedOn)
{
    // Slot 7 is first set to 0, so that the 127 sent after switching the DAW map off shows no
    // change.
    cc(12, 0);
    EXPECT_EQ(level(7), 0.0f);
    configure(R"({"dawCC": false})");
    cc(12, 127);
    EXPECT_EQ(level(7), 0.0f);
}

// ---------------------------------------------------------------------------------------
// Program change and pitch bend

TEST_F(RoutingFixture, ProgramChangesRecallTheFirstTenPresets)
{
    configure(R"({"presets": ["1111111111111111111111", "2222222222222222222222", "3", "4", "5", "6", "7", "8",
                             "9", "0000000000000000000005"]})");
    // Program 10 is past the ten stored presets. Nothing changes and nothing is queued.
    send(juce::MidiMessage::programChange(1, 10));
    EXPECT_EQ(level(0), 8.0f); // unchanged
    EXPECT_EQ(internals(processor).paramQueue.getNumReady(), 0);

    // Program 0 recalls the first preset, which sets every slot to 1.
    send(juce::MidiMessage::programChange(1, 0));
    for (int slot = 0; slot < org::numDrawbarSlots; ++slot)
        EXPECT_EQ(level(slot), 1.0f) << slot;

    send(juce::MidiMessage::programChange(1, 9));
    EXPECT_EQ(level(0), 0.0f);
    // The tenth preset's last digit lands in slot 21, so the digits map to slots in order.
    EXPECT_EQ(level(21), 5.0f);

    send(juce::MidiMessage::programChange(1, 2)); // a short preset string: its factory string
    EXPECT_EQ(level(3), 8.0f);                    // factory P3 "8808..."
}

TEST_F(RoutingFixture, PitchBendSpansTwoSemitones)
{
    const struct
    {
        int wheel;
        float semitones;
    } cases[] = { { 0x2000, 0.0f }, { 0x0000, -2.0f }, { 0x3FFF, 2.0f * 8191.0f / 8192.0f }, { 0x1000, -1.0f } };
    for (const auto& c : cases)
    {
        send(juce::MidiMessage::pitchWheel(1, c.wheel));
        EXPECT_FLOAT_EQ(internals(processor).engine.bend, c.semitones) << c.wheel;
    }
}

// ---------------------------------------------------------------------------------------
// SysEx map and learning

TEST_F(RoutingFixture, SysExValuesRunZeroToEightUntilALargerValueArrives)
{
    // Each entry matches its pattern byte for byte except at position idx, which carries the
    // value. i is the drawbar slot the value goes to.
    const char* map = R"({"sysMap": [
        {"i": 7, "idx": 4, "pat": [240, 67, 16, 0, 0, 247]},
        {"i": 9, "idx": 4, "pat": [240, 67, 16, 0, 0, 247]}]})";
    configure(map);
    for (int v = 0; v <= 8; ++v)
    {
        // Values 0 to 8 are taken as they are.
        sysex({ 0xF0, 0x43, 0x10, 0x00, v, 0xF7 });
        EXPECT_EQ(level(7), (float) v);
        EXPECT_EQ(level(9), (float) v); // every matching entry applies
    }
    // 127 is clamped to 8 and switches the entry to scaled values for the messages that follow.
    sysex({ 0xF0, 0x43, 0x10, 0x00, 127, 0xF7 });
    EXPECT_EQ(level(7), 8.0f);
    sysex({ 0xF0, 0x43, 0x10, 0x00, 8, 0xF7 });
    EXPECT_EQ(level(7), 1.0f); // now scaled: 8 * 8 / 127 rounds to 1
    sysex({ 0xF0, 0x43, 0x10, 0x00, 3, 0xF7 });
    // 3 * 8 / 127 is about 0.19, which rounds to 0.
    EXPECT_EQ(level(7), 0.0f);

    // Other lengths or other bytes do not match.
    sysex({ 0xF0, 0x43, 0x10, 0x00, 127, 0x00, 0xF7 });
    sysex({ 0xF0, 0x43, 0x11, 0x00, 127, 0xF7 });
    sysex({ 0xF0, 0x43, 0x10, 0x00, 127 });
    EXPECT_EQ(level(7), 0.0f);

    // A newly published configuration starts again from the flags it carries.
    configure(map);
    sysex({ 0xF0, 0x43, 0x10, 0x00, 8, 0xF7 });
    // After the new configuration, 8 is taken unscaled again.
    EXPECT_EQ(level(7), 8.0f);
}

TEST_F(RoutingFixture, LearningCapturesControllersAndSysExInsteadOfActing)
{
    configure(R"({"ccMap": {"21": 3}})");
    internals(processor).learning.store(true);
    const int activity = internals(processor).midiActivity.load();

    // A controller on channel 3, to show the captured bytes keep the channel.
    cc(21, 127, 3);
    sysex({ 0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7 });
    send(juce::MidiMessage::programChange(1, 0)); // not captured, still acts
    EXPECT_EQ(level(3), 0.0f);
    // All three messages count as activity, captured or not.
    EXPECT_EQ(internals(processor).midiActivity.load(), activity + 3);

    juce::MemoryBlock message;
    ASSERT_TRUE(processor.takeLearnMessage(message));
    // The three bytes of the controller message just sent on channel 3, captured as they arrived.
    EXPECT_EQ(message, juce::MemoryBlock("\xB2\x15\x7F", 3));
    ASSERT_TRUE(processor.takeLearnMessage(message));
    EXPECT_EQ(message, juce::MemoryBlock("\xF0\x43\x10\x4C\x00\x00\x7E\x00\xF7", 9));
    EXPECT_FALSE(processor.takeLearnMessage(message));

    // A SysEx message longer than a queue slot is dropped whole.
    std::vector<juce::uint8> longMessage((size_t) OrganProcessor::learnMessageCapacity + 1, 0x01);
    longMessage.front() = 0xF0;
    longMessage.back() = 0xF7;
    send(juce::MidiMessage(longMessage.data(), (int) longMessage.size()));
    EXPECT_FALSE(processor.takeLearnMessage(message));

    // A full queue drops the newest messages; the oldest stay.
    for (int k = 0; k < 100; ++k)
        cc(40, k % 128);
    // 100 messages went into a queue that holds learnQueueSize - 1. The first ones stay, so the
    // oldest one taken is CC 40 with value 0, the first one sent.
    EXPECT_EQ(internals(processor).learnQueue.getNumReady(), OrganProcessor::learnQueueSize - 1);
    ASSERT_TRUE(processor.takeLearnMessage(message));
    EXPECT_EQ(message, juce::MemoryBlock("\xB0\x28\x00", 3));

    internals(processor).learning.store(false);
    // With learning off, the mapped controller acts again and sets slot 3 to 8.
    cc(21, 127);
    EXPECT_EQ(level(3), 8.0f);
}

// ---------------------------------------------------------------------------------------
// Real time

TEST_F(RoutingFixture, RoutingDoesNotAllocate)
{
    configure(R"({"ccMap": {"21": 3},
                  "sysMap": [{"i": 7, "idx": 4, "pat": [240, 67, 16, 0, 0, 247]}]})");
    std::vector<juce::MidiMessage> messages = {
        juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100),
        juce::MidiMessage::noteOff(1, 60),
        juce::MidiMessage::controllerEvent(1, 21, 90),  // learned
        juce::MidiMessage::controllerEvent(1, 70, 90),  // DAW map knob
        juce::MidiMessage::controllerEvent(1, 81, 0),   // DAW map rotor switch
        juce::MidiMessage::controllerEvent(1, 84, 127), // DAW map preset
        juce::MidiMessage::controllerEvent(1, 1, 127),  // rotor toggle
        juce::MidiMessage::controllerEvent(1, 7, 100),
        juce::MidiMessage::controllerEvent(1, 64, 0),
        juce::MidiMessage::programChange(1, 3),
        juce::MidiMessage::pitchWheel(1, 0x3000),
        juce::MidiMessage::createSysExMessage("\x43\x10\x00\x05", 4),
    };
    juce::MidiBuffer output;
    output.ensureSize(1024);
    // Runs every message once acting and once being captured, then writes a preset echo into
    // output, whose space was reserved beforehand.
    auto runAll = [&]
    {
        for (const auto& m : messages)
            internals(processor).handleMidi(m, false, *internals(processor).audioConfig);
        internals(processor).learning.store(true);
        for (const auto& m : messages)
            internals(processor).handleMidi(m, false, *internals(processor).audioConfig);
        internals(processor).learning.store(false);
        internals(processor).pendingPresetOut.store(4);
        internals(processor).sendPresetEcho(output, 256);
    };
    // The warm-up does any first-time work. The learn queue is then drained, so the measured run
    // finds it as empty as the warm-up did.
    runAll(); // warm-up
    juce::MemoryBlock drained;
    while (processor.takeLearnMessage(drained))
    {
    }

    // Counts the allocations and releases made while it lives. Both must stay at zero for the
    // second run.
    const test::AllocationCounter allocations;
    runAll();
    const auto allocated = allocations.count();
    const auto released = allocations.releases();
    EXPECT_EQ(allocated, 0);
    EXPECT_EQ(released, 0);
}
