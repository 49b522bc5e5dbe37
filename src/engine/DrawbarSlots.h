#pragma once

// The 22 drawbar slots the engine plays: 0-6 lower manual, 7-17 upper manual (Wersi
// order, with 4/5' and 2/3' playing the 1 3/5' and 1 1/3' banks an octave up), 18-20 the
// percussion registers 4', 2', 2 2/3', and 21 the percussion length. A plain table with
// no plug-in types: the processor names its parameters after it, the engine reads
// each slot's bank and shift from it.

#include <cstdint>

struct DrawbarDef
{
    const char* label; // footage text after "Lower "/"Upper ", or the whole name for slots 18-21
    int32_t bank;      // footage bank 0-8; -1..-3 percussion registers; -9 percussion length
    int32_t shift;     // semitones added to the played note
};

namespace org
{
constexpr int numDrawbarSlots = 22;
constexpr int firstUpperSlot = 7;
constexpr int firstPercSlot = 18;
constexpr int percLengthSlot = 21;

// Default drawbar levels, one digit per slot; also factory preset slot 1.
constexpr const char* defaultDrawbars = "8800000888000000000005";

inline constexpr DrawbarDef drawbarTable[numDrawbarSlots] = {
    { "8'", 2, 0 },           { "4'", 3, 0 },           { "2 2/3'", 4, 0 }, { "2'", 5, 0 },       { "1 3/5'", 6, 0 },
    { "1 1/3'", 7, 0 },       { "1'", 8, 0 },           { "16'", 0, 0 },    { "8'", 2, 0 },       { "5 1/3'", 1, 0 },
    { "4'", 3, 0 },           { "2 2/3'", 4, 0 },       { "2'", 5, 0 },     { "1 3/5'", 6, 0 },   { "1 1/3'", 7, 0 },
    { "1'", 8, 0 },           { "4/5'", 6, 12 },        { "2/3'", 7, 12 },  { "Perc 4'", -1, 0 }, { "Perc 2'", -2, 0 },
    { "Perc 2 2/3'", -3, 0 }, { "Perc Length", -9, 0 },
};

// The slot's definition; slots outside 0-21 read as the nearest end.
constexpr const DrawbarDef& drawbar(int slot) noexcept
{
    return drawbarTable[slot < 0 ? 0 : (slot >= numDrawbarSlots ? numDrawbarSlots - 1 : slot)];
}
} // namespace org
