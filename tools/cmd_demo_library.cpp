// velmora demo-library FOLDER: writes the generated demo sample library into FOLDER
// (creating it) and prints {"folder", "files", "bytes"}.

#include "Commands.h"

#include "library/DemoLibrary.h"

#include <cstdio>

namespace cli
{
int demoLibrary(const juce::StringArray& args)
{
    if (args.size() != 1 || args[0].isEmpty())
        return usageError("demo-library takes one argument: FOLDER");

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(args[0]);
    const auto result = samples::writeDemoLibrary(folder);
    if (!result.ok)
    {
        std::fprintf(stderr, "velmora: could not write the demo library into %s\n",
                     folder.getFullPathName().toRawUTF8());
        return 1;
    }

    auto* root = new juce::DynamicObject();
    root->setProperty("folder", folder.getFullPathName());
    root->setProperty("files", result.files);
    root->setProperty("bytes", result.bytes);
    printJson(juce::var(root));
    return 0;
}
} // namespace cli
