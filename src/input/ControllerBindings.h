// The listeners of one controller record: four code listeners for the stick
// axes and one listener with a latch byte per mapped button slot 0..33
// (slot 33 is never bound).
#pragma once
#include <cstdint>

#include "input/fInputCodeListener.h"
#include "input/fInputListener.h"

struct ControllerButtonSlot {
    fInputListener listener;
    uint8_t        latch = 0;
};

class ControllerBindings {
public:
    static constexpr uint32_t kAxisCount = 4;
    static constexpr uint32_t kSlotCount = 34;
    // Mouse slots the controller manager binds itself ("mouseL", "mouseR",
    // "mouseM"); a re-binding keeps them.
    static constexpr uint32_t kFirstMouseSlot = 19;
    static constexpr uint32_t kLastMouseSlot = 21;

    ControllerBindings() = default;
    ControllerBindings(const ControllerBindings&) = delete;
    ControllerBindings& operator=(const ControllerBindings&) = delete;

    // ((device code >> 20) & 15) - 1: 0..3 for pads, -1 for the keyboard
    // and mouse.
    int32_t PlayerIndex() const { return (int32_t)((deviceCode >> 20) & 15u) - 1; }
    // Empties every code listener and removes the bindings of every slot
    // but the mouse slots.
    void RemoveBindings();
    // Empties every code listener and removes every slot's bindings.
    void RemoveAll();

    uint32_t             deviceCode = 0;  // the pad's instance bits; 0 for keyboard and mouse
    fInputCodeListener   axes[kAxisCount];
    ControllerButtonSlot slots[kSlotCount];
};
