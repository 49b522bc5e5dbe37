#include "engine/Engine.h"

#include "engine/DrawbarSlots.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
using Layer = OrganEngine::Layer;

constexpr float sampleScale = 1.0f / 32767.0f;
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double attackTime = 0.004;
constexpr double retriggerFade = 0.008;
constexpr double stealFade = 0.002;
constexpr float minReleaseTime = 0.002f;
constexpr float decayEnd = 0.0001f;         // a decaying layer ends below this level
constexpr float decayThreshold = 0.999999f; // decay multipliers at or above this do not decay
constexpr int firstPercSlot = 18;
constexpr int numPercSlots = 3;

inline double smoothingCoef(double seconds, double rate) noexcept
{
    return 1.0 - std::exp(-1.0 / (seconds * rate));
}

// A zone the interpolator can read without index checks: at least two frames, the four
// guard samples present and, when looped, a loop of at least two frames inside the zone.
bool playable(const OZone& z) noexcept
{
    if (z.length < 2 || z.data.size() < (size_t) z.length + OZone::guardSamples || !(z.sampleRate > 0.0))
        return false;
    return !z.loop || (z.loopStart >= 0.0 && z.loopEnd <= (double) z.length && z.loopEnd - z.loopStart >= 2.0);
}

// The same at frame i + f of 16-bit data. Only the frame before the start needs clamping:
// a live layer never reads past the guard samples (an unlooped layer ends at length - 1,
// a looped one stays below its loop end).
inline float interpolate(const int16_t* d, int i, float f) noexcept
{
    return catmullRom((float) d[i - (i > 0 ? 1 : 0)] * sampleScale, (float) d[i] * sampleScale,
                      (float) d[i + 1] * sampleScale, (float) d[i + 2] * sampleScale, f);
}

// 2^x for |x| <= 0.25 (a vibrato of up to 300 cents) to within 1e-14: the series of
// e^(x ln 2) up to its 9th power.
inline double exp2Small(double x) noexcept
{
    constexpr auto coefs = []
    {
        std::array<double, 10> c {}; // 1/9!, 1/8!, ..., 1/1!, 1
        double factorial = 1.0;
        for (int k = 0; k <= 9; ++k)
        {
            c[(size_t) (9 - k)] = 1.0 / factorial;
            factorial *= k + 1;
        }
        return c;
    }();
    const double y = x * 0.69314718055994530942;
    double p = coefs[0];
    for (size_t k = 1; k < coefs.size(); ++k)
        p = p * y + coefs[k];
    return p;
}

// The largest of sign * x[j] over j < n (n >= 1), in four running maxima side by side
// rather than one chain from sample to sample.
inline double largestOf(const double* x, int n, double sign = 1.0) noexcept
{
    double m[4] = { sign * x[0], sign * x[0], sign * x[0], sign * x[0] };
    int j = 0;
    for (; j + 4 <= n; j += 4)
        for (int k = 0; k < 4; ++k)
            m[k] = std::max(m[k], sign * x[j + k]);
    for (; j < n; ++j)
        m[0] = std::max(m[0], sign * x[j]);
    return std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
}

} // namespace

OrganEngine::OrganEngine()
{
    for (auto& table : voiceOf)
        std::fill(std::begin(table), std::end(table), -1);
    std::fill(std::begin(controls.ones), std::end(controls.ones), 1.0f);
    random.setSeedRandomly();
}

void OrganEngine::prepare(double rate) noexcept
{
    if (rate > 0.0 && std::isfinite(rate))
        sampleRate = rate;
    attackStep = (float) (1.0 / (attackTime * sampleRate));
    gainCoef = (float) smoothingCoef(0.012, sampleRate);
    bendCoef = (float) smoothingCoef(0.005, sampleRate);
    vibDepthCoef = (float) smoothingCoef(0.08, sampleRate);
    tuneCoef = (float) smoothingCoef(0.02, sampleRate);
    tuneNow = tuneHz / 440.0f;
    wideSimd = wideSimdAvailable();

    for (auto& v : voices)
        v = Voice {};
    for (auto& v : fading)
        v = Voice {};
    nextFading = 0;
    for (auto& slot : oneShots)
        slot = Layer {};
    for (auto& table : voiceOf)
        std::fill(std::begin(table), std::end(table), -1);
    gainNow = gainTarget;
    sustain = false;
}

