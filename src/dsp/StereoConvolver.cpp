#include "dsp/StereoConvolver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Four floats in one register; loads and stores go through memcpy, so any alignment does.
using V = float __attribute__((vector_size(16)));

inline V load(const float* p) noexcept
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(float* p, V v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

// out = in + x h, bin by bin, over `count` bins (a multiple of 4) from `from`, for spectra
// laid out as real parts then imaginary parts `stride` apart. out may be in.
inline void multiplyAdd(const float* x, const float* h, const float* in, float* out, int stride, int from,
                        int count) noexcept
{
    for (int k = from; k < from + count; k += 4)
    {
        const V xr = load(x + k), xi = load(x + stride + k);
        const V hr = load(h + k), hi = load(h + stride + k);
        store(out + k, load(in + k) + (xr * hr - xi * hi));
        store(out + stride + k, load(in + stride + k) + (xr * hi + xi * hr));
    }
}

int nextPowerOfTwo(int n)
{
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}
} // namespace

void StereoConvolver::Stage::prepare(const float* left, const float* right, int responseFrames, int partitionSize)
{
    size = partitionSize;
    stride = (size + 1 + 3) / 4 * 4;
    partitions = std::max(1, (responseFrames + size - 1) / size);
    fft.prepare((int) std::lround(std::log2(2 * size)));
    const int n = 2 * size;
    position.resize((size_t) size + 1);
    mirror.resize((size_t) size + 1);
    for (int i = 0; i <= size; ++i)
    {
        const int k = i < size ? fft.bitReversed(2 * i) : size; // the even positions hold bins 0 to size - 1
        position[(size_t) i] = fft.bitReversed(k);
        mirror[(size_t) i] = fft.bitReversed((n - k) & (n - 1));
    }

    const size_t spectrum = 4 * (size_t) stride; // two channels, real and imaginary
    response.assign((size_t) partitions * spectrum, 0.0f);
    history.assign((size_t) partitions * spectrum, 0.0f);
    input.assign(2 * (size_t) n, 0.0f);
    sum.assign(spectrum, 0.0f);
    total.assign(spectrum, 0.0f);
    re.assign((size_t) n, 0.0f);
    im.assign((size_t) n, 0.0f);
    output.assign(2 * (size_t) size, 0.0f);

    // Each partition of the response, zero-padded to the transform length. Its spectrum
    // comes out twice the channel's (as the input's does), and the inverse transform
    // multiplies by n: both are divided out here.
    std::vector<float> l((size_t) n), r((size_t) n);
    for (int m = 0; m < partitions; ++m)
    {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        const int start = m * size;
        for (int i = 0; i < size && start + i < responseFrames; ++i)
        {
            l[(size_t) i] = left[start + i];
            r[(size_t) i] = right[start + i];
        }
        float* h = slot(response, m);
        transform(l.data(), r.data(), h);
        const float scale = 1.0f / (4.0f * (float) n);
        for (size_t i = 0; i < spectrum; ++i)
            h[i] *= scale;
    }
    reset();
}

void StereoConvolver::Stage::reset() noexcept
{
    std::fill(history.begin(), history.end(), 0.0f);
    std::fill(input.begin(), input.end(), 0.0f);
    std::fill(sum.begin(), sum.end(), 0.0f);
    std::fill(output.begin(), output.end(), 0.0f);
    newest = 0;
    fill = 0;
}

// Both channels as one complex signal, transformed, and the two channels' spectra taken
// apart: with Z the transform of l + i r, 2 L[k] = Z[k] + conj Z[n - k] and
// 2 R[k] = (Z[k] - conj Z[n - k]) / i.
void StereoConvolver::Stage::transform(const float* left, const float* right, float* spectrum) noexcept
{
    const int n = 2 * size;
    std::copy_n(left, n, re.data());
    std::copy_n(right, n, im.data());
    fft.forward(re.data(), im.data());

    float* lre = spectrum;
    float* lim = lre + stride;
    float* rre = lim + stride;
    float* rim = rre + stride;
    for (int i = 0; i <= size; ++i)
    {
        const int a = position[(size_t) i], b = mirror[(size_t) i];
        lre[i] = re[(size_t) a] + re[(size_t) b];
        lim[i] = im[(size_t) a] - im[(size_t) b];
        rre[i] = im[(size_t) a] + im[(size_t) b];
        rim[i] = re[(size_t) b] - re[(size_t) a];
    }
}

