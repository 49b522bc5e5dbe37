// The state the host saves with its project: the 43 parameters, the page configuration
// text, the editor zoom and the sample folder.

#include "processor/PluginProcessor.h"

#include "library/Samples.h"

void OrganProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    {
        const juce::ScopedLock sl(uiConfigJsonLock);
        state.setProperty("uicfg", uiConfigJson, nullptr);
    }
    state.setProperty("zoom", (double) zoom, nullptr);
    state.setProperty("folder", sampleFolder == samples::defaultFolder() ? juce::String() : sampleFolder, nullptr);
    if (auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void OrganProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9)
        return;
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    const auto type = parameters.state.getType();
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(type.toString()))
        return;

    // The tree keeps its own type even when the stored tag differs in letter case, so the
    // next save writes the usual tag again.
    auto restored = juce::ValueTree::fromXml(*xml);
    juce::ValueTree tree(type);
    tree.copyPropertiesAndChildrenFrom(restored, nullptr);
    parameters.replaceState(tree);

    const auto config = tree.getProperty("uicfg").toString();
    if (config.isNotEmpty())
        setUiConfig(config);

    zoom = (float) (double) tree.getProperty("zoom", 0.0);
    if (!std::isfinite(zoom))
        zoom = 0.0f;

    const auto folder = tree.getProperty("folder").toString();
    if (folder.isNotEmpty() && folder != sampleFolder && juce::File::isAbsolutePath(folder) &&
        juce::File(folder).isDirectory())
        setSampleFolder(folder);

    ++refreshCounter;
}
