#pragma once

// The convolution loads its impulse response on its own thread; tests wait for the
// generated response (and the crossfade to it) before measuring.

#include "fx/Reverb.h"

namespace test
{
inline bool waitForReverb(Reverb& reverb, int blockSize)
{
    return reverb.waitUntilReady(blockSize);
}
} // namespace test
