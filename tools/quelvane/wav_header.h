// SPDX-License-Identifier: MIT
// The canonical 44-byte header of a 16-bit PCM WAV file, little-endian field by field.
// Header only and free of dependencies, so the benchmarks' WAV writer shares it.
#pragma once

#include <cstdint>
#include <cstring>

namespace qv {

inline void put_le32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void put_le16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

constexpr size_t kWavHeaderBytes = 44;

// riff_size and data_size as they go into the file: data + 36 and data for a known
// length, 0xFFFFFFFF for a stream of unknown length.
inline void pcm16_wav_header(unsigned char* h, uint32_t rate, uint32_t channels,
                             uint32_t riff_size, uint32_t data_size) {
    const uint32_t block = channels * 2u;
    std::memcpy(h, "RIFF", 4);
    put_le32(h + 4, riff_size);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_le32(h + 16, 16);
    put_le16(h + 20, 1);  // PCM
    put_le16(h + 22, channels);
    put_le32(h + 24, rate);
    put_le32(h + 28, rate * block);
    put_le16(h + 32, block);
    put_le16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put_le32(h + 40, data_size);
}

}  // namespace qv
