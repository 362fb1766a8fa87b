#pragma once

// The content of the site's synthetic files: byte i depends on i alone, so a reader can check any range
// without the whole file, and a misplaced block shows at once (no short period).

#include <cstddef>
#include <cstdint>

inline std::uint64_t SyntheticWord(std::uint64_t index) {
    std::uint64_t x = index * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    return x;
}

inline unsigned char SyntheticByte(std::uint64_t offset) {
    return static_cast<unsigned char>(SyntheticWord(offset >> 3) >> ((offset & 7) * 8));
}

inline void SyntheticFill(std::uint64_t offset, char* out, std::size_t count) {
    std::size_t i = 0;
    while (i < count && ((offset + i) & 7) != 0) {
        out[i] = static_cast<char>(SyntheticByte(offset + i));
        ++i;
    }
    for (; i + 8 <= count; i += 8) {
        const std::uint64_t w = SyntheticWord((offset + i) >> 3);
        for (int k = 0; k < 8; ++k) out[i + k] = static_cast<char>(w >> (k * 8));
    }
    for (; i < count; ++i) out[i] = static_cast<char>(SyntheticByte(offset + i));
}

// Version v of the content (the site's mutable files, "/bytes/SIZE?mutable=1"): version 0 is the content
// above; version v adds v times an odd number that depends on the byte's offset, so two versions differ
// in every byte unless their numbers are equal modulo 256.
inline unsigned char SyntheticByteVersion(std::uint64_t offset, std::uint64_t version) {
    const std::uint64_t odd = SyntheticWord((offset >> 3) ^ 0xA5A5A5A5A5A5A5A5ull) | 0x0101010101010101ull;
    const unsigned step = unsigned(odd >> ((offset & 7) * 8)) & 0xFF;
    return static_cast<unsigned char>(SyntheticByte(offset) + version * step);
}

inline void SyntheticFillVersion(std::uint64_t offset, char* out, std::size_t count, std::uint64_t version) {
    SyntheticFill(offset, out, count);
    if (version == 0) return;
    std::size_t i = 0;
    while (i < count) {
        const std::uint64_t at = offset + i;
        const std::uint64_t odd = SyntheticWord((at >> 3) ^ 0xA5A5A5A5A5A5A5A5ull) | 0x0101010101010101ull;
        for (unsigned k = unsigned(at & 7); k < 8 && i < count; ++k, ++i)
            out[i] =
                static_cast<char>(static_cast<unsigned char>(out[i]) + version * ((odd >> (k * 8)) & 0xFF));
    }
}
