#include "editor/PluginEditor.h"

#include "processor/PluginProcessor.h"

// The control page is not embedded yet: the editor shows its background and a note.

OrganEditor::OrganEditor(OrganProcessor& p) : juce::AudioProcessorEditor(p), processor(p)
{
    setSize(800, 808);
}

OrganEditor::~OrganEditor() = default;

void OrganEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff0b0c0e));
    g.setColour(juce::Colours::lightgrey);
    g.drawText("Velmora Organ: the control page is not part of this build yet", getLocalBounds(),
               juce::Justification::centred);
}

void OrganEditor::resized() {}

// The processor creates its editor here, on the editor's floor, so that the processor's
// own sources never include the editor.
juce::AudioProcessorEditor* OrganProcessor::createEditor()
{
    return new OrganEditor(*this);
}
