#include "dsp/StereoConvolver.h"

#include <algorithm>
#include <cmath>

using Complex = juce::dsp::Complex<float>;

void StereoConvolver::Stage::prepare(const float* left, const float* right, int responseFrames, int partitionSize)
{
    size = partitionSize;
    bins = size + 1;
    partitions = std::max(1, (responseFrames + size - 1) / size);
    fft = std::make_unique<juce::dsp::FFT>((int) std::lround(std::log2(2 * size)));
    const size_t spectrum = 2 * 2 * (size_t) bins; // two channels, real and imaginary
    response.assign((size_t) partitions * spectrum, 0.0f);
    history.assign((size_t) partitions * spectrum, 0.0f);
    input.assign(2 * 2 * (size_t) size, 0.0f);
    sum.assign(spectrum, 0.0f);
    total.assign(spectrum, 0.0f);
    work.assign(2 * (size_t) size, Complex {});
    work2.assign(2 * (size_t) size, Complex {});
    output.assign(2 * (size_t) size, 0.0f);

    // Each partition of the response, zero-padded to the transform length.
    for (int m = 0; m < partitions; ++m)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* h = ch == 0 ? left : right;
            std::fill(work.begin(), work.end(), Complex {});
            const int start = m * size;
            for (int i = 0; i < size && start + i < responseFrames; ++i)
                work[(size_t) i] = Complex(h[start + i], 0.0f);
            fft->perform(work.data(), work2.data(), false);
            float* re = slot(response, m, ch);
            float* im = re + bins;
            for (int k = 0; k < bins; ++k)
            {
                re[k] = work2[(size_t) k].real();
                im[k] = work2[(size_t) k].imag();
            }
        }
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

// The previous and current blocks of both channels as one complex signal, transformed,
// and the two channels' spectra taken apart: with Z the transform of l + i r,
// L[k] = (Z[k] + conj Z[N - k]) / 2 and R[k] = (Z[k] - conj Z[N - k]) / 2i.
void StereoConvolver::Stage::transformInput() noexcept
{
    const int n = 2 * size;
    const float* l = input.data();
    const float* r = l + n;
    for (int i = 0; i < n; ++i)
        work[(size_t) i] = Complex(l[i], r[i]);
    fft->perform(work.data(), work2.data(), false);

    float* lre = slot(history, newest, 0);
    float* lim = lre + bins;
    float* rre = slot(history, newest, 1);
    float* rim = rre + bins;
    for (int k = 0; k < bins; ++k)
    {
        const Complex a = work2[(size_t) k];
        const Complex b = work2[(size_t) ((n - k) & (n - 1))];
        lre[k] = 0.5f * (a.real() + b.real());
        lim[k] = 0.5f * (a.imag() - b.imag());
        rre[k] = 0.5f * (a.imag() + b.imag());
        rim[k] = -0.5f * (a.real() - b.real());
    }
}

void StereoConvolver::Stage::accumulate(int from, int to) noexcept
{
    for (int m = from; m < to; ++m)
    {
        const int h = (newest - m + partitions) % partitions;
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* xre = slot(history, h, ch);
            const float* xim = xre + bins;
            const float* hre = slot(response, m, ch);
            const float* him = hre + bins;
            float* sre = sum.data() + (size_t) ch * 2 * (size_t) bins;
            float* sim = sre + bins;
            for (int k = 0; k < bins; ++k)
            {
                sre[k] += xre[k] * hre[k] - xim[k] * him[k];
                sim[k] += xre[k] * him[k] + xim[k] * hre[k];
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
// (Y = L + i R, with L[N - k] = conj L[k]), then transformed back.
void StereoConvolver::Stage::inverse(const float* spectrum) noexcept
{
    const int n = 2 * size;
    const float* lre = spectrum;
    const float* lim = lre + bins;
    const float* rre = lim + bins;
    const float* rim = rre + bins;
    for (int k = 0; k < bins; ++k)
        work[(size_t) k] = Complex(lre[k] - rim[k], lim[k] + rre[k]);
    for (int k = bins; k < n; ++k)
    {
        const int q = n - k;
        work[(size_t) k] = Complex(lre[q] + rim[q], rre[q] - lim[q]);
    }
    fft->perform(work.data(), work2.data(), true);
}

void StereoConvolver::prepare(const float* left, const float* right, int responseFrames, int maxBlock, int headSize)
{
    frames = std::max(responseFrames, 1);
    const int block = juce::nextPowerOfTwo(std::max(maxBlock, 32));
    headSize = std::max(headSize, block);
    const int headFrames = std::min(frames, headSize);
    head.prepare(left, right, headFrames, block);
    hasTail = frames > headSize;
    if (hasTail)
        tail.prepare(left + headSize, right + headSize, frames - headSize, headSize);
    reset();
}

void StereoConvolver::reset() noexcept
{
    head.reset();
    if (hasTail)
        tail.reset();
}

void StereoConvolver::process(const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
{
    if (head.size == 0)
        return;
    for (int done = 0; done < n;)
    {
        // A head block never straddles a tail block: both start together and the tail's
        // size is a multiple of the head's.
        Stage& h = head;
        const int count = std::min(n - done, h.size - h.fill);
        for (Stage* s : { &head, &tail })
        {
            if (s == &tail && !hasTail)
                continue;
            float* l = s->input.data();
            std::copy_n(inL + done, count, l + s->size + s->fill);
            std::copy_n(inR + done, count, l + 3 * s->size + s->fill);
        }

        // The head: the current block so far, transformed, times the first partition,
        // plus what the earlier blocks contribute, added up once when the block starts.
        if (h.fill == 0)
        {
            std::fill(h.sum.begin(), h.sum.end(), 0.0f);
            h.accumulate(1, h.partitions);
        }
        h.transformInput();
        const int bins = h.bins;
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* x = h.slot(h.history, h.newest, ch);
            const float* r = h.slot(h.response, 0, ch);
            const float* base = h.sum.data() + (size_t) ch * 2 * (size_t) bins;
            float* o = h.total.data() + (size_t) ch * 2 * (size_t) bins;
            for (int k = 0; k < bins; ++k)
            {
                o[k] = base[k] + (x[k] * r[k] - x[k + bins] * r[k + bins]);
                o[k + bins] = base[k + bins] + (x[k] * r[k + bins] + x[k + bins] * r[k]);
            }
        }
        h.inverse(h.total.data());
        const Complex* y = h.work2.data() + h.size + h.fill;
        for (int i = 0; i < count; ++i)
        {
            outL[done + i] = y[i].real();
            outR[done + i] = y[i].imag();
        }
        h.fill += count;
        if (h.fill == h.size)
            h.advance();

        // The tail: the result of its previous block, played over this one.
        if (hasTail)
        {
            Stage& t = tail;
            const float* tl = t.output.data() + t.fill;
            const float* tr = tl + t.size;
            for (int i = 0; i < count; ++i)
            {
                outL[done + i] += tl[i];
                outR[done + i] += tr[i];
            }
            t.fill += count;
            if (t.fill == t.size)
            {
                t.transformInput();
                std::fill(t.sum.begin(), t.sum.end(), 0.0f);
                t.accumulate(0, t.partitions);
                t.inverse(t.sum.data());
                const Complex* v = t.work2.data() + t.size;
                for (int i = 0; i < t.size; ++i)
                {
                    t.output[(size_t) i] = v[i].real();
                    t.output[(size_t) (t.size + i)] = v[i].imag();
                }
                t.advance();
            }
        }
        done += count;
    }
}
