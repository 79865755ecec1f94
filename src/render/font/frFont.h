// frFont: the font module. It registers the "Font" resource type, keeps the
// list of loaded fonts, packs the glyphs of every loaded font into one
// shared cache texture (decoding their run-length encoded images on the
// CPU) and turns strings into glyph runs and glyph quads.
//
// The cache's contents are a pure function of the font list, order
// included: it is rebuilt whole whenever a font is added or removed and
// when the texture has lost its device object. Main thread only.
#pragma once
#include <cstdint>

#include "platform/gpu/Device.h"

class f3dDevice;
class f3dSurface;
class f3dTexture;
class f3dxEffectPool;
class fString;
class fWString;
struct frFontData;
struct frFontGlyph;
struct frFontHeader;
class frFontType;

// Result codes of measuring and drawing.
enum : int32_t {
    kfrFontOk = 0,
    kfrFontNoMeasureRun = -1,
    kfrFontNoFont = -2,
    kfrFontNotLoaded = -3,
    kfrFontNoDrawRun = -4,
};

// A glyph run. The glyph array is the module's shared scratch: a run is
// valid only until the next run is built.
struct frFontRun {
    uint32_t      count = 0;
    uint32_t      vertexCount = 0;  // 6 x count
    float         width = 0.0f;     // the pen advance of the whole string
    frFontData**  fonts = nullptr;  // null: every glyph is of the run's font
    frFontGlyph** glyphs = nullptr;
    bool          allCached = false;
    uint32_t      count2 = 0;
};

// Where quads go: position (3 floats), optional packed colour and texture
// coordinate (2 floats) streams with one stride, and an optional u16 index
// stream.
struct frFontStreams {
    float*    position = nullptr;
    uint32_t* colour = nullptr;
    float*    texcoord = nullptr;
    uint32_t  stride = 0;
    uint16_t* indices = nullptr;
    uint16_t  firstIndex = 0;
};

// A locked cache texture.
struct frFontLock {
    f3dTexture*               texture = nullptr;
    f3dSurface*               surface = nullptr;
    platform::gpu::LockedRect rect{};
};

struct frFont {
    // Registers the type and makes the cache (side x side texels). The
    // pool, the second size and the flags are accepted for the callers'
    // sake: no effect is loaded and the cache is filled on the CPU. A null
    // device registers the type with no cache texture.
    static void RegisterModule(f3dDevice* device, f3dxEffectPool* pool, uint32_t side, uint32_t secondSize,
                               uint32_t flags);
    static void UnregisterModule();
    // Frees the nodes of the font list (not the fonts' data).
    static void ReleaseFontList();
    // The cache texture, rebuilt first when it has no device object.
    static f3dTexture* GetCacheTexture();
    static frFontType* GetResType();

    // The font list.
    // Fixes the header's data block up and appends it; false, with a
    // report and the list unchanged, for a block that holds no font.
    static bool AddFont(frFontHeader* header);
    static void RemoveFont(frFontData* data);
    static uint32_t GetFontCount();
    static bool HasFont(const frFontData* data);

    // The cache.
    static void RebuildCache();
    static bool CacheRun(frFontGlyph* const* glyphs, uint32_t count);
    static void CacheGlyph(frFontGlyph* glyph, frFontLock& lock);
    static void RasteriseGlyph(uint32_t x, uint32_t y, const frFontGlyph* glyph, frFontLock& lock);
    static void ResetCacheTree(bool force);
    static void ClearCacheTexture();
    static bool LockCache(frFontLock* out);
    static void UnlockCache(frFontLock& lock);
    static uint32_t GetCacheSide();
    static float GetInverseCacheSide();
    // The node table's root (0 when there is no tree) and node count in use.
    static uint32_t GetCacheRoot();
    static uint32_t GetCacheNodeCount();
    // Sorting of the rebuild: the stable sort (default), or the adjacent
    // swap passes it replaces, kept for comparison.
    static void SetBubbleSortForTesting(bool on);

    // Text.
    static bool BuildGlyphRun(frFontData* data, uint32_t variant, const fString* narrow, const fWString* wide,
                              frFontRun* out, float size);
    static uint32_t GetScratchCapacity();
    static void ReleaseScratch();
    static int32_t MeasureText(frFontHeader* font, float size, const fWString* text, frFontRun* out);
    static int32_t MeasureTextNarrow(frFontHeader* font, float size, const fString* text, frFontRun* out);
    static int32_t DrawText(frFontHeader* font, float size, float xScale, const fWString* text,
                            const frFontStreams& streams, const float pen[2], uint32_t colour, frFontRun* run);
    static int32_t DrawTextNarrow(frFontHeader* font, float size, float xScale, const fString* text,
                                  const frFontStreams& streams, const float pen[2], uint32_t colour,
                                  frFontRun* run);
    // Quads in the plane of the orientation: row 0 the right axis, row 1
    // the up axis; the pen starts at the origin.
    static int32_t DrawTextOriented(frFontHeader* font, float size, float xScale, const fString* text,
                                    const frFontStreams& streams, const float orientation[4][4],
                                    const float origin[4], uint32_t colour, frFontRun* run);
};
