// The partitioned stereo convolution against a direct one: responses longer than the head
// in one to four levels of partitions with and without delays, calls of every size up to
// the block and past it, both channels apart, no latency.
// Its FFT against a direct discrete Fourier transform, in odd and even orders.

#include "dsp/SplitFft.h"
#include "dsp/StereoConvolver.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace
{
std::vector<float> noise(int frames, int seed)
{
    juce::Random random(seed);
    std::vector<float> x((size_t) frames);
    for (auto& v : x)
        v = 2.0f * random.nextFloat() - 1.0f;
    return x;
}

std::vector<float> direct(const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<float> y(x.size(), 0.0f);
    for (size_t t = 0; t < x.size(); ++t)
    {
        double sum = 0.0;
        for (size_t k = 0; k < h.size() && k <= t; ++k)
            sum += (double) h[k] * x[t - k];
        y[t] = (float) sum;
    }
    return y;
}
} // namespace

TEST(DspConvolver, MatchesDirectConvolutionWithNoLatencyInAnyCallSizes)
{
    using L = StereoConvolver::Level;
    struct Case
    {
        int responseFrames, maxBlock;
        std::vector<L> levels; // after the head
    };
    const Case cases[] = {
        { 3000, 64, { L { 256, 0 } } },
        { 700, 32, { L { 1024, 0 } } }, // a level past the response: the head alone
        { 2000, 32, {} },
        { 9000, 32, { L { 128, 0 }, L { 512, 512 }, L { 2048, 0 } } },
        { 6000, 64, { L { 64, 64 }, L { 256, 256 }, L { 1024, 1024 } } },
        { 9000, 32, { L { 128, 32 }, L { 512, 128 }, L { 2048, 1024 } } },
        { 5000, 64, { L { 256, 100 }, L { 1024, 300 } } }, // delays rounded down to the block
        { 3000, 32, { L { 32, 32 }, L { 128, 0 } } },      // a level of one head block
        { 9000, 64, StereoConvolver::levelsFor(9000, 64) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.responseFrames << " frames, block " << c.maxBlock << ", "
                                        << c.levels.size() << " levels");
        const auto hl = noise(c.responseFrames, 1), hr = noise(c.responseFrames, 2);
        const auto xl = noise(6000, 3), xr = noise(6000, 4);
        StereoConvolver convolver;
        convolver.prepare(hl.data(), hr.data(), c.responseFrames, c.maxBlock, c.levels);

        std::vector<float> yl(xl.size()), yr(xr.size());
        juce::Random sizes(5);
        for (size_t start = 0; start < xl.size();)
        {
            const int n = std::min((int) (xl.size() - start), 1 + sizes.nextInt(c.maxBlock * 2));
            convolver.process(xl.data() + start, xr.data() + start, yl.data() + start, yr.data() + start, n);
            start += (size_t) n;
        }

        const auto el = direct(xl, hl), er = direct(xr, hr);
        float peak = 0.0f, largest = 0.0f;
        for (size_t t = 0; t < el.size(); ++t)
        {
            peak = std::max({ peak, std::abs(el[t]), std::abs(er[t]) });
            largest = std::max({ largest, std::abs(yl[t] - el[t]), std::abs(yr[t] - er[t]) });
        }
        EXPECT_GT(peak, 1.0f);
        EXPECT_LT(largest, 1.0e-5f * peak);
    }
}

TEST(DspConvolver, FftIsTheDiscreteTransformInBitReversedOrderAndInvertsWholeOrInPieces)
{
    for (const int order : { 4, 5, 6, 9, 10 })
    {
        SCOPED_TRACE(order);
        SplitFft fft;
        fft.prepare(order);
        const int n = fft.size();
        ASSERT_EQ(n, 1 << order);
        const auto xr = noise(n, 6), xi = noise(n, 7);
        std::vector<float> re = xr, im = xi;
        fft.forward(re.data(), im.data());

        double largest = 0.0;
        for (int k = 0; k < n; ++k)
        {
            std::complex<double> expected;
            for (int t = 0; t < n; ++t)
                expected += std::complex<double>(xr[(size_t) t], xi[(size_t) t]) *
                            std::polar(1.0, -2.0 * juce::MathConstants<double>::pi * k * t / n);
            const auto at = (size_t) fft.bitReversed(k);
            largest = std::max(largest, std::abs(expected - std::complex<double>(re[at], im[at])));
        }
        EXPECT_LT(largest, 1.0e-5 * n);

        // The same a pass and a few units at a time, to the last bit.
        std::vector<float> pr = xr, pi = xi;
        const auto inPieces = [&](auto&& pass)
        {
            for (int p = 0; p < fft.passes(); ++p)
                for (int from = 0, step = 1; from < n / 16; from += step, step = step % 3 + 1)
                    pass(p, from, std::min(n / 16, from + step));
        };
        inPieces([&](int p, int from, int to) { fft.forwardPass(pr.data(), pi.data(), p, from, to); });
        EXPECT_EQ(pr, re);
        EXPECT_EQ(pi, im);

        fft.inverse(re.data(), im.data());
        for (size_t t = 0; t < (size_t) n; ++t)
        {
            EXPECT_NEAR(re[t], n * xr[t], 1.0e-5f * n);
            EXPECT_NEAR(im[t], n * xi[t], 1.0e-5f * n);
        }
        inPieces([&](int p, int from, int to) { fft.inversePass(pr.data(), pi.data(), p, from, to); });
        EXPECT_EQ(pr, re);
        EXPECT_EQ(pi, im);
    }
}
