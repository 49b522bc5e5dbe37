/*
 * Defines the plug-in's parameter set and the shared conversion from 0..127 controller values to
 * the 0..8 drawbar scale. layout creates one integer parameter per drawbar slot, followed by the
 * float controls, the two switches, the rotary choice and the octave, each with version hint 1 in
 * its ParameterID.
 */
#include "processor/Parameters.h"

#include <cmath>

namespace org
{
int levelFromController(int value) noexcept
{
    // Rounds to the nearest of 9 steps: 127 gives 8, 64 gives 4, 8 gives lround(0.50) = 1 and 7
    // gives 0.
    return (int) std::lround((double) value * 8.0 / 127.0);
}

juce::AudioProcessorValueTreeState::ParameterLayout layout()
{
    using juce::ParameterID;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (int i = 0; i < numDrawbarSlots; ++i)
    {
        const auto& def = drawbar(i);
        juce::String name = def.label;
        // Slots below firstUpperSlot are lower, slots below firstPercSlot are upper, and the rest
        // keep the plain label; IDs run db0, db1 and so on by slot.
        if (i < firstUpperSlot)
            name = "Lower " + name;
        else if (i < firstPercSlot)
            name = "Upper " + name;
        // The default level is the digit at position i of defaultDrawbars.
        layout.add(std::make_unique<juce::AudioParameterInt>(ParameterID { "db" + juce::String(i), 1 }, name, 0, 8,
                                                             defaultDrawbars[i] - '0'));
    }

    auto addFloat = [&layout](const char* id, const char* name, float lo, float hi, float def)
    {
        layout.add(std::make_unique<juce::AudioParameterFloat>(ParameterID { id, 1 }, name,
                                                               juce::NormalisableRange<float>(lo, hi), def));
    };
    addFloat("vol", "Master Vol", 0.0f, 1.0f, 0.8f);
    addFloat("rev", "Reverb", 0.0f, 1.0f, 0.2f);
    addFloat("chorus", "Chorus", 0.0f, 1.0f, 0.0f);
    addFloat("drive", "Tube Drive", 0.0f, 1.0f, 0.0f);
    addFloat("tone", "Tone", 0.0f, 1.0f, 0.75f);
    addFloat("deep", "Leslie Deep", 0.0f, 1.0f, 0.7f);
    addFloat("vibDelay", "Vibrato Delay", 0.0f, 3.0f, 0.8f);
    addFloat("vibRate", "Vibrato Rate", 4.0f, 8.0f, 6.0f);
    addFloat("vibDepth", "Vibrato Depth", 0.0f, 60.0f, 25.0f);
    addFloat("eqLow", "EQ Low", -12.0f, 12.0f, 0.0f);
    addFloat("eqMid", "EQ Mid", -12.0f, 12.0f, 0.0f);
    addFloat("eqHigh", "EQ High", -12.0f, 12.0f, 0.0f);
    addFloat("tune", "Tuning A3", 427.0f, 453.0f, 440.0f);
    addFloat("clickLevel", "Key Click Level", 0.0f, 1.0f, 0.45f);
    addFloat("release", "Release", 0.01f, 0.6f, 0.04f);

    layout.add(std::make_unique<juce::AudioParameterBool>(ParameterID { "vib", 1 }, "Vibrato", false));
    layout.add(std::make_unique<juce::AudioParameterBool>(ParameterID { "click", 1 }, "Key Click", true));
    // Choice indices 0 Slow, 1 Stop and 2 Fast are the values the controller handlers write to
    // rotary.
    layout.add(std::make_unique<juce::AudioParameterChoice>(ParameterID { "rotary", 1 }, "Rividuzur",
                                                            juce::StringArray { "Slow", "Stop", "Fast" }, 0));
    layout.add(std::make_unique<juce::AudioParameterInt>(ParameterID { "octave", 1 }, "Octave", -3, 3, 0));
    // The two Leslie speeds have no entry in the DAW controller table.
    addFloat("lesSlow", "Leslie Slow Speed (rpm)", 12.0f, 120.0f, 36.0f);
    addFloat("lesFast", "Leslie Fast Speed (rpm)", 180.0f, 540.0f, 360.0f);
    return layout;
}
} // namespace org