const OZone* OrganEngine::nearestZone(const OBank& bank, int target) const noexcept
{
    const auto& zones = bank.zones;
    const int count = (int) zones.size();
    if (count == 0)
        return nullptr;
    if (count == 1)
        return &zones[0];

    const auto first =
        std::lower_bound(zones.begin(), zones.end(), target, [](const OZone& z, int t) { return z.rootNote < t; });
    int i = std::min((int) (first - zones.begin()), count - 1);
    if (i > 0 && std::abs(target - zones[(size_t) i].rootNote) >= std::abs(target - zones[(size_t) i - 1].rootNote))
        --i;
    return &zones[(size_t) i];
}

OrganEngine::Layer* OrganEngine::addLayer(Voice& voice, const OZone& zone, double inc) noexcept
{
    if (voice.layerCount >= maxLayers || !playable(zone))
        return nullptr;
    Layer& l = voice.layers[(size_t) voice.layerCount++];
    l = Layer {};
    l.zone = &zone;
    l.inc = inc;
    l.loop = zone.loop;
    l.done = false;
    return &l;
}

double OrganEngine::pitchInc(const OZone& zone, int target) const noexcept
{
    return std::exp2((target - zone.rootNote) / 12.0) * zone.sampleRate / sampleRate;
}

void OrganEngine::startClick(Voice& voice, int manual) noexcept
{
    const int first = manual == upper ? org::firstUpperSlot : 0;
    const int last = manual == upper ? org::firstPercSlot : org::firstUpperSlot;
    int count = 0;
    for (int s = first; s < last; ++s)
        count += levels[(size_t) s] > 0 ? 1 : 0;
    if (manual == upper)
        for (int r = 0; r < numPercSlots; ++r)
            count += levels[(size_t) (firstPercSlot + r)] > 0 ? 1 : 0;

    if (count == 0 || !library->hasClick || !clickOn)
        return;
    const OZone& click = library->click;
    if (!playable(click))
        return;
    const float level = std::min(0.35f + 0.13f * (float) count, 1.0f);
    const double inc = click.sampleRate / sampleRate;

    if (click.loop)
    {
        if (auto* l = addLayer(voice, click, inc))
            l->gain = level * clickLevel * 0.85f * 0.6f;
        return;
    }

    for (auto& slot : oneShots)
    {
        if (!slot.done)
            continue;
        slot = Layer {};
        slot.zone = &click;
        slot.inc = inc * (0.9 + 0.2 * random.nextDouble());
        slot.gain = (0.65f + 0.35f * random.nextFloat()) * level * clickLevel * 0.6f;
        slot.env = 1.0f;
        slot.done = false;
        oneShotSource[(size_t) (&slot - oneShots.data())] = library;
        return;
    }
}

int OrganEngine::chooseVoice() const noexcept
{
    for (int i = 0; i < numVoices; ++i)
        if (!voices[(size_t) i].active)
            return i;

    // Releasing voices first, then held ones, oldest first; the lower index wins a tie.
    auto score = [](const Voice& v) { return v.serial + (v.releasing ? 0u : (1u << 30)); };
    int best = 0;
    uint32_t bestScore = score(voices[0]);
    for (int i = 1; i < numVoices; ++i)
    {
        const uint32_t s = score(voices[(size_t) i]);
        if (s < bestScore)
        {
            best = i;
            bestScore = s;
        }
    }
    return best;
}

void OrganEngine::release(Voice& voice, double seconds) noexcept
{
    voice.releasing = true;
    voice.sustained = false;
    voice.releaseStep = (float) (1.0 / (seconds * sampleRate));
}

