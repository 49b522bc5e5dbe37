// The editor's side of the page bridge without a web view: its messages go to a sink the
// tests read; "ui" messages are fed to handleUi and the refresh tick is called by hand.

#include "editor/PluginEditor.h"
#include "editor/WebViewLeftovers.h"
#include "support/LibraryFolders.h"
#include "support/ProcessorAccess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// Builds a prepared processor and waits until its first library scan is over. It then drains the
// status texts, creates the editor and collects what the editor sends while visible is true.
struct EditorRig
{
    OrganProcessor processor;
    std::unique_ptr<OrganEditor> editor;
    std::vector<juce::var> sent;
    bool visible = true; // false stands for a hidden browser: messages are dropped

    explicit EditorRig(float zoom = 1.0f)
    {
        // The zoom is set before the editor exists, so the editor opens at the size that zoom
        // gives.
        processor.setZoom(zoom);
        processor.setPlayConfigDetails(0, 2, 48000.0, 512);
        processor.prepareToPlay(48000.0, 512);
        // Let the default folder's scan, which every new processor starts, finish and its
        // status texts go, so that the tests see only what they cause.
        test::waitUntil(
            [this]
            {
                // The processor's timer is run by hand on each poll until the library is ready and
                // loading has ended.
                processor.timerCallback();
                return processor.isLibraryReady() && !processor.loadProgress().loading.load();
            });
        // Takes status texts until none are left.
        for (juce::String text; processor.takeStatus(text);)
        {
        }
        editor = std::make_unique<OrganEditor>(processor);
        editor->setMessageSink(
            [this](const juce::var& m)
            {
                if (visible)
                    sent.push_back(m);
            });
    }

    void ui(const char* json) { editor->handleUi(juce::JSON::parse(json)); }
    // Clears what earlier calls collected and runs one editor tick, so the result holds only that
    // tick's messages.
    std::vector<juce::var> tick()
    {
        sent.clear();
        editor->timerCallback();
        return sent;
    }
    std::vector<juce::String> types(const std::vector<juce::var>& messages) const
    {
        std::vector<juce::String> t;
        for (const auto& m : messages)
            t.push_back(m["t"].toString());
        return t;
    }
    void ready()
    {
        // Sends ready and throws away the init reply, so tests begin from an empty list.
        ui(R"({"t":"ready"})");
        sent.clear();
    }
    juce::RangedAudioParameter& param(const char* id)
    {
        return *processor.parameterList()[(size_t) processor.indexOf(id)];
    }
    // Turns learning on directly and passes the raw bytes through handleMidi, as if they came from
    // the MIDI input.
    void pushLearned(std::initializer_list<uint8_t> bytes)
    {
        const std::vector<uint8_t> data(bytes);
        internals(processor).learning = true;
        internals(processor).handleMidi(data.data(), (int) data.size(), false, *internals(processor).audioConfig);
    }
};

// Counts gesture starts and value changes on one parameter.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    int gestures = 0;
    int changes = 0;
    void parameterValueChanged(int, float) override { ++changes; }
    void parameterGestureChanged(int, bool starting) override { gestures += starting ? 1 : 0; }
};

// Takes the notes queued from the page; calling it first empties the queue.
std::vector<juce::MidiMessage> pageNotes(OrganProcessor& p)
{
    return internals(p).takePageNotes();
}
} // namespace

TEST(EditorBridge, ReadyAnswersInitWithEveryValueAndTwiceTheSame)
{
    EditorRig rig;
    rig.processor.setUiConfig(R"({"mode":"split","split":48})");
    rig.ui(R"({"t":"ready"})");
    rig.ui(R"({"t":"ready"})");
    // Each ready gets its own init, and both inits must be identical.
    ASSERT_EQ(rig.sent.size(), 2u);
    EXPECT_EQ(juce::JSON::toString(rig.sent[0]), juce::JSON::toString(rig.sent[1]));

    const auto& init = rig.sent[0];
    EXPECT_EQ(init["t"].toString(), "init");
    const auto* params = init["params"].getDynamicObject();
    ASSERT_NE(params, nullptr);
    // Every one of the 43 parameters is in params, with defaults such as tune 440 and db0 8.
    EXPECT_EQ(params->getProperties().size(), 43);
    EXPECT_DOUBLE_EQ((double) init["params"]["tune"], 440.0);
    EXPECT_DOUBLE_EQ((double) init["params"]["db0"], 8.0);
    EXPECT_EQ(init["cfg"].toString(), rig.processor.uiConfigText());
    EXPECT_TRUE(init["lib"].isObject());
    EXPECT_FALSE((bool) init["standalone"]);
    // The property order on the wire.
    const auto& props = init.getDynamicObject()->getProperties();
    // Receivers that read properties by position rely on t first, params second and standalone
    // fifth.
    EXPECT_EQ(props.getName(0).toString(), "t");
    EXPECT_EQ(props.getName(1).toString(), "params");
    EXPECT_EQ(props.getName(4).toString(), "standalone");
}

