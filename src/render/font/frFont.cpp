// The font module's state, its font list and the glyph cache.
#include "render/font/frFont.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "core/debug/fReport.h"
#include "core/kernel/fModuleRef.h"
#include "core/res/fRes.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dTexture.h"
#include "render/font/frFontCacheNode.h"
#include "render/font/frFontData.h"
#include "render/font/frFontType.h"

// Named apart: the library's sources may be compiled as one.
namespace frfont_module {
namespace {

constexpr uint16_t kCacheUsage = 0x60;  // dynamic, read-write

// The module's single state, shared by every frFont static. A non-null type marks it registered; a
// side of 0 means no cache texture and no tree.
struct Module {
    f3dDevice*               device = nullptr;
    frFontType*              type = nullptr;
    uint32_t                 side = 0;
    float                    inverseSide = 0.0f;
    f3dTexture*              texture = nullptr;
    uint32_t                 root = 0;
    uint32_t                 generation = 0;  // the device's default-pool generation at the last rebuild
    bool                     bubbleSort = false;
};

// Zero-initialised until RegisterModule fills it.
Module g_module;
// The font list outlives the module until ReleaseFontList.
std::vector<frFontData*> g_fonts;

void Report(const char* message, const char* function) {
    ReportMessage(kReportError, nullptr, message, "frFont", 0, __FILE__, __LINE__, function);
}

struct Entry {
    frFontGlyph* glyph;
    frFontData*  font;
};

// Tallest first, equal heights in collection order.
void SortByHeight(std::vector<Entry>& all) {
    // The sort keeps equal heights in collection order, by font list order and then glyph index,
    // so the placement depends only on the list. Example: heights 12, 20, 12 become 20, then the
    // first 12, then the second.
    if (!g_module.bubbleSort) {
        std::stable_sort(all.begin(), all.end(),
                         [](const Entry& a, const Entry& b) { return a.glyph->height > b.glyph->height; });
        return;
    }
    // Only a strictly taller glyph moves forward, so this is stable too; passes repeat until one
    // makes no swap, which is quadratic in the glyph count.
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (size_t i = 1; i < all.size(); ++i)
            if (all[i].glyph->height > all[i - 1].glyph->height) {
                std::swap(all[i], all[i - 1]);
                swapped = true;
            }
    }
}

}  // namespace
}  // namespace frfont_module

void frFont::RegisterModule(f3dDevice* device, f3dxEffectPool*, uint32_t side, uint32_t, uint32_t) {
    frfont_module::Module& m = frfont_module::g_module;
    // A second registration while registered does nothing.
    if (m.type) return;
    ModuleStartup(GetResModuleRef(), fRes::Init);
    m.type = new (std::nothrow) frFontType();
    // The resource module started above is shut down again so startups and shutdowns stay paired.
    if (!m.type) {
        frfont_module::Report("Out of memory for a resource type", "frFont::RegisterModule");
        ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
        return;
    }
    m.device = device;
    // Sides outside 1 to 65535 become 0 so tree coordinates fit in 16 bits. With a side of 0 the
    // inverse is 0, so fonts added later have their metrics scaled to 0.
    m.side = side > 0 && side <= 0xFFFF ? side : 0;
    m.inverseSide = m.side ? 1.0f / float(m.side) : 0.0f;
    if (device && m.side) {
        // Four bytes per texel, matching the pitch check in LockCache and the row widths cleared
        // and drawn.
        m.texture = device->CreateTexture(f3dFormat_B8G8R8A8un_In32, side, side, 1, frfont_module::kCacheUsage);
        if (!m.texture) frfont_module::Report("The glyph cache texture could not be made", "frFont::RegisterModule");
    }
    // An empty texture and a single free root node covering the whole side.
    ClearCacheTexture();
    ResetCacheTree(true);
}

void frFont::UnregisterModule() {
    frfont_module::Module& m = frfont_module::g_module;
    if (!m.type) return;
    // The type goes first, then the resource module it was registered with.
    delete m.type;  // overlays then take the type's entries for entries of no kind
    m.type = nullptr;
    ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
    // Freeing the tree clears the cache node of every placed glyph, so the fonts' records do not
    // name freed nodes.
    if (m.root) frFontCacheNode::Free(m.root);
    m.root = 0;
    // The table's storage is dropped too; the font list stays until ReleaseFontList.
    frFontCacheNodes().Clear();
    if (m.texture) m.texture->Release();
    m.texture = nullptr;
    m.device = nullptr;
    ReleaseScratch();
}

