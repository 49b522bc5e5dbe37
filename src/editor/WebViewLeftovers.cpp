/*
 * Removes WebKit cache and data folders whose helper program no longer exists. On Linux and BSD it
 * scans the XDG cache and data folders for directories named like the helper, and deletes each one
 * whose file of the same name is gone from the temp directory. On other platforms the function
 * body is empty.
 */
#include "editor/WebViewLeftovers.h"

#include <juce_core/juce_core.h>

namespace webview
{
namespace
{
juce::File xdgFolder(const char* variable, const char* fallbackBelowHome)
{
    // An unset, empty or relative variable falls back to the folder below home, as the XDG rules
    // require.
    const auto value = juce::SystemStats::getEnvironmentVariable(variable, {});
    if (value.isNotEmpty() && juce::File::isAbsolutePath(value))
        return juce::File(value);
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(fallbackBelowHome);
}

bool isHelperName(const juce::String& name)
{
    // Example: "temp_1a2B_juce_linux_subprocess" passes, while "temp__juce_linux_subprocess" and
    // "temp_xyz_juce_linux_subprocess" fail, because the part after "temp_" must be non-empty hex.
    if (!name.startsWith("temp_") || !name.endsWith("_juce_linux_subprocess"))
        return false;
    const auto hex = name.fromFirstOccurrenceOf("temp_", false, false).upToFirstOccurrenceOf("_", false, false);
    return hex.isNotEmpty() && hex.containsOnly("0123456789abcdefABCDEF");
}
} // namespace

void removeLeftovers()
{
#if JUCE_LINUX || JUCE_BSD
    const auto helpers = juce::File::getSpecialLocation(juce::File::tempDirectory);
    for (const auto& parent : { xdgFolder("XDG_CACHE_HOME", ".cache"), xdgFolder("XDG_DATA_HOME", ".local/share") })
    {
        if (!parent.isDirectory())
            continue;
        for (const auto& entry : juce::RangedDirectoryIterator(parent, false, "temp_*", juce::File::findDirectories))
        {
            const auto folder = entry.getFile();
            // Only real folders, never a link that could lead outside.
            if (!isHelperName(folder.getFileName()) || folder.isSymbolicLink())
                continue;
            // A folder whose helper still exists belongs to a web view that is still open,
            // possibly in another editor, and is kept.
            if (!helpers.getChildFile(folder.getFileName()).exists())
                folder.deleteRecursively(false);
        }
    }
#endif
}
} // namespace webview