void OrganEngine::noteOn(int manual, int key) noexcept
{
    if (library == nullptr || (manual != upper && manual != lower))
        return;
    key = std::clamp(key, 0, 127);

    // A key that still sounds fades out quickly while the new voice starts.
    if (const int old = voiceOf[manual][key]; old >= 0)
        release(voices[(size_t) old], retriggerFade);

    // The vibrato delay restarts for an upper key struck while no other upper key is held.
    if (manual == upper)
    {
        bool otherHeld = false;
        for (int k = 0; k < 128 && !otherHeld; ++k)
        {
            const int v = voiceOf[upper][k];
            otherHeld = k != key && v >= 0 && !voices[(size_t) v].releasing;
        }
        if (!otherHeld)
            vibTime = 0.0f;
    }

    const int index = chooseVoice();
    Voice& voice = voices[(size_t) index];
    if (voice.active)
    {
        if (voiceOf[voice.manual & 1][voice.note & 127] == index)
            voiceOf[voice.manual & 1][voice.note & 127] = -1;
        fadeOut(voice);
    }

    voice = Voice {};
    voice.active = true;
    voice.manual = manual;
    voice.note = key;
    voice.serial = ++noteCounter;
    voice.source = library;
    voiceOf[manual][key] = index;

    const int pitch = key + 12 * octave;

    // One layer per drawbar slot of the manual with a loaded bank, whatever its level:
    // the slot's smoothed gain decides how loud it is while the key is held.
    const int first = manual == upper ? org::firstUpperSlot : 0;
    const int last = manual == upper ? org::firstPercSlot : org::firstUpperSlot;
    for (int s = first; s < last; ++s)
    {
        const auto& def = org::drawbar(s);
        if (def.bank < 0 || def.bank >= OrganLibrary::numFootageBanks)
            continue;
        const int target = pitch + def.shift;
        if (const auto* zone = nearestZone(library->banks[(size_t) def.bank], target))
        {
            if (auto* l = addLayer(voice, *zone, pitchInc(*zone, target)))
            {
                l->gainSlot = s;
                l->vibrato = manual == upper;
            }
        }
    }

    // Percussion: registers switched on at key-down, never looped, decaying with
    // T = 0.025 * 2^(0.75 * length) s; length 8 does not decay.
    if (manual == upper)
    {
        const int length = levels[(size_t) org::percLengthSlot];
        const double t = length <= 7 ? 0.025 * std::exp2(0.75 * length) : 0.0;
        const float decayMul = t > 0.0 ? (float) std::exp(-1.0 / (sampleRate * t)) : 1.0f;
        for (int r = 0; r < numPercSlots; ++r)
        {
            if (levels[(size_t) (firstPercSlot + r)] <= 0)
                continue;
            if (const auto* zone = nearestZone(library->perc[(size_t) r], pitch))
            {
                if (auto* l = addLayer(voice, *zone, pitchInc(*zone, pitch)))
                {
                    l->gainSlot = firstPercSlot + r;
                    l->loop = false;
                    l->vibrato = true;
                    l->decayMul = decayMul;
                }
            }
        }
    }

    startClick(voice, manual);
}

void OrganEngine::fadeOut(const Voice& stolen) noexcept
{
    Voice& v = fading[(size_t) nextFading];
    nextFading = (nextFading + 1) % numFading;
    const bool wasReleasing = stolen.releasing;
    const float step = stolen.releaseStep;
    v = stolen;
    release(v, stealFade);
    if (wasReleasing)
        v.releaseStep = std::max(v.releaseStep, step); // a faster release keeps its pace
}

void OrganEngine::noteOff(int manual, int key) noexcept
{
    if (manual != upper && manual != lower)
        return;
    key = std::clamp(key, 0, 127);
    const int index = voiceOf[manual][key];
    if (index < 0)
        return;
    if (sustain)
    {
        voices[(size_t) index].sustained = true;
        return;
    }
    voiceOf[manual][key] = -1;
    release(voices[(size_t) index], std::max(minReleaseTime, releaseTime));
}

void OrganEngine::setSustain(bool down) noexcept
{
    sustain = down;
    if (down)
        return;
    for (int m : { upper, lower })
    {
        for (auto& entry : voiceOf[m])
        {
            if (entry >= 0 && voices[(size_t) entry].sustained)
            {
                release(voices[(size_t) entry], std::max(minReleaseTime, releaseTime));
                entry = -1;
            }
        }
    }
}

