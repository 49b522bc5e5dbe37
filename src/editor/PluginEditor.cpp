/*
 * Connects the processor to the embedded control page in both directions. The constructor only
 * collects parameters and sizes the window. The browser is created later by
 * createBrowserIfShowing, and the page's "ready" message leads to sendInit, which records the
 * values the page now holds. From then on the 33 ms tick compares processor state with those
 * recorded copies and sends only the differences. handleUi dispatches each page message by its "t"
 * field. Every outgoing message passes through emit, which prefers a test sink over the browser.
 */
#include "editor/PluginEditor.h"

#include "editor/WebViewLeftovers.h"

#include <BinaryData.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <cmath>

namespace
{
// Every outgoing message: a new object with its properties in the given order.
juce::var makeObj(std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // The var takes over the object through its reference count, so the raw new is released with
    // the last var that refers to it.
    auto* object = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        object->setProperty(name, value);
    return juce::var(object);
}

// Field reads of the page's messages: a missing field reads as 0, false or "".
int intField(const juce::var& message, const char* name)
{
    // Ints, int64s and bools convert directly. Doubles are truncated toward zero and then clamped
    // to the int range, so 3.9 gives 3, -2.5 gives -2 and 1e12 gives 2147483647. NaN, infinity,
    // strings and missing fields give 0.
    const auto value = message.getProperty(name, {});
    if (value.isInt() || value.isInt64() || value.isBool())
        return (int) value;
    const double d = value.isDouble() ? (double) value : 0.0;
    if (!std::isfinite(d))
        return 0;
    return (int) juce::jlimit(-2147483648.0, 2147483647.0, std::trunc(d)); // fractions dropped
}

double doubleField(const juce::var& message, const char* name)
{
    const auto value = message.getProperty(name, {});
    // Strings are not parsed: a text such as "1.5" reads as 0.0, while a bool reads as 1.0 or 0.0.
    return value.isInt() || value.isInt64() || value.isDouble() || value.isBool() ? (double) value : 0.0;
}

bool boolField(const juce::var& message, const char* name)
{
    const auto value = message.getProperty(name, {});
    if (value.isBool())
        return (bool) value;
    // Numbers count as true when non-zero, so 0.5 is true; strings and missing fields read as
    // false.
    return doubleField(message, name) != 0.0;
}

juce::String stringField(const juce::var& message, const char* name)
{
    const auto value = message.getProperty(name, {});
    return value.isString() ? value.toString() : juce::String();
}

int roundToInt(double v)
{
    return (int) std::lround(v);
}
} // namespace

// The processor creates its editor here, on the editor's floor, so that the processor's
// own sources never include the editor.
juce::AudioProcessorEditor* OrganProcessor::createEditor()
{
    return new OrganEditor(*this);
}

OrganEditor::OrganEditor(OrganProcessor& p) : juce::AudioProcessorEditor(p), processor(p)
{
    // 1. The parameters mirrored to the page, each last exchanged as -1 (never).
    for (auto* parameter : processor.parameterList())
        params.push_back(parameter);
    // Kept index for index in step with params; sendInit overwrites every entry before the tick
    // first compares against them.
    lastValues.assign(params.size(), -1.0f);

    // 2. The browser joins when the editor is first shown (createBrowserIfShowing).
    // 3.-4. Resizable with a corner resizer; aspect ratio and size limits of the page.
    setResizable(true, true);
    // setConstraints applies limits only when a constrainer exists, which setResizable provides
    // here.
    setConstraints();

    // 5. Initial size from the saved zoom, or 80 % and then fitted to the screen.
    const float zoom = processor.getZoom();
    // A stored zoom of 0 means fit mode, which fitToScreen itself stores; a positive zoom is
    // clamped and restored.
    if (zoom > 0.0f)
    {
        sizeForZoom(zoom);
    }
    else
    {
        // The 80 % size remains only when no primary display is found; otherwise fitToScreen
        // replaces it.
        setSize((int) (baseWidth * 0.8), (int) (baseHeight * 0.8));
        fitToScreen();
    }

    // 7. The refresh tick; it does nothing until the page is ready.
    startTimer(33);
}

