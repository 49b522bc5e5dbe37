// The page configuration: parsing the cfg text, and handing the result to the audio
// thread without it waiting, allocating or releasing memory.

#include "support/AllocationCounter.h"
#include "support/ProcessorAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace
{
// Tests how OrganProcessor turns a cfg JSON text into a UiConfig and hands it to the audio thread.
// Each parse case starts from startingConfig and applies one text with setUiConfig. The published
// sharedConfig is then compared field by field, through expectSameConfig, with the starting config
// after the case's change lambda has been applied. Other tests check texts that are refused
// outright (non-objects, deep nesting, over 1 MiB); these leave sharedConfig the very same object.
// The hand-over tests drive takeUiConfig as the audio thread would, checking that it adopts the
// newest published config into a separate audioConfig without allocating, freeing or waiting,
// while timerCallback later releases what it gave up.
void expectSameConfig(const UiConfig& actual, const UiConfig& expected)
{
    EXPECT_EQ(actual.mode, expected.mode);
    EXPECT_EQ(actual.split, expected.split);
    EXPECT_EQ(actual.upperCh, expected.upperCh);
    EXPECT_EQ(actual.lowerCh, expected.lowerCh);
    EXPECT_EQ(actual.chOn, expected.chOn);
    EXPECT_EQ(actual.dawCC, expected.dawCC);
    for (size_t p = 0; p < expected.presets.size(); ++p)
        EXPECT_EQ(actual.presets[p], expected.presets[p]) << "preset slot " << p;
    EXPECT_EQ(actual.ccMap, expected.ccMap);
    ASSERT_EQ(actual.sysMap.size(), expected.sysMap.size());
    for (size_t k = 0; k < expected.sysMap.size(); ++k)
    {
        EXPECT_EQ(actual.sysMap[k].i, expected.sysMap[k].i) << "sysMap entry " << k;
        EXPECT_EQ(actual.sysMap[k].idx, expected.sysMap[k].idx) << "sysMap entry " << k;
        EXPECT_EQ(actual.sysMap[k].pat, expected.sysMap[k].pat) << "sysMap entry " << k;
        EXPECT_EQ(actual.sysMap[k].big, expected.sysMap[k].big) << "sysMap entry " << k;
    }
}

// A configuration that differs from the defaults in every field, so that a key which
// should be left alone shows when it is not.
const char* const startingConfig = R"({
    "mode": "channels", "split": 48, "upperCh": 5, "lowerCh": 7,
    "chOn": [1,0,1,0,1,0,1,0,1,0,1,0,1,0,1,0], "dawCC": false,
    "presets": ["1111111111111111111111", "2222222222222222222222", "3333333333333333333333",
                "4444444444444444444444", "5555555555555555555555", "6666666666666666666666",
                "7777777777777777777777", "0000000000000000000000", "1212121212121212121212",
                "3434343434343434343434"],
    "ccMap": { "40": 5, "41": 20 },
    "sysMap": [ { "i": 4, "idx": 3, "pat": [240, 67, 16, 0, 247], "big": true } ]
})";

// One row of the parse table. A change lambda that does nothing means the text must leave every
// field exactly as startingConfig set it.
struct ParseCase
{
    const char* name;
    const char* json;
    std::function<void(UiConfig&)> change; // applied to the starting configuration
};

