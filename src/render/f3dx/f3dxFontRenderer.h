// f3dxFontRenderer: the base of the renderers that draw text and simple
// shapes in screen or world space. It owns what such drawing needs from the
// render core: the three compiled-in effects (coloured primitives, glyphs
// from the font cache, glyphs from any texture) with their parameter
// handles, four vertex stream formats, nine primitive batches and the
// screen mapping (size, half size, scale) from pixels to clip space. The
// font module's renderer derives from it and supplies the four drawing
// operations.
#pragma once
#include <cstdint>

class f3dDevice;
class f3dTexture;
class f3dVertexBuffer;
class f3dVertexStreamFormat;
class f3dxEffect;
class f3dxEffectPool;
class fString;
struct f3dxParameter;
struct frFontRun;
struct frFontStreams;

// One immediate-mode primitive batch: its stream format, primitive type,
// vertices per primitive, mode (-1 world space, 1 screen space) and the
// vertex buffer it draws from (none until a drawer gives it one).
struct f3dxShapeBatch {
    f3dVertexStreamFormat* format = nullptr;
    uint32_t               primitive = 0;
    uint32_t               verticesPerPrimitive = 0;
    int32_t                mode = 0;
    f3dVertexBuffer*       buffer = nullptr;  // holds a reference
};

class f3dxFontRenderer {
public:
    enum StreamFormat { kFormatPos3Colour, kFormatPos2Colour, kFormatPos3ColourUV, kFormatPos2ColourUV, kFormatCount };
    enum Effect { kEffectPrim, kEffectFont, kEffectGlyph, kEffectCount };
    enum Handle { kTransformPrim, kTransformFont, kTransformGlyph, kFontTexture, kGlyphTexture, kUnused, kHandleCount };
    static constexpr uint32_t kBatchCount = 9;

    // Takes references on the pool and its device, makes the stream
    // formats and batches, loads the three effects into the pool and finds
    // their handles, and takes the screen size from the device's default
    // render target. The two sizes are the derived class's.
    f3dxFontRenderer(f3dxEffectPool* pool, uint32_t size0, uint32_t size1);
    // Releases the effects, the pool (which goes with its last reference),
    // the formats, the batches (each buffer first unbound from every
    // stream slot that holds it) and the device.
    virtual ~f3dxFontRenderer();
    f3dxFontRenderer(const f3dxFontRenderer&) = delete;
    f3dxFontRenderer& operator=(const f3dxFontRenderer&) = delete;

    virtual f3dTexture* GetTexture() = 0;
    virtual int32_t Measure(float size, const fString* text, frFontRun* run) = 0;
    virtual int32_t DrawOriented(float size, float xScale, const fString* text, const frFontStreams& streams,
                                 const float orientation[4][4], const float origin[4], uint32_t colour,
                                 frFontRun* run) = 0;
    virtual int32_t Draw(float size, float xScale, const fString* text, const frFontStreams& streams,
                         const float pen[2], uint32_t colour, frFontRun* run) = 0;

    // Half size (width / 2, height / 2, 0, 0), scale its reciprocals.
    void SetScreenSize(uint32_t width, uint32_t height);
    // Scale (size / (width / 2), size / (height / 2), 0, 0).
    void SetViewportScale(float size);
    // Replaces the half-size vector.
    void SetOffset(const float offset[4]);

    uint32_t GetScreenWidth() const { return m_screenWidth; }
    uint32_t GetScreenHeight() const { return m_screenHeight; }
    const float* GetHalfSize() const { return m_halfSize; }
    const float* GetScale() const { return m_scale; }
    f3dDevice* GetDevice() const { return m_device; }
    f3dxEffectPool* GetPool() const { return m_pool; }
    f3dxEffect* GetEffect(Effect e) const { return m_effects[e]; }
    const f3dxParameter* GetHandle(Handle h) const { return m_handles[h]; }
    f3dVertexStreamFormat* GetStreamFormat(StreamFormat f) const { return m_formats[f]; }
    f3dxShapeBatch& GetBatch(uint32_t i) { return m_batches[i < kBatchCount ? i : 0]; }

private:
    f3dVertexStreamFormat* m_formats[kFormatCount] = {};
    f3dDevice*             m_device = nullptr;
    f3dxEffectPool*        m_pool = nullptr;
    f3dxEffect*            m_effects[kEffectCount] = {};
    const f3dxParameter*   m_handles[kHandleCount] = {};
    f3dxShapeBatch         m_batches[kBatchCount];
    uint32_t               m_screenWidth = 0;
    uint32_t               m_screenHeight = 0;
    float                  m_halfSize[4] = {};
    float                  m_scale[4] = {};
    uint32_t               m_cleared[2] = {};
};
