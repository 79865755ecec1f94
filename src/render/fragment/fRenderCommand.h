// fRenderCommand: one draw of a depth-sorted pass, taken from the layer's
// arena for one pass. Commands sort by their 12-bit depth key through the
// sort record at their head and run through their handler pair: the
// handler gets (context, command) and returns the next command to run, so
// it may consume several.
#pragma once
#include <cstdint>

#include "render/fragment/fRenderSortRecord.h"

class fRenderNodeBinding;
struct fRenderCommand;

using fRenderCommandFunction = fRenderCommand* (*)(void* context, fRenderCommand* command);

struct fRenderCommandHandler {
    void* context;
    fRenderCommandFunction function;
};

struct fRenderCommand : fRenderSortRecord {
    uint32_t zero[2];   // the two words after the depth key, 0
    uint32_t* depthKey; // the key above
    const fRenderCommandHandler* handler;
    fRenderNodeBinding* item;

    fRenderCommand* Next() const { return static_cast<fRenderCommand*>(next); }
};