// Keys absent from a text keep their starting values, except mode: a text without "mode":
// "channels" falls back to split mode, which is why most rows name it.
const ParseCase parseCases[] = {
    { "split clamped low and mode reset to split", R"({"split": 10})",
      [](UiConfig& c)
      {
          c.mode = UiConfig::modeSplit;
          // A split of 10 is raised to the lower bound 24; the next row shows 96 as the upper
          // bound, with 200.7 first truncated and then clamped.
          c.split = 24;
      } },
    { "split clamped high, fraction truncated", R"({"mode": "channels", "split": 200.7})",
      [](UiConfig& c) { c.split = 96; } },
    { "huge numbers saturate instead of overflowing",
      R"({"mode": "channels", "split": 1e300, "upperCh": -1e300, "lowerCh": 9223372036854775807})",
      [](UiConfig& c)
      {
          // Here 1e300 in split lands on the top bound 96, -1e300 in upperCh on 0, and the largest
          // 64-bit integer in lowerCh on 16, instead of wrapping.
          c.split = 96;
          c.upperCh = 0;
          c.lowerCh = 16;
      } },
    { "any other mode text is split", R"({"mode": "Channels"})", [](UiConfig& c) { c.mode = UiConfig::modeSplit; } },
    { "channels 0/0 give every channel and lower channel 1", R"({"mode": "channels", "upperCh": 0, "lowerCh": 0})",
      [](UiConfig& c)
      {
          c.upperCh = 0;
          // upperCh may be 0 but lowerCh may not, so 0 there becomes 1; both stop at 16 at the
          // top, as the next row shows.
          c.lowerCh = 1;
      } },
    { "channels clamped high", R"({"mode": "channels", "upperCh": 17, "lowerCh": 99})",
      [](UiConfig& c)
      {
          c.upperCh = 16;
          c.lowerCh = 16;
      } },
    { "dawCC switched on", R"({"mode": "channels", "dawCC": true})", [](UiConfig& c) { c.dawCC = true; } },
    { "chOn of three elements leaves the bits", R"({"mode": "channels", "chOn": [0, 0, 0]})", [](UiConfig&) {} },
    { "chOn of sixteen zeros switches every channel off",
      R"({"mode": "channels", "chOn": [0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})", [](UiConfig& c) { c.chOn = 0; } },
    { "chOn elements are read as integers", R"({"mode": "channels", "chOn": [1,1,0,2,0,0,0,0,0,0,0,0,0,0,0,-1]})",
      [](UiConfig& c) { c.chOn = 0x800B; } },
    { "presets of one element leave every preset", R"({"mode": "channels", "presets": ["8888888888888888888888"]})",
      [](UiConfig&) {} },
    { "presets of six elements replace slots 0-5 (cut to 22 characters) and reset 6-9",
      R"({"mode": "channels", "presets": ["8888888888888888888888", "short", "", 12,
          "01234567890123456789012345", "ééééééééééééééééééééééé"]})",
      [](UiConfig& c)
      {
          // Only the exact 22-character string and the two longer ones survive; "short", the empty
          // string and the number 12 fall back to that slot's default preset.
          c.presets[0] = "8888888888888888888888";
          c.presets[1] = defaultPreset(1);
          c.presets[2] = defaultPreset(2);
          c.presets[3] = defaultPreset(3);
          c.presets[4] = "0123456789012345678901"; // only the first 22 characters are kept
          // The cut counts characters, not bytes: 23 two-byte é become 22.
          c.presets[5] = juce::String::fromUTF8("éééééééééééééééééééééé");
          // With six elements the slots not given are reset to defaults, whereas the one-element
          // row above left all ten alone.
          for (int p = 6; p < 10; ++p)
              c.presets[(size_t) p] = defaultPreset(p);
      } },
    { "ccMap drops reserved controllers and slots out of range",
      R"({"mode": "channels", "ccMap": {"7": 3, "21": 3, "30": 25, "64": 1, "128": 2, "-3": 2, "22": -1}})",
      [](UiConfig& c)
      {
          // A ccMap object replaces the whole map, so the starting entries for 40 and 41
          // disappear. Of the seven pairs only 21 to slot 3 passes: 7 and 64 are refused as
          // reserved, 128 and -3 are not controller numbers, and slots 25 and -1 fall outside the
          // range.
          c.ccMap.fill(-1);
          c.ccMap[21] = 3;
      } },
    { "ccMap names are read up to the first non-digit; later entries win",
      R"({"mode": "channels", "ccMap": {"33": 1, "33rd": 9, "x": 21, "5.5": 4}})",
      [](UiConfig& c)
      {
          c.ccMap.fill(-1);
          // "33" and "33rd" both read as 33, and the later value 9 wins; "5.5" stops at the dot
          // and reads as 5.
          c.ccMap[33] = 9;
          c.ccMap[0] = 21; // a name without a leading number counts as CC 0
          c.ccMap[5] = 4;
      } },
    { "ccMap that is not an object is skipped", R"({"mode": "channels", "ccMap": [1, 2]})", [](UiConfig&) {} },
    { "sysMap keeps only entries whose idx lies inside the pattern",
      R"({"mode": "channels", "sysMap": [
          {"i": 2, "idx": 0, "pat": [240, 1, 247]},
          {"i": 2, "idx": 3, "pat": [240, 1, 247]},
          {"i": 30, "idx": 2, "pat": [496, 1, 2, -9, 247], "big": 1},
          {"i": -4, "idx": 1, "pat": [240, 0]},
          "not an object",
          {"i": 3, "idx": 1}]})",
      [](UiConfig& c)
      {
          // Two of the six entries pass. idx 0 and idx 3 in a three-byte pattern are refused, as
          // are the string and the entry without pat. The third entry has i 30 clamped to 21, each
          // pattern value cut to its low byte (496 to 0xF0, -9 to 0xF7) and big 1 read as true.
          // The fourth has i -4 clamped to 0, and its absent big reads as false.
          c.sysMap.clear();
          c.sysMap.push_back({ 21, 2, { 0xF0, 1, 2, 0xF7, 0xF7 }, true });
          c.sysMap.push_back({ 0, 1, { 0xF0, 0 }, false });
      } },
    { "sysMap that is not an array is kept", R"({"mode": "channels", "sysMap": {"i": 1}})", [](UiConfig&) {} },
};
} // namespace

