/*
 * Clears a controller record's bindings, either sparing the separately bound mouse slots 19..21 or
 * removing every slot's.
 */
#include "input/ControllerBindings.h"

void ControllerBindings::RemoveBindings() {
    for (fInputCodeListener& axis : axes) axis.ClearCodes();
    for (uint32_t i = 0; i < kSlotCount; ++i)
        if (i < kFirstMouseSlot || i > kLastMouseSlot) slots[i].listener.RemoveAllBindings();
}

void ControllerBindings::RemoveAll() {
    for (fInputCodeListener& axis : axes) axis.ClearCodes();
    for (ControllerButtonSlot& slot : slots) slot.listener.RemoveAllBindings();
}
