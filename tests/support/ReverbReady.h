#pragma once

// The convolution loads its impulse response on its own thread; this feeds silent
// blocks until the generated response is in use and the crossfade to it is over.

#include "processor/fx/Reverb.h"

#include <chrono>
#include <thread>
#include <vector>

namespace test
{
inline bool waitForReverb(Reverb& reverb, int blockSize)
{
    const int irFrames = static_cast<int>(Reverb::irSeconds * reverb.sampleRate);
    std::vector<float> left(static_cast<size_t>(blockSize)), right(static_cast<size_t>(blockSize));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reverb.convolution.getCurrentIRSize() != irFrames)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        reverb.process(left.data(), right.data(), blockSize);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The convolution crossfades to the new response over 50 ms.
    for (int done = 0; done < static_cast<int>(0.1 * reverb.sampleRate); done += blockSize)
        reverb.process(left.data(), right.data(), blockSize);
    return true;
}
} // namespace test
