// The 43 host parameters: identity, ranges, defaults, order and value snapping.

#include "support/ProcessorAccess.h"

#include <gtest/gtest.h>

namespace
{
// One row of the expected parameter list: id, display name, JUCE parameter class as typeOf names
// it, plain range and plain default.
struct Expected
{
    const char* id;
    const char* name;
    const char* type;
    float min, max, def;
};

// Row i must describe paramList[i], and indexOf must return i. Adding or reordering a parameter
// therefore means editing this table in the same order; 43 rows, indices 0 to 42.
const Expected table[] = {
    { "db0", "Lower 8'", "int", 0, 8, 8 },
    { "db1", "Lower 4'", "int", 0, 8, 8 },
    { "db2", "Lower 2 2/3'", "int", 0, 8, 0 },
    { "db3", "Lower 2'", "int", 0, 8, 0 },
    { "db4", "Lower 1 3/5'", "int", 0, 8, 0 },
    { "db5", "Lower 1 1/3'", "int", 0, 8, 0 },
    { "db6", "Lower 1'", "int", 0, 8, 0 },
    { "db7", "Upper 16'", "int", 0, 8, 8 },
    { "db8", "Upper 8'", "int", 0, 8, 8 },
    { "db9", "Upper 5 1/3'", "int", 0, 8, 8 },
    { "db10", "Upper 4'", "int", 0, 8, 0 },
    { "db11", "Upper 2 2/3'", "int", 0, 8, 0 },
    { "db12", "Upper 2'", "int", 0, 8, 0 },
    { "db13", "Upper 1 3/5'", "int", 0, 8, 0 },
    { "db14", "Upper 1 1/3'", "int", 0, 8, 0 },
    { "db15", "Upper 1'", "int", 0, 8, 0 },
    { "db16", "Upper 4/5'", "int", 0, 8, 0 },
    { "db17", "Upper 2/3'", "int", 0, 8, 0 },
    { "db18", "Perc 4'", "int", 0, 8, 0 },
    { "db19", "Perc 2'", "int", 0, 8, 0 },
    { "db20", "Perc 2 2/3'", "int", 0, 8, 0 },
    { "db21", "Perc Length", "int", 0, 8, 5 },
    { "vol", "Master Vol", "float", 0, 1, 0.8f },
    { "rev", "Reverb", "float", 0, 1, 0.2f },
    { "chorus", "Chorus", "float", 0, 1, 0 },
    { "drive", "Tube Drive", "float", 0, 1, 0 },
    { "tone", "Tone", "float", 0, 1, 0.75f },
    { "deep", "Leslie Deep", "float", 0, 1, 0.7f },
    { "vibDelay", "Vibrato Delay", "float", 0, 3, 0.8f },
    { "vibRate", "Vibrato Rate", "float", 4, 8, 6 },
    { "vibDepth", "Vibrato Depth", "float", 0, 60, 25 },
    { "eqLow", "EQ Low", "float", -12, 12, 0 },
    { "eqMid", "EQ Mid", "float", -12, 12, 0 },
    { "eqHigh", "EQ High", "float", -12, 12, 0 },
    { "tune", "Tuning A3", "float", 427, 453, 440 },
    { "clickLevel", "Key Click Level", "float", 0, 1, 0.45f },
    { "release", "Release", "float", 0.01f, 0.6f, 0.04f },
    { "vib", "Vibrato", "bool", 0, 1, 0 },
    { "click", "Key Click", "bool", 0, 1, 1 },
    { "rotary", "Rividuzur", "choice", 0, 2, 0 },
    { "octave", "Octave", "int", -3, 3, 0 },
    { "lesSlow", "Leslie Slow Speed (rpm)", "float", 12, 120, 36 },
    { "lesFast", "Leslie Fast Speed (rpm)", "float", 180, 540, 360 },
};

// Maps a parameter to the name of its JUCE class; any other class yields "?", which fails the
// comparison instead of crashing.
const char* typeOf(juce::RangedAudioParameter* p)
{
    if (dynamic_cast<juce::AudioParameterInt*>(p))
        return "int";
    if (dynamic_cast<juce::AudioParameterBool*>(p))
        return "bool";
    if (dynamic_cast<juce::AudioParameterChoice*>(p))
        return "choice";
    if (dynamic_cast<juce::AudioParameterFloat*>(p))
        return "float";
    return "?";
}
} // namespace

TEST(Parameters, TableMatchesInOrder)
{
    OrganProcessor processor;
    // Both the internal list and the list registered with the host must hold one entry per row.
    ASSERT_EQ(internals(processor).paramList.size(), std::size(table));
    ASSERT_EQ(processor.getParameters().size(), (int) std::size(table));

    for (size_t i = 0; i < std::size(table); ++i)
    {
        SCOPED_TRACE(table[i].id);
        auto* p = internals(processor).paramList[i];
        EXPECT_EQ(p->getParameterID(), table[i].id);
        // A limit of 100 characters is long enough that no expected name is cut.
        EXPECT_EQ(p->getName(100), table[i].name);
        EXPECT_STREQ(typeOf(p), table[i].type);
        EXPECT_FLOAT_EQ(p->getNormalisableRange().start, table[i].min);
        EXPECT_FLOAT_EQ(p->getNormalisableRange().end, table[i].max);
        // The default is held normalised, so it is converted back to the plain range before
        // comparing, for example tune's 440 within 427 to 453.
        EXPECT_NEAR(p->convertFrom0to1(p->getDefaultValue()), table[i].def, 1e-6);
        // At construction the raw values hold plain defaults, not normalised ones.
        EXPECT_NEAR(internals(processor).rawValues[i]->load(), table[i].def, 1e-6);
        EXPECT_EQ(processor.indexOf(table[i].id), (int) i);
        EXPECT_EQ(p->getVersionHint(), 1);
        EXPECT_TRUE(p->isAutomatable());
    }

    // Index 39 is the rotary row of the table; its range 0 to 2 matches these three choices by
    // position.
    auto* rotary = dynamic_cast<juce::AudioParameterChoice*>(internals(processor).paramList[39]);
    ASSERT_NE(rotary, nullptr);
    EXPECT_EQ(rotary->choices, (juce::StringArray { "Slow", "Stop", "Fast" }));
}

