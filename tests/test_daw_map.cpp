// The fixed DAW control map and the preset-recall echo on the MIDI output.

#include "processor/DawControlMap.h"
#include "support/ProcessorAccess.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Ten presets that differ from each other and from the default drawbars.
const char* const distinctPresets[UiConfig::numPresets] = {
    "1000000000000000000000", "0200000000000000000000", "0030000000000000000000", "0004000000000000000000",
    "0000500000000000000000", "0000060000000000000000", "0000007000000000000000", "0000000800000000000000",
    "0000000010000000000000", "0000000002000000000000",
};

// Wraps each of the ten strings in double quotes and joins them with commas, e.g. {"presets":
// ["1000…","0200…",…]}, so that every recall in these tests has a known target.
juce::String presetsJson()
{
    juce::StringArray quoted;
    for (auto* p : distinctPresets)
        quoted.add(juce::String("\"") + p + "\"");
    return "{\"presets\": [" + quoted.joinIntoString(",") + "]}";
}

// The 22 drawbar levels as a preset string.
juce::String drawbarLevels(const OrganProcessor& processor)
{
    juce::String s;
    // Reads db0 to db21 in index order and appends each level, rounded, as its decimal text;
    // levels of 0 to 8 give one digit each, so the result compares directly with a 22-character
    // preset string.
    for (int i = 0; i < org::numDrawbarSlots; ++i)
        s << (int) std::lround(processor.raw(("db" + juce::String(i)).toRawUTF8()));
    return s;
}

// Each test gets a fresh processor whose presets are the ten distinct strings above.
struct DawFixture : ::testing::Test
{
    void SetUp() override
    {
        processor.setUiConfig(presetsJson());
        // The config handed to setUiConfig is followed by takeUiConfig before anything depends on
        // it; every config change in these tests uses the same pair.
        internals(processor).takeUiConfig();
    }
    // Sends one controller message through handleMidi with the processor's audio config, on
    // channel 1 unless another is given.
    void cc(int number, int value, int channel = 1)
    {
        internals(processor).handleMidi(juce::MidiMessage::controllerEvent(channel, number, value), false,
                                        *internals(processor).audioConfig);
    }

    OrganProcessor processor;
};

// One row of the table: a controller number and value, an optional parameter set to a raw value
// first, and the parameter with the raw value expected afterwards.
struct DawCase
{
    int cc;
    int value;
    const char* startId; // parameter set before the controller arrives, or null
    // Read only when startId is set.
    float startValue;
    const char* id;
    float expected;
};

// Rows run in order on one processor, so a row without a start parameter begins from what the rows
// above left. Drawbar rows scale value * 8 / 127 and round it, e.g. 64 gives 4.03, so 4. CC 80
// splits its range at 43 and 85 into Slow, Stop and Fast.
const DawCase dawCases[] = {
    { 12, 127, nullptr, 0, "db7", 8 },
    { 12, 12, nullptr, 0, "db7", 1 }, // 12 * 8 / 127 = 0.756 rounds up
    { 22, 64, nullptr, 0, "db17", 4 },
    { 23, 64, nullptr, 0, "db0", 4 },
    { 29, 8, nullptr, 0, "db6", 1 },
    { 102, 127, nullptr, 0, "db18", 8 },
    { 105, 0, nullptr, 0, "db21", 0 },
    { 70, 64, nullptr, 0, "drive", 0.5f },                             // 0.504 on the 0.01 step
    { 72, 64, nullptr, 0, "release", 0.01f + 0.59f * 64.0f / 127.0f }, // continuous
    { 74, 127, nullptr, 0, "tone", 1.0f },
    { 76, 64, nullptr, 0, "vibRate", 6.0f }, // 6.016 on the 0.1 step
    { 77, 100, nullptr, 0, "vibDepth", 47.0f },
    { 85, 0, nullptr, 0, "eqLow", -12.0f },
    { 87, 70, nullptr, 0, "eqHigh", 1.0f }, // 1.228 on the 0.5 step
    { 88, 127, nullptr, 0, "clickLevel", 1.0f },
    { 89, 0, nullptr, 0, "octave", -3.0f },
    { 89, 64, nullptr, 0, "octave", 0.0f },
    { 89, 127, nullptr, 0, "octave", 3.0f },
    { 90, 127, nullptr, 0, "tune", 453.0f },
    { 90, 0, nullptr, 0, "tune", 427.0f },
    { 93, 1, nullptr, 0, "chorus", 0.01f },
    { 80, 42, "rotary", 2, "rotary", 0 }, // Slow
    { 80, 43, nullptr, 0, "rotary", 1 },  // Stop
    { 80, 84, nullptr, 0, "rotary", 1 },
    { 80, 85, nullptr, 0, "rotary", 2 },   // Fast
    { 81, 127, "rotary", 2, "rotary", 2 }, // a running fast rotor is not disturbed
    { 81, 0, "rotary", 2, "rotary", 1 },
    { 81, 127, "rotary", 1, "rotary", 0 }, // on from Stop: Slow
    { 81, 0, "rotary", 1, "rotary", 1 },
    { 82, 64, "vib", 0, "vib", 1 },
    { 82, 63, "vib", 1, "vib", 0 },
    { 83, 0, "click", 1, "click", 0 },
};
} // namespace

