#pragma once

// One band of the rotor, after the Wersi "WersiVoice" unit: three bucket-brigade delay
// lines share one memory; one rounded-triangle oscillator sweeps their clocks at 0, 120
// and 240 degrees, so each delay is the centre delay divided by 1 + depth x oscillator.
// Two low-passes in front of the memory and two behind each tap stand for the
// anti-alias and reconstruction filters. The taps make a mid/side stereo pair, and a
// little of their sum, softly saturated, is fed back into the input ("Deep").
//
// The work runs in passes over chunks shorter than the shortest delay, so a chunk's taps
// read only cells written before it: first the taps (the three side by side in the lanes
// of a Float4, the fourth idling at zero), then the feedback they leave, then the input
// and the feedback into the memory, then the stereo pair. Each pass does the float
// operations of one sample at a time in the same order, so the samples are the same.

#include "dsp/Biquad.h"
#include "dsp/Biquad4.h"
#include "dsp/Float4.h"

#include <array>
#include <cstdint>
#include <vector>

// The feedback curve: tanh(1.25 x) scaled to reach 1 at |x| = 1, clamped beyond; for
// float or Float4 (each lane the float value).
float satCurve(float x) noexcept;
Float4 satCurve(Float4 x) noexcept;

struct WersiVoiceBlock
{
    struct Constants
    {
        float tau0;
        float m;
        float mMax;
        float lp;
        float flat;
        float side;
    };

    static constexpr Constants hornConstants { 0.005f, 0.075f, 0.15f, 9000.0f, 0.0f, 0.2f };
    static constexpr Constants drumConstants { 0.006f, 0.055f, 0.11f, 6000.0f, 0.0f, 0.16f };

    float tau0 = 0.0f; // centre delay of the three lines, s
    float m = 0.0f;    // modulation depth at deep 0.7 before the 1.5 boost
    float mMax = 0.0f; // largest depth before the 1.5 boost
    float lp = 0.0f;   // corner of the anti-alias and reconstruction filters, Hz
    float flat = 0.0f; // dry input added to the middle signal
    float side = 0.0f; // gain of the side signal
    double sampleRate = 44100.0;
    std::vector<float> buffer; // the memory, mask + 1 cells, then a copy of the first
    int32_t mask = 0;
    int32_t writeIndex = 0;
    std::array<Biquad, 2> antiAlias {};    // in front of the memory, in this order
    std::array<Biquad4, 2> reconstruct {}; // behind the taps, in this order: lane k filters tap k
    double phase = 0.0;
    float rate = 0.8f;
    float depthNow = 0.0f;
    float depthTarget = 0.0f;
    float smoothCoef = 0.0f;
    float fbNow = 0.0f;
    float fbTarget = 0.0f;
    float fbState = 0.0f;

    static constexpr int maxChunk = 64;
    int chunkLength = 1; // set by prepare: at most maxChunk and shorter than the shortest delay

    // One chunk's values between the passes.
    struct Chunk
    {
        float in[maxChunk];
        float tap[3][maxChunk];
        float sat[maxChunk + 1]; // the saturated feedback each sample takes, from the one before
        float left[maxChunk];
        float right[maxChunk];
    };

    // The write side of the block in locals for a loop (so stores into the memory are not
    // taken to change it); finish writes it back.
    struct Writer
    {
        WersiVoiceBlock& block;
        float* memory;
        int32_t mask;
        int32_t index;
        float fb, fbTo, coef;
        Biquad first, second;

        explicit Writer(WersiVoiceBlock& b) noexcept
            : block(b), memory(b.buffer.data()), mask(b.mask), index(b.writeIndex), fb(b.fbNow), fbTo(b.fbTarget),
              coef(b.smoothCoef), first(b.antiAlias[0]), second(b.antiAlias[1])
        {
        }

        // One sample of the input and its saturated feedback into the memory.
        void write(float in, float sat) noexcept
        {
            fb += (fbTo - fb) * coef;
            const float cell = second.process(first.process(in + fb * sat));
            memory[index] = cell;
            if (index == 0) // the copy after the last cell, so a read of two neighbours never wraps
                memory[mask + 1] = cell;
            index = (index + 1) & mask;
        }

        void finish() noexcept
        {
            block.writeIndex = index;
            block.fbNow = fb;
            block.antiAlias = { first, second };
        }
    };

    // Two blocks' write sides side by side, a in lane 0 and b in lane 1: the feedback glide
    // and the anti-alias filters of both in one Float4, the same operations as a Writer's.
    struct PairWriter
    {
        WersiVoiceBlock& a;
        WersiVoiceBlock& b;
        float* memoryA;
        float* memoryB;
        int32_t maskA, maskB, indexA, indexB;
        Float4 fb, fbTo, coef;
        Biquad4 first, second;

        PairWriter(WersiVoiceBlock& blockA, WersiVoiceBlock& blockB) noexcept
            : a(blockA), b(blockB), memoryA(a.buffer.data()), memoryB(b.buffer.data()), maskA(a.mask), maskB(b.mask),
              indexA(a.writeIndex), indexB(b.writeIndex), fb { a.fbNow, b.fbNow, 0.0f, 0.0f },
              fbTo { a.fbTarget, b.fbTarget, 0.0f, 0.0f }, coef { a.smoothCoef, b.smoothCoef, 0.0f, 0.0f },
              first(Biquad4::of(a.antiAlias[0], b.antiAlias[0])), second(Biquad4::of(a.antiAlias[1], b.antiAlias[1]))
        {
        }

        // One sample of each block's input and saturated feedback (lanes 0 and 1).
        void write(Float4 in, Float4 sat) noexcept
        {
            fb = fb + (fbTo - fb) * coef;
            float cells[4];
            second.process(first.process(in + fb * sat)).store(cells);
            memoryA[indexA] = cells[0];
            memoryB[indexB] = cells[1];
            if (indexA == 0) // the copies after the last cells
                memoryA[maskA + 1] = cells[0];
            if (indexB == 0)
                memoryB[maskB + 1] = cells[1];
            indexA = (indexA + 1) & maskA;
            indexB = (indexB + 1) & maskB;
        }

        void finish() noexcept
        {
            float levels[4];
            fb.store(levels);
            a.fbNow = levels[0];
            b.fbNow = levels[1];
            a.writeIndex = indexA;
            b.writeIndex = indexB;
            first.statesTo(0, a.antiAlias[0]);
            first.statesTo(1, b.antiAlias[0]);
            second.statesTo(0, a.antiAlias[1]);
            second.statesTo(1, b.antiAlias[1]);
        }
    };

    // Sizes the memory and designs the filters for a sample rate; the oscillator, the
    // depth and the feedback amount keep their values.
    void prepare(double newSampleRate, const Constants& constants);

    // The oscillator's values for the next n samples, one Float4 each (the table at
    // phase, phase + 1/3 and phase + 2/3, then 0); the phase moves on by n samples.
    void sweep(Float4* values, int n) noexcept;

    // The passes over one chunk of n <= chunkLength samples, in this order: the taps; the
    // feedback; the input written with a Writer; the stereo pair from c.in.
    void readTaps(const Float4* sweepValues, Chunk& c, int n) noexcept;
    void feedback(Chunk& c, int n) noexcept;
    void voices(Chunk& c, int n) const noexcept;

    // n samples of in to outL and outR, the oscillator's values given: two blocks that
    // share an oscillator compute them once. The phase is left where it is.
    void process(const float* in, const Float4* sweepValues, float* outL, float* outR, int n) noexcept;

    // The same on the block's own oscillator, which moves on.
    void process(const float* in, float* outL, float* outR, int n) noexcept;
};
