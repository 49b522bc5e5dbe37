#pragma once

// The fixed DAW control map: every drawbar, knob, switch and preset button of the
// instrument sits on one controller number, so a DAW can record and automate the whole
// console as plain MIDI controller data.

#include <cstdint>

struct DawEntry
{
    char kind = 0;            // 'd' drawbar, 'k' knob, 'b' switch, 'r' rotor speed, 'l' rotor on/off,
                              // 'p' preset recall; 0 = no entry
    const char* id = nullptr; // parameter ID for 'k', 'b', 'r', 'l'
    float lo = 0.0f;          // lowest value ('k'; 0 for 'd')
    float hi = 0.0f;          // highest value ('k'; 8 for 'd')
    float step = 0.0f;        // value step ('k'), 0 = continuous; 1 for 'd'
    int32_t index = 0;        // drawbar slot ('d') or preset slot ('p')
};

// The entry of controller cc, or null when cc is outside 0..127 or has no entry. The
// first call builds the table; the processor constructor makes that call so the audio
// thread only ever reads the finished table.
const DawEntry* dawEntry(int cc);

// The controller that recalls preset slot 0..9 (84, then 106..114).
constexpr int presetController(int slot) noexcept
{
    return slot == 0 ? 84 : 105 + slot;
}
