#pragma once

// Runs the velmora tool as a child process and captures its output.

#include <juce_core/juce_core.h>

struct CliResult
{
    int exitCode = -1;
    juce::String out;
    juce::var json; // stdout parsed as JSON (void when it is not JSON)
};

inline CliResult runVelmora(const juce::StringArray& args, int timeoutMs = 60000)
{
    juce::StringArray command { VELMORA_TOOL_PATH };
    command.addArray(args);
    juce::ChildProcess child;
    CliResult result;
    if (!child.start(command, juce::ChildProcess::wantStdOut))
        return result;
    result.out = child.readAllProcessOutput();
    child.waitForProcessToFinish(timeoutMs);
    result.exitCode = (int) child.getExitCode();
    result.json = juce::JSON::parse(result.out);
    return result;
}
