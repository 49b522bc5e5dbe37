// velmora: command-line access to the organ's engine, library and processor.

#include "Commands.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace
{
// One command: name is matched against the first argument, usage is printed by printUsage, and run
// receives the remaining arguments and returns the exit code.
struct Command
{
    const char* name;
    const char* usage;
    int (*run)(const juce::StringArray&);
};

// Order here sets the order of usage lines and of the names listed for an unknown command.
const Command commands[] = {
    { "info", "velmora info", cli::info },
    { "scan", "velmora scan FOLDER", cli::scan },
    { "demo-library", "velmora demo-library FOLDER", cli::demoLibrary },
    { "default-folder", "velmora default-folder", cli::defaultFolder },
    { "render",
      "velmora render --samples DIR --midi IN.mid --out OUT.wav [--rate HZ] [--block N] [--tail SECONDS] "
      "[--set ID=VALUE]... [--cfg JSON-TEXT | --cfg @FILE] [--state IN] [--save-state OUT]",
      cli::render },
    { "page", "velmora page FILE", cli::page },
};

void printUsage()
{
    std::fputs("usage:\n", stderr);
    for (const auto& c : commands)
        std::fprintf(stderr, "  %s\n", c.usage);
}
} // namespace

namespace cli
{
// Returns 2, the same exit code main uses when no command is given.
int usageError(const juce::String& message)
{
    std::fprintf(stderr, "velmora: %s\n", message.toRawUTF8());
    return 2;
}

void printJson(const juce::var& value)
{
    // No spacing keeps the whole value on one line, and the flush pushes it out before the command
    // returns.
    const auto text = juce::JSON::toString(value, juce::JSON::FormatOptions {}.withSpacing(juce::JSON::Spacing::none));
    std::fwrite(text.toRawUTF8(), 1, text.getNumBytesAsUTF8(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Picks the fewest %g digits, from 6 to 9, whose text reads back as the same float: 0.1f prints as
// 0.1 at 6 digits and round-trips, so the result is 0.1 rather than 0.100000001. Nine digits
// always round-trips a finite float, so the loop's last text is a fallback.
double cleanFloat(float value)
{
    char text[32];
    for (int digits = 6; digits <= 9; ++digits)
    {
        std::snprintf(text, sizeof(text), "%.*g", digits, (double) value);
        if ((float) std::strtod(text, nullptr) == value)
            break;
    }
    return std::strtod(text, nullptr);
}
} // namespace cli

int main(int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));

    if (args.isEmpty())
    {
        printUsage();
        return 2;
    }

    const auto name = args[0];
    // The command name is dropped so each run function sees only its own arguments.
    args.remove(0);
    for (const auto& c : commands)
    {
        if (name == c.name)
        {
            // JUCE is set up only once a command matches and stays alive until run returns, so
            // unknown commands exit without initialising it.
            const juce::ScopedJuceInitialiser_GUI juce;
            return c.run(args);
        }
    }
    juce::StringArray names;
    for (const auto& c : commands)
        names.add(c.name);
    return cli::usageError("unknown command '" + name + "' (commands: " + names.joinIntoString(", ") + ")");
}
