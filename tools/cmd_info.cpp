// velmora info: the instrument's name, version and parameters, read from a real processor.

#include "Commands.h"

#include "processor/PluginProcessor.h"

namespace cli
{
namespace
{
// Tries the int, bool and choice subclasses in turn; any other parameter, float ones included, is
// reported as "float".
juce::String typeOf(const juce::RangedAudioParameter* p)
{
    if (dynamic_cast<const juce::AudioParameterInt*>(p) != nullptr)
        return "int";
    if (dynamic_cast<const juce::AudioParameterBool*>(p) != nullptr)
        return "bool";
    if (dynamic_cast<const juce::AudioParameterChoice*>(p) != nullptr)
        return "choice";
    return "float";
}
} // namespace

int info(const juce::StringArray& args)
{
    if (!args.isEmpty())
        return usageError("info takes no arguments");

    // A freshly built processor, so every range and default shown is the one it starts with.
    OrganProcessor processor;
    juce::Array<juce::var> list;
    for (size_t i = 0; i < processor.parameterList().size(); ++i)
    {
        const auto* p = processor.parameterList()[i];
        const auto& range = p->getNormalisableRange();
        auto* entry = new juce::DynamicObject();
        entry->setProperty("index", (int) i);
        entry->setProperty("id", p->getParameterID());
        entry->setProperty("name", p->getName(1024));
        const auto type = typeOf(p);
        entry->setProperty("type", type);
        // Float parameters go through cleanFloat, and all other types are rounded to whole
        // numbers, so an int range of 0 to 8 prints as 0 and 8.
        auto number = [&type](float v)
        { return type == "float" ? juce::var(cleanFloat(v)) : juce::var(juce::roundToInt(v)); };
        entry->setProperty("min", number(range.start));
        entry->setProperty("max", number(range.end));
        // getDefaultValue is normalised to 0..1, so it is mapped back into the parameter's own
        // range before printing.
        entry->setProperty("default", number(range.convertFrom0to1(p->getDefaultValue())));
        // Only choice parameters get a "choices" array, listed in their index order.
        if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*>(p))
        {
            juce::Array<juce::var> choices;
            for (const auto& c : choice->choices)
                choices.add(c);
            entry->setProperty("choices", choices);
        }
        list.add(juce::var(entry));
    }

    auto* root = new juce::DynamicObject();
    root->setProperty("name", processor.getName());
    root->setProperty("version", JucePlugin_VersionString);
    root->setProperty("parameters", list);
    printJson(juce::var(root));
    return 0;
}
} // namespace cli