TEST(EditorBridge, NothingIsSentAndNoQueueTouchedBeforeReady)
{
    EditorRig rig;
    rig.processor.pushStatus("a status");
    rig.pushLearned({ 0xB0, 20, 64 });
    internals(rig.processor).refreshCounter++;
    rig.param("vol").setValueNotifyingHost(0.1f);

    // Nothing is sent before ready, and the queues keep their contents: the learned message and
    // the status can still be taken afterwards.
    EXPECT_TRUE(rig.tick().empty());
    juce::MemoryBlock learned;
    EXPECT_TRUE(rig.processor.takeLearnMessage(learned));
    juce::String status;
    EXPECT_TRUE(rig.processor.takeStatus(status));
    EXPECT_EQ(status, "a status");
}

TEST(EditorBridge, ParamsSetHostVisibleChangesWithoutEcho)
{
    EditorRig rig;
    rig.ready();
    GestureCounter counter;
    rig.param("db3").addListener(&counter);

    // The unknown key is ignored and 9 is held at the db3 top of 8, inside one gesture.
    rig.ui(R"({"t":"params","v":{"nope":3,"db3":9}})");
    EXPECT_FLOAT_EQ(rig.processor.raw("db3"), 8.0f);
    EXPECT_EQ(counter.gestures, 1);
    EXPECT_TRUE(rig.tick().empty()); // the page's own change is not sent back

    rig.ui(R"({"t":"params","v":{"db3":8}})");
    EXPECT_EQ(counter.gestures, 1); // the same value again sets nothing
    // A v that is not an object changes nothing.
    rig.ui(R"({"t":"params","v":[1,2]})");
    rig.ui(R"({"t":"params","v":{"tune":"x","vol":0.5}})"); // a non-number reads as 0: tune at its floor
    EXPECT_FLOAT_EQ(rig.processor.raw("tune"), 427.0f);
    EXPECT_FLOAT_EQ(rig.processor.raw("vol"), 0.5f);
    rig.param("db3").removeListener(&counter);
}

TEST(EditorBridge, OneParameterMovedGivesOnePWithOneKeyPerTick)
{
    EditorRig rig;
    rig.ready();
    rig.param("db5").setValueNotifyingHost(rig.param("db5").convertTo0to1(6.0f));
    auto sent = rig.tick();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["t"].toString(), "p");
    ASSERT_EQ(sent[0]["v"].getDynamicObject()->getProperties().size(), 1);
    EXPECT_DOUBLE_EQ((double) sent[0]["v"]["db5"], 6.0);
    // The next tick has nothing new to report.
    EXPECT_TRUE(rig.tick().empty());
}

TEST(EditorBridge, TickSendsEachKindInOrder)
{
    EditorRig rig;
    rig.ready();
    auto p = internals(rig.processor);
    p.refreshCounter++;
    rig.param("vol").setValueNotifyingHost(0.25f);
    // The low mask holds notes 0 to 63 and the high mask notes 64 to 127, so bits 3 and 60 low and
    // bit 8 high give [3, 60, 72].
    p.noteMaskLow = (uint64_t { 1 } << 60) | (uint64_t { 1 } << 3);
    p.noteMaskHigh = uint64_t { 1 } << 8;
    p.midiActivity++;
    rig.pushLearned({ 0xB0, 21, 100 });
    rig.processor.pushStatus("one");
    rig.processor.pushStatus("two");
    rig.processor.pushStatus("three");

    const auto sent = rig.tick();
    // One tick sends each kind in this order, with one status message per pushed text.
    const std::vector<juce::String> expected { "lib", "p", "notes", "midi", "midiIn", "status", "status", "status" };
    EXPECT_EQ(rig.types(sent), expected);
    EXPECT_EQ(juce::JSON::toString(sent[2]["on"], true), "[3, 60, 72]");
    EXPECT_EQ(juce::JSON::toString(sent[4]["b"], true), "[176, 21, 100]");
    EXPECT_EQ(sent[5]["msg"].toString(), "one");
    EXPECT_EQ(sent[7]["msg"].toString(), "three");

    p.noteMaskLow = 0;
    p.noteMaskHigh = 0;
    // Once the notes are released, one notes message with an empty list is sent.
    const auto released = rig.tick();
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(juce::JSON::toString(released[0], true), R"({"t": "notes", "on": []})");
}