OrganEditor::~OrganEditor()
{
    // The timer stops first so no tick emits into a browser being torn down. Learning is switched
    // off so the processor stops collecting learned messages that nothing reads. A pending folder
    // chooser goes with its member, and its callback's weak reference then finds no editor.
    stopTimer();
    processor.setLearning(false);
    chooser.reset();
    // The leftover sweep runs only after the browser is gone, once its own helper program can
    // count as closed.
    const bool hadBrowser = browser != nullptr;
    browser.reset();
    if (hadBrowser)
        webview::removeLeftovers();
}

juce::WebBrowserComponent::Options OrganEditor::makeOptions(OrganEditor& editor)
{
    // Captures a weak reference rather than the editor, so a "ui" message arriving after
    // destruction is dropped instead of reaching a freed object.
    juce::WeakReference<OrganEditor> weak(&editor);
    return juce::WebBrowserComponent::Options {}
        .withBackend(juce::WebBrowserComponent::Options::Backend::webview2)
        .withWinWebView2Options(juce::WebBrowserComponent::Options::WinWebView2 {}.withUserDataFolder(
            juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("VelmoraOrganWebView")))
        .withNativeIntegrationEnabled()
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withResourceProvider([](const juce::String& path) { return pageResource(path); })
        .withEventListener("ui",
                           [weak](const juce::var& message)
                           {
                               if (auto* e = weak.get())
                                   e->handleUi(message);
                           });
}

std::optional<juce::WebBrowserComponent::Resource> OrganEditor::pageResource(const juce::String& path)
{
    // Example: "/index.html?v=3" is cut to "/index.html" and served, while "/app.js" gets nullopt.
    const auto query = path.indexOfChar('?');
    const auto file = query >= 0 ? path.substring(0, query) : path;
    if (file != "/" && file != "/index.html" && file.isNotEmpty())
        return std::nullopt;

    juce::WebBrowserComponent::Resource resource;
    // The whole embedded page is copied into a fresh resource on every request.
    const auto* bytes = reinterpret_cast<const std::byte*>(BinaryData::index_html);
    resource.data.assign(bytes, bytes + BinaryData::index_htmlSize);
    resource.mimeType = "text/html; charset=utf-8";
    return resource;
}

bool OrganEditor::isStandalone() const
{
    return processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

void OrganEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff0b0c0e));
}

void OrganEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds(getLocalBounds());
}

void OrganEditor::visibilityChanged()
{
    createBrowserIfShowing();
}

void OrganEditor::parentHierarchyChanged()
{
    createBrowserIfShowing();
}

void OrganEditor::createBrowserIfShowing()
{
    // Both visibilityChanged and parentHierarchyChanged call this, hence the guard against a
    // second browser. A set sink means test mode, where no browser is made.
    if (browser != nullptr || messageSink || !isShowing())
        return;
    webview::removeLeftovers(); // what earlier sessions that ended abruptly left behind
    browser = std::make_unique<juce::WebBrowserComponent>(makeOptions(*this));
    addAndMakeVisible(*browser, 0); // below the corner resizer
    browser->setBounds(getLocalBounds());
    // Loading the provider root makes the browser ask pageResource for "/".
    browser->goToURL(juce::WebBrowserComponent::getResourceProviderRoot());
}

void OrganEditor::setConstraints()
{
    if (auto* limits = getConstrainer())
    {
        // Example: with base 1000 x 1010 the ratio is about 0.990, and sizes run from 400 x 404 at
        // zoom 0.4 to 1600 x 1616 at 1.6.
        limits->setFixedAspectRatio((double) baseWidth / (double) baseHeight);
        limits->setSizeLimits((int) (baseWidth * minZoom), (int) (baseHeight * minZoom), (int) (baseWidth * maxZoom),
                              (int) (baseHeight * maxZoom));
    }
}