TEST_F(DawFixture, ControllersSetTheirParameters)
{
    for (const auto& c : dawCases)
    {
        SCOPED_TRACE("CC " + std::to_string(c.cc) + " value " + std::to_string(c.value));
        if (c.startId != nullptr)
            internals(processor).applyNow(processor.indexOf(c.startId), c.startValue);
        // Clearing dawHigh before each row keeps state that an earlier row left on the same
        // controller from changing how this value is handled.
        internals(processor).dawHigh.fill(0);
        cc(c.cc, c.value);
        // The tolerance absorbs float rounding in continuous rows such as release.
        EXPECT_NEAR(processor.raw(c.id), c.expected, 1.0e-5f);
    }
}

TEST_F(DawFixture, EntriesAndGaps)
{
    // These are numbers outside 0 to 127 and unmapped numbers inside it. Each must have no entry,
    // and handleDawCC must report that it did not take the message.
    for (int number : { -1, 0, 7, 11, 30, 69, 71, 73, 79, 92, 94, 101, 115, 127, 128 })
    {
        EXPECT_EQ(dawEntry(number), nullptr) << number;
        EXPECT_FALSE(internals(processor).handleDawCC(number, 127)) << number;
    }
    // None of the rejected numbers may queue a parameter change.
    EXPECT_EQ(internals(processor).paramQueue.getNumReady(), 0);

    // An entry reports itself even when the value then does nothing (no rise).
    for (int number : { 12, 29, 70, 72, 78, 80, 81, 83, 84, 93, 102, 105, 106, 114 })
        EXPECT_TRUE(internals(processor).handleDawCC(number, 0)) << number;
}

TEST_F(DawFixture, PresetControllersRecallOnRisingValuesOnly)
{
    // The first 127 rises, the second stays high and does nothing, the 0 drops, and the last 127
    // rises again, so two of the four messages recall.
    const int sequence[] = { 127, 127, 0, 127 };
    int recalls = 0;
    for (int value : sequence)
    {
        // Preset 0 starts with 1, so after db0 is set to 3 the drawbars match preset 0 only if
        // this very message recalled it.
        internals(processor).applyNow(processor.indexOf("db0"), 3); // marks whether this message recalls
        cc(84, value);
        if (drawbarLevels(processor) == distinctPresets[0])
            ++recalls;
    }
    EXPECT_EQ(recalls, 2); // the first and the fourth message

    for (int slot = 1; slot < UiConfig::numPresets; ++slot)
    {
        // Controllers 106 to 114 recall slots 1 to 9, e.g. CC 107 loads slot 2. Each is sent high
        // once, so each message is a rise.
        cc(105 + slot, 127);
        EXPECT_EQ(drawbarLevels(processor), distinctPresets[slot]) << "CC " << 105 + slot;
    }
}