void OrganEngine::allNotesOff(bool fast) noexcept
{
    const double fade = fast ? 0.005 : 0.02;
    for (auto& table : voiceOf)
        std::fill(std::begin(table), std::end(table), -1);
    for (auto& v : voices)
        if (v.active)
            release(v, fade);
    sustain = false;
}

void OrganEngine::render(float* main, float* perc, int n) noexcept
{
    if (library == nullptr || main == nullptr || perc == nullptr || n < 1)
        return;
    const juce::ScopedNoDenormals noDenormals;
    for (int start = 0; start < n; start += maxChunk)
        renderChunk(main + start, perc + start, std::min(maxChunk, n - start));
}

// One chunk: the controls of every sample first, then each layer over the whole chunk.
void OrganEngine::renderChunk(float* main, float* perc, int n) noexcept
{
    computeControls(n);
    std::fill_n(controls.mainSum, n, 0.0f);
    std::fill_n(controls.percSum, n, 0.0f);

    for (int i = 0; i < numVoices; ++i)
        if (voices[(size_t) i].active)
            renderVoice(i, n);
    for (auto& v : fading)
        if (v.active && !renderLayers(v, n))
            v.active = false;
    for (auto& slot : oneShots)
        if (!slot.done)
            renderOneShot(slot, n);

    for (int j = 0; j < n; ++j)
    {
        main[j] += controls.mainSum[j];
        perc[j] += controls.percSum[j];
    }
}