void OrganEditor::sizeForZoom(float z)
{
    // Clamping before storing keeps the processor's zoom inside [minZoom, maxZoom]; a request of
    // 2.0 is stored as 1.6 and gives 1600 x 1616.
    z = juce::jlimit(minZoom, maxZoom, z);
    processor.setZoom(z);
    setSize(roundToInt(baseWidth * (double) z), roundToInt(baseHeight * (double) z));
}

void OrganEditor::applyZoom(float z)
{
    // A NaN or infinite zoom from the page falls back to the smallest size instead of reaching
    // jlimit.
    sizeForZoom(std::isfinite(z) ? z : minZoom);
}

void OrganEditor::fitToScreen()
{
    // Zoom 0 is stored before the display check, so fit mode is remembered even when no display is
    // found.
    processor.setZoom(0.0f);
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (display == nullptr)
        return;
    const auto area = display->userArea;
    // Takes 96 % of the usable area, holding back 70 pixels of height, and the smaller of the two
    // ratios so both dimensions fit. Example: a 1920 x 1040 area gives min(1.843, 0.922), so the
    // window is 922 x 931.
    const double z =
        juce::jlimit((double) minZoom, (double) maxZoom,
                     std::min(0.96 * area.getWidth() / baseWidth, 0.96 * (area.getHeight() - 70) / baseHeight));
    setSize(roundToInt(baseWidth * z), roundToInt(baseHeight * z));
}

void OrganEditor::emit(const juce::var& object)
{
    // A sink takes precedence even when a browser exists.
    if (messageSink)
        messageSink(object);
    else if (browser != nullptr && browser->isVisible())
        browser->emitEventIfBrowserIsVisible("engine", object);
}

void OrganEditor::sendInit()
{
    // pageReady is never cleared, so a reloaded page that sends "ready" again gets a fresh init.
    pageReady = true;
    // The current count is treated as already sent because "init" carries the library info, so the
    // next tick sends no duplicate "lib".
    lastRefresh = processor.refreshCount();

    auto* values = new juce::DynamicObject();
    for (size_t i = 0; i < params.size(); ++i)
    {
        const float v = params[i]->getValue();
        lastValues[i] = v;
        // The page gets plain-unit values keyed by parameter ID, while lastValues keeps the
        // normalised value that the tick compares against.
        values->setProperty(params[i]->getParameterID(), (double) params[i]->convertFrom0to1(v));
    }
    emit(makeObj({ { "t", "init" },
                   { "params", juce::var(values) },
                   { "cfg", processor.uiConfigText() },
                   { "lib", processor.libraryInfo() },
                   { "standalone", isStandalone() } }));
}

void OrganEditor::setParams(const juce::var& values)
{
    // Anything other than an object, such as an array, a number or a missing "v", is ignored.
    const auto* object = values.getDynamicObject();
    if (object == nullptr)
        return;
    for (const auto& property : object->getProperties())
    {
        const auto id = property.name.toString();
        // A linear search by ID; unknown IDs are skipped without effect.
        size_t i = 0;
        while (i < params.size() && params[i]->getParameterID() != id)
            ++i;
        if (i == params.size())
            continue;

        auto* parameter = params[i];
        const auto& v = property.value;
        // Non-numeric values read as 0 and are clamped like any other value; NaN and infinity are
        // skipped entirely.
        const double plain = v.isInt() || v.isInt64() || v.isDouble() || v.isBool() ? (double) v : 0.0;
        if (!std::isfinite(plain))
            continue;
        const auto& range = parameter->getNormalisableRange();
        // Example: for a range of 0-8, a value of 11 is clamped to 8 before normalising.
        const float n = parameter->convertTo0to1(juce::jlimit(range.start, range.end, (float) plain));
        // Changes below 1e-6 of the normalised range are not passed to the host, and each real
        // change gets its own begin/end gesture.
        if (std::abs(n - parameter->getValue()) >= 1.0e-6f)
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost(n);
            parameter->endChangeGesture();
        }
        // Recording the value as exchanged stops the tick from echoing the page's own change back
        // to it. Reading it back stores what the parameter actually holds.
        lastValues[i] = parameter->getValue();
    }
}

