#include "library/ZoneReader.h"

#include "library/Samples.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace
{
// The largest file read as a zone: stereo 32-bit frames up to the frame cap, with room for
// 64 MiB of other chunks. A larger file cannot be a zone within the cap, and is not read.
constexpr uint64_t maxZoneFileBytes = (uint64_t) OZone::maxLength * 2 * 4 + (64u << 20);

// What the RIFF chunk walk finds: the "fmt " sample rate and the "smpl" unity note and first loop.
struct RiffInfo
{
    uint32_t fileRate = 0;
    uint32_t unityNote = std::numeric_limits<uint32_t>::max(); // none
    bool loopFound = false;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0; // inclusive, as stored in the file
};

uint32_t readU32(const uint8_t* p)
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

// Reads size bytes at offset pos of the file; false when they are not all there.
bool readAt(juce::InputStream& in, uint64_t pos, void* dest, int size)
{
    return in.setPosition((juce::int64) pos) && in.read(dest, size) == size;
}

// Walks the chunks after the 12-byte RIFF header, reading only the chunk headers and the
// few bytes of "fmt " and "smpl" it needs. Stops at the first chunk whose data would run
// past the end, or when no room is left for another chunk header.
RiffInfo walkChunks(juce::InputStream& in, uint64_t size)
{
    RiffInfo info;
    uint8_t header[12];
    if (size < 20 || !readAt(in, 0, header, 12) || std::memcmp(header, "RIFF", 4) != 0)
        return info;

    uint64_t pos = 12;
    while (pos <= size && size - pos >= 8)
    {
        uint8_t chunk[8];
        if (!readAt(in, pos, chunk, 8))
            break;
        const uint64_t chunkSize = readU32(chunk + 4);
        const uint64_t dataPos = pos + 8;
        if (chunkSize > size - dataPos)
            break;

        uint8_t d[60];
        if (std::memcmp(chunk, "fmt ", 4) == 0 && chunkSize >= 8)
        {
            if (readAt(in, dataPos, d, 8))
                info.fileRate = readU32(d + 4);
        }
        else if (std::memcmp(chunk, "smpl", 4) == 0 && chunkSize >= 36 &&
                 readAt(in, dataPos, d, chunkSize >= 60 ? 60 : 36))
        {
            info.unityNote = readU32(d + 12);
            if (chunkSize >= 60 && readU32(d + 28) != 0)
            {
                info.loopStart = readU32(d + 44);
                info.loopEnd = readU32(d + 48);
                info.loopFound = true;
            }
        }

        pos = dataPos + chunkSize + (chunkSize & 1);
    }
    return info;
}

uint64_t readU64(const uint8_t* p)
{
    return (uint64_t) readU32(p) | ((uint64_t) readU32(p + 4) << 32);
}

// Where a RIFF or RF64 file's audio data starts, and how much of the file JUCE's reader is given.
//
// JUCE's WAV reader allocates a buffer of the declared size for some metadata chunks ("smpl",
// "inst", "cue ", "bext") before reading them, so a few corrupt bytes can make it ask for
// gigabytes (and use a null block when that fails). It is therefore handed the file only up
// to the first chunk other than the audio data that claims to run past the end of the file:
// such a chunk is missing anyway, and everything before it decodes as before. A "data" chunk
// running past the end (a cut-off recording) is kept.
struct WavLayout
{
    uint64_t decodable = 0; // bytes handed to the reader
    uint64_t dataStart = 0; // offset of the (last) "data" chunk's first byte, 0 when none was found
};

WavLayout scanLayout(juce::InputStream& in, uint64_t size)
{
    WavLayout layout { size, 0 };
    uint8_t header[12 + 8 + 16];
    if (size < 12 || !readAt(in, 0, header, 12))
        return layout;
    const bool rf64 = std::memcmp(header, "RF64", 4) == 0;
    if (!rf64 && std::memcmp(header, "RIFF", 4) != 0)
        return layout;

    uint64_t rf64DataSize = 0; // from the "ds64" chunk, which must come first
    if (rf64 && size >= sizeof(header) && readAt(in, 0, header, (int) sizeof(header)) &&
        std::memcmp(header + 12, "ds64", 4) == 0)
        rf64DataSize = readU64(header + 12 + 8 + 8);

    uint64_t pos = 12;
    while (pos <= size && size - pos >= 8)
    {
        uint8_t chunk[8];
        if (!readAt(in, pos, chunk, 8))
            break;
        const bool isData = std::memcmp(chunk, "data", 4) == 0;
        uint64_t chunkSize = readU32(chunk + 4);
        if (isData && rf64 && rf64DataSize > 0)
            chunkSize = rf64DataSize;
        const uint64_t dataPos = pos + 8;
        if (isData)
            layout.dataStart = dataPos;
        if (chunkSize > size - dataPos)
        {
            if (!isData)
                layout.decodable = pos;
            break;
        }
        pos = dataPos + chunkSize + (chunkSize & 1);
    }
    return layout;
}

// The size of file when it is a regular file (following symbolic links), so that a FIFO,
// a device or a socket named like a WAV file is never opened.
std::optional<uint64_t> regularFileSize(const juce::File& file)
{
#if JUCE_WINDOWS
    const std::filesystem::path path(file.getFullPathName().toWideCharPointer());
#else
    const std::filesystem::path path(file.getFullPathName().toStdString());
#endif
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::status(path, error)) || error)
        return std::nullopt;
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        return std::nullopt;
    return (uint64_t) size;
}

