#include "dsp/StereoConvolver.h"

#include "dsp/Lanes.h"

#include <algorithm>
#include <cmath>

namespace
{
using namespace lanes;

// out = in + x h (or x h alone when in is null), bin by bin over bins [from, to) (multiples
// of 4), for spectra laid out as real parts then imaginary parts `stride` apart.
inline void multiplyAdd(const float* x, const float* h, const float* in, float* out, int stride, int from,
                        int to) noexcept
{
    for (int k = from; k < to; k += 4)
    {
        const V xr = load(x + k), xi = load(x + stride + k);
        const V hr = load(h + k), hi = load(h + stride + k);
        const V yr = xr * hr - xi * hi, yi = xr * hi + xi * hr;
        store(out + k, in != nullptr ? load(in + k) + yr : yr);
        store(out + stride + k, in != nullptr ? load(in + stride + k) + yi : yi);
    }
}

// The even values of the 8 from p; the odd ones, last first; and the same written back,
// the other values left as they are.
inline V evens(const float* p) noexcept
{
    return __builtin_shufflevector(load(p), load(p + 4), 0, 2, 4, 6);
}

inline V oddsBackwards(const float* p) noexcept
{
    return __builtin_shufflevector(load(p), load(p + 4), 7, 5, 3, 1);
}

inline void setEvens(float* p, V v) noexcept
{
    store(p, __builtin_shufflevector(v, load(p), 0, 5, 1, 7));
    store(p + 4, __builtin_shufflevector(v, load(p + 4), 2, 5, 3, 7));
}

inline void setOddsBackwards(float* p, V v) noexcept
{
    store(p, __builtin_shufflevector(load(p), v, 0, 7, 2, 6));
    store(p + 4, __builtin_shufflevector(load(p + 4), v, 0, 5, 2, 4));
}

int nextPowerOfTwo(int n)
{
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// What the work costs, in about nanoseconds on a current x86-64 core (for planning only):
constexpr double macCost = 0.43;        // a complex multiply-add
constexpr double passCost = 0.3;        // a complex value through one pass of the FFT
constexpr double entryCost = 1.5;       // a bin of both channels separated or joined
constexpr double copyCost = 0.1;        // a stereo frame copied
constexpr int multiplyChunk = 512;      // bins of a sum kept in the first-level cache
constexpr double minimumPiece = 1000.0; // the least work worth a piece of its own

// Both transforms of a partition of `size` frames (2 size points), with separating,
// joining, loading and storing.
double transformsCost(int size)
{
    const int order = 1 + __builtin_ctz((unsigned) size); // size is a power of two
    const int passes = (order & 1) + order / 2;
    return 2.0 * passCost * 2.0 * size * passes + (2.0 * entryCost + 3.0 * copyCost) * size;
}

int startOf(const StereoConvolver::Level& level)
{
    return level.size + level.delay;
}
} // namespace

void StereoConvolver::Stage::prepare(const float* left, const float* right, int responseFrames, int partitionSize,
                                     int delayFrames)
{
    size = partitionSize;
    stride = (size + 1 + 3) / 4 * 4;
    delay = delayFrames;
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
    input.assign(2 * (size_t) n, 0.0f); // the head's; a later level's is set by plan
    sum.assign(spectrum, 0.0f);
    total.assign(spectrum, 0.0f);
    re.assign((size_t) n, 0.0f);
    im.assign((size_t) n, 0.0f);
    output.clear(); // a later level's is set by plan
    pieces.clear();
    schedule.clear();

    // Each partition of the response, zero-padded to the transform length. Its spectrum
    // comes out twice the channel's (as the input's does), and the inverse transform
    // multiplies by n: both are divided out here.
    for (int m = 0; m < partitions; ++m)
    {
        std::fill(re.begin(), re.end(), 0.0f);
        std::fill(im.begin(), im.end(), 0.0f);
        const int start = m * size;
        for (int i = 0; i < size && start + i < responseFrames; ++i)
        {
            re[(size_t) i] = left[start + i];
            im[(size_t) i] = right[start + i];
        }
        fft.forward(re.data(), im.data());
        float* h = slot(response, m);
        separate(h, 0, size + 1);
        const float scale = 1.0f / (4.0f * (float) n);
        for (size_t i = 0; i < spectrum; ++i)
            h[i] *= scale;
    }
}

// A later level's work over one period, cut into pieces and laid out over its head blocks
// in order: first (over the delay) the transforms and newest partition of the block just
// complete, then (over the rest) the multiply-adds of the block being filled with past
// blocks; with the delay a whole period, all of it for the block just complete. Pieces
// are about the mean work per head block of their part. The multiply-adds go a chunk of
// bins at a time through every partition, so that chunk of the sum stays in the cache.
void StereoConvolver::Stage::plan(int headSize)
{
    input.assign(2 * 3 * (size_t) size, 0.0f);
    output.assign(2 * 2 * (size_t) size, 0.0f);
    const int blocks = size / headSize;
    const int after = delay / headSize; // head blocks of the work on the block just complete
    const int units = 2 * size / 16;
    pieces.clear();
    std::vector<int> due;

    const auto costOf = [&](const Piece& piece)
    {
        const double count = piece.to - piece.from;
        switch (piece.kind)
        {
        case Piece::load:
        case Piece::store:
            return count * copyCost;
        case Piece::forward:
        case Piece::inverse:
            return count * 16.0 * passCost;
        case Piece::separate:
        case Piece::join:
            return count * entryCost;
        case Piece::multiply:
            return count * 2.0 * macCost;
        }
        return 0.0;
    };

    // Lays the pieces from `first` on over head blocks [from, to), in order, by their cost.
    const auto layOut = [&](size_t first, int from, int to)
    {
        double all = 0.0, before = 0.0;
        for (size_t p = first; p < pieces.size(); ++p)
            all += costOf(pieces[p]);
        for (size_t p = first; p < pieces.size(); ++p)
        {
            due.push_back(std::min(to - 1, from + (int) (before / std::max(all, 1.0) * (to - from))));
            before += costOf(pieces[p]);
        }
    };

    // A kind of work over `count` elements, in pieces of about `target`, `align` elements apart.
    const auto cut = [&](Piece::Kind kind, int arg, int count, int align, double cost, double target)
    {
        const int parts = std::max(1, (int) std::ceil(count * cost / target));
        for (int p = 0; p < parts; ++p)
        {
            const int from = (int) ((long long) count * p / parts / align * align);
            const int to = p + 1 == parts ? count : (int) ((long long) count * (p + 1) / parts / align * align);
            if (to > from)
                pieces.push_back({ kind, arg, from, to, false, 0 });
        }
    };

    // Partitions [from, partitions) of the block `ahead` of the newest, in pieces of about target.
    const auto multiplies = [&](int from, int ahead, double target)
    {
        const double perBin = 2.0 * macCost * (partitions - from);
        const int chunk = std::max(4, std::min(multiplyChunk, (int) (target / perBin) / 4 * 4));
        for (int start = 0; start < stride; start += chunk)
            for (int m = from; m < partitions; ++m)
                pieces.push_back({ Piece::multiply, m, start, std::min(stride, start + chunk), m == from, ahead });
    };

    const double pastWork = (double) (partitions - 1) * stride * 2.0 * macCost;
    if (after > 0)
    {
        const bool all = after == blocks;
        const double work = transformsCost(size) + (all ? pastWork : 0.0) + stride * 2.0 * macCost;
        const double target = std::max(work / after, minimumPiece);
        cut(Piece::load, 0, 2 * size, 4, copyCost, target);
        for (int p = 0; p < fft.passes(); ++p)
            cut(Piece::forward, p, units, 1, 16.0 * passCost, target);
        cut(Piece::separate, 0, size + 1, 1, entryCost, target);
        if (all)
            multiplies(0, 0, target);
        else
        {
            // The newest partition, added to the past blocks' sum made over the period before.
            const size_t first = pieces.size();
            cut(Piece::multiply, 0, stride, 4, 2.0 * macCost, target);
            for (size_t p = first; p < pieces.size(); ++p)
                pieces[p].first = partitions == 1;
        }
        cut(Piece::join, 0, size + 1, 1, entryCost, target);
        for (int p = 0; p < fft.passes(); ++p)
            cut(Piece::inverse, p, units, 1, 16.0 * passCost, target);
        cut(Piece::store, 0, size, 4, copyCost, target);
        layOut(0, 0, after);
    }
    if (after < blocks && partitions > 1)
    {
        const size_t first = pieces.size();
        multiplies(1, 1, std::max(pastWork / (blocks - after), minimumPiece));
        layOut(first, after, blocks);
    }

    schedule.assign((size_t) blocks + 1, (int) pieces.size());
    for (size_t p = pieces.size(); p-- > 0;)
        for (int b = due[p]; b >= 0 && schedule[(size_t) b] > (int) p; --b)
            schedule[(size_t) b] = (int) p;
}

void StereoConvolver::Stage::reset() noexcept
{
    std::fill(history.begin(), history.end(), 0.0f);
    std::fill(input.begin(), input.end(), 0.0f);
    std::fill(sum.begin(), sum.end(), 0.0f);
    std::fill(output.begin(), output.end(), 0.0f);
    newest = 0;
    current = 0;
    fill = 0;
    half = 0;
}

// The two channels' spectra taken apart from the transform of l + i r: with Z that
// transform, 2 L[k] = Z[k] + conj Z[n - k] and 2 R[k] = (Z[k] - conj Z[n - k]) / i.
//
// In bit-reversed order the entries from 4 on come in octaves [o, 2 o): entry i is at
// 2 i and its mirror at 6 o - 1 - 2 i, so four entries are the even values of 8 from 2 i
// and their mirrors the odd values, backwards, of 8 from 6 o - 8 - 2 i; they go four at
// a time. The first four entries and the Nyquist bin go one at a time.
void StereoConvolver::Stage::separate(float* spectrum, int from, int to) noexcept
{
    float* lre = spectrum;
    float* lim = lre + stride;
    float* rre = lim + stride;
    float* rim = rre + stride;
    const float* zr = re.data();
    const float* zi = im.data();
    for (int i = from; i < to;)
    {
        if (i >= 4 && i % 4 == 0 && i + 4 <= std::min(to, size))
        {
            const int own = 2 * i, mirrored = 6 * (1 << (31 - __builtin_clz((unsigned) i))) - 8 - 2 * i;
            const V ar = evens(zr + own), ai = evens(zi + own);
            const V br = oddsBackwards(zr + mirrored), bi = oddsBackwards(zi + mirrored);
            store(lre + i, ar + br);
            store(lim + i, ai - bi);
            store(rre + i, ai + bi);
            store(rim + i, br - ar);
            i += 4;
            continue;
        }
        const int a = position[(size_t) i], b = mirror[(size_t) i];
        lre[i] = zr[a] + zr[b];
        lim[i] = zi[a] - zi[b];
        rre[i] = zi[a] + zi[b];
        rim[i] = zr[b] - zr[a];
        ++i;
    }
}

// The two channels' spectra put back together as the transform of l + i r
// (Y[k] = L[k] + i R[k] and Y[n - k] = conj L[k] + i conj R[k]), four entries at a time
// as separate takes them apart. Bins 0 and size are their own mirrors; their own value
// is written last.
void StereoConvolver::Stage::join(const float* spectrum, int from, int to) noexcept
{
    const float* lre = spectrum;
    const float* lim = lre + stride;
    const float* rre = lim + stride;
    const float* rim = rre + stride;
    float* zr = re.data();
    float* zi = im.data();
    for (int i = from; i < to;)
    {
        if (i >= 4 && i % 4 == 0 && i + 4 <= std::min(to, size))
        {
            const int own = 2 * i, mirrored = 6 * (1 << (31 - __builtin_clz((unsigned) i))) - 8 - 2 * i;
            const V lr = load(lre + i), li = load(lim + i), rr = load(rre + i), ri = load(rim + i);
            setOddsBackwards(zr + mirrored, lr + ri);
            setOddsBackwards(zi + mirrored, rr - li);
            setEvens(zr + own, lr - ri);
            setEvens(zi + own, li + rr);
            i += 4;
            continue;
        }
        const int a = position[(size_t) i], b = mirror[(size_t) i];
        zr[b] = lre[i] + rim[i];
        zi[b] = rre[i] - lim[i];
        zr[a] = lre[i] - rim[i];
        zi[a] = lim[i] + rre[i];
        ++i;
    }
}

void StereoConvolver::Stage::multiply(int m, int from, int to, bool first, int ahead) noexcept
{
    const float* x = slot(history, (newest + ahead - m + partitions) % partitions);
    const float* h = slot(response, m);
    float* s = sum.data();
    for (int ch = 0; ch < 2; ++ch)
    {
        const size_t c = (size_t) ch * 2 * (size_t) stride;
        multiplyAdd(x + c, h + c, first ? nullptr : s + c, s + c, stride, from, to);
    }
}

// Frames [from, to) of the block before the last complete one followed by the last one.
void StereoConvolver::Stage::loadBlocks(int from, int to) noexcept
{
    const int last = (current + 2) % 3, before = (current + 1) % 3;
    for (int ch = 0; ch < 2; ++ch)
    {
        float* dest = ch == 0 ? re.data() : im.data();
        const float* ring = input.data() + (size_t) ch * 3 * (size_t) size;
        for (int f = from; f < to;)
        {
            const int block = f < size ? before : last;
            const int end = f < size ? std::min(to, size) : to;
            std::copy_n(ring + (size_t) block * (size_t) size + (f % size), end - f, dest + f);
            f = end;
        }
    }
}

void StereoConvolver::Stage::run(const Piece& piece) noexcept
{
    switch (piece.kind)
    {
    case Piece::load:
        loadBlocks(piece.from, piece.to);
        break;
    case Piece::forward:
        fft.forwardPass(re.data(), im.data(), piece.arg, piece.from, piece.to);
        break;
    case Piece::separate:
        separate(slot(history, newest), piece.from, piece.to);
        break;
    case Piece::multiply:
        multiply(piece.arg, piece.from, piece.to, piece.first, piece.ahead);
        break;
    case Piece::join:
        join(sum.data(), piece.from, piece.to);
        break;
    case Piece::inverse:
        fft.inversePass(re.data(), im.data(), piece.arg, piece.from, piece.to);
        break;
    case Piece::store:
        storeResult(piece.from, piece.to);
        break;
    }
}

// The block is complete: it becomes the previous one, and its spectrum stays in history.
void StereoConvolver::Stage::completeHead() noexcept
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

// Frames [from, to) of the result (the second half of the inverse transform) to where
// they are played: delay frames into this period's half of output, on into the other half.
void StereoConvolver::Stage::storeResult(int from, int to) noexcept
{
    const int ring = 2 * size;
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* source = (ch == 0 ? re.data() : im.data()) + size;
        float* dest = output.data() + (size_t) ch * (size_t) ring;
        for (int f = from; f < to;)
        {
            const int at = (half * size + delay + f) % ring;
            const int count = std::min(to - f, ring - at);
            std::copy_n(source + f, count, dest + at);
            f += count;
        }
    }
}

