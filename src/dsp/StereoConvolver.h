#pragma once

// Stereo convolution with no latency, partitioned in sizes that grow along the response.
// The head of the response is convolved in partitions of the block size: every call
// transforms the block so far, so each output frame is ready as soon as its input is.
// Each later level has a partition size S (a power of two, at least twice the level
// before) and covers the response from S frames in to where the next level starts (or
// the end): it convolves once every S frames, when a block of S frames of input is
// complete, and its result is due just then, since its part of the response starts S
// frames in. The long partitions keep the multiply-adds per frame few; the short ones
// near the start keep the latency at zero.
//
// A level's multiply-adds with its past blocks are spread over the head blocks of its
// period, so the block that completes a level's block only adds the newest partition and
// runs that level's two transforms.
//
// Both channels share every transform: the left signal is the real part and the right
// the imaginary part of one complex FFT (SplitFft, which leaves the bins in bit-reversed
// order), so a stereo block costs one forward and one inverse transform. Each channel's
// half spectrum (bins 0 to size) is taken apart from it and kept with real and imaginary
// parts in separate arrays, so the multiply-adds run in straight four-lane loops.
//
// prepare allocates; reset and process never do.

#include "dsp/SplitFft.h"

#include <vector>

class StereoConvolver
{
public:
    // Not on the audio thread: partitions a response of `frames` frames per channel for
    // blocks of up to maxBlock frames, with the levels after the head in partitions of
    // `sizes` (each rounded up to a power of two, the first at least the block, each
    // later one at least twice the one before; levels past the response are left out).
    void prepare(const float* left, const float* right, int frames, int maxBlock, const std::vector<int>& sizes);

    // The level sizes that make a response of `frames` frames cheapest to convolve in
    // blocks of maxBlock, by a count of multiply-adds and transform work per frame.
    static std::vector<int> levelSizesFor(int frames, int maxBlock);
    void reset() noexcept;

    // The convolution of n frames (any n) of in to out; out may be in.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;

    int responseFrames() const noexcept { return frames; }

private:
    // One size of partition: the response's spectra and the spectra of past input blocks.
    // A spectrum is [channel][re | im][stride]: entry i < size is bin position[i] of the
    // transform, entry size the Nyquist bin, the rest zero padding.
    struct Stage
    {
        int size = 0; // partition size; transforms are twice as long
        int partitions = 0;
        int stride = 0; // size + 1 bins, rounded up to a multiple of 4
        SplitFft fft;
        std::vector<int> position;   // [size + 1]: where entry i's bin k is in the transform
        std::vector<int> mirror;     // [size + 1]: where bin 2 size - k is
        std::vector<float> response; // [partition][spectrum], the transforms' factors divided out
        std::vector<float> history;  // past input blocks' spectra (times 2), a ring
        int newest = 0;              // history slot of the current block
        std::vector<float> input;    // [channel][2 x size]: previous and current block
        int fill = 0;                // frames of the current block so far
        std::vector<float> sum;      // a spectrum
        std::vector<float> total;    // the head's sum with the current block so far
        std::vector<float> re, im;   // the transform being worked on, 2 x size each
        std::vector<float> output;   // [channel][size]: a level's result being played

        void prepare(const float* left, const float* right, int frames, int partitionSize);
        void reset() noexcept;
        float* slot(std::vector<float>& v, int index) noexcept
        {
            return v.data() + (size_t) index * 4 * (size_t) stride;
        }
        void transform(const float* left, const float* right, float* spectrum) noexcept; // 2 x size frames each
        void accumulate(int from,
                        int to) noexcept; // sum += the sum over m in [from, to) of history[newest - m] x response[m]
        void inverse(const float* spectrum) noexcept; // -> re (left) and im (right), times 2 size
        void advance() noexcept;                      // the current block becomes the previous one
    };

    std::vector<Stage> stages; // the head, then the levels in growing sizes
    int frames = 0;
};
