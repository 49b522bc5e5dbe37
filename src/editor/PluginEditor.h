#pragma once

// The plug-in's editor window.

#include <juce_audio_processors/juce_audio_processors.h>

class OrganProcessor;

class OrganEditor : public juce::AudioProcessorEditor
{
public:
    explicit OrganEditor(OrganProcessor&);
    ~OrganEditor() override;

    void paint(juce::Graphics&) override;
    void resized() override;

private:
    OrganProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OrganEditor)
};