void OrganEditor::chooseFolder()
{
    const auto folder = processor.currentSampleFolder();
    // The dialog starts in the current folder only if that is an existing absolute path, else in
    // the home directory.
    const auto start = juce::File::isAbsolutePath(folder) && juce::File(folder).exists()
                           ? juce::File(folder)
                           : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    // Kept as a member so the chooser outlives launchAsync, which returns at once; a second launch
    // replaces the first.
    chooser = std::make_unique<juce::FileChooser>("Choose the organ sample folder", start, juce::String());
    juce::WeakReference<OrganEditor> weak(this);
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                         [weak](const juce::FileChooser& fc) { folderChosen(weak, fc.getResult()); });
}

void OrganEditor::folderChosen(const juce::WeakReference<OrganEditor>& editor, const juce::File& result)
{
    auto* e = editor.get();
    if (e == nullptr)
        return;
    // A cancelled dialog yields an empty path, which is ignored, as is any result that is not an
    // existing directory.
    if (result.getFullPathName().isNotEmpty() && result.isDirectory())
        e->processor.setSampleFolder(result.getFullPathName());
}

void OrganEditor::handleUi(const juce::var& message)
{
    // Unknown or missing types match no branch and are ignored.
    const auto type = stringField(message, "t");

    if (type == "ready")
    {
        sendInit();
    }
    else if (type == "size")
    {
        const int h = intField(message, "h");
        // Rejects heights outside 301-2999 and changes under 3 pixels, so the page's measurement
        // jitter does not keep resizing the window. Example: with base 1010, a report of 1012 is
        // ignored, while 1040 becomes the new base.
        if (h < 301 || h > 2999 || std::abs(h - baseHeight) < 3)
            return;
        // The width stays fixed, so a new height changes the aspect ratio and limits. The window
        // is then resized under the same zoom or fit mode.
        baseHeight = h;
        setConstraints();
        const float zoom = processor.getZoom();
        if (zoom > 0.0f)
            sizeForZoom(zoom);
        else
            fitToScreen();
    }
    else if (type == "params")
    {
        setParams(message.getProperty("v", {}));
    }
    else if (type == "cfg")
    {
        processor.setUiConfig(stringField(message, "json"));
    }
    else if (type == "preset")
    {
        processor.requestPresetEcho(intField(message, "i")); // slots outside 0-9 are ignored there
    }
    else if (type == "note")
    {
        // Out-of-range notes are clamped to 0-127. Page notes go out on channel 1, on with
        // velocity 100 and off with 0, timestamped in seconds.
        const int n = juce::jlimit(0, 127, intField(message, "n"));
        const bool on = boolField(message, "on");
        auto note =
            on ? juce::MidiMessage::noteOn(1, n, (juce::uint8) 100) : juce::MidiMessage::noteOff(1, n, (juce::uint8) 0);
        note.setTimeStamp(juce::Time::getMillisecondCounterHiRes() * 0.001);
        processor.addPageMidi(note);
    }
    else if (type == "panic")
    {
        processor.requestPanic();
    }
    else if (type == "learn")
    {
        processor.setLearning(boolField(message, "on"));
    }
    else if (type == "chooseFolder")
    {
        chooseFolder();
    }
    else if (type == "defaultFolder")
    {
        processor.setSampleFolder({});
    }
    else if (type == "audioSettings")
    {
        // Does nothing inside a host, and in the standalone app only when the holder instance
        // exists.
        if (isStandalone())
            if (auto* holder = juce::StandalonePluginHolder::getInstance())
                holder->showAudioSettingsDialog();
    }
    else if (type == "zoom")
    {
        // A missing or non-numeric "z" reads as 0, which sizeForZoom raises to minZoom.
        applyZoom((float) doubleField(message, "z"));
    }
    else if (type == "fit")
    {
        fitToScreen();
    }
}

