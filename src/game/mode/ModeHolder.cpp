/*
 * A holder shows one page at a time and forwards advance, notify, input and query to it. A
 * replaced page is parked as the retired page and deleted at the start of the next Advance, so it
 * outlives the call that replaced it.
 */
#include "game/mode/ModeHolder.h"

#include "game/manager/AppState.h"
#include "game/manager/GameFlowServices.h"
#include "game/state/GameState.h"
#include "input/ControllerDeviceState.h"

ModeHolder::~ModeHolder() {
    delete m_page;
    delete m_retired;
}

void ModeHolder::Advance(float dt) {
    delete m_retired;
    m_retired = nullptr;
    if (m_page) m_page->Advance(dt);
}

void ModeHolder::Notify(int32_t value) {
    if (m_page) m_page->Notify(value);
}

void ModeHolder::HandleInput(uint32_t player, ControllerDeviceState* record) {
    if (m_page) m_page->HandleInput(player, record);
    // Back closes the holder only when no page is left, which includes the case where the page
    // retired itself during this input. The press is zeroed first.
    if (!m_page && record && record->GetButton(kBackButton)) {
        *record->PressedPtr(kBackButton) = 0;
        Close();
    }
}

void ModeHolder::SignalOwner() {
    if (m_owner) m_owner->OnHolderEvent(this);
}

void ModeHolder::RetirePage() {
    if (!m_page) return;
    delete m_retired;
    m_retired = m_page;
    m_page = nullptr;
}

bool ModeHolder::Query(uint32_t which) const { return m_page ? m_page->Query(which) : true; }

void ModeHolder::Close() {
    if (m_owner) m_owner->OnHolderClosed(this);
}

void ModeHolder::SetPage(ModePage* page) {
    RetirePage();
    m_page = page;
    if (page) page->Attach(this);
}

TransientOverlay::TransientOverlay() {
    if (GameState* state = GameState::Get()) state->ResetFader();
}

void TransientOverlay::Advance(float dt) {
    ModeHolder::Advance(dt);
    if (++m_advances >= 2) {
        if (AppState* app = AppState::Get()) app->SetWait(0);
    }
}
