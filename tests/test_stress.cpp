// Both threads at once, for a bounded time: an audio thread renders blocks with host MIDI
// while the message thread switches folders, publishes configurations, restores states,
// ticks the timer and creates and destroys other instances. Run under ThreadSanitizer it
// shows any unguarded crossing; in the plain build the allocation counter shows that the
// audio thread neither allocates, frees nor waits on a lock after its first blocks.

#include "support/AllocationCounter.h"
#include "support/LibraryFolders.h"
#include "support/ProcessorAccess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST(Stress, AudioThreadAgainstTheMessageThread)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    constexpr int warmUpBlocks = 50;

    TempFolder one, two;
    test::FolderContents contents;
    contents.footageBanks = 3;
    contents.percLong = contents.click = true;
    ASSERT_TRUE(test::writeFolder(one.dir, contents));
    // The second folder differs from the first only in its bank count.
    contents.footageBanks = 5;
    ASSERT_TRUE(test::writeFolder(two.dir, contents));
    const juce::String folders[] = { one.dir.getFullPathName(), two.dir.getFullPathName() };

    OrganProcessor processor;
    processor.setPlayConfigDetails(0, 2, rate, block);
    processor.prepareToPlay(rate, block);
    processor.setSampleFolder(folders[0]);
    ASSERT_NE(test::adoptNext(processor), nullptr);

    // States to restore: the present one, and one with other drawbars, folder and zoom.
    juce::MemoryBlock firstState, secondState;
    processor.getStateInformation(firstState);
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary(firstState.getData(), (int) firstState.getSize());
        ASSERT_NE(xml, nullptr);
        // Sets every parameter whose id starts with "db" to 6 in the copy; the first state stays
        // as it was.
        for (auto* param : xml->getChildWithTagNameIterator("PARAM"))
            if (param->getStringAttribute("id").startsWith("db"))
                param->setAttribute("value", 6.0);
        xml->setAttribute("folder", folders[1]);
        xml->setAttribute("zoom", 1.25);
        juce::AudioProcessor::copyXmlToBinary(*xml, secondState);
    }
    // The sysMap pattern equals the SysEx bytes the audio thread sends, and ccMap covers
    // controller 20. The second configuration lists ten presets, matching program changes 0 to 9.
    const char* const configs[] = {
        R"({"mode":"split","split":60,"sysMap":[{"i":3,"idx":3,"pat":[240,67,16,5,247]}],"ccMap":{"20":4}})",
        R"({"mode":"channels","upperCh":1,"lowerCh":2,"presets":["8888888888888888888888","1111111111111111111111",
            "2","3","4","5","6","7","8","9"]})",
    };

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<int64_t> allocatedAfterWarmUp { 0 }, freedAfterWarmUp { 0 }, locksAfterWarmUp { 0 };
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, block);
            juce::MidiBuffer midi;
            midi.ensureSize(4096);
            const uint8_t sysex[] = { 0xf0, 0x43, 0x10, 0x05, 0xf7 };
            // Runs until stopped, but never fewer than 100 blocks, so at least 50 blocks after
            // warm-up are measured even if the message thread finishes early.
            for (int n = 0; !stop.load() || n < warmUpBlocks * 2; ++n)
            {
                midi.clear();
                midi.addEvent(juce::MidiMessage::noteOn(1, 48 + n % 36, (juce::uint8) 100), 0);
                // Note (n + 30) % 36 equals (n - 6) % 36, so each block releases the note switched
                // on six blocks earlier.
                midi.addEvent(juce::MidiMessage::noteOff(1, 48 + (n + 30) % 36), 17);
                midi.addEvent(juce::MidiMessage::controllerEvent(1, 20, n % 128), 40);
                midi.addEvent(juce::MidiMessage::controllerEvent(1, 64, n % 2 == 0 ? 127 : 0), 80);
                midi.addEvent(sysex, (int) sizeof(sysex), 100);
                // One program change every 50 blocks, cycling through programs 0 to 9.
                if (n % 50 == 0)
                    midi.addEvent(juce::MidiMessage::programChange(1, n / 50 % 10), 120);
                // Constructed after the MIDI buffer is filled, so only processBlock's allocations,
                // frees and locks are counted.
                const test::AllocationCounter counter;
                processor.processBlock(buffer, midi);
                // The first 50 blocks may allocate while the processor settles.
                if (n >= warmUpBlocks)
                {
                    allocatedAfterWarmUp += counter.count();
                    freedAfterWarmUp += counter.releases();
                    locksAfterWarmUp += counter.locks();
                }
                blocks.fetch_add(1);
            }
        });

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round)
    {
        processor.timerCallback();
        // Six actions in turn; round / 6 % 2 alternates between the two folders, configurations
        // and states on successive cycles.
        switch (round % 6)
        {
        case 0:
            processor.setSampleFolder(folders[round / 6 % 2]);
            break;
        case 1:
            processor.setUiConfig(configs[round / 6 % 2]);
            break;
        case 2:
        {
            const auto& state = round / 6 % 2 == 0 ? firstState : secondState;
            processor.setStateInformation(state.getData(), (int) state.getSize());
            break;
        }
        case 3:
        {
            OrganProcessor other; // shares the cache; goes again at once
            other.setSampleFolder(folders[1]);
            other.timerCallback();
            break;
        }
        case 4:
            // Round is 4 mod 6 here, so always even, and round % 10 only takes the values 0, 2, 4,
            // 6 and 8.
            processor.requestPresetEcho(round % 10);
            // The timestamp is in seconds, taken from the high-resolution millisecond counter.
            processor.addPageMidi(juce::MidiMessage::noteOn(1, 60 + round % 12, (juce::uint8) 100)
                                      .withTimeStamp(juce::Time::getMillisecondCounterHiRes() * 0.001));
            break;
        default:
        {
            juce::MemoryBlock saved;
            processor.getStateInformation(saved);
            break;
        }
        }
        // Gives the audio thread time to render between message-thread actions.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop.store(true);
    audio.join();
    // One more timer tick after the audio thread has stopped, so work queued during the last
    // rounds is still handled.
    processor.timerCallback();

    // The loop guarantees 100 blocks, so this needs at least one block rendered past that minimum.
    EXPECT_GT(blocks.load(), warmUpBlocks * 2);
    EXPECT_EQ(allocatedAfterWarmUp.load(), 0);
    EXPECT_EQ(freedAfterWarmUp.load(), 0);
    EXPECT_EQ(locksAfterWarmUp.load(), 0);
}