TEST(UiConfigParse, TableOfTexts)
{
    for (const auto& testCase : parseCases)
    {
        SCOPED_TRACE(testCase.name);
        // A fresh processor per row keeps one row's result from leaking into the next, and
        // expected is copied from what startingConfig produced rather than built by hand.
        OrganProcessor processor;
        processor.setUiConfig(startingConfig);
        UiConfig expected = *internals(processor).sharedConfig;
        // These guards prove that startingConfig itself parsed, so a row whose change does nothing
        // is still a real check.
        ASSERT_EQ(expected.mode, UiConfig::modeChannels);
        ASSERT_EQ(expected.sysMap.size(), 1u);

        processor.setUiConfig(juce::String::fromUTF8(testCase.json));
        testCase.change(expected);
        expectSameConfig(*internals(processor).sharedConfig, expected);
        EXPECT_EQ(internals(processor).uiConfigJson,
                  juce::String::fromUTF8(testCase.json)); // kept exactly as it arrived
    }
}

TEST(UiConfigParse, TextThatIsNotAnObjectChangesNothing)
{
    for (const char* text : { "[1, 2, 3]", "{\"split\": 30", "", "42", "\"channels\"", "null" })
    {
        SCOPED_TRACE(text);
        OrganProcessor processor;
        processor.setUiConfig(startingConfig);
        const auto before = internals(processor).sharedConfig;

        // Malformed, truncated, empty and non-object texts are all ignored the same way.
        processor.setUiConfig(text);
        EXPECT_EQ(internals(processor).sharedConfig, before); // not even a new object
        // The stored text stays the starting one too, so the page keeps its previous cfg.
        EXPECT_EQ(internals(processor).uiConfigJson, juce::String(startingConfig));
    }
}

TEST(UiConfigParse, DeeplyNestedTextIsRefusedWithoutCrashing)
{
    OrganProcessor processor;
    // before is the default config the constructor made.
    const auto before = internals(processor).sharedConfig;
    // Deep enough to overflow the stack of a recursive parser.
    const auto deep = "{\"split\": 30, \"x\": " + juce::String::repeatedString("[", 200000) +
                      juce::String::repeatedString("]", 200000) + "}";
    processor.setUiConfig(deep);
    EXPECT_EQ(internals(processor).sharedConfig, before);
    // The refused text is not stored either, so the stored text stays empty, as it is in a new
    // processor.
    EXPECT_TRUE(internals(processor).uiConfigJson.isEmpty());

    // Brackets inside strings do not count; ordinary nesting is accepted.
    processor.setUiConfig(R"({"split": 30, "x": ")" + juce::String::repeatedString("[{", 100) +
                          R"(\"", "sysMap": [{"i": 1, "idx": 1, "pat": [240, 1, 247]}]})");
    // The escaped quote keeps the string running to the next quote, so the hundred [{ pairs never
    // count as nesting and the later keys apply.
    EXPECT_EQ(internals(processor).sharedConfig->split, 30);
    EXPECT_EQ(internals(processor).sharedConfig->sysMap.size(), 1u);
}