// In chunks of bins small enough that the sum's chunk stays in the first-level cache
// while every partition adds to it.
void StereoConvolver::Stage::accumulate(int from, int to) noexcept
{
    constexpr int chunk = 512;
    for (int start = 0; start < stride; start += chunk)
    {
        const int count = std::min(chunk, stride - start);
        for (int m = from; m < to; ++m)
        {
            const float* x = slot(history, (newest - m + partitions) % partitions);
            const float* h = slot(response, m);
            for (int ch = 0; ch < 2; ++ch)
            {
                const size_t c = (size_t) ch * 2 * (size_t) stride;
                multiplyAdd(x + c, h + c, sum.data() + c, sum.data() + c, stride, start, count);
            }
        }
    }
}

// The block is complete: it becomes the previous one, and its spectrum stays in history.
void StereoConvolver::Stage::advance() noexcept
{
    float* l = input.data();
    float* r = l + 2 * size;
    std::copy_n(l + size, size, l);
    std::copy_n(r + size, size, r);
    std::fill_n(l + size, size, 0.0f);
    std::fill_n(r + size, size, 0.0f);
    newest = (newest + 1) % partitions;
    fill = 0;
}

// The two channels' spectra put back together as the transform of l + i r
// (Y[k] = L[k] + i R[k] and Y[n - k] = conj L[k] + i conj R[k]), then transformed back.
// Bins 0 and size are their own mirrors; their own value is written last.
void StereoConvolver::Stage::inverse(const float* spectrum) noexcept
{
    const float* lre = spectrum;
    const float* lim = lre + stride;
    const float* rre = lim + stride;
    const float* rim = rre + stride;
    for (int i = 0; i <= size; ++i)
    {
        const int a = position[(size_t) i], b = mirror[(size_t) i];
        re[(size_t) b] = lre[i] + rim[i];
        im[(size_t) b] = rre[i] - lim[i];
        re[(size_t) a] = lre[i] - rim[i];
        im[(size_t) a] = lim[i] + rre[i];
    }
    fft.inverse(re.data(), im.data());
}

std::vector<int> StereoConvolver::levelSizesFor(int responseFrames, int maxBlock)
{
    // Per frame, in about nanoseconds on a current x86-64 core: a partition costs two
    // complex multiply-adds (one per channel) at 0.43 each; a level's two transforms of
    // 2S points 0.16 x 2S log2(2S) each over S frames; its separating, joining and copying
    // about 2.
    const int block = nextPowerOfTwo(std::max(maxBlock, 32));
    const auto costOf = [&](const std::vector<int>& sizes)
    {
        double cost = 0.0;
        int size = block, start = 0;
        for (size_t i = 0; i <= sizes.size(); ++i)
        {
            const int end = i < sizes.size() ? sizes[i] : responseFrames;
            const int partitions = std::max(1, (end - start + size - 1) / size);
            cost += 0.86 * partitions + 0.64 * std::log2(2.0 * size) + 2.0;
            if (i < sizes.size())
            {
                size = sizes[i];
                start = sizes[i];
            }
        }
        return cost;
    };

    // Every increasing choice among the powers of two from the block up to the response's
    // length (a few hundred at most).
    std::vector<int> candidates;
    for (int s = block; s < responseFrames && s <= (1 << 20); s *= 2)
        candidates.push_back(s);
    std::vector<int> best, sizes;
    double bestCost = costOf(best);
    const unsigned choices = 1u << std::min<size_t>(candidates.size(), 16);
    for (unsigned mask = 1; mask < choices; ++mask)
    {
        sizes.clear();
        for (size_t i = 0; i < candidates.size() && i < 16; ++i)
            if (mask & (1u << i))
                sizes.push_back(candidates[i]);
        bool spaced = true;
        for (size_t i = 1; i < sizes.size(); ++i)
            spaced = spaced && sizes[i] >= 2 * sizes[i - 1];
        if (!spaced)
            continue;
        const double cost = costOf(sizes);
        if (cost < bestCost)
        {
            bestCost = cost;
            best = sizes;
        }
    }
    return best;
}

