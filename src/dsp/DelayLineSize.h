#pragma once

// The rotor's bucket-brigade lines and the chorus line hold 60 ms plus a few samples of
// headroom for interpolation, rounded up to a power of two so reads wrap with a mask.

inline int delayLineSize(double sampleRate)
{
    const int wanted = static_cast<int>(0.06 * sampleRate) + 8;
    int size = 1;
    while (size < wanted)
        size *= 2;
    return size;
}
