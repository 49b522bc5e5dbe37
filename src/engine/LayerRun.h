#pragma once

// The inner loop of the voices: one layer rendered over a run of samples, on the widest
// vector code the processor has.

#include <cstdint>

// The most samples a run covers (the engine's chunk).
constexpr int maxRunSamples = 512;

// Four-point third-order Hermite (Catmull-Rom) interpolation at x0 + f, from the frames
// before and after it.
inline float catmullRom(float xm1, float x0, float x1, float x2, float f) noexcept
{
    const float c1 = (x1 - xm1) * 0.5f;
    const float v = x0 - x1;
    const float w = c1 + v;
    const float c3 = w + v + (x2 - x0) * 0.5f;
    const float c2 = w + c3;
    return ((c3 * f - c2) * f + c1) * f + x0;
}

// How a layer is rendered: one layer at a time over a run of samples in which its step
// is fixed, its envelope in one stage and its position neither wraps nor ends. The frames
// the run reads are converted to float once into a scratch buffer (the frame before the
// zone's start reading as its first). Sample k of the chunk interpolates at
// q = frac + inc * (cum[k] - cum[start]) frames past the scratch's first frame, cum
// holding the chunk's summed pitch ratios, so the samples are independent of each other
// and go in blocks of eight: q in double at the first of the eight, the other seven as
// float steps from there (step8), their four taps picked from the scratch, and each
// result, times the sample's whole gain, added to the bus. The AVX2 code (chosen in
// prepare when the processor has AVX2 and FMA) takes a block in one vector, the baseline
// SSE2 code in two.
struct Run
{
    const int16_t* data;
    int size;    // samples in data
    int origin;  // frame of data at taps[0]
    int frames;  // frames to convert
    double frac; // position at sample `start`, counted from origin
    double inc;
    const double* cum;  // the chunk's summed ratios before each sample
    const float* step8; // cum[k] - cum[k rounded down to a multiple of 8]
    const double* cum8; // cum[8b]
    const float* gain;  // per sample of the chunk (perSample kernels), else gainConst
    float gainConst;
    float* out; // the chunk's bus
    int start;  // the run's samples of the chunk
    int end;
    float* taps;
};

// True when the processor runs the AVX2 and FMA code (asked once, in the engine's prepare).
bool wideSimdAvailable() noexcept;

// Renders the run: on the AVX2 code when wide is true, the taps picked by the largest
// step of the run's samples; on the baseline code otherwise. perSample: the gain is
// r.gain[k] for each sample, else r.gainConst.
void renderRun(const Run& r, bool wide, double largestStep, bool perSample) noexcept;
