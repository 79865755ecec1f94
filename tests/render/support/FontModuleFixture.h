// The font module over a recording device, with fonts added straight from
// blocks built in the test (placed in the resource heap, as the loader
// places them).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/mem/fMemory.h"
#include "core/res/fResOverlayData.h"
#include "render/font/frFont.h"
#include "render/font/frFontData.h"
#include "FontFixture.h"
#include "RenderDeviceFixture.h"

namespace font_test {

// A header and its data block in the resource heap, as the loader makes
// them; the caller frees both (MemFree).
inline frFontHeader* MakeFontHeader(const std::vector<uint8_t>& block, float a, float b, float c) {
    PushHeap(fResOverlayData::GetResourceHeap());
    auto* h = static_cast<frFontHeader*>(MemAllocAligned(16, sizeof(frFontHeader), 0));
    void* data = MemAllocAligned(16, uint32_t(block.size()), 0);
    PopHeap();
    EXPECT_TRUE(h && data);
    std::memset(h, 0, sizeof *h);
    h->a = a, h->b = b, h->c = c;
    h->dataSize = uint32_t(block.size());
    std::memcpy(data, block.data(), block.size());
    EXPECT_TRUE(h->data.TrySet(static_cast<frFontData*>(data)));
    return h;
}

}  // namespace font_test

class FontModuleFixture : public render_test::RenderDeviceFixture {
protected:
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        CreateDevice();
        if (HasFatalFailure()) return;
        frFont::RegisterModule(m_device, nullptr, 1216, 512, 1);
    }
    void TearDown() override {
        for (frFontHeader* h : m_fonts) {
            if (frFont::HasFont(h->data.Get())) frFont::RemoveFont(h->data.Get());
            MemFree(h->data.Get());
            MemFree(h);
        }
        m_fonts.clear();
        frFont::UnregisterModule();
        frFont::ReleaseFontList();
        RenderDeviceFixture::TearDown();
    }

    // A header (A, B and C as given, taken as already finalised) with the
    // block, added to the module; null data when add is false.
    frFontHeader* AddFont(const std::vector<uint8_t>& block, float a = 1.0f, float b = 1.0f, float c = 0.0f,
                          bool add = true) {
        frFontHeader* h = font_test::MakeFontHeader(block, a, b, c);
        m_fonts.push_back(h);
        if (add) {
            EXPECT_TRUE(frFont::AddFont(h));
        } else {
            MemFree(h->data.Get());
            h->data = Ptr32<frFontData>::Null();
        }
        return h;
    }

    std::vector<frFontHeader*> m_fonts;
};
