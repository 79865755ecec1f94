// Bit reading for compressed animation blocks. Bit i of a stream is bit
// (i mod 32) of little-endian word i / 32; an n-bit field is assembled most
// significant bit first. Bits at or past the reader's size read as 0, so
// every loop over the stream ends at its end; the reader never touches a
// byte past its size.
#pragma once
#include <cstdint>
#include <cstring>

struct frAnimBitReader {
    const uint32_t* words;
    uint32_t size;      // in bits
    uint32_t position;  // next bit

    // A reader over bytes bytes of stream, at bit 0 (sizes past 256 MiB are
    // cut there, so the bit count fits its word with room to spare).
    static frAnimBitReader Make(const void* stream, uint32_t bytes) {
        if (bytes > 0x10000000u) bytes = 0x10000000u;
        return frAnimBitReader{static_cast<const uint32_t*>(stream), stream ? bytes * 8u : 0u, 0};
    }

    // The stream from position on, bit 0 first, with *valid bits that hold
    // stream data (at least 57 away from the end; bits past the end are 0).
    uint64_t Window(uint32_t* valid) const {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words);
        const uint64_t pos = position;
        if (pos + 64 <= size) {
            uint64_t w;
            memcpy(&w, bytes + (pos >> 3), 8);
            *valid = 64 - (uint32_t)(pos & 7);
            return w >> (pos & 7);
        }
        if (pos >= size) {
            *valid = 64;
            return 0;
        }
        uint64_t w = 0;
        const uint32_t first = (uint32_t)(pos >> 3), last = (size - 1) >> 3;
        for (uint32_t b = first; b <= last && b < first + 8; ++b) w |= (uint64_t)bytes[b] << (8 * (b - first));
        w >>= (pos & 7);
        const uint32_t left = size - (uint32_t)pos;
        *valid = 64;  // the bits past the end are the zeros above left
        return left >= 64 ? w : (w & ((1ull << left) - 1));
    }

    // An n-bit field (n up to 32), most significant bit first.
    uint32_t Read(uint32_t n) {
        if (n == 0) return 0;
        uint32_t valid;
        const uint64_t w = Window(&valid);
        Advance(n);
        uint32_t x = (uint32_t)w;
        x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
        x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
        x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
        x = __builtin_bswap32(x);
        return x >> (32 - n);
    }

    // Reads 1 bits up to and including the first 0 bit; the count of 1 bits.
    uint32_t ReadOnes() {
        uint32_t total = 0;
        for (;;) {
            uint32_t valid;
            const uint64_t w = Window(&valid);
            const uint32_t ones = ~w ? (uint32_t)__builtin_ctzll(~w) : 64;
            if (ones < valid) {
                Advance(ones + 1);
                return total + ones;
            }
            Advance(valid);
            total += valid;
        }
    }

    void Advance(uint32_t n) {
        // Stops counting well past the end, where every bit reads 0 anyway.
        const uint64_t p = (uint64_t)position + n;
        position = p > 0xFFFFFF00u ? 0xFFFFFF00u : (uint32_t)p;
    }
};

// Width limits of the escape codes.
constexpr uint32_t kAnimSampleCodeWidth = 15;
constexpr uint32_t kAnimRunLengthWidth = 31;

// An escape code: start at width w0 and range 1 << w0; each leading 1 bit
// adds the range to the offset and widens by one bit up to limit (the range
// stops doubling there); then offset + the next width bits. Unsigned 32-bit
// arithmetic, higher bits dropped.
inline uint32_t AnimReadEscape(frAnimBitReader& r, uint32_t w0, uint32_t limit) {
    const uint32_t k = r.ReadOnes();
    const uint32_t m = limit - w0;  // steps until the width reaches the limit
    uint32_t offset, width;
    if (k <= m) {
        offset = (uint32_t)((1ull << (w0 + k)) - (1ull << w0));
        width = w0 + k;
    } else {
        offset = (uint32_t)((1ull << limit) - (1ull << w0)) + ((k - m) << limit);
        width = limit;
    }
    return offset + r.Read(width);
}

// Zig-zag: even u gives u / 2, odd u gives -(u + 1) / 2.
inline int32_t AnimZigZag(uint32_t u) {
    return (u & 1) ? -(int32_t)((u >> 1) + 1) : (int32_t)(u >> 1);
}

// The key-frame flags of a block, shared by all its animated channels and
// written as alternating runs.
struct frAnimKeyRunReader {
    uint32_t remaining;  // flags left in the current run
    uint32_t runsLeft;
    uint8_t flag;        // the current run's value
    uint8_t initialised;
    uint32_t totalRuns;
    uint32_t widths[2];  // starting code width of runs of value 0 and 1
    frAnimBitReader reader;

    // reader: positioned at the run stream's first bit.
    void Init(const frAnimBitReader& at) {
        reader = at;
        const uint32_t flag0 = reader.Read(1);
        totalRuns = reader.Read(16);
        runsLeft = totalRuns;
        widths[0] = widths[1] = 0;
        if (totalRuns != 0) {
            widths[flag0] = reader.Read(4);
            widths[1 - flag0] = reader.Read(4);
        }
        flag = (uint8_t)(1 - flag0);
        remaining = 0;
        initialised = 1;
    }

    void NextRun() {
        runsLeft -= 1;
        flag = (uint8_t)(1 - flag);
        remaining = AnimReadEscape(reader, widths[flag], kAnimRunLengthWidth);
    }

    // The next key flag.
    uint32_t Take() {
        if (remaining == 0) NextRun();
        remaining -= 1;
        return flag;
    }
};
