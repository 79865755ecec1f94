// A material's technique for one pass, and the effect it belongs to. The
// effect has a sort layer, which places it among the pass's effects, and a
// list of draw entries the effect pipeline draws for it; the technique
// number tells the techniques of one effect apart.
#pragma once
#include <cstdint>

#include "render/fragment/fRenderSortRecord.h"

struct fRenderEffect {
    int32_t sortLayer = 0;
    fRenderSortRecord* entries = nullptr;
    fRenderSortRecord** entriesTail = &entries;

    fRenderEffect() = default;
    explicit fRenderEffect(int32_t layer) : sortLayer(layer) {}
    fRenderEffect(const fRenderEffect&) = delete;
    fRenderEffect& operator=(const fRenderEffect&) = delete;

    // Empties the list (its entries live in a render arena).
    void ClearEntries() {
        entries = nullptr;
        entriesTail = &entries;
    }
    // Appends an entry, leaving its next link null.
    void AppendEntry(fRenderSortRecord* entry) {
        entry->next = nullptr;
        *entriesTail = entry;
        entriesTail = &entry->next;
    }
};

struct fRenderTechnique {
    fRenderEffect* effect;
    uint16_t number;
};
