// Binding a controller record's listeners to the codes of a device's
// control configuration under a control context, with the "Default"
// context filling in for axes and slots the context leaves unbound.
#pragma once
#include <cstdint>

#include "input/fInputCode.h"

class CodeSet;
class ControlBindingList;
class ControllerBindings;
class fInputCodeListener;
class fInputListener;

// The instance bits of pad 0..3 (instance pad + 1).
constexpr uint32_t GetPlayerInstanceBits(uint32_t pad) { return (pad + 1) << 20; }

// Where a visit of one slot's codes goes.
struct ControlBindingTarget {
    ControlBindingList* configs;
    bool                isPad;
    uint32_t            pad;       // 0..3 for a pad
    CodeSet*            codeSet;   // may be null
    bool                countOnly; // count the codes, bind nothing
};

// Visits the configuration's codes of (context, axis index) into the code
// listener; returns how many codes were counted or bound. A pad without a
// device name binds nothing.
uint32_t BindAxisFromConfig(const ControlBindingTarget& target, int32_t context, uint32_t index,
                            fInputCodeListener& listener);
// As BindAxisFromConfig for button slot index into the slot's listener.
uint32_t BindButtonFromConfig(const ControlBindingTarget& target, int32_t context, uint32_t index,
                              fInputListener& listener);
// The context's codes, then for every axis and button slot still without a
// code of that context the "Default" codes (unless the context is
// "Default"). codeSets: one set per button slot 0..32.
void ApplyControlBindings(ControllerBindings& bindings, int32_t context, bool isPad, uint32_t pad,
                          ControlBindingList& configs, CodeSet* codeSets);
// Whether bindings follow the alternative keyboard layout (Q and A, W and Z
// exchanged): the current language's number is 1.
bool UsesAlternativeKeyLayout();