// The block just complete takes the next history slot; with no delay, it is convolved now.
void StereoConvolver::Stage::complete() noexcept
{
    current = (current + 1) % 3;
    fill = 0;
    half ^= 1;
    newest = (newest + 1) % partitions;
    if (delay > 0)
        return;
    loadBlocks(0, 2 * size);
    fft.forward(re.data(), im.data());
    separate(slot(history, newest), 0, size + 1);
    multiply(0, 0, stride, partitions == 1, 0);
    join(sum.data(), 0, size + 1);
    fft.inverse(re.data(), im.data());
    storeResult(0, size);
}

std::vector<StereoConvolver::Level> StereoConvolver::levelsFor(int responseFrames, int maxBlock)
{
    const int block = nextPowerOfTwo(std::max(maxBlock, 32));

    // The work per frame of a choice of levels, raised by how far the work on the dearest
    // head block (the head's, and every level's share, all landing together) goes past
    // four times the mean (by the estimate; about three as measured).
    const auto score = [&](const std::vector<Level>& levels)
    {
        double perFrame = 0.0, extra = 0.0;
        int size = block, delay = 0, start = 0;
        for (size_t i = 0; i <= levels.size(); ++i)
        {
            const int end = i < levels.size() ? startOf(levels[i]) : responseFrames;
            const int partitions = std::max(1, (end - start + size - 1) / size);
            const double newest = 2.0 * macCost * size, past = newest * (partitions - 1);
            const double transforms = transformsCost(size);
            perFrame += (newest + past + transforms) / size;
            if (i > 0)
            {
                const int blocks = size / block, after = delay / block;
                if (after == 0)
                    extra += transforms + newest + past / blocks;
                else if (after == blocks)
                    extra += 2.0 * (transforms + newest + past) / blocks;
                else
                    extra += 2.0 * (transforms + newest) / after + past / (blocks - after);
            }
            if (i < levels.size())
            {
                size = levels[i].size;
                delay = levels[i].delay;
                start = startOf(levels[i]);
            }
        }
        const double mean = perFrame * block;
        return perFrame * std::max(1.0, extra / (3.0 * mean));
    };

    // Every choice of up to four levels in growing sizes among the powers of two from the
    // block up to the response's length, each with a delay of 0, an eighth, a quarter, a
    // half or all of its size (a multiple of the block), starting later than the one before.
    std::vector<int> sizes;
    for (int s = block; s < responseFrames && sizes.size() < 16; s *= 2)
        sizes.push_back(s);
    std::vector<Level> best, levels;
    double bestScore = score(best);
    const auto explore = [&](const auto& self, size_t from, int lastStart) -> void
    {
        if (levels.size() == 4)
            return;
        for (size_t i = from; i < sizes.size(); ++i)
            for (const int part : { 0, 8, 4, 2, 1 })
            {
                const int delay = part == 0 ? 0 : sizes[i] / part;
                const Level level { sizes[i], delay };
                if (delay % block != 0 || startOf(level) <= lastStart || startOf(level) >= responseFrames)
                    continue;
                levels.push_back(level);
                const double s = score(levels);
                if (s < bestScore)
                {
                    bestScore = s;
                    best = levels;
                }
                self(self, i + 1, startOf(level));
                levels.pop_back();
            }
    };
    explore(explore, 0, 0);
    return best;
}

