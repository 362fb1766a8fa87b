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