TEST(UiConfigParse, NestingIsCountedWithTheParsersOwnStringRules)
{
    const auto open = juce::String::repeatedString("[", 200000);
    const auto close = juce::String::repeatedString("]", 200000);
    const auto closers = juce::String::repeatedString("}", 200000);
    // Each hides deep nesting from a count that knows only double-quoted strings.
    const juce::String hostile[] = {
        "{\"a\":'" + closers + "',\"b\":" + open + close + "}",
        "{\"a\":'\\'" + closers + "',\"b\":" + open + close + "}",
        "{\"a\":\"\\\"'\",\"b\":" + open + close + "}",
    };
    // Each text must be refused as nesting 200000 deep. In the first, the closing braces sit in a
    // single-quoted string, which the parser accepts, so a count that ignores single quotes would
    // see them cancel the brackets. The second adds an escaped single quote inside that string.
    // The third puts a lone single quote inside a double-quoted string, where it must not open a
    // string and hide the brackets that follow.
    for (const auto& text : hostile)
    {
        OrganProcessor processor;
        const auto before = internals(processor).sharedConfig;
        processor.setUiConfig(text);
        EXPECT_EQ(internals(processor).sharedConfig, before);
        EXPECT_TRUE(internals(processor).uiConfigJson.isEmpty());
    }

    // Quotes of the other kind and escaped quotes inside strings hide no brackets.
    OrganProcessor processor;
    processor.setUiConfig(R"({"note": "it's [", "other": 'say "{" \' [', "split": 30,
                               "sysMap": [{"i": 1, "idx": 1, "pat": [240, 1, 247]}]})");
    // All the brackets here sit inside strings of either quote kind, so the text is shallow and
    // both split and sysMap apply.
    EXPECT_EQ(internals(processor).sharedConfig->split, 30);
    EXPECT_EQ(internals(processor).sharedConfig->sysMap.size(), 1u);
}

TEST(UiConfigParse, WorkThatGrowsWithTheTextIsBounded)
{
    OrganProcessor processor;

    // Preset strings keep their first 22 characters.
    juce::String presets;
    for (int slot = 0; slot < UiConfig::numPresets; ++slot)
        presets << (slot > 0 ? "," : "") << "\"" << juce::String::repeatedString(juce::String(slot % 9), 5000) << "\"";
    processor.setUiConfig("{\"presets\": [" + presets + "]}");
    for (int slot = 0; slot < UiConfig::numPresets; ++slot)
        EXPECT_EQ(internals(processor).sharedConfig->presets[(size_t) slot],
                  juce::String::repeatedString(juce::String(slot % 9), org::numDrawbarSlots));

    // At most 64 SysEx mappings, the first ones.
    juce::String entries;
    // All 200 entries are valid; i cycles through 0 to 21, so the 64th kept entry, k 63, has i 63
    // % 22 = 19.
    for (int k = 0; k < 200; ++k)
        entries << (k > 0 ? "," : "") << "{\"i\": " << k % 22 << ", \"idx\": 2, \"pat\": [240, 67, " << k % 128
                << ", 247]}";
    processor.setUiConfig("{\"sysMap\": [" + entries + "]}");
    const auto& sysMap = internals(processor).sharedConfig->sysMap;
    ASSERT_EQ(sysMap.size(), 64u);
    EXPECT_EQ(sysMap.back().i, 63 % 22);

    // A text of more than 1 MiB is no configuration.
    const auto before = internals(processor).sharedConfig;
    // One MiB of x plus the surrounding keys goes just over the limit, so even a well-formed
    // object is refused as a whole.
    processor.setUiConfig("{\"split\": 30, \"note\": \"" + juce::String::repeatedString("x", 1 << 20) + "\"}");
    EXPECT_EQ(internals(processor).sharedConfig, before);
}

