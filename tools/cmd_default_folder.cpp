// velmora default-folder: prints the default sample folder's full path on one line.

#include "Commands.h"

#include "library/Samples.h"

#include <cstdio>

namespace cli
{
int defaultFolder(const juce::StringArray& args)
{
    if (!args.isEmpty())
        return usageError("default-folder takes no arguments");
    std::printf("%s\n", samples::defaultFolder().toRawUTF8());
    return 0;
}
} // namespace cli