void StereoConvolver::prepare(const float* left, const float* right, int responseFrames, int maxBlock,
                              const std::vector<Level>& levels)
{
    frames = std::max(responseFrames, 1);
    const int block = nextPowerOfTwo(std::max(maxBlock, 32));

    std::vector<Level> kept;
    int lastStart = 0;
    for (Level level : levels)
    {
        level.size = std::max(nextPowerOfTwo(std::max(level.size, 1)), block);
        level.delay = std::clamp(level.delay / block * block, 0, level.size);
        if (startOf(level) <= lastStart || startOf(level) >= frames)
            continue;
        kept.push_back(level);
        lastStart = startOf(level);
    }

    stages.resize(kept.size() + 1);
    for (size_t i = 0; i < stages.size(); ++i)
    {
        const int start = i == 0 ? 0 : startOf(kept[i - 1]);
        const int end = std::min(i < kept.size() ? startOf(kept[i]) : frames, std::max(responseFrames, 0));
        const int size = i == 0 ? block : kept[i - 1].size;
        stages[i].prepare(left + start, right + start, std::max(end - start, 0), size, i == 0 ? 0 : kept[i - 1].delay);
        if (i > 0)
            stages[i].plan(block);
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
        std::copy_n(inL + done, count, h.input.data() + h.size + h.fill);
        std::copy_n(inR + done, count, h.input.data() + 3 * h.size + h.fill);
        for (size_t i = 1; i < stages.size(); ++i)
        {
            Stage& s = stages[i];
            float* l = s.input.data() + (size_t) s.current * (size_t) s.size + (size_t) s.fill;
            std::copy_n(inL + done, count, l);
            std::copy_n(inR + done, count, l + 3 * (size_t) s.size);
        }

        // When a head block starts: what the earlier blocks contribute to it, added up once
        // (a chunk of bins at a time through every partition), and each later level's
        // pieces of work for this head block.
        if (h.fill == 0)
        {
            for (int from = 0; from < h.stride && h.partitions > 1; from += multiplyChunk)
                for (int m = 1; m < h.partitions; ++m)
                    h.multiply(m, from, std::min(h.stride, from + multiplyChunk), m == 1, 0);
            for (size_t i = 1; i < stages.size(); ++i)
            {
                Stage& s = stages[i];
                const size_t b = (size_t) (s.fill / h.size);
                for (int p = s.schedule[b]; p < s.schedule[b + 1]; ++p)
                    s.run(s.pieces[(size_t) p]);
            }
        }

        // The head: the current block so far, transformed, times the first partition,
        // plus the earlier blocks' sum.
        std::copy_n(h.input.data(), 2 * h.size, h.re.data());
        std::copy_n(h.input.data() + 2 * h.size, 2 * h.size, h.im.data());
        h.fft.forward(h.re.data(), h.im.data());
        float* x = h.slot(h.history, h.newest);
        h.separate(x, 0, h.size + 1);
        for (int ch = 0; ch < 2; ++ch)
        {
            const size_t c = (size_t) ch * 2 * (size_t) h.stride;
            multiplyAdd(x + c, h.slot(h.response, 0) + c, h.sum.data() + c, h.total.data() + c, h.stride, 0, h.stride);
        }
        h.join(h.total.data(), 0, h.size + 1);
        h.fft.inverse(h.re.data(), h.im.data());
        std::copy_n(h.re.data() + h.size + h.fill, count, outL + done);
        std::copy_n(h.im.data() + h.size + h.fill, count, outR + done);
        h.fill += count;
        if (h.fill == h.size)
            h.completeHead();

        // The later levels: each one's result, played over its block.
        for (size_t i = 1; i < stages.size(); ++i)
        {
            Stage& s = stages[i];
            const float* sl = s.output.data() + (size_t) (s.half * s.size + s.fill);
            const float* sr = sl + 2 * (size_t) s.size;
            for (int j = 0; j < count; ++j)
            {
                outL[done + j] += sl[j];
                outR[done + j] += sr[j];
            }
            s.fill += count;
            if (s.fill == s.size)
                s.complete();
        }
        done += count;
    }
}
