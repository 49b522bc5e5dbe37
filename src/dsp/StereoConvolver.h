#pragma once

// Stereo convolution with no latency, partitioned in sizes that grow along the response.
// The head of the response is convolved in partitions of the block size: every call
// transforms the block so far, so each output frame is ready as soon as its input is.
// Each later level has a partition size S (a multiple of the block size) and a delay d
// (a multiple of the block size, at most S), and covers the response from S + d frames
// in to where the next level starts (or the end). It convolves its input S frames at a
// time: when a block of S frames is complete, its two transforms and its newest
// partition's multiply-adds are spread over the head blocks of the next d frames (or run
// at once when d is 0), and the result is played from then on, S + d frames after the
// block began, just as its part of the response starts. Its multiply-adds with past
// blocks are spread over the rest of the period (with d = S, over the whole period
// after the block). Long partitions keep the multiply-adds per frame few, the short ones
// near the start keep the latency at zero, and the delays keep the dearest head block
// near the mean: levelsFor picks the sizes and delays for a response and block size.
//
// Both channels share every transform: the left signal is the real part and the right
// the imaginary part of one complex FFT (SplitFft, which leaves the bins in bit-reversed
// order), so a stereo block costs one forward and one inverse transform. Each channel's
// half spectrum (bins 0 to S) is taken apart from it and kept with real and imaginary
// parts in separate arrays, so the multiply-adds run in straight four-lane loops.
//
// prepare allocates; reset and process never do.

#include "dsp/SplitFft.h"

#include <vector>

class StereoConvolver
{
public:
    // A level after the head: its partition size and its delay.
    struct Level
    {
        int size = 0;
        int delay = 0;
    };

    // Not on the audio thread: partitions a response of `frames` frames per channel for
    // blocks of up to maxBlock frames, with the given levels after the head (sizes rounded
    // up to a power of two and at least the block, delays down to a multiple of the block
    // and at most the size; a level that would start no later than the one before it, or
    // past the response, is left out).
    void prepare(const float* left, const float* right, int frames, int maxBlock, const std::vector<Level>& levels);
    void reset() noexcept;

    // The convolution of n frames (any n) of in to out; out may be in.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;

    int responseFrames() const noexcept { return frames; }

    // The levels that convolve a response of `frames` frames in blocks of maxBlock with
    // the least work per frame (by a count of multiply-adds and transform passes), while
    // the work that lands on any one head block stays within about four times the mean.
    static std::vector<Level> levelsFor(int frames, int maxBlock);

private:
    // A piece of a later level's work, run when a head block starts.
    struct Piece
    {
        enum Kind
        {
            load,     // input frames [from, to) of the previous and current block -> re, im
            forward,  // units [from, to) of forward pass `arg`
            separate, // entries [from, to) of the spectrum -> history
            multiply, // bins [from, to): sum (+)= history x response, partition `arg`
            join,     // entries [from, to) of sum -> re, im
            inverse,  // units [from, to) of inverse pass `arg`
            store     // frames [from, to) of the result -> output
        };
        Kind kind;
        int arg;
        int from, to;
        bool first; // a multiply that starts the sum rather than adding to it
        int ahead;  // a multiply for the block being filled (1) or the one just complete (0)
    };

    // One size of partition: the response's spectra and the spectra of past input blocks.
    // A spectrum is [channel][re | im][stride]: entry i < size is bin position[i] of the
    // transform, entry size the Nyquist bin, the rest zero padding.
    struct Stage
    {
        int size = 0; // partition size; transforms are twice as long
        int partitions = 0;
        int stride = 0; // size + 1 bins, rounded up to a multiple of 4
        int delay = 0;  // a later level's
        SplitFft fft;
        std::vector<int> position;   // [size + 1]: where entry i's bin k is in the transform
        std::vector<int> mirror;     // [size + 1]: where bin 2 size - k is
        std::vector<float> response; // [partition][spectrum], the transforms' factors divided out
        std::vector<float> history;  // past input blocks' spectra (times 2), a ring
        int newest = 0;              // history slot of the newest block
        // The head: [channel][2 x size], the previous and the current block. A later
        // level: [channel][3][size], a ring of blocks: the one being filled, the one
        // before (just complete) and the one before that.
        std::vector<float> input;
        int current = 0;           // a later level: the ring slot being filled
        int fill = 0;              // frames of the current block so far
        std::vector<float> sum;    // a spectrum
        std::vector<float> total;  // the head's sum with the current block so far
        std::vector<float> re, im; // the transform being worked on, 2 x size each
        std::vector<float> output; // a later level's: [channel][2 x size], a ring of results
        int half = 0;              // the half of output played over this period
        std::vector<Piece> pieces; // a later level's work over one period of size frames
        std::vector<int> schedule; // [head blocks per period + 1]: the pieces run when head
                                   // block b of the period starts are schedule[b] to schedule[b + 1]

        void prepare(const float* left, const float* right, int frames, int partitionSize, int delayFrames);
        void plan(int headSize);
        void reset() noexcept;
        float* slot(std::vector<float>& v, int index) noexcept
        {
            return v.data() + (size_t) index * 4 * (size_t) stride;
        }
        void separate(float* spectrum, int from, int to) noexcept;   // re, im -> spectrum (times 2)
        void join(const float* spectrum, int from, int to) noexcept; // spectrum -> re, im
        // sum (+)= history[newest + ahead - m] x response[m] over bins [from, to)
        void multiply(int m, int from, int to, bool first, int ahead) noexcept;
        void loadBlocks(int from, int to) noexcept;  // the last two complete blocks -> re, im
        void storeResult(int from, int to) noexcept; // re, im -> output
        void run(const Piece& piece) noexcept;
        void completeHead() noexcept; // the head's block is complete
        void complete() noexcept;     // a later level's block is complete
    };

    std::vector<Stage> stages; // the head, then the levels
    int frames = 0;
};
