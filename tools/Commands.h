#pragma once

// Subcommands of the velmora command-line tool. Each takes the arguments after its
// name and returns the process exit code; usage errors return 2 with one line on stderr.

#include <juce_core/juce_core.h>

namespace cli
{
int info(const juce::StringArray& args);
int defaultFolder(const juce::StringArray& args);
int scan(const juce::StringArray& args);
int demoLibrary(const juce::StringArray& args);
int render(const juce::StringArray& args);
int page(const juce::StringArray& args);

// Prints one line to stderr and returns 2.
int usageError(const juce::String& message);
// Prints a JSON value as one line on stdout.
void printJson(const juce::var& value);
// A float parameter value as the shortest decimal that reads back as the same float.
double cleanFloat(float value);
} // namespace cli