// The per-sample controls of the next n samples: slot gains, bend, tuning and the
// delayed vibrato, summed into the pitch ratios' running totals that the layers read.
void OrganEngine::computeControls(int n) noexcept
{
    for (int s = 0; s < numSlots; ++s)
    {
        float g = gainNow[(size_t) s];
        const float target = gainTarget[(size_t) s];
        float* out = controls.gain[s];
        // Every sample takes the same step, so a gain that one step leaves alone stays put.
        const bool steady = g + (target - g) * gainCoef == g;
        controls.silent[s] = steady && g == 0.0f;
        controls.steady[s] = steady;
        if (steady)
        {
            out[0] = g; // the layers read only the first value of a steady slot
            continue;
        }
        for (int j = 0; j < n; ++j)
        {
            g += (target - g) * gainCoef;
            out[j] = g;
        }
        gainNow[(size_t) s] = g;
    }

    const float depthTarget = vibOn ? vibDepth * 1.3f : 0.0f;
    const float tuneTarget = tuneHz / 440.0f;
    const double timeStep = 1.0 / sampleRate;
    const double phaseStep = vibRate / sampleRate;
    const float fadeTime = vibDelay > 0.0f ? 0.5f : 0.02f;

    // The vibrato's time since its delay restarted, one float rounding of timeStep per
    // sample. Within one binary order of magnitude that rounding adds the same amount at
    // every sample, so the times are the first step's multiples, each checked against the
    // step from the time before (all of them at once, no chain from sample to sample);
    // where a check fails (the time crosses a power of 2), the steps are taken one by one.
    float* time = controls.time;
    {
        const float start = vibTime;
        const float step = (float) (start + timeStep) - start;
        bool same = true;
        for (int j = 0; j < n; ++j)
        {
            time[j] = start + (float) (j + 1) * step;
            const float before = j == 0 ? start : start + (float) j * step;
            same = same && (float) (before + timeStep) == time[j];
        }
        if (!same)
        {
            float t = start;
            for (int j = 0; j < n; ++j)
                time[j] = t = (float) (t + timeStep);
        }
        vibTime = time[n - 1];
    }

    // Bend, vibrato depth and tuning glide to their targets. Like the slot gains, each one
    // that one step leaves alone stays put through the chunk.
    double* depth = controls.cents; // the vibrato's depth in cents per unit of sine
    double* plain = controls.ratio;
    const bool steady = bendNow + (bend - bendNow) * bendCoef == bendNow &&
                        vibDepthNow + (depthTarget - vibDepthNow) * vibDepthCoef == vibDepthNow &&
                        tuneNow + (tuneTarget - tuneNow) * tuneCoef == tuneNow;
    if (steady && bendNow != bendRatioOf)
    {
        bendRatioOf = bendNow;
        bendRatio = std::exp2(bendNow / 12.0);
    }
    for (int j = 0; j < n && !steady; ++j)
    {
        bendNow += (bend - bendNow) * bendCoef;
        vibDepthNow += (depthTarget - vibDepthNow) * vibDepthCoef;
        tuneNow += (tuneTarget - tuneNow) * tuneCoef;

        // A bend that holds still keeps its ratio.
        if (bendNow != bendRatioOf)
        {
            bendRatioOf = bendNow;
            bendRatio = std::exp2(bendNow / 12.0);
        }
        plain[j] = bendRatio * tuneNow;
        controls.tune[j] = tuneNow;
        depth[j] = vibDepthNow;
    }
    if (steady)
    {
        std::fill_n(plain, n, bendRatio * tuneNow);
        std::fill_n(controls.tune, n, tuneNow);
        std::fill_n(depth, n, (double) vibDepthNow);
    }
    // 0 while the vibrato waits for its delay, then fading in.
    for (int j = 0; j < n; ++j)
        depth[j] *= time[j] < vibDelay ? 0.0f : std::min((time[j] - vibDelay) / fadeTime, 1.0f);

    // The sine at phase p + (j + 1) * step from the sine and cosine at p and a table of
    // the steps' own, which changes only with the rate.
    if (phaseStep != vibStepOf)
    {
        vibStepOf = phaseStep;
        for (int j = 0; j < maxChunk; ++j)
        {
            vibCos[j] = std::cos(twoPi * phaseStep * (j + 1));
            vibSin[j] = std::sin(twoPi * phaseStep * (j + 1));
        }
    }
    const double sinStart = std::sin(twoPi * vibPhase);
    const double cosStart = std::cos(twoPi * vibPhase);
    vibPhase += phaseStep * n;
    vibPhase -= std::floor(vibPhase);

    for (int j = 0; j < n; ++j)
        depth[j] *= sinStart * vibCos[j] + cosStart * vibSin[j]; // now the vibrato in cents
    const double largestCents = std::max(largestOf(depth, n), largestOf(depth, n, -1.0));
    double* vib = depth; // the ratio with the vibrato, in place of its cents
    if (largestCents <= 300.0)
        for (int j = 0; j < n; ++j)
            vib[j] = plain[j] * exp2Small(depth[j] / 1200.0);
    else
        for (int j = 0; j < n; ++j)
            vib[j] = plain[j] * std::exp2(depth[j] / 1200.0);

    controls.plainCum[0] = 0.0;
    controls.vibCum[0] = 0.0;
    for (int j = 0; j < n; ++j)
    {
        controls.plainCum[j + 1] = controls.plainCum[j] + plain[j];
        controls.vibCum[j + 1] = controls.vibCum[j] + vib[j];
    }
    for (int j = 0; j < n; j += 8)
    {
        controls.plainCum8[j / 8] = controls.plainCum[j];
        controls.vibCum8[j / 8] = controls.vibCum[j];
    }
    for (int j = 0; j < n; ++j)
    {
        controls.plainStep8[j] = (float) (controls.plainCum[j] - controls.plainCum[j & ~7]);
        controls.vibStep8[j] = (float) (controls.vibCum[j] - controls.vibCum[j & ~7]);
    }
    controls.plainLargest = largestOf(plain, n);
    controls.vibLargest = largestOf(vib, n);
}

bool OrganEngine::renderLayers(Voice& voice, int n) noexcept
{
    bool alive = false;
    for (int i = 0; i < voice.layerCount; ++i)
    {
        Layer& l = voice.layers[(size_t) i];
        if (l.done)
            continue;
        renderLayer(l, voice.releasing, voice.releaseStep, n);
        alive = alive || !l.done;
    }
    return alive;
}

void OrganEngine::renderVoice(int index, int n) noexcept
{
    Voice& voice = voices[(size_t) index];
    if (!renderLayers(voice, n))
    {
        voice.active = false;
        auto& entry = voiceOf[voice.manual & 1][voice.note & 127];
        if (entry == index)
            entry = -1;
    }
}

