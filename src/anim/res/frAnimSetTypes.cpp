/*
 * Creates and destroys the two process-wide resource type objects for clips and sets, each made at
 * most once with a nothrow allocation that reports a failure instead of throwing. The set type
 * makes one set loader per entry and sizes a set as its payload block plus the entry record. The
 * clip type reports no memory at all. Each type's constructor starts the resource module and its
 * destructor shuts it down, so the module stays up while either type exists.
 */
#include "anim/res/frAnimSetTypes.h"

#include <new>

#include "anim/module/frAnimReport.h"
#include "anim/res/frAnimAnimation.h"
#include "anim/res/frAnimSetLoader.h"
#include "core/mem/fMemory.h"
#include "core/res/fRes.h"

namespace {

// Null before frAnimRegisterSetTypes and after frAnimDestroySetTypes; Animation::GetResType
// returns it as it stands, so it answers null outside that window.
frAnimAnimationType* g_animationType = nullptr;
frAnimAnimationSetType* g_setType = nullptr;

template <class T>
T* MakeSetType() {
    T* t = new (std::nothrow) T();
    if (!t) frAnimError("Out of memory for a resource type", __FILE__, __LINE__, "frAnimRegisterSetTypes");
    return t;
}

}  // namespace

frAnimAnimationType::frAnimAnimationType() : fResTypeInfo("OMBR", "Animation", 267, "mani") {
    ModuleStartup(GetResModuleRef(), fRes::Init);
}
frAnimAnimationType::~frAnimAnimationType() { ModuleShutdown(GetResModuleRef(), fRes::Shutdown); }

bool frAnimAnimationType::GetMemoryUsage(fResMemoryUsage*, const void*) { return true; }

frAnimAnimationSetType::frAnimAnimationSetType() : fResTypeInfo("OMBR", "AnimationSet", 257, "manis") {
    ModuleStartup(GetResModuleRef(), fRes::Init);
}
frAnimAnimationSetType::~frAnimAnimationSetType() { ModuleShutdown(GetResModuleRef(), fRes::Shutdown); }

fResLoader* frAnimAnimationSetType::CreateLoaderFor(const fResLoaderSource*, void* data) {
    if (!data) return nullptr;
    return new (std::nothrow) frAnimSetLoader(static_cast<frAnimSetEntry*>(data));
}

bool frAnimAnimationSetType::GetMemoryUsage(fResMemoryUsage* out, const void* data) {
    const auto* entry = static_cast<const frAnimSetEntry*>(data);
    const uint8_t* payload = entry ? entry->payload.Get() : nullptr;
    // A missing entry or payload counts as zero payload bytes, which leaves only the entry
    // record's size.
    out->main = (payload ? MemBlockSize(payload) : 0) + (uint32_t)sizeof(frAnimSetEntry);
    return true;
}

fResTypeInfo* Animation::GetResType() { return g_animationType; }

void frAnimRegisterSetTypes() {
    // A second call keeps the objects already made; a failed allocation leaves the pointer null,
    // so a later call tries again.
    if (!g_animationType) g_animationType = MakeSetType<frAnimAnimationType>();
    if (!g_setType) g_setType = MakeSetType<frAnimAnimationSetType>();
}

void frAnimDestroySetTypes() {
    delete g_animationType;
    g_animationType = nullptr;
    delete g_setType;
    g_setType = nullptr;
}

frAnimAnimationType* frAnimGetAnimationType() { return g_animationType; }
frAnimAnimationSetType* frAnimGetAnimationSetType() { return g_setType; }