TEST(EditorBridge, LibraryLoadShowsProgressAndEndsWithOneLib)
{
    EditorRig rig;
    rig.ready();
    // The loader publishes through the shared progress record; the tick only reads it.
    auto& progress = const_cast<LoadProgress&>(rig.processor.loadProgress());
    progress.total = 5;
    progress.done = 1;
    progress.loading = true;
    EXPECT_EQ(rig.types(rig.tick()), std::vector<juce::String> { "progress" });
    // Unchanged progress sends nothing.
    EXPECT_TRUE(rig.tick().empty());
    progress.done = 3;
    const auto sent = rig.tick();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(juce::JSON::toString(sent[0], true), R"({"t": "progress", "done": 3, "total": 5})");
    progress.loading = false;
    // The end of loading sends exactly one lib.
    EXPECT_EQ(rig.types(rig.tick()), std::vector<juce::String> { "lib" });
    EXPECT_TRUE(rig.tick().empty());
}

TEST(EditorBridge, ChangesWhileHiddenAreNotReplayed)
{
    EditorRig rig;
    rig.ready();
    rig.visible = false;
    rig.param("rev").setValueNotifyingHost(0.9f);
    rig.processor.pushStatus("lost");
    rig.tick();
    rig.visible = true;
    // Messages dropped while hidden are not sent again once the page is visible.
    EXPECT_TRUE(rig.tick().empty());
}

TEST(EditorBridge, SmallMessagesActOnTheProcessor)
{
    EditorRig rig;
    struct Case
    {
        const char* json;
        int presetOut;
    };
    // Out-of-range slots 10 and -1 leave nothing pending. 3.9 is truncated to 3, and a missing i
    // reads as slot 0.
    for (const auto& c : { Case { R"({"t":"preset","i":10})", -1 }, Case { R"({"t":"preset","i":-1})", -1 },
                           Case { R"({"t":"preset","i":3.9})", 3 }, Case { R"({"t":"preset"})", 0 } })
    {
        internals(rig.processor).pendingPresetOut = -1;
        rig.ui(c.json);
        EXPECT_EQ(internals(rig.processor).pendingPresetOut.load(), c.presetOut) << c.json;
    }

    // Any truthy on turns learning on.
    rig.ui(R"({"t":"learn","on":1})");
    EXPECT_TRUE(rig.processor.isLearning());
    rig.ui(R"({"t":"learn","on":false})");
    EXPECT_FALSE(rig.processor.isLearning());
    rig.ui(R"({"t":"panic"})");
    EXPECT_TRUE(internals(rig.processor).panicRequest.load());
    // Unknown, malformed or plug-in-only messages change nothing shown here and send nothing back.
    rig.ui(R"({"t":"audioSettings"})"); // nothing in a plug-in
    rig.ui(R"({"t":"bogus"})");
    rig.ui(R"({"nothing":1})");
    rig.ui("[1,2,3]");
    EXPECT_TRUE(rig.sent.empty());
}

TEST(EditorBridge, NotesAreClampedAndPlayedOnChannelOne)
{
    EditorRig rig;
    pageNotes(rig.processor);
    rig.ui(R"({"t":"note","n":200,"on":true})");
    rig.ui(R"({"t":"note","n":-5,"on":false})");
    // Notes are held to 0 to 127, and 60.7 truncates to 60. Note-ons carry velocity 100 and
    // note-offs 0, all on channel 1.
    rig.ui(R"({"t":"note","n":60.7,"on":1})");
    const auto notes = pageNotes(rig.processor);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_TRUE(notes[0].isNoteOn());
    EXPECT_EQ(notes[0].getNoteNumber(), 127);
    EXPECT_EQ(notes[0].getVelocity(), 100);
    EXPECT_EQ(notes[0].getChannel(), 1);
    EXPECT_TRUE(notes[1].isNoteOff());
    EXPECT_EQ(notes[1].getNoteNumber(), 0);
    EXPECT_EQ(notes[1].getVelocity(), 0);
    EXPECT_EQ(notes[2].getNoteNumber(), 60);
}

