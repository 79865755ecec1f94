// fRenderPass: one pass of a pass group. It lists the pass states that draw
// in it, keeps a per-node table for the nodes' own data, and collects the
// draw commands of the pass being drawn.
#pragma once
#include <cstdint>

#include "core/cont/fSentinelList.h"
#include "render/fragment/fRenderSortRecord.h"

class fRenderPassGroup;

class fRenderPass {
public:
    // Zeroed per-node table, pass number -1; registers with the group.
    fRenderPass(fRenderPassGroup* group, const char* name, uint32_t index, bool depthSorted);
    // Leaves the group; pass states still listed are let go of the pass.
    virtual ~fRenderPass();
    fRenderPass(const fRenderPass&) = delete;
    fRenderPass& operator=(const fRenderPass&) = delete;

    // An empty command list.
    void OpenCommands() {
        commands = nullptr;
        commandTail = &commands;
    }
    // Appends a command (the list must be open).
    void AppendCommand(fRenderSortRecord* command) {
        *commandTail = command;
        commandTail = &command->next;
    }
    // Terminates the list; nothing can be appended until it is opened again.
    void CloseCommands() {
        if (commandTail) *commandTail = nullptr;
        commandTail = nullptr;
    }

    bool IsRegistered() const;

    fSentinelList passStates;
    fRenderPassGroup* group;
    void** nodeData;  // the layer's node capacity, zeroed, by node slot
    uint32_t index;
    uint32_t number;  // 0xFFFFFFFF until numbered
    uint8_t depthSorted;
    fRenderSortRecord* commands;
    fRenderSortRecord** commandTail;  // last link, or &commands; null once closed
};
