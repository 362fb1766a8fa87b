#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Fuzz input as text, the way the program receives it: bytes read as UTF-8.
inline QString FuzzText(const uint8_t* data, size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A broken promise of the code under test: ends the run so the fuzzer keeps the input.
#define FUZZ_CHECK(cond)           \
    do {                           \
        if (!(cond)) std::abort(); \
    } while (0)