void OrganEditor::timerCallback()
{
    // Nothing is sent until sendInit has given the page its starting values.
    if (!pageReady)
        return;

    // 1. Library status.
    const int refresh = processor.refreshCount();
    if (refresh != lastRefresh)
    {
        lastRefresh = refresh;
        emit(makeObj({ { "t", "lib" }, { "lib", processor.libraryInfo() } }));
    }

    // 2. Parameters that moved since they were last exchanged.
    juce::DynamicObject::Ptr moved;
    for (size_t i = 0; i < params.size(); ++i)
    {
        const float v = params[i]->getValue();
        // Movement is measured in the normalised range with a 1e-5 tolerance. All parameters that
        // moved in one tick go out together in a single "p" message.
        if (std::abs(v - lastValues[i]) > 1.0e-5f)
        {
            lastValues[i] = v;
            if (moved == nullptr)
                moved = new juce::DynamicObject();
            moved->setProperty(params[i]->getParameterID(), (double) params[i]->convertFrom0to1(v));
        }
    }
    if (moved != nullptr)
        emit(makeObj({ { "t", "p" }, { "v", juce::var(moved.get()) } }));

    // 3. Held notes.
    const auto notes = processor.heldNotes();
    // The page always receives the full list of held notes, not a change: notes 0-63 come from low
    // and 64-127 from high, each at bit k & 63.
    if (!(notes == lastNotes))
    {
        lastNotes = notes;
        juce::Array<juce::var> on;
        for (int k = 0; k < 128; ++k)
        {
            const auto word = k < 64 ? notes.low : notes.high;
            if ((word >> (k & 63)) & 1u)
                on.add(k);
        }
        emit(makeObj({ { "t", "notes" }, { "on", on } }));
    }

    // 4. MIDI activity.
    const int activity = processor.midiActivityCount();
    // Only the fact of a change is sent, so several MIDI events within one tick give a single
    // "midi" message.
    if (activity != lastMidiActivity)
    {
        lastMidiActivity = activity;
        emit(makeObj({ { "t", "midi" } }));
    }

    // 5. Learned MIDI messages, the queue emptied every tick.
    juce::MemoryBlock learned;
    // Each learned message becomes its own "midiIn" message, with every byte as an int 0-255.
    while (processor.takeLearnMessage(learned))
    {
        juce::Array<juce::var> bytes;
        for (size_t b = 0; b < learned.getSize(); ++b)
            bytes.add((int) static_cast<const uint8_t*>(learned.getData())[b]);
        emit(makeObj({ { "t", "midiIn" }, { "b", bytes } }));
    }

    // 6. Load progress, and the library status once a load has ended.
    const auto& progress = processor.loadProgress();
    // While loading, progress is sent whenever the done count changes. The first tick after
    // loading ends sends the library once and resets lastProgressDone, so the next load's first
    // count is always sent.
    if (progress.loading.load())
    {
        const int done = progress.done.load();
        if (done != lastProgressDone)
        {
            lastProgressDone = done;
            emit(makeObj({ { "t", "progress" }, { "done", done }, { "total", progress.total.load() } }));
        }
        loadingSeen = true;
    }
    else if (loadingSeen)
    {
        loadingSeen = false;
        lastProgressDone = -1;
        emit(makeObj({ { "t", "lib" }, { "lib", processor.libraryInfo() } }));
    }

    // 7. Status texts, oldest first.
    juce::String text;
    while (processor.takeStatus(text))
        emit(makeObj({ { "t", "status" }, { "msg", text } }));
}
