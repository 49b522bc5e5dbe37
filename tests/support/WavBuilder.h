#pragma once

// Builds small WAV files byte by byte for the library tests: 8/16/24-bit integer and 32-bit
// float data, any channel count, "smpl" chunks and any extra or malformed chunks.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace wavtest
{
using Bytes = std::vector<uint8_t>;

inline void putU16(Bytes& out, uint32_t v)
{
    out.push_back((uint8_t) (v & 0xff));
    out.push_back((uint8_t) ((v >> 8) & 0xff));
}

inline void putU32(Bytes& out, uint32_t v)
{
    putU16(out, v & 0xffff);
    putU16(out, v >> 16);
}

inline uint32_t getU32(const Bytes& in, size_t pos)
{
    return (uint32_t) in[pos] | ((uint32_t) in[pos + 1] << 8) | ((uint32_t) in[pos + 2] << 16) |
           ((uint32_t) in[pos + 3] << 24);
}

struct Chunk
{
    std::string id; // four characters
    Bytes data;
    // The size written in the chunk header; by default the true size. A larger value makes
    // a chunk that claims to run past the end of the file.
    int64_t declaredSize = -1;
};

// A "smpl" chunk: unity note and, when numLoops > 0, one loop (start, inclusive end). size is
// 36 (no room for a loop record) or at least 60.
inline Chunk smpl(uint32_t unityNote, uint32_t numLoops = 0, uint32_t loopStart = 0, uint32_t loopEnd = 0,
                  size_t size = 60)
{
    Chunk c { "smpl", {} };
    putU32(c.data, 0);         // manufacturer
    putU32(c.data, 0);         // product
    putU32(c.data, 20833);     // sample period
    putU32(c.data, unityNote); // MIDI unity note
    putU32(c.data, 0);         // pitch fraction
    putU32(c.data, 0);         // SMPTE format
    putU32(c.data, 0);         // SMPTE offset
    putU32(c.data, numLoops);  // number of loops
    putU32(c.data, 0);         // sampler data
    putU32(c.data, 0);         // cue point id
    putU32(c.data, 0);         // type
    putU32(c.data, loopStart);
    putU32(c.data, loopEnd);
    putU32(c.data, 0); // fraction
    putU32(c.data, 0); // play count
    c.data.resize(size, 0);
    return c;
}

enum class Encoding
{
    uint8,
    int16,
    int24,
    float32
};

struct WavBuilder
{
    int channels = 1;
    uint32_t sampleRate = 48000;
    Encoding encoding = Encoding::int16;
    std::vector<double> values;    // interleaved; integer codes for the integer encodings, sample values for float32
    std::vector<Chunk> beforeData; // chunks between "fmt " and "data"
    std::vector<Chunk> afterData;  // chunks after "data"
    int64_t declaredDataSize = -1; // overrides the "data" chunk's size field when not -1

    int bitsPerSample() const
    {
        switch (encoding)
        {
        case Encoding::uint8:
            return 8;
        case Encoding::int16:
            return 16;
        case Encoding::int24:
            return 24;
        case Encoding::float32:
            return 32;
        }
        return 16;
    }

    Bytes dataBytes() const
    {
        Bytes out;
        for (const double v : values)
        {
            switch (encoding)
            {
            case Encoding::uint8:
                out.push_back((uint8_t) v);
                break;
            case Encoding::int16:
                putU16(out, (uint16_t) (int16_t) v);
                break;
            case Encoding::int24:
            {
                const auto i = (uint32_t) (int32_t) v;
                out.push_back((uint8_t) (i & 0xff));
                out.push_back((uint8_t) ((i >> 8) & 0xff));
                out.push_back((uint8_t) ((i >> 16) & 0xff));
                break;
            }
            case Encoding::float32:
            {
                const auto f = (float) v;
                uint32_t u;
                std::memcpy(&u, &f, 4);
                putU32(out, u);
                break;
            }
            }
        }
        return out;
    }

    Bytes build() const
    {
        const int blockAlign = channels * bitsPerSample() / 8;
        Chunk fmt { "fmt ", {} };
        putU16(fmt.data, encoding == Encoding::float32 ? 3 : 1);
        putU16(fmt.data, (uint32_t) channels);
        putU32(fmt.data, sampleRate);
        putU32(fmt.data, sampleRate * (uint32_t) blockAlign);
        putU16(fmt.data, (uint32_t) blockAlign);
        putU16(fmt.data, (uint32_t) bitsPerSample());

        std::vector<Chunk> chunks { fmt };
        chunks.insert(chunks.end(), beforeData.begin(), beforeData.end());
        chunks.push_back({ "data", dataBytes(), declaredDataSize });
        chunks.insert(chunks.end(), afterData.begin(), afterData.end());
        return riff(chunks);
    }

    // A RIFF/WAVE file of the given chunks, each padded to an even size.
    static Bytes riff(const std::vector<Chunk>& chunks, const char* form = "WAVE")
    {
        Bytes body(form, form + 4);
        for (const auto& c : chunks)
        {
            body.insert(body.end(), c.id.begin(), c.id.end());
            putU32(body, (uint32_t) (c.declaredSize >= 0 ? c.declaredSize : (int64_t) c.data.size()));
            body.insert(body.end(), c.data.begin(), c.data.end());
            if (c.data.size() % 2 != 0)
                body.push_back(0);
        }
        Bytes out { 'R', 'I', 'F', 'F' };
        putU32(out, (uint32_t) body.size());
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
};

// Mono 16-bit frames with the given integer values.
inline WavBuilder mono16(std::vector<double> values, uint32_t sampleRate = 48000)
{
    WavBuilder b;
    b.sampleRate = sampleRate;
    b.values = std::move(values);
    return b;
}

inline bool writeFile(const juce::File& file, const Bytes& bytes)
{
    return file.getParentDirectory().createDirectory().wasOk() && file.replaceWithData(bytes.data(), bytes.size());
}

// The data of the first chunk with that id in a RIFF file, or empty.
inline Bytes findChunk(const Bytes& file, const char* id)
{
    for (size_t pos = 12; pos + 8 <= file.size();)
    {
        const size_t size = getU32(file, pos + 4);
        if (pos + 8 + size > file.size())
            break;
        if (std::memcmp(file.data() + pos, id, 4) == 0)
            return Bytes(file.begin() + (long) pos + 8, file.begin() + (long) (pos + 8 + size));
        pos += 8 + size + (size & 1);
    }
    return {};
}
} // namespace wavtest
