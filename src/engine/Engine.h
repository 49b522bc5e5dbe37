#pragma once

// The polyphonic sample player: one voice per key, one layer per drawbar slot of the
// key's manual, percussion layers on the upper manual and a key click. Voices mix into
// a main bus (drawbars, click) and a percussion bus. Runs on the audio thread only and
// never allocates after construction.

#include "engine/LayerRun.h"
#include "library/OrganLibrary.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

class OrganEngine
{
public:
    static constexpr int numVoices = 72;
    static constexpr int maxLayers = 28;
    static constexpr int numOneShots = 12;
    static constexpr int numFading = 12; // stolen voices fading out
    static constexpr int numSlots = 22;
    static constexpr int upper = 0;
    static constexpr int lower = 1;

    struct Layer
    {
        const OZone* zone = nullptr;
        double pos = 0.0;
        double inc = 1.0;
        float env = 0.0f;
        float gain = 1.0f;
        float decayMul = 1.0f;
        int32_t gainSlot = -1;
        bool loop = false;
        bool vibrato = false;
        bool done = true;
        bool decaying = false;
    };

    struct Voice
    {
        bool active = false;
        bool releasing = false;
        bool sustained = false;
        int32_t manual = 0;
        int32_t note = 0;
        uint32_t serial = 0;
        float releaseStep = 0.0f;
        int32_t layerCount = 0;
        std::array<Layer, maxLayers> layers {};
        const OrganLibrary* source = nullptr; // the library whose zones the layers play
    };

    OrganEngine();

    void prepare(double sampleRate) noexcept;
    void noteOn(int manual, int key) noexcept;
    void noteOff(int manual, int key) noexcept;
    void setSustain(bool down) noexcept;
    void allNotesOff(bool fast) noexcept;
    void render(float* main, float* perc, int n) noexcept;

    // Whether any voice or one-shot click still plays zones of lib.
    bool isPlayingFrom(const OrganLibrary* lib) const noexcept;
    // Stops at once every voice and click that plays zones of lib.
    void stopVoicesOf(const OrganLibrary* lib) noexcept;

    // Library being played; null = none. Set by the block processing between blocks.
    const OrganLibrary* library = nullptr;

    // Settings block, rewritten from the parameters at least once per block.
    std::array<int32_t, numSlots> levels {};
    float releaseTime = 0.04f;
    int32_t octave = 0;
    float tuneHz = 440.0f;
    bool vibOn = false;
    float vibDelay = 0.8f;
    float vibRate = 6.0f;
    float vibDepth = 25.0f;
    bool clickOn = true;
    float clickLevel = 0.45f;

    double sampleRate = 44100.0;
    float attackStep = 0.0f;

    std::array<Voice, numVoices> voices {};
    // A stolen voice moves here and fades out over 2 ms while its slot starts the new
    // note; the slots are taken in turn, so a steal cuts short the oldest fade.
    std::array<Voice, numFading> fading {};
    int32_t nextFading = 0;
    std::array<Layer, numOneShots> oneShots {};
    int32_t voiceOf[2][128];
    std::array<const OrganLibrary*, numOneShots> oneShotSource {}; // library of each click slot
    bool sustain = false;
    uint32_t noteCounter = 0;
    juce::Random random;

    std::array<float, numSlots> gainNow {};
    std::array<float, numSlots> gainTarget {};
    float gainCoef = 0.0f;
    float bend = 0.0f; // pitch-bend target in semitones
    float bendNow = 0.0f;
    float bendCoef = 0.0f;
    float bendRatioOf = 0.0f; // the bend whose ratio bendRatio holds
    double bendRatio = 1.0;
    double vibPhase = 0.0;
    float vibTime = 1.0e9f;
    float vibDepthNow = 0.0f;
    float vibDepthCoef = 0.0f;
    float tuneNow = 1.0f;
    float tuneCoef = 0.0f;

    // Largest run of samples whose controls are computed ahead of the layers.
    static constexpr int maxChunk = maxRunSamples;
    // Frames of one layer converted to float ahead of its interpolation: a chunk's worth
    // at steps up to 8 frames (a longer step splits the chunk into shorter runs).
    static constexpr int scratchFrames = 8 * maxChunk;

    // Whether the layers run the AVX2 and FMA code: set by prepare from the processor's
    // features; tests clear it after prepare to run the baseline SSE2 code.
    bool wideSimd = false;

private:
    // Per-sample control values of one chunk, computed once and read by every layer.
    struct Controls
    {
        float gain[numSlots][maxChunk]; // each slot's gain per sample (a steady one's first only)
        double plainCum[maxChunk + 1];  // sum of the pitch ratios (bend x tuning) before each sample
        double vibCum[maxChunk + 1];    // the same with the vibrato
        float plainStep8[maxChunk];     // each sum less the one at the last multiple of 8 before it
        float vibStep8[maxChunk];
        double plainCum8[maxChunk / 8 + 4]; // every eighth sum, and room to read four past the last
        double vibCum8[maxChunk / 8 + 4];
        double plainLargest; // the largest single ratio of each kind in the chunk
        double vibLargest;
        bool silent[numSlots]; // the slot's gain is 0 all through the chunk
        bool steady[numSlots]; // the slot's gain does not move in the chunk
        float tune[maxChunk];  // tuning ratio alone, for the one-shot clicks
        float ones[maxChunk];  // gain of layers without a slot
        float mainSum[maxChunk];
        float percSum[maxChunk];
        double ratio[maxChunk]; // working space of computeControls
        double cents[maxChunk];
        float time[maxChunk];
    };

    const OZone* nearestZone(const OBank& bank, int target) const noexcept;
    double pitchInc(const OZone& zone, int target) const noexcept;
    Layer* addLayer(Voice& voice, const OZone& zone, double inc) noexcept;
    void startClick(Voice& voice, int manual) noexcept;
    int chooseVoice() const noexcept;
    void release(Voice& voice, double seconds) noexcept;
    void renderChunk(float* main, float* perc, int n) noexcept;
    void computeControls(int n) noexcept;
    void renderVoice(int index, int n) noexcept;
    bool renderLayers(Voice& voice, int n) noexcept; // false once every layer has ended
    void fadeOut(const Voice& stolen) noexcept;
    void renderLayer(Layer& layer, bool releasing, float releaseStep, int n) noexcept;
    void renderOneShot(Layer& slot, int n) noexcept;
    const float* decayPowers(float decayMul) noexcept;

    // The vibrato's sine one to maxChunk steps after a chunk's start, for the phase step
    // vibStepOf: sin(a + kd) = sin a cos kd + cos a sin kd, two products per sample.
    double vibStepOf = -1.0;
    double vibCos[maxChunk] {};
    double vibSin[maxChunk] {};
    // decayMul^1 ... decayMul^maxChunk for the decay multiplier decayOf.
    float decayOf = -1.0f;
    float decayPow[maxChunk] {};
    float envelope[maxChunk] {};                      // a moving envelope's value at each sample
    float gainRun[maxChunk] {};                       // a layer's whole gain at each sample
    alignas(32) float scratch[scratchFrames + 16] {}; // a layer's frames as floats

    Controls controls {};
};
