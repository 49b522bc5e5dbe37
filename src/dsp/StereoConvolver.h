#pragma once

// Stereo convolution with no latency, partitioned in sizes that grow along the response.
// The head of the response is convolved in partitions of the block size: every call
// transforms the block so far, so each output frame is ready as soon as its input is.
// Each later level has a partition size S (a multiple of the block size) and covers the
// response from where it starts to where the next level starts (or the end). It
// convolves its input S frames at a time, in one of two ways:
//  - at once: when a block of S frames of input is complete, its newest partition and
//    its two transforms run in that head block, and the result is due just then, since
//    its part of the response starts S frames in. Its multiply-adds with past blocks
//    are spread over the head blocks before.
//  - spread: all of its work on a complete block (transforms included, a pass of the
//    FFT at a time) is spread evenly over the head blocks of the next S frames, and the
//    result is played in the S frames after those, since its part of the response
//    starts 2 S frames in.
// Long partitions keep the multiply-adds per frame few, the short ones near the start
// keep the latency at zero, and spreading keeps the dearest head block near the mean:
// levelsFor picks the sizes and ways for a response and block size.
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
    // A level after the head: its partition size and whether its work is spread.
    struct Level
    {
        int size = 0;
        bool spread = false;
    };

    // Not on the audio thread: partitions a response of `frames` frames per channel for
    // blocks of up to maxBlock frames, with the given levels after the head (sizes rounded
    // up to a power of two and at least the block; a level that would start no later than
    // the one before it, or past the response, is left out).
    void prepare(const float* left, const float* right, int frames, int maxBlock, const std::vector<Level>& levels);
    void reset() noexcept;

    // The convolution of n frames (any n) of in to out; out may be in.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;

    int responseFrames() const noexcept { return frames; }

    // The levels that convolve a response of `frames` frames in blocks of maxBlock with
    // the least work per frame (by a count of multiply-adds and transform passes), while
    // the work that lands on any one head block stays within about three times the mean.
    static std::vector<Level> levelsFor(int frames, int maxBlock);

private:
    // A piece of a spread level's work on one block, run when a head block starts.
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
            store     // frames [from, to) of the result -> next
        };
        Kind kind;
        int arg;
        int from, to;
        bool first; // a multiply that starts the sum rather than adding to it
    };

    // One size of partition: the response's spectra and the spectra of past input blocks.
    // A spectrum is [channel][re | im][stride]: entry i < size is bin position[i] of the
    // transform, entry size the Nyquist bin, the rest zero padding.
    struct Stage
    {
        int size = 0; // partition size; transforms are twice as long
        int partitions = 0;
        int stride = 0; // size + 1 bins, rounded up to a multiple of 4
        bool spread = false;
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
        std::vector<float> output; // [channel][size]: a later level's result being played
        std::vector<float> next;   // [channel][size]: a spread level's result being made
        std::vector<Piece> pieces; // a later level's work over one period of size frames
        std::vector<int> schedule; // [head blocks per period + 1]: the pieces run when head
                                   // block b of the period starts are schedule[b] to schedule[b + 1]

        void prepare(const float* left, const float* right, int frames, int partitionSize, bool spreadWork);
        void plan(int headSize);
        void reset() noexcept;
        float* slot(std::vector<float>& v, int index) noexcept
        {
            return v.data() + (size_t) index * 4 * (size_t) stride;
        }
        void separate(float* spectrum, int from, int to) noexcept;   // re, im -> spectrum (times 2)
        void join(const float* spectrum, int from, int to) noexcept; // spectrum -> re, im
        void multiply(int m, int from, int to, bool first) noexcept; // history[newest - m] x response[m]
        void loadBlocks(int from, int to) noexcept;                  // the last two complete blocks -> re, im
        void run(const Piece& piece) noexcept;
        void completeHead() noexcept; // the head's block is complete
        void complete() noexcept;     // a later level's block is complete
    };

    std::vector<Stage> stages; // the head, then the levels
    int frames = 0;
};
