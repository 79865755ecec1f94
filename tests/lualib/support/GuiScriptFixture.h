// A GUI system over a writer-built overlay with a script host that has the
// "gui", "gl_debugrenderutils", "LuaMinigameGUI", "colour" and
// "textureregion" modules required, a name registry of the test's own, and
// reads of the quad and glyph commands the system's renderer recorded.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/render/GUIDrawList.h"
#include "gui/support/GuiSystemFixture.h"
#include "luabind/ColourClass.h"
#include "luabind/NameRegistry.h"
#include "lualib/gl_debugrenderutils.h"
#include "lualib/gui.h"
#include "lualib/textureregion.h"
#include "objects/minigame/LuaMinigameGUIClass.h"
#include "script/support/HostState.h"

namespace guiscripttest {

class GuiScriptFixture : public guitest::GUISystemFixture {
protected:
    void SetUp() override {
        GUISystemFixture::SetUp();
        if (HasFatalFailure()) return;
        luabind::SetPreload(L(), "gui", &gui::luaopen);
        luabind::SetPreload(L(), "gl_debugrenderutils", &gl_debugrenderutils::luaopen);
        luabind::SetPreload(L(), "LuaMinigameGUI", &LuaMinigameGUI::luaopen);
        luabind::SetPreload(L(), "colour", &colour::luaopen);
        luabind::SetPreload(L(), "textureregion", &textureregion::luaopen);
        ASSERT_EQ(Run("gui = require 'gui' gl_debugrenderutils = require 'gl_debugrenderutils' "
                      "LuaMinigameGUI = require 'LuaMinigameGUI' colour = require 'colour' "
                      "textureregion = require 'textureregion'"),
                  "");
    }
    void TearDown() override {
        delete registry;
        registry = nullptr;
        GUISystemFixture::TearDown();
    }

    // Loads the textures (square, by side), the standard font and the
    // texts, starts the GUI system and registers the textures named in
    // `registered` in a new name registry.
    void StartWith(const std::vector<std::pair<std::string, uint16_t>>& textures,
                   const std::vector<std::string>& registered,
                   const std::vector<std::pair<std::string, std::u16string>>& texts = {}) {
        guitest::Content c;
        c.textures = {{"glyphs", 32}, {"NullTexture", 4}};
        c.textures.insert(c.textures.end(), textures.begin(), textures.end());
        c.font = true;
        c.crossRegion = true;
        c.texts = texts;
        Load(c);
        ASSERT_NE(Start(), nullptr);
        registry = new NameRegistry();
        for (const std::string& name : registered)
            ASSERT_TRUE(registry->Register(fString(name.c_str()), kNameRegistryTexture)) << name;
        ClearCommands();
    }

    lua_State* L() { return host.L(); }
    GUIRenderer& Renderer() { return *GUISystem::Get()->GetRenderer(); }

    // Runs code; "" when it succeeds, else the error. Results are dropped.
    std::string Run(const std::string& code) {
        std::string error = host.Run(code);
        lua_settop(L(), 0);
        return error;
    }
    // Runs code returning one value and gives it as text.
    std::string Eval(const std::string& code) {
        lua_settop(L(), 0);
        const std::string error = host.Run("return tostring(" + code + ")");
        if (!error.empty()) return "<error: " + error + ">";
        std::string s = lua_tostring(L(), -1);
        lua_settop(L(), 0);
        return s;
    }

    std::vector<const GUICommand*> Commands(uint32_t kind) {
        std::vector<const GUICommand*> out;
        GUIDrawList& list = Renderer().GetDrawList();
        for (uint32_t i = 0; i < list.commandCount; ++i)
            if (list.commands[i].kind == kind) out.push_back(&list.commands[i]);
        return out;
    }
    std::vector<const GUICommand*> Quads() { return Commands(kGUICommandQuad); }
    uint32_t CommandCount() { return Renderer().GetDrawList().commandCount; }
    // Forgets the recorded commands without drawing them.
    void ClearCommands() {
        GUIDrawList& list = Renderer().GetDrawList();
        list.commandCount = list.cornerCount = list.glyphQuadCount = list.glyphVertexCount = 0;
    }
    // Corner k (renderer order) of a quad command.
    const Vector4& Corner(const GUICommand* c, uint32_t k) {
        return Renderer().GetDrawList().corners[c->quad.corners + k];
    }
    uint32_t DeviceTexture(const char* name) {
        const TextureHeader* t = TextureNamed(name);
        return t ? t->texture : 0u;
    }

    hosttest::Host host;
    NameRegistry* registry = nullptr;
};

}  // namespace guiscripttest