// Nearest integer, halves away from zero, clamped to the symmetric 16-bit range.
// Not-a-number samples (possible in float files) become silence.
int16_t toInt16(float v)
{
    if (std::isnan(v))
        return 0;
    const float r = std::round(v);
    return (int16_t) std::clamp(r, -32767.0f, 32767.0f);
}

bool isAsciiLetter(juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}
} // namespace

namespace samples
{
int noteFromName(const juce::String& name)
{
    // Pitch classes of the letters a to g.
    static constexpr std::array<int, 7> pcs { 9, 11, 0, 2, 4, 5, 7 };

    std::vector<juce::juce_wchar> chars;
    for (auto p = name.getCharPointer(); !p.isEmpty();)
        chars.push_back(p.getAndAdvance());
    const size_t n = chars.size();

    int result = -1;
    for (size_t p = 0; p < n; ++p)
    {
        if (p > 0 && isAsciiLetter(chars[p - 1]))
            continue;

        const auto letter = chars[p] >= 'A' && chars[p] <= 'Z' ? chars[p] - 'A' + 'a' : chars[p];
        if (letter < 'a' || letter > 'g')
            continue;
        const int pitchClass = pcs[(size_t) (letter - 'a')];

        size_t q = p + 1;
        int accidental = 0;
        if (q < n && (chars[q] == '#' || chars[q] == 's'))
        {
            accidental = 1;
            ++q;
        }
        else if (q < n && chars[q] == 'b')
        {
            accidental = -1;
            ++q;
        }

        bool negative = false;
        if (q < n && chars[q] == '-')
        {
            negative = true;
            ++q;
        }

        if (q >= n || !isAsciiDigit(chars[q]))
            continue;
        const int digit = (int) (chars[q] - '0');
        const int octave = negative ? -digit : digit;
        ++q;

        if (q < n && (isAsciiLetter(chars[q]) || isAsciiDigit(chars[q])))
            continue;

        const int note = 24 + 12 * octave + pitchClass + accidental;
        if (note >= 0 && note <= 127)
            result = note;
    }
    return result;
}
} // namespace samples