const float* OrganEngine::decayPowers(float decayMul) noexcept
{
    if (decayMul != decayOf)
    {
        decayOf = decayMul;
        double p = 1.0;
        for (float& power : decayPow)
            power = (float) (p *= decayMul);
    }
    return decayPow;
}

// A layer over one chunk, as runs (see Run): a run ends where the envelope changes stage
// or ends, or where the position wraps at the loop end or reaches the zone's end. A
// silent layer (its slot's gain 0 all through the chunk) adds nothing to the sums; its
// position and envelope still move as if it sounded.
void OrganEngine::renderLayer(Layer& l, bool releasing, float releaseStep, int n) noexcept
{
    if (l.zone == nullptr)
    {
        l.done = true;
        return;
    }
    const OZone& z = *l.zone;
    const int slot = l.gainSlot;
    const bool hasSlot = slot >= 0 && slot < numSlots;
    const bool silent = hasSlot && controls.silent[slot];
    const bool steady = !hasSlot || controls.steady[slot];
    const float* slotGain = hasSlot ? controls.gain[slot] : controls.ones;
    const bool perc = slot >= firstPercSlot && slot < firstPercSlot + numPercSlots;
    float* out = perc ? controls.percSum : controls.mainSum;
    const bool looped = l.loop && z.loop;
    const double limit = looped ? z.loopEnd : (double) z.length - 1.0;
    const double inc = l.inc;
    const double* cum = l.vibrato ? controls.vibCum : controls.plainCum;
    const int16_t* d = z.data.data();
    const int size = (int) z.data.size();

    // The frames the next chunk reads are fetched ahead: hundreds of layers read far apart
    // in memory, more streams than the processor's own prefetching follows.
    if (!silent)
    {
        const double span = inc * cum[n];
        const size_t first = (size_t) (l.pos + span);
        const size_t last = std::min((size_t) (l.pos + 2.0 * span) + 3, (size_t) size - 1);
        for (size_t i = first; i <= last; i += 32)
            __builtin_prefetch(d + i);
        __builtin_prefetch(d + last);
    }

    // The longest run whose frames fit the scratch at the chunk's largest step.
    const double largestStep = inc * (l.vibrato ? controls.vibLargest : controls.plainLargest);
    const int longestRun = (int) std::clamp((scratchFrames - 8) / largestStep, 1.0, (double) maxChunk);

    for (int j = 0; j < n && !l.done;)
    {
        // The envelope's stage: how many samples it lasts in this chunk, whether it ends
        // the layer there or (the attack) gives way to the next stage, and while it moves
        // its value at each sample.
        int count = n - j;
        bool layerEnds = false;
        bool attackEnds = false;
        const bool moving = releasing || l.decaying || l.env < 1.0f;
        if (releasing)
        {
            float e = l.env;
            for (int k = 0; k < count; ++k)
            {
                e -= releaseStep;
                if (e <= 0.0f)
                {
                    count = k;
                    layerEnds = true;
                    break;
                }
                envelope[k] = e;
            }
        }
        else if (l.decaying)
        {
            const float* powers = decayPowers(l.decayMul);
            const float e = l.env;
            for (int k = 0; k < count; ++k)
            {
                envelope[k] = e * powers[k];
                if (envelope[k] < decayEnd)
                {
                    count = k;
                    layerEnds = true;
                    break;
                }
            }
        }
        else if (l.env < 1.0f)
        {
            float e = l.env;
            for (int k = 0; k < count; ++k)
            {
                e += attackStep;
                if (e >= 1.0f)
                {
                    envelope[k] = 1.0f;
                    count = k + 1;
                    attackEnds = true;
                    break;
                }
                envelope[k] = e;
            }
        }

        // The position: the run stops after the sample whose step reaches the limit.
        const double pos = l.pos;
        const double base = cum[j];
        int run = std::min(count, longestRun);
        bool reaches = false;
        if (run > 0 && pos + inc * (cum[j + run] - base) >= limit)
        {
            int below = j; // the position at sample `below` is short of the limit, at `reached` not
            int reached = j + run;
            while (reached - below > 1)
            {
                const int mid = (below + reached) / 2;
                (pos + inc * (cum[mid] - base) >= limit ? reached : below) = mid;
            }
            run = reached - j;
            reaches = true;
        }

        if (run > 0)
        {
            if (!silent)
            {
                const float layerGain = l.gain * sampleScale;
                const int first = (int) pos;
                const int last = (int) (pos + inc * (cum[j + run - 1] - base));
                Run r { d,
                        size,
                        first - 1,
                        last - first + 5,
                        pos - (double) (first - 1),
                        inc,
                        cum,
                        l.vibrato ? controls.vibStep8 : controls.plainStep8,
                        l.vibrato ? controls.vibCum8 : controls.plainCum8,
                        gainRun,
                        0.0f,
                        out,
                        j,
                        j + run,
                        scratch };
                if (steady && moving)
                {
                    const float gain = layerGain * slotGain[0];
                    for (int k = 0; k < run; ++k)
                        gainRun[j + k] = gain * envelope[k];
                }
                else if (!steady)
                {
                    for (int k = j; k < j + run; ++k)
                        gainRun[k] = layerGain * slotGain[k];
                    if (moving)
                        for (int k = 0; k < run; ++k)
                            gainRun[j + k] *= envelope[k];
                }
                else
                {
                    r.gainConst = layerGain * slotGain[0];
                }
                const bool perSample = moving || !steady;
                renderRun(r, wideSimd, largestStep, perSample);
            }
            l.pos = pos + inc * (cum[j + run] - base);
            if (moving)
                l.env = envelope[run - 1];
        }
        if (run == count && layerEnds)
            l.done = true;
        if (run == count && attackEnds)
        {
            l.env = 1.0f;
            l.decaying = l.decayMul < decayThreshold;
        }
        if (reaches)
        {
            if (!looped)
            {
                l.done = true;
            }
            else
            {
                const double loopLength = z.loopEnd - z.loopStart;
                l.pos -= loopLength;
                if (l.pos >= z.loopEnd) // a step longer than the loop: same result as subtracting repeatedly
                    l.pos = z.loopStart + std::fmod(l.pos - z.loopStart, loopLength);
            }
        }
        j += run;
    }
}

