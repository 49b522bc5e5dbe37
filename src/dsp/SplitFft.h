#pragma once

// A complex FFT of a power-of-two length N on split arrays (the real parts in one, the
// imaginary parts in another), made for convolution, where the order of the bins does not
// matter as long as both factors share it: forward takes a signal in natural order and
// leaves its spectrum in bit-reversed order (bin k at position bitReversed(k)); inverse
// takes a spectrum in that order back to a signal in natural order. Neither scales, so
// inverse(forward(x)) = N x.
//
// The forward transform is decimation in frequency in radix-4 steps, each two radix-2
// steps fused (so the order stays plain bit reversal), with one radix-2 step first when
// log2 N is odd; the inverse runs the same steps backwards with conjugate twiddles. Every
// step works on four lanes at a time (SSE2 on x86-64, NEON on ARM, through the compiler's
// vector types); the last two radix-4 steps run together on each 16 values in registers,
// the last one (whose butterflies are four adjacent values) between 4 x 4 transposes.
//
// prepare allocates; forward and inverse never do, and may run on any thread at once.

#include <cstddef>
#include <vector>

class SplitFft
{
public:
    // Not on the audio thread: N = 2^order, order at least 4.
    void prepare(int order);

    int size() const noexcept { return n; }

    // The position of bin k (0 <= k < N) in a forward transform's output.
    int bitReversed(int k) const noexcept;

    void forward(float* re, float* im) const noexcept;
    void inverse(float* re, float* im) const noexcept;

    // The same transforms a piece at a time, so a long one can be spread over several
    // calls: each is passes() passes over the data, every pass N / 16 units of 16 values
    // that may run in any order (but all of a pass before the next pass). forward is
    // forwardPass(p, 0, N / 16) for p = 0, 1, ...; inverse the same with inversePass.
    int passes() const noexcept { return (radix2 ? 1 : 0) + (int) steps.size() + 1; }
    void forwardPass(float* re, float* im, int pass, int from, int to) const noexcept;
    void inversePass(float* re, float* im, int pass, int from, int to) const noexcept;

private:
    template <bool inverse> void runPass(float* re, float* im, int pass, int from, int to) const noexcept;

    // A radix-4 step over groups of 4 quarter values: the butterfly at j in a group reads
    // j, j + quarter, j + 2 quarter and j + 3 quarter and turns by w^j, w^2j, w^3j, with
    // w = exp(-2 pi i / (4 quarter)). Its twiddles start at `twiddle`: w^j, w^2j and w^3j,
    // each as quarter real parts then quarter imaginary parts.
    struct Step
    {
        int quarter = 0;
        std::size_t twiddle = 0;
    };

    int n = 0;
    int order = 0;
    bool radix2 = false;         // a radix-2 step first (odd order); its twiddles start at 0
    std::vector<Step> steps;     // the radix-4 steps with quarter >= 16, in forward order
    std::size_t lastTwiddle = 0; // the twiddles of the step with quarter 4
    std::vector<float> twiddles; // for all steps
};
