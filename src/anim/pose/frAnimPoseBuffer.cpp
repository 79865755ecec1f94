/*
 * Sets up and frees pose buffers; only the empty form is built. Release restores that form, so
 * Init followed by Release leaves count 0 and null arrays.
 */
#include "anim/pose/frAnimPoseBuffer.h"

#include "anim/module/frAnimReport.h"
#include "core/mem/fMemory.h"

void frAnimPoseBuffer::Init(frAnimPoseBuffer* buffer, const frAnimBoneSet* boneSet) {
    buffer->boneCount = 0;
    buffer->boneBits = nullptr;
    buffer->transforms = nullptr;
    // The fields are emptied before this check, so a refused bone set still leaves a usable empty
    // buffer.
    if (boneSet)
        frAnimError("Pose buffers for a bone set are not supported yet", __FILE__, __LINE__,
                    "frAnimPoseBuffer::Init");
}

void frAnimPoseBuffer::Release(frAnimPoseBuffer* buffer) {
    MemFree(buffer->boneBits);
    MemFree(buffer->transforms);
    buffer->boneCount = 0;
    buffer->boneBits = nullptr;
    buffer->transforms = nullptr;
}
