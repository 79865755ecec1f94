// frAnimPoseBuffer: the pose of one bone set: its bone count, per-bone bit
// masks and per-bone transform records, allocated for that count. Without a
// bone set the buffer is empty: count 0, nothing allocated.
#pragma once
#include <cstdint>

struct frAnimBoneSet;

struct frAnimPoseBuffer {
    uint16_t boneCount;
    uint32_t* boneBits;  // one bit per bone
    void* transforms;    // one transform record per bone

    // Only the empty form is built so far: a bone set is refused with an
    // error report and the buffer is left empty.
    static void Init(frAnimPoseBuffer* buffer, const frAnimBoneSet* boneSet);
    // Frees what Init allocated and leaves the buffer empty.
    static void Release(frAnimPoseBuffer* buffer);
};
