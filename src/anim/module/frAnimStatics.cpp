/*
 * Builds the binding cache's lock and an empty pose buffer in static group 1. It hands both to the
 * module by reference, and the buffer is released again at static destruction.
 */
#include "anim/module/frAnimStatics.h"

#include "core/statics/fStaticGroup.h"

namespace {

struct EmptyPoseBuffer {
    EmptyPoseBuffer() { frAnimPoseBuffer::Init(&buffer, nullptr); }
    ~EmptyPoseBuffer() { frAnimPoseBuffer::Release(&buffer); }
    frAnimPoseBuffer buffer;
};

fCriticalSection g_bindingCacheLock FE_STATIC_GROUP(1);
EmptyPoseBuffer g_emptyPose FE_STATIC_GROUP(1);

}  // namespace

fCriticalSection& frAnimBindingCacheLock() { return g_bindingCacheLock; }
frAnimPoseBuffer& frAnimEmptyPoseBuffer() { return g_emptyPose.buffer; }
