#pragma once

// Stereo convolution with no latency, partitioned in two sizes. The head of the response
// (its first headSize frames) is convolved in partitions of the block size: every call
// transforms the block so far, so each output frame is ready as soon as its input is.
// The rest of the response is convolved in partitions of headSize, once every headSize
// frames; that part of the response starts headSize frames in, so its result is due
// just when it is ready. Both channels share every transform: the left signal is the
// real part and the right the imaginary part of one complex FFT, so a stereo block costs
// one forward and one inverse transform. Spectra are kept with real and imaginary parts
// apart, so the multiply-adds run in straight vectorisable loops.
//
// prepare allocates; reset and process never do.

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

class StereoConvolver
{
public:
    // Not on the audio thread: partitions a response of `frames` frames per channel for
    // blocks of up to maxBlock frames, the head being headSize frames long (a power of two).
    void prepare(const float* left, const float* right, int frames, int maxBlock, int headSize);
    void reset() noexcept;

    // The convolution of n frames (any n) of in to out; out may be in.
    void process(const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;

    int responseFrames() const noexcept { return frames; }

private:
    // One size of partition: the response's spectra and the spectra of past input blocks.
    struct Stage
    {
        int size = 0; // partition size; transforms are twice as long
        int partitions = 0;
        int bins = 0; // size + 1
        std::unique_ptr<juce::dsp::FFT> fft;
        std::vector<float> response;                  // [partition][channel][re | im][bins]
        std::vector<float> history;                   // past input blocks, same layout, a ring
        int newest = 0;                               // history slot of the current block
        std::vector<float> input;                     // [channel][2 x size]: previous and current block
        int fill = 0;                                 // frames of the current block so far
        std::vector<float> sum;                       // [channel][re | im][bins]
        std::vector<float> total;                     // the head's sum with the current block
        std::vector<juce::dsp::Complex<float>> work;  // 2 x size
        std::vector<juce::dsp::Complex<float>> work2; // 2 x size
        std::vector<float> output;                    // [channel][size]: the tail's result being played

        void prepare(const float* left, const float* right, int frames, int partitionSize);
        void reset() noexcept;
        float* slot(std::vector<float>& v, int index, int channel) noexcept
        {
            return v.data() + ((size_t) index * 2 + (size_t) channel) * 2 * (size_t) bins;
        }
        void transformInput() noexcept; // input -> history[newest]
        void accumulate(int from,
                        int to) noexcept; // sum = sum over m in [from, to) of history[newest - m] x response[m]
        void inverse(const float* spectrum) noexcept; // -> work2 (time domain, left real, right imaginary)
        void advance() noexcept;                      // the current block becomes the previous one
    };

    Stage head, tail;
    int frames = 0;
    bool hasTail = false;
};