bool loadZone(const juce::File& file, OZone& zone, const std::function<bool()>& shouldStop)
{
    const auto fileSize = regularFileSize(file);
    if (!fileSize || *fileSize > maxZoneFileBytes)
        return false;
    const uint64_t size = *fileSize;

    RiffInfo riff;
    WavLayout layout;
    {
        juce::FileInputStream in(file);
        if (in.failedToOpen())
            return false;
        juce::BufferedInputStream buffered(in, 4096);
        riff = walkChunks(buffered, size);
        layout = scanLayout(buffered, size);
    }

    auto source = std::make_unique<juce::FileInputStream>(file);
    if (source->failedToOpen())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(
        new juce::SubregionStream(source.release(), 0, (juce::int64) layout.decodable, true), true));
    if (reader == nullptr || reader->lengthInSamples < 2)
        return false;
    // JUCE sign-extends the 16-bit channel count, so a count of 32768 or more arrives as about
    // 2^32 and its reader would then index channel pointers far out of bounds. No WAV file can
    // hold more than 65535 channels: such a count is a corrupt header.
    if (reader->numChannels > 65535)
        return false;

    // A cut-off file, or one whose header still holds a placeholder size, declares more frames
    // than it holds; only the frames actually present are taken, never a silent tail of up to
    // 2^26 frames.
    const auto bytesPerFrame = std::max<juce::int64>(1, (juce::int64) reader->numChannels * reader->bitsPerSample / 8);
    const auto framesPresent = (juce::int64)(size - std::min(size, layout.dataStart)) / bytesPerFrame;
    const int n = (int) std::min({ reader->lengthInSamples, framesPresent, (juce::int64) OZone::maxLength });
    if (n < 2)
        return false;
    const int channels = reader->numChannels == 0 ? 1 : (int) std::min<unsigned int>(reader->numChannels, 2);

    // Decoded a block at a time: the result is the same as converting one whole-file float
    // buffer, with a fraction of the memory.
    // The frames are appended block by block (the reserved memory is touched only as it
    // fills), so a stop request is answered within one block even for a file at the cap.
    std::vector<int16_t> data;
    data.reserve((size_t) n + OZone::guardSamples);
    constexpr int blockFrames = 32768;
    std::vector<float> left((size_t) std::min(n, blockFrames)), right(left.size());
    float* dest[2] = { left.data(), right.data() };
    for (int start = 0; start < n; start += blockFrames)
    {
        if (shouldStop != nullptr && shouldStop())
            return false;
        const int count = std::min(blockFrames, n - start);
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        if (!reader->read(dest, channels, start, count))
            return false;

        if (channels == 2)
            for (int i = 0; i < count; ++i)
                data.push_back(toInt16((left[(size_t) i] + right[(size_t) i]) * 0.5f * 32767.0f));
        else
            for (int i = 0; i < count; ++i)
                data.push_back(toInt16(left[(size_t) i] * 32767.0f));
    }
    data.resize((size_t) n + OZone::guardSamples, 0);

    const double readerRate = reader->sampleRate;
    reader.reset();

    zone.data = std::move(data);
    zone.length = n;
    zone.sampleRate = readerRate > 0.0 ? readerRate : riff.fileRate > 0 ? (double) riff.fileRate : 44100.0;
    zone.name = file.getFileNameWithoutExtension();

    const int named = samples::noteFromName(zone.name);
    zone.rootNote = named != -1 ? named : riff.unityNote < 128 ? (int32_t) riff.unityNote : 60;

    zone.loop = false;
    if (riff.loopFound && riff.loopEnd > riff.loopStart)
    {
        // The smpl end is inclusive; loopEnd is the exclusive end, clamped to the file.
        zone.loopStart = (double) riff.loopStart;
        zone.loopEnd = (double) std::min<uint64_t>((uint64_t) n, (uint64_t) riff.loopEnd + 1);
        zone.loop = zone.loopEnd - zone.loopStart >= 2.0;
        if (zone.loop)
        {
            // An interpolator reading past the loop end reads the loop's first frames.
            const auto e = (size_t) zone.loopEnd;
            const auto s = (size_t) zone.loopStart;
            for (size_t k = 0; k < OZone::guardSamples; ++k)
                if (e + k < (size_t) n + OZone::guardSamples && s + k < (size_t) n)
                    zone.data[e + k] = zone.data[s + k];
        }
    }
    return true;
}