TEST(EditorWindow, SizeFollowsZoomAndThePageHeight)
{
    EditorRig rig(2.0f); // a saved zoom above the range opens at 1.6
    EXPECT_FLOAT_EQ(rig.processor.getZoom(), 1.6f);
    EXPECT_EQ(rig.editor->getWidth(), 1600);
    // 1600 is 1000 * 1.6 and 1616 is the 1010 base height * 1.6.
    EXPECT_EQ(rig.editor->getHeight(), 1616);

    rig.editor->applyZoom(1.0f);
    // A reported height within 2 of the base height is ignored.
    rig.ui(R"({"t":"size","h":1012})"); // within 2 of 1010: nothing
    EXPECT_EQ(rig.editor->getBaseHeight(), 1010);
    rig.ui(R"({"t":"size","h":1013})");
    EXPECT_EQ(rig.editor->getBaseHeight(), 1013);
    EXPECT_EQ(rig.editor->getHeight(), 1013);
    // A height of 0, 300 or 3000 is rejected and the base height stays.
    for (const char* bad : { R"({"t":"size","h":0})", R"({"t":"size","h":300})", R"({"t":"size","h":3000})" })
    {
        rig.ui(bad);
        EXPECT_EQ(rig.editor->getBaseHeight(), 1013) << bad;
    }

    rig.ui(R"({"t":"zoom","z":0.1})");
    // Zoom is held at its floor of 0.4, which gives a width of 400.
    EXPECT_FLOAT_EQ(rig.processor.getZoom(), 0.4f);
    EXPECT_EQ(rig.editor->getWidth(), 400);
    rig.ui(R"({"t":"fit"})");
    // Fit stores a zoom of 0.
    EXPECT_EQ(rig.processor.getZoom(), 0.0f);
}

TEST(EditorWindow, PageResourceServesOnlyThePage)
{
    // Only the root, /index.html and either one with a query string serve the page.
    for (const char* path : { "/", "/index.html", "", "/?v=2", "/index.html?x=/other" })
    {
        const auto resource = OrganEditor::pageResource(path);
        ASSERT_TRUE(resource.has_value()) << path;
        EXPECT_EQ(resource->mimeType, "text/html; charset=utf-8");
        EXPECT_GT(resource->data.size(), 100u);
    }
    for (const char* path : { "/other.css", "/index.htm", "index.html", "/../index.html", "/index.html/x" })
        EXPECT_FALSE(OrganEditor::pageResource(path).has_value()) << path;
}

TEST(EditorWindow, ClosingClearsLearnAndLateChooserResultsAreIgnored)
{
    EditorRig rig;
    rig.ui(R"({"t":"learn","on":true})");
    ASSERT_TRUE(rig.processor.isLearning());

    TempFolder chosen;
    const auto before = rig.processor.currentSampleFolder();
    juce::WeakReference<OrganEditor> weak(rig.editor.get());
    rig.editor.reset();
    // Destroying the editor turns learning off.
    EXPECT_FALSE(rig.processor.isLearning());

    // A chooser result that arrives for an editor already destroyed leaves the folder unchanged;
    // one for a live editor is applied.
    OrganEditor::folderChosen(weak, chosen.dir);
    EXPECT_EQ(rig.processor.currentSampleFolder(), before);

    rig.editor = std::make_unique<OrganEditor>(rig.processor);
    OrganEditor::folderChosen(juce::WeakReference<OrganEditor>(rig.editor.get()), chosen.dir);
    EXPECT_EQ(rig.processor.currentSampleFolder(), chosen.dir.getFullPathName());
}

TEST(EditorWindow, WebViewLeftoversOfClosedViewsAreRemoved)
{
    TempFolder home;
    const auto cache = home.dir.getChildFile("cache");
    const auto data = home.dir.getChildFile("data");
    const auto tmp = home.dir.getChildFile("tmp");
    tmp.createDirectory();
    const auto closed = juce::String("temp_1a2b3c4d_juce_linux_subprocess");
    const auto open = juce::String("temp_ffee0011_juce_linux_subprocess");
    for (const auto& parent : { cache, data })
    {
        parent.getChildFile(closed).createDirectory();
        parent.getChildFile(open).createDirectory();
        parent.getChildFile("temp_other").createDirectory();
    }
    // A file in TMPDIR with the same name as a folder keeps that folder; folders of that form
    // without such a file are removed, and other temp_ names are left.
    tmp.getChildFile(open).create(); // the helper of a web view that is still open

    // The environment points the search at the temporary folders, and is unset afterwards so that
    // later code sees the usual locations.
    setenv("XDG_CACHE_HOME", cache.getFullPathName().toRawUTF8(), 1);
    setenv("XDG_DATA_HOME", data.getFullPathName().toRawUTF8(), 1);
    setenv("TMPDIR", tmp.getFullPathName().toRawUTF8(), 1);
    webview::removeLeftovers();
    unsetenv("XDG_CACHE_HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("TMPDIR");

    for (const auto& parent : { cache, data })
    {
        EXPECT_FALSE(parent.getChildFile(closed).exists());
        EXPECT_TRUE(parent.getChildFile(open).isDirectory());
        EXPECT_TRUE(parent.getChildFile("temp_other").isDirectory());
    }
}
