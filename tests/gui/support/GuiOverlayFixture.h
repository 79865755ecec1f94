// Overlay fixtures of the gui tests: Text entries in both encodings, Sprite
// blocks composed with their internal references, overlays of such symbols
// written with the overlay writer, and a fixture that loads one overlay as
// the game's resource scope with the Text and Sprite kinds registered.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "core/file/fFileSystem.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fRes.h"
#include "core/res/fResLock.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResScopeSet.h"
#include "core/support/OverlayDriver.h"
#include "core/support/TempDir.h"
#include "gui/res/Sprite.h"
#include "gui/text/Text.h"
#include "overlay/OverlayWriter.h"

namespace guitest {

// A Text entry: the units of text, stored as UTF-16 (wide) or as bytes;
// declared overrides the stored length.
inline std::vector<uint8_t> TextEntryBytes(const std::u16string& text, bool wide, int declared = -1) {
    const uint16_t length = (uint16_t)(declared >= 0 ? declared : (int)text.size());
    std::vector<uint8_t> b(2);
    const uint16_t header = (uint16_t)(length | (wide ? 0x8000u : 0u));
    std::memcpy(b.data(), &header, 2);
    for (char16_t u : text) {
        b.push_back((uint8_t)u);
        if (wide) b.push_back((uint8_t)(u >> 8));
    }
    return b;
}

// One block's bytes and its references to places in itself.
struct BlockBytes {
    std::vector<uint8_t> data;
    std::vector<std::pair<uint32_t, uint32_t>> refs;  // (slot offset, target offset)