TEST(UiConfigParse, DefaultsHoldTheFactoryPresets)
{
    // No cfg text has been given yet, so these are the constructor's defaults.
    OrganProcessor processor;
    const UiConfig& c = *internals(processor).sharedConfig;
    EXPECT_EQ(c.presets[1], org::defaultDrawbars);
    EXPECT_EQ(c.presets[9], "8880000888888888880005");
    EXPECT_EQ(internals(processor).sharedConfig, internals(processor).audioConfig); // one object in all three slots
    EXPECT_EQ(internals(processor).sharedConfig, internals(processor).lastSeenConfig);
}

// ---------------------------------------------------------------------------------------
// Hand-over to the audio thread

TEST(UiConfigHandOver, PublishedConfigBecomesTheAudioCopyAtTheNextBlock)
{
    OrganProcessor processor;
    // setUiConfig only publishes sharedConfig; audioConfig keeps the default split of 60 until
    // takeUiConfig runs.
    processor.setUiConfig(R"({"split": 48})");
    EXPECT_EQ(internals(processor).audioConfig->split, 60); // the audio thread has not looked yet

    // takeUiConfig plays the audio thread's per-block step, and afterwards lastSeenConfig points
    // at the adopted shared object, which is how a later call can tell that nothing new arrived.
    internals(processor).takeUiConfig();
    EXPECT_EQ(internals(processor).audioConfig->split, 48);
    EXPECT_EQ(internals(processor).lastSeenConfig, internals(processor).sharedConfig);
    EXPECT_NE(internals(processor).audioConfig.get(), internals(processor).sharedConfig.get()); // a private copy

    // Two configurations published between blocks: the block adopts the newest.
    processor.setUiConfig(R"({"split": 50})");
    // Only the newest publication is adopted; split 50 is never seen by the audio side.
    processor.setUiConfig(R"({"split": 52})");
    internals(processor).takeUiConfig();
    EXPECT_EQ(internals(processor).audioConfig->split, 52);

    // Nothing new: the audio copy stays, with whatever the audio thread wrote into it.
    auto* copy = internals(processor).audioConfig.get();
    internals(processor).takeUiConfig();
    EXPECT_EQ(internals(processor).audioConfig.get(), copy);
}

TEST(UiConfigHandOver, BusyLockKeepsThePreviousConfig)
{
    OrganProcessor processor;
    processor.setUiConfig(R"({"split": 48})");
    {
        // Holding configLock here plays a message thread in the middle of publishing. takeUiConfig
        // runs on this same thread, so it must give up at once and keep split 60; waiting would
        // hang the test.
        const juce::SpinLock::ScopedLockType held(internals(processor).configLock);
        internals(processor).takeUiConfig();
        EXPECT_EQ(internals(processor).audioConfig->split, 60);
    }
    // Once the lock is free, the config is still pending and gets adopted.
    internals(processor).takeUiConfig();
    EXPECT_EQ(internals(processor).audioConfig->split, 48);
}

TEST(UiConfigHandOver, AudioSideNeitherAllocatesNorReleases)
{
    OrganProcessor processor;
    internals(processor).takeUiConfig();
    for (int round = 0; round < 3; ++round)
    {
        {
            const test::AllocationCounter allocations; // the message side does the work
            processor.setUiConfig(R"({"sysMap": [{"i": 1, "idx": 2, "pat": [240, 1, 2, 247]}], "split": )" +
                                  juce::String(40 + round) + "}");
            // The message side must allocate, which also proves the counter sees allocations at
            // all, so the zeros below mean something.
            EXPECT_GT(allocations.count(), 0);
        }
        // Weak pointers watch the objects takeUiConfig is about to give up without keeping them
        // alive.
        std::weak_ptr<UiConfig> previousCopy = internals(processor).audioConfig;
        std::weak_ptr<const UiConfig> previousSeen = internals(processor).lastSeenConfig;
        const test::AllocationCounter allocations;
        internals(processor).takeUiConfig();
        const auto allocated = allocations.count();
        const auto released = allocations.releases();
        EXPECT_EQ(allocated, 0);
        EXPECT_EQ(released, 0);
        EXPECT_EQ(internals(processor).audioConfig->split, 40 + round);

        // The objects the audio thread gave up live until the message thread's timer
        // releases them.
        EXPECT_FALSE(previousCopy.expired());
        EXPECT_FALSE(previousSeen.expired());
        // The message thread's timer drops the last references, so the release happens away from
        // the audio thread.
        processor.timerCallback();
        EXPECT_TRUE(previousCopy.expired());
        EXPECT_TRUE(previousSeen.expired());
    }
}

