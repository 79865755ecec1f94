/*
 * Keeps a never-destroyed global list of trail strips. Strips are built by placement new in
 * MemAlloc memory, so only DestroyStrip may end them.
 */
#include "gui/render/TrailStripBatch.h"

#include <new>

#include "core/mem/fMemory.h"
#include "gui/render/TrailStrip.h"

fArray<TrailStrip*>& TrailStripBatch::GetStrips() {
    // Never destroyed, so no exit-time destructor frees through a heap that
    // is gone; its storage is freed whenever it empties.
    alignas(fArray<TrailStrip*>) static unsigned char storage[sizeof(fArray<TrailStrip*>)];
    static fArray<TrailStrip*>* const strips = new (storage) fArray<TrailStrip*>();
    return *strips;
}

TrailStrip* TrailStripBatch::CreateStrip(const fResHandle& texture) {
    void* block = MemAlloc(sizeof(TrailStrip));
    if (!block) return nullptr;
    TrailStrip* strip = new (block) TrailStrip(texture);
    // If the queue cannot grow, the strip is destroyed and freed, so no unqueued strip survives.
    if (!GetStrips().PushBack(strip)) {
        strip->~TrailStrip();
        MemFree(block);
        return nullptr;
    }
    return strip;
}

void TrailStripBatch::DestroyStrip(TrailStrip* strip) {
    fArray<TrailStrip*>& strips = GetStrips();
    uint32_t kept = 0;
    // Compaction keeps the order of the rest: removing A from [A, B, A, C] leaves [B, C] with kept
    // = 2.
    for (uint32_t i = 0; i < strips.Count(); ++i)
        if (strips[i] != strip) strips[kept++] = strips[i];
    strips.EraseRange(kept, strips.Count());
    if (!strip) return;
    strip->~TrailStrip();
    MemFree(strip);
}