TEST_F(DawFixture, MapOffLeavesTheControllersAlone)
{
    // Turns the DAW map off through the config.
    processor.setUiConfig(R"({"dawCC": false})");
    internals(processor).takeUiConfig();
    const float tone = processor.raw("tone");
    // Each of these three messages would change tone, db7 or the drawbars if the map were on.
    cc(74, 0);
    cc(12, 0);
    cc(84, 127);
    EXPECT_EQ(processor.raw("tone"), tone);
    // db7 keeps 8, the value it has before any controller arrives in this test.
    EXPECT_EQ(processor.raw("db7"), 8.0f);
    EXPECT_EQ(internals(processor).paramQueue.getNumReady(), 0);
}

// ---------------------------------------------------------------------------------------
// Preset echo

namespace
{
// One controller message read back from a buffer, with its sample position.
struct EchoEvent
{
    int position;
    int channel;
    int controller;
    int value;
};

// Lists the buffer's events in buffer order and fails for any that is not a controller, so the
// note put in before the echo must be gone.
std::vector<EchoEvent> eventsOf(const juce::MidiBuffer& midi)
{
    std::vector<EchoEvent> events;
    for (const auto metadata : midi)
    {
        const auto m = metadata.getMessage();
        EXPECT_TRUE(m.isController());
        events.push_back({ metadata.samplePosition, m.getChannel(), m.getControllerNumber(), m.getControllerValue() });
    }
    return events;
}
} // namespace

TEST_F(DawFixture, PresetEchoSendsTheRecallControllerOnTheUpperChannel)
{
    // The upper channel set in the config, the slot waiting to be echoed, the block length, and
    // the channel, controller and second position expected.
    struct EchoCase
    {
        int upperCh;
        int slot;
        int blockLength;
        int channel, controller, secondPosition;
    };
    // The second event lands at min(32, blockLength - 1): 512 gives 32, 10 gives 9 and 1 gives 0.
    // Channel 0 sends on channel 1. Slot 0 uses controller 84 and slot n uses 105 + n, e.g. slot 9
    // gives 114.
    const EchoCase cases[] = {
        { 5, 2, 512, 5, 107, 32 }, // P3 on channel 5
        { 5, 2, 10, 5, 107, 9 },   // a short block: the last sample
        { 0, 0, 64, 1, 84, 32 },   // every channel: channel 1
        { 16, 9, 1, 16, 114, 0 },  // a one-sample block puts both at 0
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("upperCh " + std::to_string(c.upperCh) + " slot " + std::to_string(c.slot));
        processor.setUiConfig("{\"upperCh\": " + juce::String(c.upperCh) + "}");
        internals(processor).takeUiConfig();
        // pendingPresetOut holds the slot waiting to be echoed, and -1 when none is waiting.
        internals(processor).pendingPresetOut.store(c.slot);

        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100), 3); // input is not passed through
        internals(processor).sendPresetEcho(midi, c.blockLength);

        const auto events = eventsOf(midi);
        // Exactly two events: a 127 at sample 0, then a 0 that closes the press.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].position, 0);
        EXPECT_EQ(events[0].value, 127);
        EXPECT_EQ(events[1].position, c.secondPosition);
        EXPECT_EQ(events[1].value, 0);
        for (const auto& e : events)
        {
            EXPECT_EQ(e.channel, c.channel);
            EXPECT_EQ(e.controller, c.controller);
        }
        // Sending the echo consumes the request.
        EXPECT_EQ(internals(processor).pendingPresetOut.load(), -1);
    }
}

TEST_F(DawFixture, NoEchoWithoutAPendingRecall)
{
    juce::MidiBuffer midi;
    // With nothing pending the buffer stays empty.
    internals(processor).sendPresetEcho(midi, 256);
    EXPECT_TRUE(midi.isEmpty());

    internals(processor).pendingPresetOut.store(3);
    internals(processor).sendPresetEcho(midi, 0); // an empty block takes the request and sends nothing
    EXPECT_TRUE(midi.isEmpty());
    EXPECT_EQ(internals(processor).pendingPresetOut.load(), -1);

    cc(106, 127); // a recall from MIDI is not echoed
    internals(processor).sendPresetEcho(midi, 256);
    EXPECT_TRUE(midi.isEmpty());
}