void OrganEngine::renderOneShot(Layer& s, int n) noexcept
{
    if (s.zone == nullptr)
    {
        s.done = true;
        return;
    }
    const OZone& z = *s.zone;
    const int16_t* d = z.data.data();
    const double end = (double) z.length - 1.0;
    double pos = s.pos;
    for (int j = 0; j < n; ++j)
    {
        const int i = (int) pos;
        controls.mainSum[j] += interpolate(d, i, (float) (pos - (double) i)) * s.gain;
        pos += s.inc * controls.tune[j];
        if (pos >= end)
        {
            s.done = true;
            break;
        }
    }
    s.pos = pos;
}

bool OrganEngine::isPlayingFrom(const OrganLibrary* lib) const noexcept
{
    for (const auto& voice : voices)
        if (voice.active && voice.source == lib)
            return true;
    for (const auto& voice : fading)
        if (voice.active && voice.source == lib)
            return true;
    for (size_t i = 0; i < oneShots.size(); ++i)
        if (!oneShots[i].done && oneShotSource[i] == lib)
            return true;
    return false;
}

void OrganEngine::stopVoicesOf(const OrganLibrary* lib) noexcept
{
    for (size_t index = 0; index < voices.size(); ++index)
    {
        auto& voice = voices[index];
        if (!voice.active || voice.source != lib)
            continue;
        if (voiceOf[voice.manual & 1][voice.note & 127] == (int32_t) index)
            voiceOf[voice.manual & 1][voice.note & 127] = -1;
        voice = Voice {};
    }
    for (auto& voice : fading)
        if (voice.source == lib)
            voice = Voice {};
    for (size_t i = 0; i < oneShots.size(); ++i)
        if (oneShotSource[i] == lib)
            oneShots[i].done = true;
}