TEST(Parameters, DrawbarSlotsMapBanksAndShifts)
{
    // The 4/5' and 2/3' drawbars play the 1 3/5' and 1 1/3' banks an octave up;
    // the percussion slots have negative banks.
    const int banks[22] = { 2, 3, 4, 5, 6, 7, 8, 0, 2, 1, 3, 4, 5, 6, 7, 8, 6, 7, -1, -2, -3, -9 };
    // Lower and upper drawbars of the same footage share a bank: slots 0 and 8 (both 8') use bank
    // 2, and slots 1 and 10 (both 4') use bank 3. Only the upper 16' and 5 1/3' use banks 0 and 1.
    for (int s = 0; s < 22; ++s)
    {
        EXPECT_EQ(org::drawbar(s).bank, banks[s]) << s;
        // Slots 16 and 17 reuse banks 6 and 7 of slots 13 and 14 with a shift of 12; every other
        // slot has shift 0.
        EXPECT_EQ(org::drawbar(s).shift, (s == 16 || s == 17) ? 12 : 0) << s;
    }
}

TEST(Parameters, ApplyNowSnapsIntoRange)
{
    OrganProcessor processor;
    // An id, the value given to applyNow, and the plain value expected in raw storage afterwards.
    struct Case
    {
        const char* id;
        float in, stored;
    } cases[] = {
        { "db0", 9.7f, 8 },   { "db3", -2, 0 },        { "db4", 3.4f, 3 },      { "vib", 0.6f, 1 },
        { "vib", 0.4f, 0 },   { "rotary", 7, 2 },      { "rotary", 1, 1 },      { "octave", -5, -3 },
        { "tune", 500, 453 }, { "release", 0, 0.01f }, { "vol", 0.25f, 0.25f },
    };
    // Each input is clamped to its range or snapped for int, bool and choice parameters. db4 3.4
    // becomes 3 and db0 9.7 is held at 8. vib 0.6 becomes 1 and 0.4 becomes 0. tune 500 stops at
    // 453 and release 0 rises to 0.01, while vol 0.25 is already valid and stays.
    for (const auto& c : cases)
    {
        const int index = processor.indexOf(c.id);
        // Cleared before each case, so the check below proves that this call, not an earlier one,
        // marked the settings changed.
        internals(processor).settingsDirty = false;
        internals(processor).applyNow(index, c.in);
        EXPECT_NEAR(processor.raw(c.id), c.stored, 1e-6) << c.id << " <- " << c.in;
        EXPECT_TRUE(internals(processor).settingsDirty.load());
    }

    internals(processor).settingsDirty = false;
    // Index 43 is one past the last parameter.
    internals(processor).applyNow(43, 1.0f); // no such parameter
    internals(processor).applyNow(-5, 1.0f); // neither a parameter nor a preset
    // Neither call touched anything, so settingsDirty must still be false.
    EXPECT_FALSE(internals(processor).settingsDirty.load());
}

TEST(Parameters, PresetRecallWritesDrawbarLevels)
{
    OrganProcessor processor;
    internals(processor).applyNow(org::presetRecallIndex(2), 0); // "8808000888888888880005"
    const char* expected = "8808000888888888880005";
    // Each character is one digit, and subtracting '0' turns it into the level 0 to 8 expected in
    // drawbarRaw slot i.
    for (int i = 0; i < 22; ++i)
        EXPECT_EQ(internals(processor).drawbarRaw[(size_t) i]->load(), (float) (expected[i] - '0')) << i;
}

TEST(Processor, ReportsPluginProperties)
{
    OrganProcessor processor;
    EXPECT_EQ(processor.getName(), "Velmora Organ");
    EXPECT_EQ(processor.getNumPrograms(), 1);
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "Default");
    EXPECT_DOUBLE_EQ(processor.getTailLengthSeconds(), 3.0);
    EXPECT_TRUE(processor.acceptsMidi());
    EXPECT_TRUE(processor.producesMidi());
    EXPECT_FALSE(processor.isMidiEffect());
    EXPECT_TRUE(processor.hasEditor());
    // No input bus and one output bus, named Output, with two channels.
    EXPECT_EQ(processor.getBusCount(true), 0);
    ASSERT_EQ(processor.getBusCount(false), 1);
    EXPECT_EQ(processor.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor.getMainBusNumOutputChannels(), 2);

    // The stereo output layout is accepted and the same layout with a mono output is refused.
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add(juce::AudioChannelSet::stereo());
    EXPECT_TRUE(processor.checkBusesLayoutSupported(layout));
    layout.outputBuses.getReference(0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE(processor.checkBusesLayoutSupported(layout));
}
