// velmora render: plays a standard MIDI file through the real processor offline, as fast
// as the CPU allows, and writes the result as a stereo 32-bit float WAV file. Prints
// {"frames", "seconds", "cpuSeconds", "realtime", "peak"}; cpuSeconds is the thread CPU
// time spent inside processBlock alone.

#include "Commands.h"

#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace cli
{
namespace
{
// Seconds waitForLibrary keeps pumping before it gives up on the sample folder.
constexpr double libraryTimeoutSeconds = 120.0;
// Seconds passed to waitForReverb after prepareToPlay.
constexpr double reverbTimeoutSeconds = 30.0;

// Defaults apply when an option is absent. samples, midi and out have no default, and parseOptions
// refuses to go on without them.
struct Options
{
    juce::File samples, midi, out, stateIn, stateOut;
    double rate = 48000.0;
    int block = 512;
    double tail = 3.0;
    juce::StringArray sets;
    std::optional<juce::String> cfg; // the argument as given: text, or @FILE
};

// Prints one line to stderr and returns 1: the command was well formed but failed.
int failure(const juce::String& message)
{
    std::fprintf(stderr, "velmora: %s\n", message.toRawUTF8());
    return 1;
}

// Relative paths are resolved from the current directory, and absolute paths are kept as given.
juce::File fileArgument(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// The whole text must be one finite number.
std::optional<double> parseNumber(const juce::String& text)
{
    // Surrounding whitespace is trimmed first. from_chars then has to consume every character:
    // "48k" stops at 'k' and fails, and "1e3" gives 1000. "inf" and "nan" are read but then
    // rejected by the isfinite check.
    const auto utf8 = text.trim().toStdString();
    double value = 0.0;
    const auto* end = utf8.data() + utf8.size();
    const auto [ptr, ec] = std::from_chars(utf8.data(), end, value);
    if (utf8.empty() || ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int> parseInt(const juce::String& text)
{
    // The whole trimmed text must be a decimal int. "512.0" stops at the '.' and fails, and a
    // value too large for int fails with an error code.
    const auto utf8 = text.trim().toStdString();
    int value = 0;
    const auto* end = utf8.data() + utf8.size();
    const auto [ptr, ec] = std::from_chars(utf8.data(), end, value);
    if (utf8.empty() || ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

// The options, or a usage error message in `error`.
std::optional<Options> parseOptions(const juce::StringArray& args, juce::String& error)
{
    Options o;
    bool haveSamples = false, haveMidi = false, haveOut = false;
    // Every argument must be a --name followed by its value, so i moves forward twice per option.
    // If an option is repeated, the last value wins, except --set, which collects every
    // occurrence.
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& name = args[i];
        if (!name.startsWith("--"))
        {
            error = "render: unexpected argument '" + name + "'";
            return std::nullopt;
        }
        if (i + 1 >= args.size())
        {
            error = "render: " + name + " needs a value";
            return std::nullopt;
        }
        const auto& value = args[++i];

        // Path options only need a non-empty value here; whether the files exist is checked later
        // in render.
        if (name == "--samples" || name == "--midi" || name == "--out" || name == "--state" || name == "--save-state")
        {
            if (value.isEmpty())
            {
                error = "render: " + name + " needs a path";
                return std::nullopt;
            }
            const auto file = fileArgument(value);
            // The comma operator stores the file and marks the option as seen in one statement.
            if (name == "--samples")
                o.samples = file, haveSamples = true;
            else if (name == "--midi")
                o.midi = file, haveMidi = true;
            else if (name == "--out")
                o.out = file, haveOut = true;
            else if (name == "--state")
                o.stateIn = file;
            else
                o.stateOut = file;
        }
        else if (name == "--rate")
        {
            const auto rate = parseNumber(value);
            if (!rate || *rate < 8000.0 || *rate > 768000.0)
            {
                error = "render: --rate must be a sample rate from 8000 to 768000 Hz, not '" + value + "'";
                return std::nullopt;
            }
            o.rate = *rate;
        }
        else if (name == "--block")
        {
            const auto block = parseInt(value);
            if (!block || *block < 1 || *block > 65536)
            {
                error = "render: --block must be a whole number from 1 to 65536, not '" + value + "'";
                return std::nullopt;
            }
            o.block = *block;
        }
        else if (name == "--tail")
        {
            const auto tail = parseNumber(value);
            if (!tail || *tail < 0.0 || *tail > 3600.0)
            {
                error = "render: --tail must be a number of seconds from 0 to 3600, not '" + value + "'";
                return std::nullopt;
            }
            o.tail = *tail;
        }
        else if (name == "--set")
        {
            // Kept as text because it can only be checked against a processor, which parseSettings
            // does later.
            o.sets.add(value);
        }
        else if (name == "--cfg")
        {
            o.cfg = value;
        }
        else
        {
            error = "render: unknown option '" + name + "'";
            return std::nullopt;
        }
    }
    // Checked after the loop so the options can come in any order.
    if (!haveSamples || !haveMidi || !haveOut)
    {
        error = "render needs --samples DIR, --midi IN.mid and --out OUT.wav";
        return std::nullopt;
    }
    return o;
}

// value is in the parameter's own units; render converts it to 0..1 when it applies it.
struct ParamSetting
{
    juce::RangedAudioParameter* parameter = nullptr;
    float value = 0.0f;
};

// Each ID=VALUE against the processor's parameters; a usage error message in `error`.
std::optional<std::vector<ParamSetting>> parseSettings(const juce::StringArray& sets, OrganProcessor& processor,
                                                       juce::String& error)
{
    std::vector<ParamSetting> settings;
    for (const auto& set : sets)
    {
        // For "db3=5" the id is "db3" and the number is 5. Text without '=' gets index -1 and is
        // refused even if it names a parameter. "db3=" finds the parameter but has no number and
        // hits the second error. Values are not checked against the range here.
        const auto id = set.upToFirstOccurrenceOf("=", false, false).trim();
        const auto number = parseNumber(set.fromFirstOccurrenceOf("=", false, false));
        const int index = set.containsChar('=') ? processor.indexOf(id.toRawUTF8()) : -1;
        if (index < 0)
        {
            error = "render: --set needs ID=VALUE with a parameter ID, not '" + set + "'";
            return std::nullopt;
        }
        if (!number)
        {
            error = "render: --set " + id + " needs a number, not '" + set + "'";
            return std::nullopt;
        }
        settings.push_back({ processor.parameterList()[(size_t) index], (float) *number });
    }
    return settings;
}

// The MIDI file's events, all tracks merged in time order with the tempo map applied (time
// stamps in seconds), and the file's length in seconds.
bool readMidi(const juce::File& file, juce::MidiMessageSequence& events, double& lengthSeconds)
{
    // Fails if the file cannot be opened or parsed as a standard MIDI file.
    juce::FileInputStream in(file);
    juce::MidiFile midiFile;
    if (!in.openedOk() || !midiFile.readFrom(in))
        return false;
    // This applies the tempo map, so each later timestamp is in seconds.
    midiFile.convertTimestampTicksToSeconds();
    for (int t = 0; t < midiFile.getNumTracks(); ++t)
        events.addSequence(*midiFile.getTrack(t), 0.0);
    // Negative lengths are clamped to 0, and a length that is not finite makes the read fail.
    lengthSeconds = std::max(0.0, midiFile.getLastTimestamp());
    return std::isfinite(lengthSeconds);
}

double threadCpuSeconds()
{
    // This is the calling thread's own CPU time, so time spent sleeping or in other threads is not
    // counted.
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

// Pumps the processor's timer (no message loop runs here) until it has adopted the
// cache's library of its sample folder.
bool waitForLibrary(OrganProcessor& processor)
{
    // timerCallback is called by hand every 5 ms because nothing else drives the processor's timer
    // in this tool. Gives up after libraryTimeoutSeconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(libraryTimeoutSeconds);
    for (;;)
    {
        processor.timerCallback();
        if (processor.isLibraryReady())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
} // namespace

int render(const juce::StringArray& args)
{
    juce::String error;
    const auto options = parseOptions(args, error);
    if (!options)
        return usageError(error);
    const auto& o = *options;

    std::optional<juce::String> cfgText;
    if (o.cfg)
    {
        // The text is used as given unless it starts with '@', in which case the rest is a path
        // and the file's contents are used. Either way it must parse as a JSON object.
        cfgText = *o.cfg;
        if (o.cfg->startsWith("@"))
        {
            const auto file = fileArgument(o.cfg->substring(1));
            if (!file.existsAsFile())
                return failure("cannot read the configuration file " + file.getFullPathName());
            cfgText = file.loadFileAsString();
        }
        if (parseUiConfigText(*cfgText).getDynamicObject() == nullptr)
            return usageError("render: --cfg needs a JSON object");
    }

    // All inputs are checked before any output file is created.
    if (!o.samples.isDirectory())
        return failure("the sample folder " + o.samples.getFullPathName() + " does not exist");

    juce::MidiMessageSequence events;
    double lengthSeconds = 0.0;
    if (!readMidi(o.midi, events, lengthSeconds))
        return failure("cannot read the MIDI file " + o.midi.getFullPathName());

    juce::MemoryBlock stateIn;
    // The state file is read only when --state was given; an unset File compares equal to
    // juce::File().
    if (o.stateIn != juce::File() && !o.stateIn.loadFileAsData(stateIn))
        return failure("cannot read the state file " + o.stateIn.getFullPathName());

    if (o.out.isDirectory())
        return failure("cannot write " + o.out.getFullPathName() + ": it is a folder");

    // Written beside the target and moved over it at the end; removed on any failure.
    const juce::TemporaryFile wavTemp(o.out);
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        // The stream is released to the writer only after the writer exists. If createWriterFor
        // fails, the unique_ptr still owns the stream and closes it.
        auto stream = wavTemp.getFile().createOutputStream();
        if (stream == nullptr || !stream->openedOk())
            return failure("cannot write " + o.out.getFullPathName());
        juce::WavAudioFormat wav;
        writer.reset(wav.createWriterFor(stream.get(), o.rate, 2, 32, {}, 0));
        if (writer == nullptr)
            return failure("cannot write " + o.out.getFullPathName());
        stream.release(); // the writer owns it now
    }

    OrganProcessor processor;
    processor.seedRandom(1); // the key click's variations come out the same every run
    // A bad --set at this point still returns 2, and wavTemp removes its file.
    const auto settings = parseSettings(o.sets, processor, error);
    if (!settings)
        return usageError(error);

    // The saved state goes in before the sample folder is set and before the --set values, so both
    // of those are applied after it.
    if (stateIn.getSize() > 0)
        processor.setStateInformation(stateIn.getData(), (int) stateIn.getSize());
    processor.setSampleFolder(o.samples.getFullPathName());
    if (!waitForLibrary(processor))
        return failure("timed out loading the sample folder " + o.samples.getFullPathName());
    // A ready but empty library still renders; it only prints a warning.
    if (processor.currentLibrary()->zonesLoaded == 0)
        std::fprintf(stderr, "velmora: no WAV files found in the sample folder %s\n",
                     o.samples.getFullPathName().toRawUTF8());

    processor.setPlayConfigDetails(0, 2, o.rate, o.block);
    // Non-realtime mode is switched on before prepareToPlay.
    processor.setNonRealtime(true);
    processor.prepareToPlay(o.rate, o.block);
    // Applied after prepareToPlay and after the loaded state, so --set values override those in
    // the state file.
    for (const auto& s : *settings)
        s.parameter->setValueNotifyingHost(s.parameter->convertTo0to1(s.value));
    if (cfgText)
        processor.setUiConfig(*cfgText);
    if (!processor.waitForReverb(o.block, reverbTimeoutSeconds))
        return failure("timed out preparing the reverb");

    // Example: a 2.5 s file at 48000 Hz is 120000 frames, and a 3 s tail adds 144000, for 264000
    // frames in total.
    const auto fileFrames = (juce::int64) std::llround(lengthSeconds * o.rate);
    const auto totalFrames = fileFrames + (juce::int64) std::llround(o.tail * o.rate);

    juce::AudioBuffer<float> buffer(2, o.block);
    juce::MidiBuffer midi;
    int next = 0;
    double cpuSeconds = 0.0;
    float peak = 0.0f;
    // With 264000 frames in 512-sample blocks there are 515 full blocks (263680 frames) and then a
    // final block of 320. setSize keeps the allocation for that shorter block.
    for (juce::int64 start = 0; start < totalFrames; start += o.block)
    {
        const int n = (int) std::min<juce::int64>(o.block, totalFrames - start);
        buffer.setSize(2, n, false, false, true);
        midi.clear();
        // next persists across blocks. Events whose rounded frame falls inside this block are
        // added at their offset from the block start; the first later event stops the scan. Meta
        // events are skipped, and negative times are clamped to frame 0.
        for (; next < events.getNumEvents(); ++next)
        {
            const auto& message = events.getEventPointer(next)->message;
            const auto at = std::max<juce::int64>(0, std::llround(message.getTimeStamp() * o.rate));
            if (at >= start + n)
                break;
            if (!message.isMetaEvent())
                midi.addEvent(message, (int) (at - start));
        }

        // Only processBlock is timed, not MIDI gathering or file writing.
        const double before = threadCpuSeconds();
        processor.processBlock(buffer, midi);
        cpuSeconds += threadCpuSeconds() - before;

        // The peak is the largest absolute sample over both channels and all blocks.
        for (int ch = 0; ch < 2; ++ch)
            peak = std::max(peak, buffer.getMagnitude(ch, 0, n));
        if (!writer->writeFromAudioSampleBuffer(buffer, 0, n))
            return failure("cannot write " + o.out.getFullPathName());
    }
    // Resetting the writer closes and deletes its stream, so the temporary WAV is complete before
    // it is moved.
    const bool flushed = writer->flush();
    writer.reset();
    if (!flushed)
        return failure("cannot write " + o.out.getFullPathName());

    // The host is back online: changes made during the render reach the parameters.
    processor.setNonRealtime(false);
    // A single manual tick lets the processor act on those changes before its state is read.
    processor.timerCallback();

    std::optional<juce::TemporaryFile> stateTemp;
    if (o.stateOut != juce::File())
    {
        juce::MemoryBlock state;
        processor.getStateInformation(state);
        // The state goes to its own temporary file beside the target, so a failed write leaves any
        // old state file in place.
        stateTemp.emplace(o.stateOut);
        if (!stateTemp->getFile().replaceWithData(state.getData(), state.getSize()))
            return failure("cannot write " + o.stateOut.getFullPathName());
    }

    // The WAV is moved into place first. If moving the state file then fails, the new WAV is
    // deleted so that no output is left without its state.
    if (!wavTemp.overwriteTargetFileWithTemporary())
        return failure("cannot write " + o.out.getFullPathName());
    if (stateTemp && !stateTemp->overwriteTargetFileWithTemporary())
    {
        o.out.deleteFile();
        return failure("cannot write " + o.stateOut.getFullPathName());
    }

    const double seconds = (double) totalFrames / o.rate;
    auto* result = new juce::DynamicObject();
    result->setProperty("frames", totalFrames);
    result->setProperty("seconds", seconds);
    result->setProperty("cpuSeconds", cpuSeconds);
    // Example: 264000 frames at 48000 Hz is 5.5 s; with 0.5 s of CPU time the realtime factor is
    // 11. If no CPU time was measured, it is reported as 0.
    result->setProperty("realtime", cpuSeconds > 0.0 ? seconds / cpuSeconds : 0.0);
    result->setProperty("peak", (double) peak);
    printJson(juce::var(result));
    return 0;
}
} // namespace cli