void frFont::ReleaseFontList() {
    // The vector is cleared and shrunk so its storage is returned; the font blocks are not freed
    // here.
    frfont_module::g_fonts.clear();
    frfont_module::g_fonts.shrink_to_fit();
}

frFontType* frFont::GetResType() { return frfont_module::g_module.type; }
uint32_t frFont::GetCacheSide() { return frfont_module::g_module.side; }
float frFont::GetInverseCacheSide() { return frfont_module::g_module.inverseSide; }
uint32_t frFont::GetCacheRoot() { return frfont_module::g_module.root; }
uint32_t frFont::GetCacheNodeCount() { return frFontCacheNodes().GetLiveCount(); }
uint32_t frFont::GetFontCount() { return uint32_t(frfont_module::g_fonts.size()); }
void frFont::SetBubbleSortForTesting(bool on) { frfont_module::g_module.bubbleSort = on; }

// The device makes its default-pool textures again after a reset, empty:
// a reset since the last rebuild counts as a lost device object.
f3dTexture* frFont::GetCacheTexture() {
    // A texture exists only when a device was given, so the device is not null here. Rebuilding
    // stamps the current generation, so the next call sees a match.
    frfont_module::Module& m = frfont_module::g_module;
    if (m.texture && (!m.texture->HasNative() ||
                             m.device->GetDefaultPoolGeneration() != m.generation))
        RebuildCache();
    return m.texture;
}

bool frFont::AddFont(frFontHeader* header) {
    frfont_module::Module& m = frfont_module::g_module;
    frFontData* data = header ? header->data.Get() : nullptr;
    if (!data) return false;
    // A font already listed is not fixed up again, which would scale its metrics a second time.
    if (HasFont(data)) return true;
    // The reason starts empty so the report reads sensibly even if FixUp sets none.
    const char* why = "";
    if (!data->FixUp(header->dataSize, m.inverseSide, &why)) {
        char text[160];
        std::snprintf(text, sizeof text, "A font was refused: %s", why);
        ReportMessage(kReportError, nullptr, text, "frFont", 0, __FILE__, __LINE__, "frFont::AddFont");
        return false;
    }
    // The header is linked only after FixUp accepted the block, and then every glyph is placed
    // again.
    data->header = Ptr32<frFontHeader>::Make(header);
    frfont_module::g_fonts.push_back(data);
    RebuildCache();
    return true;
}

bool frFont::HasFont(const frFontData* data) {
    const std::vector<frFontData*>& fonts = frfont_module::g_fonts;
    return std::find(fonts.begin(), fonts.end(), data) != fonts.end();
}

void frFont::RemoveFont(frFontData* data) {
    auto it = std::find(frfont_module::g_fonts.begin(), frfont_module::g_fonts.end(), data);
    // The cache is rebuilt even when the font was not listed.
    if (it != frfont_module::g_fonts.end()) frfont_module::g_fonts.erase(it);
    // Its glyphs leave the tree with it; the rest are placed again.
    RebuildCache();
}

bool frFont::LockCache(frFontLock* out) {
    frfont_module::Module& m = frfont_module::g_module;
    if (!out || !m.texture) return false;
    f3dSurface* surface = m.texture->GetSurface(0, 0);
    if (!surface) return false;
    // The row pitch must hold side texels of 4 bytes. A failed lock still unlocks and releases the
    // surface it got.
    if (!surface->Lock(&out->rect, false) || !out->rect.bits || out->rect.pitch < int32_t(4 * m.side)) {
        surface->Unlock();
        surface->Release();
        return false;
    }
    // On success the lock holds the surface; UnlockCache must release it.
    out->texture = m.texture;
    out->surface = surface;
    return true;
}

void frFont::UnlockCache(frFontLock& lock) {
    if (!lock.surface) return;
    lock.surface->Unlock();
    lock.surface->Release();
    // Reset so a second UnlockCache on the same lock does nothing.
    lock = frFontLock{};
}

void frFont::ClearCacheTexture() {
    frfont_module::Module& m = frfont_module::g_module;
    frFontLock lock;
    if (!LockCache(&lock)) return;
    for (uint32_t y = 0; y < m.side; ++y)
        std::memset(static_cast<uint8_t*>(lock.rect.bits) + size_t(y) * lock.rect.pitch, 0, size_t(m.side) * 4);
    UnlockCache(lock);
}

