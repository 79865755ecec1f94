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
#include "sample/SpriteWriter.h"
#include "sample/TextWriter.h"

namespace guitest {

// The block builders of the sample writer.
using smp::AnimationDesc;
using smp::BlockBytes;
using smp::DirectionDesc;
using smp::FrameDesc;
using smp::SpriteBlock;
using smp::SpriteDesc;
using smp::TextEntryBytes;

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
