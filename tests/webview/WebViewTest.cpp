// End to end through the real web view: opens the organ's editor in a window, lets the
// embedded page load through the resource provider, and drives both directions of the
// bridge from inside the page with evaluateJavascript. Prints one line per step and exits
// with 0 when every step passed (run under Xvfb by webview_test.sh).

#include "editor/PluginEditor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace
{
// The limit covers the whole run, counted from initialise rather than per step. Once 40 seconds
// have passed, timerCallback fails and names the step that was waiting.
constexpr int timeoutMs = 40000;

// Runs the steps strictly in order on a 50 ms timer. Each tick calls the current step's done once,
// and a step that returns false is tried again on the next tick. Actions that must happen only
// once per step are guarded by the bool fields at the end of the class.
class WebViewTest : public juce::JUCEApplication, private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "Velmora web view test"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        // The processor is made first because the editor comes from it. The editor is not owned by
        // the window, so shutdown deletes it by hand.
        processor = std::make_unique<OrganProcessor>();
        // A value the page's own defaults do not have, so that applying "init" shows.
        auto* db2 = processor->parameterList()[(size_t) processor->indexOf("db2")];
        // setValueNotifyingHost takes a normalised 0..1 value, so convertTo0to1 maps the plain
        // value 5 into the parameter's range first.
        db2->setValueNotifyingHost(db2->convertTo0to1(5.0f));
        editor = dynamic_cast<OrganEditor*>(processor->createEditorIfNeeded());
        window = std::make_unique<juce::DocumentWindow>("Velmora Organ", juce::Colours::black,
                                                        juce::DocumentWindow::allButtons);
        window->setUsingNativeTitleBar(false);
        // Passing true makes the window take the editor's size and follow it when the editor
        // resizes.
        window->setContentNonOwned(editor, true);
        window->setVisible(true);
        // No inputs and two outputs at 48 kHz in 512-sample blocks, matching the 2 x 512 buffer
        // that playHostMidi hands to processBlock.
        processor->setPlayConfigDetails(0, 2, 48000.0, 512);
        processor->prepareToPlay(48000.0, 512);
        // The reference point for the timeout check in timerCallback.
        started = juce::Time::getMillisecondCounter();
        steps = makeSteps();
        startTimer(50);
    }

    void shutdown() override
    {
        // The timer is stopped first so no step runs against objects being torn down. The window
        // lets go of the editor before the editor is deleted, and the editor goes before the
        // processor it came from.
        stopTimer();
        if (window != nullptr)
            window->clearContentComponent();
        delete editor;
        window.reset();
        processor.reset();
    }

    void systemRequestedQuit() override { quit(); }

