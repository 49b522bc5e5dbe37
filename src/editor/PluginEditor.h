#pragma once

// The plug-in's editor window: a web view showing the embedded control page, and the
// native end of the page bridge. The page sends "ui" messages (handleUi); a 33 ms tick
// sends "engine" messages with what changed in the processor (timerCallback). Everything
// here runs on the message thread; the processor is reached only through its public face.

#include "processor/PluginProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class OrganEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit OrganEditor(OrganProcessor&);
    ~OrganEditor() override;

    void paint(juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    // Clamps z to [0.4, 1.6], stores it as the processor's zoom and sizes the window.
    void applyZoom(float z);
    // Sizes the window to the primary display's user area and stores zoom 0 ("fit").
    void fitToScreen();

    // Sends one "engine" message to the page while the browser is visible; otherwise
    // nothing is sent and nothing is queued.
    void emit(const juce::var& object);
    // One "ui" message from the page.
    void handleUi(const juce::var& message);
    // The refresh tick: engine-side changes to the page, once the page is ready.
    void timerCallback() override;

    static juce::WebBrowserComponent::Options makeOptions(OrganEditor&);
    // The page's only resource: the embedded page for "/", "/index.html" and the empty
    // path (any query string is ignored); nothing for every other path.
    static std::optional<juce::WebBrowserComponent::Resource> pageResource(const juce::String& path);

    // Whether the processor runs inside JUCE's standalone application.
    bool isStandalone() const;
    // The folder chooser's result: a chosen existing folder becomes the sample folder, as
    // long as the editor that asked still exists.
    static void folderChosen(const juce::WeakReference<OrganEditor>& editor, const juce::File& result);

    bool isPageReady() const noexcept { return pageReady; }
    // The web view once the editor has been shown, else null.
    juce::WebBrowserComponent* webView() const noexcept { return browser.get(); }

    // Test seam: messages go to sink instead of the web view, and the web view is never
    // created. A sink that drops messages stands for a hidden browser.
    using MessageSink = std::function<void(const juce::var&)>;
    void setMessageSink(MessageSink sink) { messageSink = std::move(sink); }

    static constexpr int defaultBaseWidth = 1000;
    static constexpr int defaultBaseHeight = 1010;
    static constexpr float minZoom = 0.4f;
    static constexpr float maxZoom = 1.6f;

    int getBaseHeight() const noexcept { return baseHeight; }

private:
    void createBrowserIfShowing();
    void setConstraints();
    void sizeForZoom(float z);
    void sendInit();
    void setParams(const juce::var& values);
    void chooseFolder();

    OrganProcessor& processor;
    // Created when the editor is first shown: a web view started without a display (as
    // the LV2 build's manifest step does) would take the process down.
    std::unique_ptr<juce::WebBrowserComponent> browser;
    std::unique_ptr<juce::FileChooser> chooser;
    std::vector<juce::RangedAudioParameter*> params;
    std::vector<float> lastValues;
    int lastRefresh = -1;
    int lastMidiActivity = 0;
    int lastProgressDone = -1;
    OrganProcessor::NoteMask lastNotes;
    bool pageReady = false;
    bool loadingSeen = false;
    int baseWidth = defaultBaseWidth;
    int baseHeight = defaultBaseHeight;
    MessageSink messageSink;

    JUCE_DECLARE_WEAK_REFERENCEABLE(OrganEditor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OrganEditor)
};