    uint32_t Add(uint32_t size, uint32_t align = 4) {
        while (data.size() % align) data.push_back(0);
        const uint32_t at = (uint32_t)data.size();
        data.resize(data.size() + size, 0);
        return at;
    }
    template <class T>
    void Put(uint32_t at, T value) {
        std::memcpy(&data[at], &value, sizeof value);
    }
    uint32_t AddName(const std::string& name) {
        const uint32_t at = Add((uint32_t)name.size() + 1, 1);
        std::memcpy(&data[at], name.c_str(), name.size() + 1);
        return at;
    }
    void Ref(uint32_t slot, uint32_t target) { refs.push_back({slot, target}); }
};

struct FrameDesc {
    uint16_t x0 = 0, x1 = 16, y0 = 0, y1 = 16;
    int16_t pivotX = 8, pivotY = 8;
    float width = 1.0f, height = 1.0f;
    std::vector<std::pair<int16_t, int16_t>> hotpoints;  // one per hotpoint name
    std::vector<std::array<float, 5>> shapes;             // kind, x0, y0, x1, y1
};
struct DirectionDesc {
    float duration = 0.0f;
    std::vector<std::pair<int32_t, float>> steps;  // frame, duration
    float loopStart = 0.0f, loopEnd = 0.0f;
};
struct AnimationDesc {
    std::string name;
    std::vector<DirectionDesc> directions;
    int32_t directionCount = -1;  // -1: the number of directions described
};
struct SpriteDesc {
    std::vector<FrameDesc> frames;
    std::vector<AnimationDesc> animations;
    std::vector<std::string> hotpointNames;
    bool shapesTurn = false;
    int32_t hotpointCount = -1;  // -1: the number of names
};

// The sheet as one block: header first, then its arrays.
inline BlockBytes SpriteBlock(const SpriteDesc& s) {
    BlockBytes b;
    const uint32_t header = b.Add(16);
    const uint32_t hotpoints = s.hotpointCount >= 0 ? (uint32_t)s.hotpointCount : (uint32_t)s.hotpointNames.size();
    b.Put<uint32_t>(header, (uint32_t)s.frames.size() | (uint32_t)s.animations.size() << 13 | hotpoints << 23 |
                                (s.shapesTurn ? 0x80000000u : 0u));
    if (!s.frames.empty()) {
        const uint32_t frames = b.Add(36 * (uint32_t)s.frames.size());
        b.Ref(header + 4, frames);
        for (size_t i = 0; i < s.frames.size(); ++i) {
            const FrameDesc& f = s.frames[i];
            const uint32_t at = frames + 36 * (uint32_t)i;
            b.Put<uint16_t>(at + 4, f.x0);
            b.Put<uint16_t>(at + 6, f.x1);
            b.Put<uint16_t>(at + 8, f.y0);
            b.Put<uint16_t>(at + 10, f.y1);
            b.Put<int16_t>(at + 12, f.pivotX);
            b.Put<int16_t>(at + 14, f.pivotY);
            b.Put<float>(at + 20, f.width);
            b.Put<float>(at + 24, f.height);
            b.Put<uint32_t>(at + 28, (uint32_t)f.shapes.size());
            if (!f.hotpoints.empty()) {
                const uint32_t h = b.Add(4 * (uint32_t)f.hotpoints.size());
                for (size_t k = 0; k < f.hotpoints.size(); ++k) {
                    b.Put<int16_t>(h + 4 * (uint32_t)k, f.hotpoints[k].first);
                    b.Put<int16_t>(h + 4 * (uint32_t)k + 2, f.hotpoints[k].second);
                }
                b.Ref(at + 16, h);
            }
            if (!f.shapes.empty()) {
                const uint32_t sh = b.Add(20 * (uint32_t)f.shapes.size());
                for (size_t k = 0; k < f.shapes.size(); ++k) {
                    b.Put<uint32_t>(sh + 20 * (uint32_t)k, (uint32_t)f.shapes[k][0]);
                    for (int c = 1; c < 5; ++c) b.Put<float>(sh + 20 * (uint32_t)k + 4 * c, f.shapes[k][c]);
                }
                b.Ref(at + 32, sh);
            }
        }
    }
    if (!s.animations.empty()) {
        const uint32_t anims = b.Add(12 * (uint32_t)s.animations.size());
        b.Ref(header + 8, anims);
        for (size_t i = 0; i < s.animations.size(); ++i) {
            const AnimationDesc& a = s.animations[i];
            const uint32_t at = anims + 12 * (uint32_t)i;
            b.Ref(at, b.AddName(a.name));
            b.Put<int32_t>(at + 4, a.directionCount >= 0 ? a.directionCount : (int32_t)a.directions.size());
            if (a.directions.empty()) continue;
            const uint32_t dirs = b.Add(20 * (uint32_t)a.directions.size());
            b.Ref(at + 8, dirs);
            for (size_t k = 0; k < a.directions.size(); ++k) {
                const DirectionDesc& d = a.directions[k];
                const uint32_t dat = dirs + 20 * (uint32_t)k;
                b.Put<float>(dat, d.duration);
                b.Put<float>(dat + 4, d.loopStart);
                b.Put<float>(dat + 8, d.loopEnd);
                b.Put<int32_t>(dat + 12, (int32_t)d.steps.size());
                if (d.steps.empty()) continue;
                const uint32_t steps = b.Add(8 * (uint32_t)d.steps.size());
                for (size_t j = 0; j < d.steps.size(); ++j) {
                    b.Put<int32_t>(steps + 8 * (uint32_t)j, d.steps[j].first);
                    b.Put<float>(steps + 8 * (uint32_t)j + 4, d.steps[j].second);
                }
                b.Ref(dat + 16, steps);
            }
        }
    }
    if (!s.hotpointNames.empty()) {
        const uint32_t names = b.Add(4 * (uint32_t)s.hotpointNames.size());
        b.Ref(header + 12, names);
        for (size_t i = 0; i < s.hotpointNames.size(); ++i) b.Ref(names + 4 * (uint32_t)i, b.AddName(s.hotpointNames[i]));
    }
    return b;
}

struct SymbolBlock {
    std::string name;
    std::string ext;  // "txt" or "sprite"
    BlockBytes block;
};

// One part: an own block and one symbol block per symbol, each linked to
// its symbol, with the blocks' internal references as pointer fixups.
// Symbol names are stored lower-cased, as the resource system looks them up.
inline ovw::OverlayDesc SymbolsOverlay(const std::vector<SymbolBlock>& symbols) {
    ovw::OverlayDesc d;
    d.types = {{"OMBR", "Text", "txt", 1}, {"BV2M", "Sprite", "sprite", 102}};
    ovw::PartDesc p;
    p.name = "main";
    ovw::GroupDesc own{false, 16, {{"own", std::vector<uint8_t>(16, 1), "", 0}}};
    ovw::GroupDesc group{true, 16, {}};
    for (size_t i = 0; i < symbols.size(); ++i) {
        SymbolBlock s = symbols[i];
        for (char& c : s.name) c = (char)std::tolower((unsigned char)c);
        const std::string key = s.name + ":" + s.ext;
        const std::string id = "b" + std::to_string(i);
        d.symbols.push_back({s.name, s.ext, true});
        group.blocks.push_back({id, s.block.data, key, 0});
        p.links.push_back({key, id, 0});
        for (const auto& r : s.block.refs) p.pointers.push_back({id, r.first, id, r.second, 0});
    }
    p.groups = {own, group};
    d.parts = {p};
    d.mainPart = "main";
    return d;
}

inline SymbolBlock TextSymbol(const std::string& name, std::vector<uint8_t> entry) {
    SymbolBlock s{name, "txt", {}};
    s.block.data = std::move(entry);
    return s;
}

inline fResScopeSet* g_scope = nullptr;
inline fResScopeSet* CurrentScope() { return g_scope; }

// The Text and Sprite kinds registered and one overlay at a time loaded as
// the game's resource scope.
class GuiOverlayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        ASSERT_FALSE(dir.name.empty());
        Text::RegisterType();
        Sprite::RegisterType();
        fRes::GetLock()->SetRootDirectory(dir.Kit().c_str());
        g_scope = fResScopeSet::Create(1);
        ASSERT_NE(g_scope, nullptr);
        SetGameResourceScopeHook(&CurrentScope);
    }
    void TearDown() override {
        Unload();
        {
            fResEnterGuard guard;
            g_scope->Release();
            g_scope = nullptr;
        }
        SetGameResourceScopeHook(nullptr);
        Sprite::UnregisterType();
        Text::UnregisterType();
    }
    // Writes and loads the overlay as the scope's one member.
    bool Load(const ovw::OverlayDesc& d, const std::string& name = "texts") {
        Unload();
        if (!testsupport::WriteDesc(d, dir.Abs() + "/" + name)) return false;
        fResEnterGuard guard;
        overlay = fRes::FindOrCreateOverlay(fString(name.c_str()), nullptr);
        if (!overlay) return false;
        overlay->AddWant(-1.0f);
        g_scope->SetMember(0, overlay);
        return true;
    }
    void Unload() {
        if (!overlay) return;
        fResEnterGuard guard;
        g_scope->SetMember(0, nullptr);
        overlay->ReleaseWant();
        overlay->Release();
        overlay = nullptr;
    }

    testsupport::TempDir dir;
    fResOverlayScope* overlay = nullptr;
};

}  // namespace guitest
