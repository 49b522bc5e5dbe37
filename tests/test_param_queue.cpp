// Changes made on the audio thread: applied at once, queued, and published to the host
// by the 30 ms timer.

#include "support/ProcessorAccess.h"

#include <gtest/gtest.h>

namespace
{
// Counts the host notifications of every parameter.
struct HostView : juce::AudioProcessorParameter::Listener
{
    // Registers on every entry of paramList, the same list hostValue indexes, so each host
    // notification of any parameter reaches the counters below.
    explicit HostView(OrganProcessor& p) : processor(p)
    {
        for (auto* param : internals(processor).paramList)
            param->addListener(this);
    }
    // Removes itself from each parameter it joined, so a HostView must be destroyed before its
    // processor; the tests get this by declaring it after the processor.
    ~HostView() override
    {
        for (auto* param : internals(processor).paramList)
            param->removeListener(this);
    }
    void parameterValueChanged(int index, float) override { ++changes[index]; }
    void parameterGestureChanged(int, bool) override { ++gestures; }
    int total() const
    {
        int sum = 0;
        for (auto& [index, count] : changes)
            sum += count;
        return sum;
    }
    // Looks the parameter up through indexOf and converts the host's 0-to-1 value back to the
    // parameter's own range, so results compare directly with raw values.
    float hostValue(const char* id) const
    {
        auto* p = internals(processor).paramList[(size_t) processor.indexOf(id)];
        return p->convertFrom0to1(p->getValue());
    }

    OrganProcessor& processor;
    // Keyed by parameter index; reading an index that never changed inserts and returns 0.
    std::map<int, int> changes;
    int gestures = 0;
};
} // namespace

TEST(ParamQueue, FullQueueDropsNewestButSoundFollowsAll)
{
    OrganProcessor processor;
    HostView host(processor);
    const int db0 = processor.indexOf("db0");

    // k % 9 cycles through the levels 0 to 8, so the last push, k = 599, leaves 5.
    for (int k = 0; k < 600; ++k)
        internals(processor).queueParam(db0, (float) (k % 9));

    EXPECT_EQ(processor.raw("db0"), (float) (599 % 9)); // the sound follows all 600
    // Only 511 of the 600 pushes fit, and pushes 511 to 599 are not queued. The newest queued
    // value is therefore from k = 510, which is 6.
    EXPECT_EQ(internals(processor).paramQueue.getNumReady(), 511);

    processor.timerCallback();
    EXPECT_EQ(host.hostValue("db0"), (float) (510 % 9)); // the last queued value
    // The 511 queued db0 entries reach the host as one notification carrying the last of them,
    // with no begin or end gesture.
    EXPECT_EQ(host.changes[db0], 1);
    EXPECT_EQ(host.gestures, 0);
    EXPECT_EQ(internals(processor).paramQueue.getNumReady(), 0);
}

TEST(ParamQueue, UnchangedValuesAreNotResent)
{
    OrganProcessor processor;
    HostView host(processor);
    // Both values equal the current settings, so the timer has nothing new to tell the host.
    internals(processor).queueParamId("db0", 8); // already 8
    internals(processor).queueParamId("vol", 0.8f);
    internals(processor).queueParamId("noSuchParameter", 1); // ignored entirely
    processor.timerCallback();
    EXPECT_EQ(host.total(), 0);

    internals(processor).queueParamId("tone", 0.5f);
    processor.timerCallback();
    // The second tick finds the queue empty and adds no notification.
    processor.timerCallback();
    EXPECT_EQ(host.total(), 1);
    EXPECT_FLOAT_EQ(host.hostValue("tone"), 0.5f);
}

TEST(ParamQueue, OfflineChangesReachHostAfterRenderEnds)
{
    OrganProcessor processor;
    HostView host(processor);
    // While rendering offline, a change goes straight to the sound and raises nonRealtimeChange
    // instead of entering the queue.
    processor.setNonRealtime(true);
    internals(processor).queueParamId("db3", 5);
    EXPECT_EQ(processor.raw("db3"), 5.0f); // the sound changes at once
    EXPECT_EQ(internals(processor).paramQueue.getNumReady(), 0);

    processor.timerCallback();
    EXPECT_EQ(host.hostValue("db3"), 0.0f); // still rendering offline
    EXPECT_TRUE(internals(processor).nonRealtimeChange.load());

    processor.setNonRealtime(false);
    // Back in real time, the next tick publishes the held value and clears the flag.
    processor.timerCallback();
    EXPECT_EQ(host.hostValue("db3"), 5.0f);
    EXPECT_EQ(host.total(), 1);
    EXPECT_FALSE(internals(processor).nonRealtimeChange.load());
}

TEST(ParamQueue, PresetRecallPublishesOnlyChangedDrawbars)
{
    OrganProcessor processor;
    HostView host(processor);
    // Factory slot 2 "8808000888888888880005" differs from the defaults
    // "8800000888000000000005" at slot 3 and slots 10 to 17.
    internals(processor).queueParam(org::presetRecallIndex(2), 123.0f);
    processor.timerCallback();
    // One for slot 3 and eight for slots 10 to 17; db21 is 5 in both strings and is not resent.
    EXPECT_EQ(host.total(), 9);
    EXPECT_EQ(host.hostValue("db3"), 8.0f);
    EXPECT_EQ(host.hostValue("db17"), 8.0f);
    EXPECT_EQ(host.hostValue("db21"), 5.0f);
}
