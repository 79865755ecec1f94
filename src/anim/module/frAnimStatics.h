// The animation module's static objects, made in construction group 1
// before the program entry: the binding cache's lock (re-entrant for its
// holder) and an empty pose buffer.
#pragma once
#include "anim/pose/frAnimPoseBuffer.h"
#include "core/sync/fCriticalSection.h"

fCriticalSection& frAnimBindingCacheLock();
frAnimPoseBuffer& frAnimEmptyPoseBuffer();