private:
    // One step: called every tick until it returns true.
    struct Step
    {
        // Printed when the step passes and quoted in the timeout message.
        const char* name;
        // Polled once per tick until it returns true.
        std::function<bool()> done;
    };

    void timerCallback() override
    {
        // Both counters are uint32, so the subtraction still gives the elapsed time if the
        // millisecond counter wraps between the two reads.
        if (juce::Time::getMillisecondCounter() - started > (juce::uint32) timeoutMs)
            return finish(false, juce::String("timed out at: ") + steps[next].name + " (page said: " + lastSeen + ")");
        if (steps[next].done())
        {
            std::printf("webview: ok  %s\n", steps[next].name);
            std::fflush(stdout);
            // next only advances when a step passes. When it reaches the end, finish stops the
            // timer, so steps[next] is never read past the last step.
            if (++next == steps.size())
                finish(true, "every step passed");
        }
    }

    void finish(bool ok, const juce::String& why)
    {
        stopTimer();
        std::printf("webview: %s %s\n", ok ? "PASS" : "FAIL", why.toRawUTF8());
        std::fflush(stdout);
        // The exit code is 0 on a pass and 1 otherwise. quit ends the message loop, and shutdown
        // then runs.
        setApplicationReturnValue(ok ? 0 : 1);
        quit();
    }

    // One audio block with one host MIDI message, as a host would play it.
    void playHostMidi(const juce::MidiMessage& message)
    {
        juce::AudioBuffer<float> audio(2, 512);
        juce::MidiBuffer midi;
        // The message is placed at sample offset 0 of the block.
        midi.addEvent(message, 0);
        processor->processBlock(audio, midi);
    }

    // Runs script in the page once and keeps its latest result as text.
    void evaluate(const juce::String& script)
    {
        // If the editor has no web view yet, nothing is sent and lastResult keeps its old value.
        // The result arrives later, asynchronously, in the callback.
        if (auto* view = editor->webView())
            view->evaluateJavascript(script,
                                     [this](juce::WebBrowserComponent::EvaluationResult r)
                                     {
                                         if (const auto* v = r.getResult())
                                             lastResult = v->toString();
                                         else if (const auto* e = r.getError())
                                             lastResult = "error: " + e->message;
                                         // Kept separately so that the failure message still shows
                                         // the page's last answer after pageSays has cleared
                                         // lastResult.
                                         lastSeen = lastResult;
                                     });
    }

    // Polls a page expression until it yields expected.
    std::function<bool()> pageSays(juce::String expression, juce::String expected)
    {
        // On most ticks the result does not match yet, so the expression is sent again and its
        // answer is checked on a later tick. Several evaluations can be in flight at once;
        // whichever finishes last sets lastResult.
        return [this, expression, expected]
        {
            if (lastResult == expected)
            {
                // Cleared on a match so the next step cannot pass on an answer left over from this
                // one.
                lastResult = {};
                return true;
            }
            evaluate(expression);
            return false;
        };
    }

    std::vector<Step> makeSteps()
    {
        // The page-side bridge object. Its addEventListener and emitEvent carry the messages
        // between the page and the editor.
        const juce::String backend = "window.__JUCE__.backend";
        return {
            { "the page loads and says ready", [this] { return editor->isPageReady(); } },
            { "the page is read as UTF-8", pageSays("document.characterSet", "UTF-8") },
            { "the page applies init", pageSays("String(window.velmora.app.state.levels[2])", "5") },
            { "a listener in the page asks for init again",
              [this, backend]
              {
                  // The listener is registered only on the first tick. The 'ready' message asks
                  // the processor side to send init again. The script's final expression, 'sent',
                  // becomes its result, so a result of "sent" shows the script ran.
                  if (!listening)
                      evaluate("window.__seen = []; " + backend +
                               ".addEventListener('engine', m => window.__seen.push(m)); " + backend +
                               ".emitEvent('ui', {t: 'ready'}); 'sent'");
                  listening = true;
                  return lastResult == "sent";
              } },
            { "init carries the 43 parameters",
              pageSays("String(window.__seen.filter(m => m.t === 'init').map(m => Object.keys(m.params).length))",
                       "43") },
            { "params from the page set the parameter",
              [this, backend]
              {
                  // The emit is sent on every tick until processor->raw("db3") reads exactly 5.
                  evaluate(backend + ".emitEvent('ui', {t: 'params', v: {db3: 5}}); 'sent'");
                  return processor->raw("db3") == 5.0f;
              } },
            { "a change in the processor reaches the page as p",
              [this]
              {
                  // The volume is changed only once. The page is then polled until one of its
                  // recorded 'p' messages carries vol equal to 0.25.
                  if (!volumeSet)
                  {
                      auto* vol = processor->parameterList()[(size_t) processor->indexOf("vol")];
                      vol->setValueNotifyingHost(0.25f);
                      volumeSet = true;
                  }
                  return pageSays("String(window.__seen.some(m => m.t === 'p' && m.v.vol === 0.25))", "true")();
              } },
            { "another path gets no page",
              [this]
              {
                  // The fetch starts only once. The page stores either the HTTP status as text or
                  // 'refused' if the request is rejected. The step passes on 'refused' or on any
                  // settled status other than "200".
                  if (!fetchStarted)
                  {
                      evaluate("window.__other = 'pending'; fetch(new URL('/other.css', location.href))"
                               ".then(r => window.__other = String(r.status), () => window.__other = 'refused'); 1");
                      fetchStarted = true;
                  }
                  return pageSays("String(window.__other === 'refused' || (window.__other !== 'pending' && "
                                  "window.__other !== '200' && window.__other !== undefined))",
                                  "true")();
              } },
            { "right-clicking a drawbar arms learn in the processor",
              [this]
              {
                  // The event bubbles, so a contextmenu listener on any ancestor of the slot-8
                  // drawbar also receives it. The step then waits for the processor to report
                  // learn mode.
                  if (!armed)
                      evaluate("document.querySelector('.drawbar[data-slot=\"8\"]')"
                               ".dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true})); 1");
                  armed = true;
                  return processor->isLearning();
              } },
            { "a controller from the host is learnt and learn ends",
              [this]
              {
                  // Controller 20 with value 64 on channel 1 is sent in a single block. The step
                  // passes once learn mode has ended and the UI config text mentions 20.
                  if (!ccSent)
                      playHostMidi(juce::MidiMessage::controllerEvent(1, 20, 64));
                  ccSent = true;
                  return !processor->isLearning() && processor->uiConfigText().contains("20");
              } },
            { "the learnt controller moves the drawbar and the page hears it",
              [this]
              {
                  // Value 127 is sent on every tick. Because && short-circuits, the page is polled
                  // only after db8 already reads 8.
                  playHostMidi(juce::MidiMessage::controllerEvent(1, 20, 127));
                  return processor->raw("db8") == 8.0f && pageSays("String(window.velmora.app.state.levels[8])", "8")();
              } },
        };
    }

    std::unique_ptr<OrganProcessor> processor;
    OrganEditor* editor = nullptr;
    std::unique_ptr<juce::DocumentWindow> window;
    std::vector<Step> steps;
    // Index of the step currently being polled. It equals steps.size() only after the final pass.
    size_t next = 0;
    juce::uint32 started = 0;
    // The latest page answer, or empty right after pageSays accepted a match.
    juce::String lastResult;
    juce::String lastSeen; // the latest answer, for the failure message
    // One-shot guards. Each stops its step from repeating its action on later ticks.
    bool listening = false;
    bool armed = false;
    bool ccSent = false;
    bool volumeSet = false;
    bool fetchStarted = false;
};
} // namespace

// The core library is built as a plug-in, where START_JUCE_APPLICATION is refused; the
// application is started the way that macro would.
int main(int argc, char* argv[])
{
    // createInstance is set before main runs, which is the wiring START_JUCE_APPLICATION would
    // otherwise provide.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return new WebViewTest(); };
    return juce::JUCEApplicationBase::main(argc, (const char**) argv);
}
