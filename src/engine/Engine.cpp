#include "engine/Engine.h"

#include "engine/DrawbarSlots.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Four-point third-order Hermite (Catmull-Rom) interpolation at frame i + f. Only the
// frame before the start needs clamping: a live layer never reads past the guard samples
// (an unlooped layer ends at length - 1, a looped one stays below its loop end).
inline float interpolate(const int16_t* d, int i, float f) noexcept
{
    const float xm1 = (float) d[i - (i > 0 ? 1 : 0)] * sampleScale;
    const float x0 = (float) d[i] * sampleScale;
    const float x1 = (float) d[i + 1] * sampleScale;
    const float x2 = (float) d[i + 2] * sampleScale;
    const float c1 = (x1 - xm1) * 0.5f;
    const float v = x0 - x1;
    const float w = c1 + v;
    const float c3 = w + v + (x2 - x0) * 0.5f;
    const float c2 = w + c3;
    return ((c3 * f - c2) * f + c1) * f + x0;
}

// What a layer reads and writes over one chunk.
struct LayerRun
{
    const float* slotGain; // smoothed gain of the layer's slot, per sample
    const double* ratio;   // pitch ratio, per sample
    float* out;            // main or percussion sum
    float attackStep;
    float releaseStep;
};

enum class Stage
{
    attack,
    hold,
    decay,
    release
};

// Renders one layer from sample j while its envelope stays in one stage. Returns the
// sample at which the stage ended (the layer's `done` tells whether it ended for good).
// A silent layer (its slot's gain 0 all through the chunk) adds nothing to the sums; its
// position and envelope still move exactly as if it sounded.
template <Stage stage, bool looped, bool silent> int runStage(Layer& l, const LayerRun& r, int j, int n) noexcept
{
    const OZone& z = *l.zone;
    const int16_t* d = z.data.data();
    const double inc = l.inc;
    const double loopStart = z.loopStart;
    const double loopEnd = z.loopEnd;
    const double loopLength = loopEnd - loopStart;
    const double end = (double) z.length - 1.0;
    const float gain = l.gain;
    const float decayMul = l.decayMul;
    double pos = l.pos;
    float env = l.env;

    for (; j < n; ++j)
    {
        bool stageEnds = false;
        if constexpr (stage == Stage::release)
        {
            env -= r.releaseStep;
            if (env <= 0.0f)
            {
                l.done = true;
                break;
            }
        }
        else if constexpr (stage == Stage::decay)
        {
            env *= decayMul;
            if (env < decayEnd)
            {
                l.done = true;
                break;
            }
        }
        else if constexpr (stage == Stage::attack)
        {
            env += r.attackStep;
            if (env >= 1.0f)
            {
                env = 1.0f;
                l.decaying = decayMul < decayThreshold;
                stageEnds = true;
            }
        }

        if constexpr (!silent)
        {
            const int i = (int) pos;
            const float y = interpolate(d, i, (float) (pos - (double) i));
            r.out[j] += env * y * gain * r.slotGain[j];
        }

        pos += inc * r.ratio[j];
        if constexpr (looped)
        {
            if (pos >= loopEnd)
            {
                pos -= loopLength;
                if (pos >= loopEnd) // a step longer than the loop: same result as subtracting repeatedly
                    pos = loopStart + std::fmod(pos - loopStart, loopLength);
            }
        }
        else if (pos >= end)
        {
            l.done = true;
            ++j;
            break;
        }
        if (stageEnds)
        {
            ++j;
            break;
        }
    }
    l.pos = pos;
    l.env = env;
    return j;
}

template <bool looped, bool silent> void runLayer(Layer& l, bool releasing, const LayerRun& r, int n) noexcept
{
    if (releasing)
    {
        runStage<Stage::release, looped, silent>(l, r, 0, n);
        return;
    }
    for (int j = 0; j < n && !l.done;)
    {
        if (l.decaying)
            j = runStage<Stage::decay, looped, silent>(l, r, j, n);
        else if (l.env < 1.0f)
            j = runStage<Stage::attack, looped, silent>(l, r, j, n);
        else
            j = runStage<Stage::hold, looped, silent>(l, r, j, n);
    }
}

