// The effects chain's cost: each stage alone and the whole chain, about one second of
// audio per iteration at 48 kHz in blocks of 256. The counter "realtime" is audio seconds per CPU second.

#include "fx/OrganFx.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{
// Times each effects stage alone, then the whole OrganFx, on one shared buffer of noise, walking
// through it block by block so that each iteration covers all of frames at 48 kHz. Each stage is
// prepared, and the reverb is waited for, before its timing loop starts. The per-block update
// calls sit inside the loop, so their cost is timed together with process. reportRealtime turns
// the iteration count into seconds of audio and reports them against the measured time.
constexpr double sr = 48000.0;
constexpr int block = 256;
// 188 blocks of 256 give 48128 frames, 48128 / 48000 = 1.0027 s of audio.
constexpr int frames = 188 * block; // about one second per iteration
constexpr float mix = 0.0010411f;

const std::vector<float>& input()
{
    // Built once and seeded with the fixed value 17, so every benchmark and every run reads the
    // same samples. Each sample is 0.5 (2u - 1) with u from nextFloat in [0, 1), so it lies in
    // [-0.5, 0.5).
    static const std::vector<float> noise = []
    {
        std::vector<float> v(frames);
        juce::Random random(17);
        for (auto& x : v)
            x = 0.5f * (2.0f * random.nextFloat() - 1.0f);
        return v;
    }();
    return noise;
}

void reportRealtime(benchmark::State& state)
{
    // kIsRate divides the total by the measured time, and kInvert flips the result. For example,
    // 10 iterations make 10.027 s of audio; if they take 0.1 s, realtime is 100.27 and
    // cpu_ms_per_s is 0.1 / 0.010027 = 9.97.
    const double seconds = static_cast<double>(state.iterations()) * frames / sr;
    state.counters["realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
    state.counters["cpu_ms_per_s"] =
        benchmark::Counter(seconds * 1.0e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

static void BM_ToneDrive(benchmark::State& state)
{
    ToneDrive stage;
    stage.prepare(sr);
    const auto& in = input();
    std::vector<float> out(in);
    for (auto _ : state)
        for (int start = 0; start < frames; start += block)
        {
            stage.update(0.75f, 0.6f, block);
            // The stage works in place, so each block is copied fresh from the input first;
            // without this, later iterations would feed the stage its own earlier output.
            std::copy_n(in.data() + start, block, out.data() + start);
            stage.process(out.data() + start, block, mix);
        }
    benchmark::DoNotOptimize(out.data());
    reportRealtime(state);
}
BENCHMARK(BM_ToneDrive);

static void BM_Chorus(benchmark::State& state)
{
    Chorus stage;
    stage.prepare(sr);
    const auto& in = input();
    std::vector<float> out(in);
    for (auto _ : state)
        for (int start = 0; start < frames; start += block)
        {
            stage.update(0.8f);
            std::copy_n(in.data() + start, block, out.data() + start);
            stage.process(out.data() + start, block, mix);
        }
    benchmark::DoNotOptimize(out.data());
    reportRealtime(state);
}
BENCHMARK(BM_Chorus);

static void BM_Rotor(benchmark::State& state)
{
    Rotor stage;
    stage.prepare(sr);
    const auto& in = input();
    std::vector<float> left(frames), right(frames);
    for (auto _ : state)
        for (int start = 0; start < frames; start += block)
        {
            stage.update(Rotor::fast, 36.0f, 360.0f, 0.7f, block);
            stage.process(in.data() + start, left.data() + start, right.data() + start, block);
        }
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    reportRealtime(state);
}
BENCHMARK(BM_Rotor);

static void BM_EqLimiter(benchmark::State& state)
{
    OutputStage stage;
    stage.prepare(sr);
    const auto& in = input();
    std::vector<float> left(frames), right(frames);
    for (auto _ : state)
        for (int start = 0; start < frames; start += block)
        {
            stage.update(0.8f, 3.0f, -2.0f, 4.0f, block);
            // left and right are rewritten from the input every block, because process overwrites
            // them in place.
            for (int j = start; j < start + block; ++j)
            {
                left[static_cast<size_t>(j)] = in[static_cast<size_t>(j)] * 2.0f;
                right[static_cast<size_t>(j)] = -left[static_cast<size_t>(j)];
            }
            stage.process(left.data() + start, right.data() + start, block, mix);
        }
    benchmark::DoNotOptimize(left.data());
    reportRealtime(state);
}
BENCHMARK(BM_EqLimiter);

// The argument is the block size the reverb is prepared for and run in.
static void BM_Reverb(benchmark::State& state)
{
    const int size = static_cast<int>(state.range(0));
    Reverb stage;
    stage.prepare(sr, size);
    // The wait runs before the timed loop, so the time spent getting the reverb ready is not
    // counted.
    stage.waitUntilReady(size);
    stage.update(0.5f);
    std::vector<float> left(input()), right(input());
    for (auto _ : state)
        for (int start = 0; start + size <= frames; start += size)
            stage.process(left.data() + start, right.data() + start, size);
    benchmark::DoNotOptimize(left.data());
    reportRealtime(state);
}
BENCHMARK(BM_Reverb)->Arg(32)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

static void BM_OrganFx(benchmark::State& state)
{
    OrganFx fx;
    fx.prepare(sr, block);
    // As with the lone reverb, it is made ready before timing starts.
    fx.reverb.waitUntilReady(block);
    OrganFx::BlockValues values;
    values.drive = 0.5f;
    values.chorus = 0.5f;
    values.rotary = Rotor::fast;
    const auto& in = input();
    std::vector<float> left(frames), right(frames);
    for (auto _ : state)
        for (int start = 0; start < frames; start += block)
            fx.process(in.data() + start, in.data() + start, left.data() + start, right.data() + start, block, values);
    benchmark::DoNotOptimize(left.data());
    reportRealtime(state);
}
BENCHMARK(BM_OrganFx)->Unit(benchmark::kMillisecond);