void frFont::ResetCacheTree(bool) {
    frfont_module::Module& m = frfont_module::g_module;
    if (m.root) frFontCacheNode::Free(m.root);
    m.root = 0;
    if (!m.side) return;
    // A side of at most 65535, checked at registration, fits the node's 16-bit size.
    m.root = frFontCacheNodes().Alloc(0, 0, uint16_t(m.side), uint16_t(m.side));
}

void frFont::RebuildCache() {
    frfont_module::Module& m = frfont_module::g_module;
    // Stamped first so GetCacheTexture stops asking for a rebuild.
    if (m.device) m.generation = m.device->GetDefaultPoolGeneration();
    ClearCacheTexture();
    // Freeing the old tree clears every glyph's cache node, so the run below places each glyph
    // again.
    ResetCacheTree(true);
    if (frfont_module::g_fonts.empty()) return;
    std::vector<frfont_module::Entry> all;
    for (frFontData* font : frfont_module::g_fonts) {
        frFontGlyph* glyphs = font->glyphs.Get();
        // A font whose glyph array is null adds no glyphs.
        for (int32_t i = 0; glyphs && i < font->glyphCount; ++i) all.push_back({glyphs + i, font});
    }
    frfont_module::SortByHeight(all);
    std::vector<frFontGlyph*> run(all.size());
    for (size_t i = 0; i < all.size(); ++i) run[i] = all[i].glyph;
    CacheRun(run.data(), uint32_t(run.size()));
}

bool frFont::CacheRun(frFontGlyph* const* glyphs, uint32_t count) {
    frFontLock lock;
    // One lock serves the whole run; a failed lock places nothing and returns false.
    if (!LockCache(&lock)) return false;
    bool all = true;
    for (uint32_t i = 0; i < count; ++i) {
        if (!glyphs[i]->cacheNode) CacheGlyph(glyphs[i], lock);
        // The run counts as cached only if every glyph ends up with a node, whether placed now or
        // earlier.
        all = all && glyphs[i]->cacheNode != 0;
    }
    UnlockCache(lock);
    return all;
}

void frFont::CacheGlyph(frFontGlyph* glyph, frFontLock& lock) {
    frfont_module::Module& m = frfont_module::g_module;
    if (!glyph || glyph->cacheNode) return;
    // A glyph that does not fit keeps cache node 0 and is only reported.
    if (!frFontCacheNode::Insert(m.root, glyph, lock))
        ReportMessage(kReportError, nullptr, "A glyph does not fit into the glyph cache", "frFont", 0, __FILE__,
                      __LINE__, "frFont::CacheGlyph");
}

void frFont::RasteriseGlyph(uint32_t x, uint32_t y, const frFontGlyph* glyph, frFontLock& lock) {
    frfont_module::Module& m = frfont_module::g_module;
    const uint32_t w = glyph->width, h = glyph->height;
    // x and y are the glyph's inner corner, one texel in from its node; a glyph reaching past the
    // texture is not drawn.
    if (x + w > m.side || y + h > m.side) return;
    uint8_t* bits = static_cast<uint8_t*>(lock.rect.bits);
    const size_t pitch = size_t(lock.rect.pitch);
    // The whole glyph box is cleared first, so texels that no span covers are 0.
    for (uint32_t r = 0; r < h; ++r) std::memset(bits + (y + r) * pitch + size_t(x) * 4, 0, size_t(w) * 4);
    // The image is read within its own bytes; rows past the height and
    // spans past the width are clipped.
    const uint8_t* p = glyph->image.Get();
    const uint8_t* end = p ? p + glyph->imageSize : nullptr;
    // Each encoded row is a span count byte and then 3-byte spans (start, length, value); rows
    // begin at firstRow.
    for (uint32_t r = 0; p && r < glyph->rowCount && p < end; ++r) {
        const uint32_t spans = *p++;
        const uint32_t row = glyph->firstRow + r;
        for (uint32_t s = 0; s < spans; ++s) {
            // A span cut off by the end of the image ends the whole glyph.
            if (end - p < 3) return;
            const uint32_t sx = p[0], length = p[1], value = p[2];
            p += 3;
            // A span outside the box is skipped, but its bytes are still consumed.
            if (row >= h || sx >= w) continue;
            // Clipped to the box: width 10, start 8, length 5 draws 2 texels.
            const uint32_t n = length < w - sx ? length : w - sx;
            // The value fills every byte of each texel, so all four channels hold it.
            std::memset(bits + (y + row) * pitch + size_t(x + sx) * 4, int(value), size_t(n) * 4);
        }
    }
}