// K held layers over a chunk in which none of them wraps, ends or reads before frame 0,
// side by side: each sample adds the layers' values to the sum in the layers' order,
// exactly as the hold stage above does one layer after another, while the K positions
// advance as independent chains.
template <int K> void runHeld(OrganEngine::HeldLayer* held, float* out, int n) noexcept
{
    const int16_t* d[K];
    const float* slotGain[K];
    const double* ratio[K];
    double pos[K], inc[K];
    float gain[K];
    for (int k = 0; k < K; ++k)
    {
        d[k] = held[k].layer->zone->data.data();
        slotGain[k] = held[k].slotGain;
        ratio[k] = held[k].ratio;
        pos[k] = held[k].layer->pos;
        inc[k] = held[k].layer->inc;
        gain[k] = held[k].layer->gain;
    }
    for (int j = 0; j < n; ++j)
    {
        float sum = out[j];
        for (int k = 0; k < K; ++k)
        {
            const int i = (int) pos[k];
            const float f = (float) (pos[k] - (double) i);
            const int16_t* p = d[k] + i;
            const float xm1 = (float) p[-1] * sampleScale;
            const float x0 = (float) p[0] * sampleScale;
            const float x1 = (float) p[1] * sampleScale;
            const float x2 = (float) p[2] * sampleScale;
            const float c1 = (x1 - xm1) * 0.5f;
            const float v = x0 - x1;
            const float w = c1 + v;
            const float c3 = w + v + (x2 - x0) * 0.5f;
            const float c2 = w + c3;
            const float y = ((c3 * f - c2) * f + c1) * f + x0;
            sum += y * gain[k] * slotGain[k][j];
            pos[k] += inc[k] * ratio[k][j];
        }
        out[j] = sum;
    }
    for (int k = 0; k < K; ++k)
        held[k].layer->pos = pos[k];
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
// Each sample's sums still collect the layers in voice and layer order, so the result is
// the same as stepping every layer one sample at a time.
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
    flushHeld(0, n);
    flushHeld(1, n);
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
// delayed vibrato, one sine and two exp2 per sample for all voices together.
void OrganEngine::computeControls(int n) noexcept
{
    for (int s = 0; s < numSlots; ++s)
    {
        float g = gainNow[(size_t) s];
        const float target = gainTarget[(size_t) s];
        controls.silent[s] = g == 0.0f && target == 0.0f; // stays exactly 0 through the chunk
        controls.steady[s] = g == target;                 // stays exactly the same through the chunk
        float* out = controls.gain[s];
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

    for (int j = 0; j < n; ++j)
    {
        bendNow += (bend - bendNow) * bendCoef;
        vibDepthNow += (depthTarget - vibDepthNow) * vibDepthCoef;
        tuneNow += (tuneTarget - tuneNow) * tuneCoef;

        vibTime = (float) (vibTime + timeStep);
        vibPhase += phaseStep;
        if (vibPhase >= 1.0)
            vibPhase -= 1.0;

        // A bend that holds still keeps its ratio; a vibrato of depth 0 is a ratio of 1.
        if (bendNow != bendRatioOf)
        {
            bendRatioOf = bendNow;
            bendRatio = std::exp2(bendNow / 12.0);
        }
        const double plain = bendRatio * tuneNow;
        controls.plainRatio[j] = plain;
        if (vibDepthNow != 0.0f)
        {
            const float fade = vibTime < vibDelay ? 0.0f : std::min((vibTime - vibDelay) / fadeTime, 1.0f);
            const double cents = std::sin(twoPi * vibPhase) * vibDepthNow * fade;
            controls.vibRatio[j] = plain * std::exp2(cents / 1200.0);
        }
        else
        {
            controls.vibRatio[j] = plain;
        }
        controls.tune[j] = tuneNow;
    }

    controls.plainLargest = *std::max_element(controls.plainRatio, controls.plainRatio + n);
    controls.vibLargest = *std::max_element(controls.vibRatio, controls.vibRatio + n);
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

void OrganEngine::renderLayer(Layer& l, bool releasing, float releaseStep, int n) noexcept
{
    if (l.zone == nullptr)
    {
        l.done = true;
        return;
    }
    const int slot = l.gainSlot;
    const bool hasSlot = slot >= 0 && slot < numSlots;
    const int bus = slot >= firstPercSlot && slot < firstPercSlot + numPercSlots ? 1 : 0;
    const bool silent = hasSlot && controls.silent[slot];
    const bool looped = l.loop && l.zone->loop;
    const LayerRun run { hasSlot ? controls.gain[slot] : controls.ones,
                         l.vibrato ? controls.vibRatio : controls.plainRatio,
                         bus == 1 ? controls.percSum : controls.mainSum, attackStep, releaseStep };

    // The frames this chunk and the next read are fetched ahead: hundreds of layers read
    // far apart in memory, more streams than the processor's own prefetching follows.
    if (!silent)
    {
        const double span = l.inc * (l.vibrato ? controls.vibLargest : controls.plainLargest) * n;
        const int16_t* d = l.zone->data.data();
        const size_t size = l.zone->data.size();
        const size_t first = (size_t) std::max(l.pos - 1.0, 0.0);
        const size_t last = std::min((size_t) (l.pos + 2.0 * span) + 3, size - 1);
        for (size_t i = first; i <= last; i += 32)
            __builtin_prefetch(d + i);
        __builtin_prefetch(d + last);
    }

    // Held at full level and, even at the chunk's largest pitch ratio, short of the loop
    // end (or the zone's end): rendered side by side with its neighbours in the sum.
    if (!releasing && !l.decaying && l.env >= 1.0f && l.pos >= 1.0)
    {
        const double largest = l.vibrato ? controls.vibLargest : controls.plainLargest;
        const double limit = looped ? l.zone->loopEnd : (double) l.zone->length - 1.0;
        if (l.pos + l.inc * largest * n + 1.0e-3 < limit)
        {
            if (silent)
            {
                double pos = l.pos;
                for (int j = 0; j < n; ++j)
                    pos += l.inc * run.ratio[j];
                l.pos = pos;
                return;
            }
            auto& q = held[bus];
            q.layers[(size_t) q.count++] = { &l, run.slotGain, run.ratio, !hasSlot || controls.steady[slot] };
            if (q.count == (int) q.layers.size())
                flushHeld(bus, n);
            return;
        }
    }

    if (!silent)
        flushHeld(bus, n); // the layers before this one add to the sum first
    if (looped)
        silent ? runLayer<true, true>(l, releasing, run, n) : runLayer<true, false>(l, releasing, run, n);
    else
        silent ? runLayer<false, true>(l, releasing, run, n) : runLayer<false, false>(l, releasing, run, n);
}

#if defined(__SSE2__)
// Four held layers that share one pitch ratio, one in each lane: the same operations in
// the same order as runHeld, so the same samples.
template <bool steady> void runHeldFour(OrganEngine::HeldLayer* held, float* out, int n) noexcept
{
    const int16_t* d0 = held[0].layer->zone->data.data();
    const int16_t* d1 = held[1].layer->zone->data.data();
    const int16_t* d2 = held[2].layer->zone->data.data();
    const int16_t* d3 = held[3].layer->zone->data.data();
    const float* g0 = held[0].slotGain;
    const float* g1 = held[1].slotGain;
    const float* g2 = held[2].slotGain;
    const float* g3 = held[3].slotGain;
    const double* ratio = held[0].ratio;
    __m128d p01 = _mm_set_pd(held[1].layer->pos, held[0].layer->pos);
    __m128d p23 = _mm_set_pd(held[3].layer->pos, held[2].layer->pos);
    const __m128d inc01 = _mm_set_pd(held[1].layer->inc, held[0].layer->inc);
    const __m128d inc23 = _mm_set_pd(held[3].layer->inc, held[2].layer->inc);
    const __m128 gain = _mm_set_ps(held[3].layer->gain, held[2].layer->gain, held[1].layer->gain, held[0].layer->gain);
    const __m128 scale = _mm_set1_ps(sampleScale);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 steadyGain = _mm_set_ps(g3[0], g2[0], g1[0], g0[0]); // steady: every sample's
    auto widen = [&scale](__m128i pairs) { return _mm_mul_ps(_mm_cvtepi32_ps(_mm_srai_epi32(pairs, 16)), scale); };

    // The value of each layer at sample j, times its gains; the positions move on.
    auto term = [&](int j) noexcept
    {
        const __m128i i01 = _mm_cvttpd_epi32(p01);
        const __m128i i23 = _mm_cvttpd_epi32(p23);
        const __m128 f = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(p01, _mm_cvtepi32_pd(i01))),
                                       _mm_cvtpd_ps(_mm_sub_pd(p23, _mm_cvtepi32_pd(i23))));
        const int i0 = _mm_cvtsi128_si32(i01);
        const int i1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(i01, 1));
        const int i2 = _mm_cvtsi128_si32(i23);
        const int i3 = _mm_cvtsi128_si32(_mm_shuffle_epi32(i23, 1));

        // Frames i - 1 to i + 2 of each layer, transposed to one vector per tap.
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d0 + i0 - 1));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d1 + i1 - 1));
        const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d2 + i2 - 1));
        const __m128i e = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d3 + i3 - 1));
        const __m128i ab = _mm_unpacklo_epi16(a, b);
        const __m128i ce = _mm_unpacklo_epi16(c, e);
        const __m128i lo = _mm_unpacklo_epi32(ab, ce);
        const __m128i hi = _mm_unpackhi_epi32(ab, ce);
        const __m128 xm1 = widen(_mm_unpacklo_epi16(lo, lo));
        const __m128 x0 = widen(_mm_unpackhi_epi16(lo, lo));
        const __m128 x1 = widen(_mm_unpacklo_epi16(hi, hi));
        const __m128 x2 = widen(_mm_unpackhi_epi16(hi, hi));

        const __m128 c1 = _mm_mul_ps(_mm_sub_ps(x1, xm1), half);
        const __m128 v = _mm_sub_ps(x0, x1);
        const __m128 w = _mm_add_ps(c1, v);
        const __m128 c3 = _mm_add_ps(_mm_add_ps(w, v), _mm_mul_ps(_mm_sub_ps(x2, x0), half));
        const __m128 c2 = _mm_add_ps(w, c3);
        __m128 y = _mm_sub_ps(_mm_mul_ps(c3, f), c2);
        y = _mm_add_ps(_mm_mul_ps(y, f), c1);
        y = _mm_add_ps(_mm_mul_ps(y, f), x0);
        const __m128 slotGain = steady ? steadyGain : _mm_set_ps(g3[j], g2[j], g1[j], g0[j]);
        const __m128 t = _mm_mul_ps(_mm_mul_ps(y, gain), slotGain);

        const __m128d r = _mm_set1_pd(ratio[j]);
        p01 = _mm_add_pd(p01, _mm_mul_pd(inc01, r));
        p23 = _mm_add_pd(p23, _mm_mul_pd(inc23, r));
        return t;
    };
    // Added to the sum in the layers' order.
    auto add = [out](int j, __m128 t) noexcept
    {
        float sum = out[j];
        sum += _mm_cvtss_f32(t);
        sum += _mm_cvtss_f32(_mm_shuffle_ps(t, t, 1));
        sum += _mm_cvtss_f32(_mm_shuffle_ps(t, t, 2));
        sum += _mm_cvtss_f32(_mm_shuffle_ps(t, t, 3));
        out[j] = sum;
    };

    // Two samples at a time, so the processor has two independent chains to overlap.
    int j = 0;
    for (; j + 1 < n; j += 2)
    {
        const __m128 t0 = term(j);
        const __m128 t1 = term(j + 1);
        add(j, t0);
        add(j + 1, t1);
    }
    if (j < n)
        add(j, term(j));
    held[0].layer->pos = _mm_cvtsd_f64(p01);
    held[1].layer->pos = _mm_cvtsd_f64(_mm_unpackhi_pd(p01, p01));
    held[2].layer->pos = _mm_cvtsd_f64(p23);
    held[3].layer->pos = _mm_cvtsd_f64(_mm_unpackhi_pd(p23, p23));
}
#endif

void OrganEngine::flushHeld(int bus, int n) noexcept
{
    auto& q = held[bus];
    float* out = bus == 1 ? controls.percSum : controls.mainSum;
    switch (q.count)
    {
    case 1:
        runHeld<1>(q.layers.data(), out, n);
        break;
    case 2:
        runHeld<2>(q.layers.data(), out, n);
        break;
    case 3:
        runHeld<3>(q.layers.data(), out, n);
        break;
    case 4:
#if defined(__SSE2__)
        if (q.layers[1].ratio == q.layers[0].ratio && q.layers[2].ratio == q.layers[0].ratio &&
            q.layers[3].ratio == q.layers[0].ratio)
        {
            if (q.layers[0].steady && q.layers[1].steady && q.layers[2].steady && q.layers[3].steady)
                runHeldFour<true>(q.layers.data(), out, n);
            else
                runHeldFour<false>(q.layers.data(), out, n);
            break;
        }
#endif
        runHeld<4>(q.layers.data(), out, n);
        break;
    default:
        break;
    }
    q.count = 0;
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
