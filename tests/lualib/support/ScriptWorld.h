// A script host over a world set on the recording device: a scene that
// records what is registered with it, the world with its particle system,
// and LuaLib with the value types "orientation", "colour" and "Sound"
// required. The scenery uses recording model and animation systems.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/math/fRandom.h"
#include "core/name/fName.h"
#include "luabind/ColourClass.h"
#include "lualib/LuaLib.h"
#include "lualib/Sound.h"
#include "lualib/orientation.h"
#include "lualib/support/SceneryFakes.h"
#include "lualib/support/SubgameScript.h"
#include "lualib/world/LuaWorld.h"
#include "render/scene/SceneRenderContext.h"
#include "render/support/RecordingScene.h"
#include "render/support/RenderDeviceFixture.h"

namespace worldtest {

class ScriptWorld : public render_test::RenderDeviceFixture {
protected:
    void SetUp() override {
        RenderDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        fName::Init();
        CreateDevice();
        if (HasFatalFailure()) return;
        scene.device = m_device;
        SceneRenderContext::Install(&scene);
        models.Add("tree", Vector4(0, 0, 0, 0), 1.0f, 10);
        models.Add("rock", Vector4(0, 0, 0, 0), 1.0f, 0);
        anims.loaded = {"gustL", "idle", "gustR", "breeze"};
        SceneryModelSystem::Install(&models);
        SceneryAnimSystem::Install(&anims);
        gParkMillerWord = kParkMillerStartWord;
        script = std::make_unique<subgametest::ScriptSubgame>();
        script->Require("orientation", &orientation::luaopen);
        script->Require("colour", &colour::luaopen);
        script->Require("Sound", &Sound::luaopen);
        PreloadModule<LuaLib>(script->L());
        EXPECT_EQ(script->Run("require 'LuaLib'"), "");
        MakeWorld();
    }
    void TearDown() override {
        world.reset();
        script.reset();
        EXPECT_EQ(models.liveInstances, 0);
        EXPECT_EQ(anims.liveRoots, 0);
        SceneryModelSystem::Install(nullptr);
        SceneryAnimSystem::Install(nullptr);
        SceneRenderContext::Install(nullptr);
        RenderDeviceFixture::TearDown();
        fName::Shutdown();
    }

    void MakeWorld() {
        world = std::make_unique<LuaWorld>(m_device);
        world->CreateParticleSystem();
    }

    // Runs code; "" when it succeeds, else the error value.
    std::string Run(const std::string& code) { return script->Run(code); }
    // The results of "return <code>" as text (see ScriptSubgame::Eval).
    std::string Eval(const std::string& code) { return script->Eval(code); }

    render_test::RecordingScene scene;
    scenerytest::FakeModels models;
    scenerytest::FakeAnims anims;
    std::unique_ptr<subgametest::ScriptSubgame> script;
    std::unique_ptr<LuaWorld> world;
};

}  // namespace worldtest
