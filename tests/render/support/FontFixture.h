// Font data blocks built in the test: glyphs with run-length encoded
// images, a direct table and an extended table, laid out as the "Font"
// resource's data block; and a reference decoder of the images.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace font_test {

struct Span {
    uint8_t x, length, value;
};

struct GlyphSpec {
    uint8_t width = 0, height = 0;
    uint8_t firstRow = 0;
    std::vector<std::vector<Span>> rows;  // encoded rows
    float advance = 0.0f, offsetX = 0.0f, offsetY = 0.0f, field12 = 0.0f;  // texels
};

struct FontSpec {
    std::vector<GlyphSpec> glyphs;
    // Code -> glyph index of variant 0 (others 0xFFFF); entries beyond
    // the glyph list or without a glyph are 0xFFFF.
    std::vector<uint16_t> direct;  // D entries
    std::vector<std::pair<uint16_t, uint16_t>> extended;  // (code, glyph index)
};

inline std::vector<uint8_t> EncodeImage(const GlyphSpec& g) {
    std::vector<uint8_t> out;
    for (const auto& row : g.rows) {
        out.push_back(uint8_t(row.size()));
        for (const Span& s : row) out.insert(out.end(), {s.x, s.length, s.value});
    }
    return out;
}

inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
inline void PutF(std::vector<uint8_t>& b, size_t at, float v) { std::memcpy(&b[at], &v, 4); }
inline void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }

// The block's bytes as a file holds them.
inline std::vector<uint8_t> BuildFont(const FontSpec& f) {
    const size_t n = f.glyphs.size();
    std::vector<uint8_t> b(556 + 48 * n, 0);
    Put32(b, 0, uint32_t(n));
    Put32(b, 4, uint32_t(f.direct.size()));
    Put32(b, 8, uint32_t(f.extended.size()));
    std::vector<uint8_t> images;
    for (size_t i = 0; i < n; ++i) {
        const GlyphSpec& g = f.glyphs[i];
        const std::vector<uint8_t> image = EncodeImage(g);
        const size_t at = 556 + 48 * i;
        b[at + 4] = g.firstRow;
        b[at + 5] = uint8_t(g.rows.size());
        Put16(b, at + 6, uint16_t(image.size()));
        b[at + 8] = g.width;
        b[at + 9] = g.height;
        PutF(b, at + 12, g.field12);
        PutF(b, at + 16, g.advance);
        PutF(b, at + 36, g.offsetX);
        PutF(b, at + 40, g.offsetY);
        images.insert(images.end(), image.begin(), image.end());
    }
    b.insert(b.end(), images.begin(), images.end());
    for (uint16_t index : f.direct) {
        const size_t at = b.size();
        b.resize(at + 8, 0xFF);
        Put16(b, at, index);
    }
    for (const auto& [code, index] : f.extended) {
        const size_t at = b.size();
        b.resize(at + 10, 0xFF);
        Put16(b, at, code);
        Put16(b, at + 2, index);
    }
    return b;
}

// A glyph of the size whose rows hold a pattern of the seed: each row one
// or two spans of distinct values, the first row possibly empty.
inline GlyphSpec PatternGlyph(uint8_t width, uint8_t height, uint32_t seed) {
    GlyphSpec g;
    g.width = width;
    g.height = height;
    g.firstRow = height > 2 ? uint8_t(seed % 2) : 0;
    g.advance = float(seed % 3);
    g.offsetX = float(seed % 2);
    g.offsetY = float(height);
    for (uint32_t r = g.firstRow; r < height; ++r) {
        std::vector<Span> row;
        if (width > 0) {
            const uint8_t x = uint8_t((seed + r) % width);
            row.push_back({x, uint8_t(width - x), uint8_t(40 + (seed * 7 + r * 13) % 200)});
            if (x > 1) row.push_back({0, uint8_t(x / 2), uint8_t(255 - r)});
        }
        g.rows.push_back(row);
    }
    return g;
}

// The coverage of a glyph as a width x height image, decoded as the cache
// draws it (rows and spans clipped to the rectangle).
inline std::vector<uint8_t> DecodeGlyph(const GlyphSpec& g) {
    std::vector<uint8_t> out(size_t(g.width) * g.height, 0);
    for (size_t r = 0; r < g.rows.size(); ++r) {
        const size_t y = g.firstRow + r;
        if (y >= g.height) continue;
        for (const Span& s : g.rows[r])
            for (uint32_t k = 0; k < s.length && s.x + k < g.width; ++k) out[y * g.width + s.x + k] = s.value;
    }
    return out;
}

// A font of the glyphs, characters 'a' + i (and the direct table's 256
// entries), with the extended codes given.
inline FontSpec SimpleFont(std::vector<GlyphSpec> glyphs, uint32_t directLength = 256) {
    FontSpec f;
    f.glyphs = std::move(glyphs);
    f.direct.assign(directLength, 0xFFFF);
    for (size_t i = 0; i < f.glyphs.size() && 'a' + i < directLength; ++i) f.direct['a' + i] = uint16_t(i);
    return f;
}

}  // namespace font_test
