// velmora page FILE: writes the control page embedded in the plug-in, byte for byte, to
// FILE, so the page that is tested is the page that ships.

#include "Commands.h"

#include "editor/PluginEditor.h"

#include <cstdio>

namespace cli
{
int page(const juce::StringArray& args)
{
    if (args.size() != 1)
        return usageError("page takes one argument: the file to write");
    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile(args[0]);
    if (out.isDirectory())
        return usageError(out.getFullPathName() + " is a folder");

    const auto resource = OrganEditor::pageResource("/");
    juce::TemporaryFile temp(out);
    const bool written = resource.has_value() &&
                         temp.getFile().replaceWithData(resource->data.data(), resource->data.size()) &&
                         temp.overwriteTargetFileWithTemporary();
    if (!written)
    {
        std::fprintf(stderr, "velmora: cannot write %s\n", out.getFullPathName().toRawUTF8());
        return 1;
    }
    return 0;
}
} // namespace cli
