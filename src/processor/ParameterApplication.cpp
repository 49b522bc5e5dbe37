// From the parameter tree to the sound: the engine's settings block with the drawbar
// gains, and the preparation of the engine and the effects for a sample rate.

#include "processor/PluginProcessor.h"

#include <array>
#include <cmath>

namespace
{
// Each drawbar step is 3 dB; level 8 is 0.2, a percussion register at 8 is 0.35. Built
// when the program loads, so the audio thread never runs a guarded initialisation.
const std::array<float, 9> levelGain = []
{
    std::array<float, 9> gains {};
    for (int level = 1; level <= 8; ++level)
        gains[(size_t) level] = std::pow(10.0f, (float) (level - 8) * 3.0f / 20.0f) * 0.2f;
    return gains;
}();
} // namespace

void OrganProcessor::updateEngineSettings()
{
    for (int i = 0; i < org::numDrawbarSlots; ++i)
        engine.levels[(size_t) i] = (int32_t) std::lroundf(drawbarRaw[(size_t) i]->load());

    engine.releaseTime = settingRaw.release->load();
    engine.octave = (int32_t) settingRaw.octave->load();
    engine.tuneHz = settingRaw.tune->load();
    engine.vibOn = settingRaw.vib->load() > 0.5f;
    engine.vibDelay = settingRaw.vibDelay->load();
    engine.vibRate = settingRaw.vibRate->load();
    engine.vibDepth = settingRaw.vibDepth->load();
    engine.clickOn = settingRaw.click->load() > 0.5f;
    engine.clickLevel = settingRaw.clickLevel->load();

    for (int i = 0; i < org::percLengthSlot; ++i)
    {
        const int level = engine.levels[(size_t) i];
        const float boost = i >= org::firstPercSlot ? 1.75f : 1.0f;
        engine.gainTarget[(size_t) i] = level <= 0 ? 0.0f : levelGain[(size_t) std::min(level, 8)] * boost;
    }
    engine.gainTarget[(size_t) org::percLengthSlot] = 0.0f;

    settingsDirty.store(false);
}

void OrganProcessor::prepareToPlay(double sampleRate, int maximumBlockSize)
{
    currentSampleRate = sampleRate;
    engine.prepare(sampleRate);
    fx.prepare(sampleRate, maximumBlockSize);
    mainBus.setSize(1, fx.maxBlock);
    percBus.setSize(1, fx.maxBlock);

    // An LV2 host learns a parameter's value only from the plug-in's messages and shows 0
    // for every control nobody has touched yet. Each activation tells it every current
    // value (the wrapper sends them with its next block).
    if (wrapperType == wrapperType_LV2)
        for (auto* parameter : paramList)
            parameter->sendValueChangedMessageToListeners(parameter->getValue());
}

bool OrganProcessor::waitForReverb(int block, double timeoutSeconds)
{
    return fx.reverb.waitUntilReady(block, timeoutSeconds);
}
