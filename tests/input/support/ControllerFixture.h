// A controller manager over a scripted input service in a scratch working
// folder: keys and mouse messages go through the window procedure, pads
// through the service's queued events, and one frame is the input system's
// update followed by the manager's.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/win/fWin32Utils.h"
#include "input/ControllerManager.h"
#include "input/DISystem.h"
#include "input/support/FakeInputBackend.h"
#include "services/language/Language.h"
#include "services/support/ServicesFixture.h"

namespace testsupport {

class ControllerTest : public ServicesTest {
protected:
    static constexpr float kFrame = 1.0f / 60.0f;

    void TearDown() override {
        manager.reset();
        system.reset();
        fWin32Utils::SetMessageHook(nullptr);
        fInputSetNextHook(nullptr);
        Language::GetList().current = -1;
        ServicesTest::TearDown();
    }
    // The input system over a service listing these pads ({name, standard}).
    void StartInput(const std::vector<std::pair<std::string, bool>>& pads = {}) {
        manager.reset();
        system.reset();
        backend = new FakeInputBackend;
        for (const auto& [name, xinput] : pads) backend->AddPad(name.c_str(), xinput);
        system = std::make_unique<DISystem>(backend);
        ASSERT_TRUE(system->Initialise());
        fWin32Utils::SetMessageHook(&fInputMessageHook);
    }
    void StartManager() {
        manager = std::make_unique<ControllerManager>();
        manager->Start();
    }
    static intptr_t Send(uint32_t message, uintptr_t wParam, intptr_t lParam = 0) {
        return fWin32Utils::WindowProc(nullptr, message, wParam, lParam);
    }
    static void Key(uint32_t scan, bool down) {
        Send(down ? kWM_KEYDOWN : kWM_KEYUP, scan, MakeKeyLParam(scan, down, false, false));
    }
    // The window mouse's latest position, in client pixels.
    void MouseAt(int x, int y) { system->QueueMouseRecord(fInputSystem::kMouseMoveMessage, 0, x, y, 0.0f); }
    void Frame(float dt = kFrame) {
        backend->ticks += 16;
        system->SetAcceptingMessages(true);
        system->Update(dt);
        manager->Update(dt);
    }
    ControllerDeviceState& Record(uint32_t index) { return manager->GetRecord(index); }

    FakeInputBackend* backend = nullptr;  // owned by the system
    std::unique_ptr<DISystem> system;
    std::unique_ptr<ControllerManager> manager;
};

}  // namespace testsupport
