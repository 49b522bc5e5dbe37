// The default sample folder: the user's application-data folder first, then the system-wide one.

#include "library/Samples.h"

namespace samples
{
juce::String defaultFolderFrom(const juce::File& user, const juce::File& system)
{
    if (user.isDirectory())
        return user.getFullPathName();
    if (system.isDirectory())
        return system.getFullPathName();
    return user.getFullPathName();
}

juce::String defaultFolder()
{
    const juce::String relative = "Application Support/Orvane/Velmora Organ/Samples";
    const auto user = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile(relative);
    const auto system = juce::File("/Library").getChildFile(relative);
    return defaultFolderFrom(user, system);
}
} // namespace samples