void StereoConvolver::prepare(const float* left, const float* right, int responseFrames, int maxBlock,
                              const std::vector<int>& sizes)
{
    frames = std::max(responseFrames, 1);
    const int block = nextPowerOfTwo(std::max(maxBlock, 32));

    // Where each level starts (its own size), and the head's size.
    std::vector<int> starts { 0 };
    std::vector<int> partitionSizes { block };
    for (const int wanted : sizes)
    {
        const int least = starts.size() == 1 ? block : 2 * partitionSizes.back();
        const int size = std::max(nextPowerOfTwo(std::max(wanted, 1)), least);
        if (size >= frames)
            break;
        starts.push_back(size);
        partitionSizes.push_back(size);
    }

    stages.resize(starts.size());
    for (size_t i = 0; i < stages.size(); ++i)
    {
        const int start = starts[i];
        const int end = i + 1 < starts.size() ? starts[i + 1] : frames;
        stages[i].prepare(left + start, right + start, std::min(end, responseFrames) - start, partitionSizes[i]);
    }
    reset();
}

void StereoConvolver::reset() noexcept
{
    for (Stage& s : stages)
        s.reset();
}

void StereoConvolver::process(const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
{
    if (stages.empty())
        return;
    Stage& h = stages.front();
    for (int done = 0; done < n;)
    {
        // A head block never straddles a later level's block: all start together and each
        // level's size is a multiple of the head's.
        const int count = std::min(n - done, h.size - h.fill);
        for (Stage& s : stages)
        {
            float* l = s.input.data();
            std::copy_n(inL + done, count, l + s.size + s.fill);
            std::copy_n(inR + done, count, l + 3 * s.size + s.fill);
        }

        // When a head block starts: what the earlier blocks contribute to it, added up
        // once, and each later level's share of multiply-adds with its past blocks for this
        // head block (its partitions 1 on, spread evenly over the head blocks of its period).
        if (h.fill == 0)
        {
            std::fill(h.sum.begin(), h.sum.end(), 0.0f);
            h.accumulate(1, h.partitions);
            for (size_t i = 1; i < stages.size(); ++i)
            {
                Stage& s = stages[i];
                const int blocks = s.size / h.size;
                const int index = s.fill / h.size;
                if (index == 0)
                    std::fill(s.sum.begin(), s.sum.end(), 0.0f);
                const int spread = s.partitions - 1;
                s.accumulate(1 + spread * index / blocks, 1 + spread * (index + 1) / blocks);
            }
        }

        // The head: the current block so far, transformed, times the first partition,
        // plus the earlier blocks' sum.
        h.transform(h.input.data(), h.input.data() + 2 * h.size, h.slot(h.history, h.newest));
        for (int ch = 0; ch < 2; ++ch)
        {
            const size_t c = (size_t) ch * 2 * (size_t) h.stride;
            multiplyAdd(h.slot(h.history, h.newest) + c, h.slot(h.response, 0) + c, h.sum.data() + c,
                        h.total.data() + c, h.stride, 0, h.stride);
        }
        h.inverse(h.total.data());
        std::copy_n(h.re.data() + h.size + h.fill, count, outL + done);
        std::copy_n(h.im.data() + h.size + h.fill, count, outR + done);
        h.fill += count;
        if (h.fill == h.size)
            h.advance();

        // The later levels: the result of each one's previous block, played over this one;
        // when its block is complete, the newest partition and the transforms.
        for (size_t i = 1; i < stages.size(); ++i)
        {
            Stage& s = stages[i];
            const float* sl = s.output.data() + s.fill;
            const float* sr = sl + s.size;
            for (int j = 0; j < count; ++j)
            {
                outL[done + j] += sl[j];
                outR[done + j] += sr[j];
            }
            s.fill += count;
            if (s.fill == s.size)
            {
                s.transform(s.input.data(), s.input.data() + 2 * s.size, s.slot(s.history, s.newest));
                s.accumulate(0, 1);
                s.inverse(s.sum.data());
                std::copy_n(s.re.data() + s.size, s.size, s.output.data());
                std::copy_n(s.im.data() + s.size, s.size, s.output.data() + s.size);
                s.advance();
            }
        }
        done += count;
    }
}
