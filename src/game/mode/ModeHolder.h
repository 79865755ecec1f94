// Overlay holders: what the game manager keeps while an overlay is open. A
// mode holder shows at most one page at a time; a page it replaces is
// retired and deleted on the next advance, so a page may replace itself
// from inside its own call. The transient overlay closes itself again from
// its second advance on.
#pragma once
#include <cstdint>

class ControllerDeviceState;
class ModeHolder;

// A page shown by a mode holder (made outside the game flow).
class ModePage {
public:
    virtual ~ModePage() = default;
    virtual void Attach(ModeHolder* /*holder*/) {}
    virtual void Advance(float /*dt*/) {}
    virtual void Notify(int32_t /*value*/) {}
    virtual void HandleInput(uint32_t /*player*/, ControllerDeviceState* /*record*/) {}
    virtual bool Query(uint32_t /*which*/) const { return true; }
};

// What a mode holder tells about closing.
class ModeHolderOwner {
public:
    virtual ~ModeHolderOwner() = default;
    virtual void OnHolderClosed(ModeHolder* holder) = 0;
    virtual void OnHolderEvent(ModeHolder* /*holder*/) {}
};

class ModeHolder {
public:
    // The mapped button whose press is the back request ("back").
    static constexpr uint32_t kBackButton = 18;

    ModeHolder() = default;
    // Deletes both pages.
    virtual ~ModeHolder();
    ModeHolder(const ModeHolder&) = delete;
    ModeHolder& operator=(const ModeHolder&) = delete;

    // Deletes the retired page, then advances the current one.
    virtual void Advance(float dt);
    virtual void Notify(int32_t value);
    // Forwards to the current page; then, with no page, a press of the back
    // button is taken and the holder closes.
    virtual void HandleInput(uint32_t player, ControllerDeviceState* record);
    virtual void SignalOwner();
    virtual void SetOwner(ModeHolderOwner* owner) { m_owner = owner; }
    // The current page becomes the retired page.
    virtual void RetirePage();
    // The current page's answers; true without a page.
    virtual bool Query(uint32_t which) const;
    virtual void Close();
    // Retires the current page, makes the page current and attaches it.
    virtual void SetPage(ModePage* page);
    virtual bool IsEmpty() const { return m_page == nullptr; }

    ModePage* GetPage() const { return m_page; }

protected:
    ModeHolderOwner* m_owner = nullptr;
    ModePage*        m_page = nullptr;
    ModePage*        m_retired = nullptr;
};

class TransientOverlay : public ModeHolder {
public:
    // Resets the game state's fader.
    TransientOverlay();
    // From the second advance on, sets the application state's wait to 0
    // (which closes the overlay).
    void Advance(float dt) override;
    uint32_t GetAdvanceCount() const { return m_advances; }

private:
    uint32_t m_advances = 0;
};