TEST(UiConfigHandOver, AudioCopyIsIndependentOfThePublishedConfig)
{
    OrganProcessor processor;
    processor.setUiConfig(R"({"sysMap": [{"i": 1, "idx": 2, "pat": [240, 1, 2, 247]}]})");
    internals(processor).takeUiConfig();
    internals(processor).audioConfig->sysMap[0].big = true; // the audio thread writes its own copy
    EXPECT_FALSE(internals(processor).sharedConfig->sysMap[0].big);

    // A new configuration starts again from the flags it carries.
    processor.setUiConfig(R"({"sysMap": [{"i": 1, "idx": 2, "pat": [240, 1, 2, 247]}]})");
    internals(processor).takeUiConfig();
    // The flag set on the old audio copy is not carried over, because the new copy comes from the
    // newly published config.
    EXPECT_FALSE(internals(processor).audioConfig->sysMap[0].big);
}

TEST(UiConfigHandOver, AudioThreadAlwaysSeesACompleteConfigWhilePagesPublish)
{
    OrganProcessor processor;
    // Every published configuration has lowerCh = 1 + split % 16, so a torn or half-built
    // one would show.
    auto publish = [&processor](int k)
    {
        // split runs from 24 to 96, and consecutive k always give different splits, including the
        // wrap from 96 back to 24.
        const int split = 24 + k % 73;
        processor.setUiConfig("{\"split\": " + juce::String(split) + ", \"lowerCh\": " + juce::String(1 + split % 16) +
                              ", \"sysMap\": [{\"i\": 1, \"idx\": 1, \"pat\": [240, 1, 247]}]}");
    };
    publish(0);
    internals(processor).takeUiConfig();

    std::atomic<bool> stop { false };
    std::atomic<int> adoptions { 0 };
    int torn = 0;
    int64_t allocated = 0, released = 0;
    // The audio thread keeps adopting, checks that each adopted config is whole, and writes big
    // into its copy, a write that must never reach the shared config.
    std::thread audio(
        [&]
        {
            const test::AllocationCounter allocations;
            int previousSplit = -1;
            while (!stop.load())
            {
                internals(processor).takeUiConfig();
                UiConfig& c = *internals(processor).audioConfig;
                if (c.lowerCh != 1 + c.split % 16 || c.sysMap.size() != 1)
                    ++torn;
                c.sysMap[0].big = true;       // the audio thread writes its own copy
                if (c.split != previousSplit) // consecutive publishes differ in split
                    adoptions.fetch_add(1);
                previousSplit = c.split;
            }
            allocated = allocations.count();
            released = allocations.releases();
        });
    // Publishing stops after 50 observed adoptions, with a cap of a million publishes so a stalled
    // audio thread cannot hang the test. Calling timerCallback every 16 publishes releases retired
    // objects while the audio thread is still running.
    for (int k = 1; adoptions.load() < 50 && k < 1000000; ++k)
    {
        publish(k);
        if (k % 16 == 0)
            processor.timerCallback();
    }
    stop.store(true);
    audio.join();

    EXPECT_EQ(torn, 0);
    EXPECT_GE(adoptions.load(), 50);
    // The counter was created on the audio thread, and across all its adoptions it must record no
    // allocation and no release.
    EXPECT_EQ(allocated, 0);
    EXPECT_EQ(released, 0);
    // The audio thread's writes to big stayed in its own copies.
    EXPECT_FALSE(internals(processor).sharedConfig->sysMap[0].big);
}
