/*
 * Creates and holds one process-wide instance of each blend resource type. frAnimRegisterDataTypes
 * creates them lazily and frAnimDestroyDataTypes tears them down, so the getters return null
 * before registration and after destruction. Each type pairs a module startup on the resource
 * system in its constructor with a shutdown in its destructor. Each type builds a kind-specific
 * loader around the entry pointer passed as data, and reports memory use from that entry.
 */
#include "anim/res/frAnimDataTypes.h"

#include <new>

#include "anim/module/frAnimReport.h"
#include "anim/res/frAnimHierarchyData.h"
#include "anim/res/frAnimMappingData.h"
#include "core/res/fRes.h"

namespace {

frAnimBlendHierarchyType* g_hierarchyType = nullptr;
frAnimHierarchyMappingType* g_mappingType = nullptr;

template <class T>
T* MakeType() {
    // The nothrow new yields null on failure; that is reported and null is stored, so a later
    // frAnimRegisterDataTypes call tries again.
    T* t = new (std::nothrow) T();
    if (!t) frAnimError("Out of memory for a resource type", __FILE__, __LINE__, "frAnimRegisterDataTypes");
    return t;
}

}  // namespace

frAnimBlendHierarchyType::frAnimBlendHierarchyType() : fResTypeInfo("OMBR", "BlendHierarchy", 14, "hier") {
    ModuleStartup(GetResModuleRef(), fRes::Init);
}
frAnimBlendHierarchyType::~frAnimBlendHierarchyType() { ModuleShutdown(GetResModuleRef(), fRes::Shutdown); }

fResLoader* frAnimBlendHierarchyType::CreateLoaderFor(const fResLoaderSource*, void* data) {
    // Without an entry there is nothing to load into, so no loader is made; a null from the
    // nothrow new is returned as it is.
    if (!data) return nullptr;
    return new (std::nothrow) frAnimHierarchyDataLoader(static_cast<frAnimHierarchyEntry*>(data));
}

bool frAnimBlendHierarchyType::GetMemoryUsage(fResMemoryUsage* out, const void* data) {
    out->other = 0;
    // With no entry the usage is the entry's own size alone; with one, the loader adds the
    // allocation behind its tables.
    out->main = data ? frAnimHierarchyDataLoader::MemoryUse(static_cast<const frAnimHierarchyEntry*>(data))
                     : (uint32_t)sizeof(frAnimHierarchyEntry);
    return true;
}

frAnimHierarchyMappingType::frAnimHierarchyMappingType() : fResTypeInfo("OMBR", "HierarchyMapping", 11, "amxml") {
    ModuleStartup(GetResModuleRef(), fRes::Init);
}
frAnimHierarchyMappingType::~frAnimHierarchyMappingType() { ModuleShutdown(GetResModuleRef(), fRes::Shutdown); }

fResLoader* frAnimHierarchyMappingType::CreateLoaderFor(const fResLoaderSource*, void* data) {
    if (!data) return nullptr;
    return new (std::nothrow) frAnimMappingDataLoader(static_cast<frAnimMappingEntry*>(data));
}

bool frAnimHierarchyMappingType::GetMemoryUsage(fResMemoryUsage* out, const void* data) {
    out->other = 0;
    out->main = data ? frAnimMappingDataLoader::MemoryUse(static_cast<const frAnimMappingEntry*>(data))
                     : (uint32_t)sizeof(frAnimMappingEntry);
    return true;
}

void frAnimRegisterDataTypes() {
    // Each guard turns a repeated call into a no-op for a type that already exists.
    if (!g_hierarchyType) g_hierarchyType = MakeType<frAnimBlendHierarchyType>();
    if (!g_mappingType) g_mappingType = MakeType<frAnimHierarchyMappingType>();
}

void frAnimDestroyDataTypes() {
    // Deletion runs in reverse order of creation, and nulling each pointer lets registration run
    // again afterwards.
    delete g_mappingType;
    g_mappingType = nullptr;
    delete g_hierarchyType;
    g_hierarchyType = nullptr;
}

frAnimBlendHierarchyType* frAnimGetBlendHierarchyType() { return g_hierarchyType; }
frAnimHierarchyMappingType* frAnimGetHierarchyMappingType() { return g_mappingType; }
