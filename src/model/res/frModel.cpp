/*
 * Registers the model and model-set resource types and holds the module's shared state: the
 * device, the skin vertex format cache and the cloth binding table. Initialise makes them once,
 * and Shutdown deletes them and clears the pointers, so the accessors return null until the next
 * Initialise. The set type creates a loader for each set record and reports memory as CPU blocks
 * plus the byte sizes of the parts' index and vertex buffers. The model type has no loader and
 * reports zero. Mesh and cloth-mesh records reach the cache and the table through the module
 * pointers.
 */
#include "model/res/frModel.h"

#include <cstring>
#include <new>

#include "core/debug/fReport.h"
#include "core/job/fJobSystem.h"
#include "core/mem/fMemory.h"
#include "core/res/fRes.h"
#include "core/res/fResTypeInfo.h"
#include "model/format/frSkinVertexFormat.h"
#include "model/format/frSkinVertexFormatCache.h"
#include "model/res/frModelClothBinding.h"
#include "model/res/frModelRecords.h"
#include "model/res/frModelSetLoader.h"
#include "render/f3d/f3dBuffer.h"
#include "render/f3d/f3dDevice.h"

namespace {

f3dDevice* g_device = nullptr;
fResTypeInfo* g_modelType = nullptr;
fResTypeInfo* g_setType = nullptr;
frSkinVertexFormatCache* g_formats = nullptr;
frModelClothBindingTable* g_bindings = nullptr;
// Shutdown calls fJobSystem::Shutdown only when Initialise's call returned true.
bool g_jobReference = false;

// One model of a set: no loader and no data of its own.
class frModelType : public fResTypeInfo {
public:
    frModelType() : fResTypeInfo("OMBR", frModel::kModelTypeName, frModel::kVersion, "mdl2") {}
    bool GetMemoryUsage(fResMemoryUsage* out, const void*) override {
        if (!out) return false;
        out->other = 0;
        out->main = 0;
        return true;
    }
};

class frModelSetType : public fResTypeInfo {
public:
    frModelSetType() : fResTypeInfo("OMBR", frModel::kModelSetTypeName, frModel::kVersion, "ms2") {}

    fResLoader* CreateLoader(void* data) override {
        // The loader reads and writes the record in place: it must be aligned
        // for its words and lie in resource memory.
        if (!data || reinterpret_cast<uintptr_t>(data) % 4 != 0 || Ptr32<void>::Make(data).IsNull()) {
            ReportMessage(kReportError, nullptr, "Model set record misaligned or outside resource memory; not loaded",
                          "frModel", 0, __FILE__, __LINE__, "frModelSetType::CreateLoader");
            return nullptr;
        }
        return new (std::nothrow) frModelSetLoader(static_cast<frModelSetData*>(data), g_device);
    }

    bool GetMemoryUsage(fResMemoryUsage* out, const void* data) override {
        if (!out) return false;
        out->other = 0;
        out->main = 0;
        const auto* set = static_cast<const frModelSetData*>(data);
        if (!set) return true;
        if (!set->block1.IsNull()) out->main += MemBlockSize(set->block1.Get()) + sizeof(frModelSetData);
        const frModelPart* parts = set->parts.Get();
        for (uint32_t i = 0; parts && i < set->partCount; ++i) {
            const frModelPart& p = parts[i];
            if (!p.cpuData.IsNull()) out->main += MemBlockSize(p.cpuData.Get());
            if (!g_device) continue;
            // A zero handle, or a handle the device's object table does not resolve, adds nothing.
            // Each buffer found adds its element count × element size.
            for (uint32_t handle : {p.indexBuffer, p.vertexBuffer}) {
                auto* buffer = static_cast<f3dBuffer*>(g_device->GetObjectTable().Get(handle));
                if (handle && buffer) out->other += buffer->GetElementCount() * buffer->GetElementSize();
            }
        }
        return true;
    }
};

template <class T>
T* MakeType() {
    T* t = new (std::nothrow) T();
    if (!t)
        ReportMessage(kReportError, nullptr, "Out of memory for a resource type", "frModel", 0, __FILE__, __LINE__,
                      "frModel::Initialise");
    return t;
}

}  // namespace

void frModel::Initialise(f3dDevice* device) {
    // A second call returns at once, so the device is not replaced until Shutdown.
    if (g_modelType || g_setType) return;
    ModuleStartup(GetResModuleRef(), fRes::Init);
    g_modelType = MakeType<frModelType>();
    g_setType = MakeType<frModelSetType>();
    g_device = device;
    // Without a device the format cache and the binding table stay null, so Format() and Binding()
    // return null.
    if (device) {
        g_formats = new (std::nothrow) frSkinVertexFormatCache(&device->GetStreamFormats());
        g_bindings = new (std::nothrow) frModelClothBindingTable();
    }
    g_jobReference = fJobSystem::Initialise();
}

void frModel::Shutdown() {
    // Returns without any work when nothing was initialised.
    if (!g_modelType && !g_setType && !g_device) return;
    if (g_jobReference) fJobSystem::Shutdown();
    g_jobReference = false;
    delete g_formats;  // releases every record's formats
    g_formats = nullptr;
    delete g_bindings;
    g_bindings = nullptr;
    // ModuleShutdown is paired with the startup only when a type was actually made.
    const bool hadTypes = g_modelType || g_setType;
    delete g_modelType;
    g_modelType = nullptr;
    delete g_setType;
    g_setType = nullptr;
    g_device = nullptr;
    if (hadTypes) ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
}

f3dDevice* frModel::GetDevice() { return g_device; }
fResTypeInfo* frModel::GetModelType() { return g_modelType; }
fResTypeInfo* frModel::GetModelSetType() { return g_setType; }
frSkinVertexFormatCache* frModel::GetFormatCache() { return g_formats; }
frModelClothBindingTable* frModel::GetClothBindings() { return g_bindings; }

// Record accessors that reach the module's tables.

uint32_t frModelSetData::DeclHandle(uint32_t j) const {
    uint32_t v;
    // The table entry is memcpy'd, so an unaligned table position still reads as 4 bytes.
    std::memcpy(&v, DeclTable() + 4u * j, 4);
    return v;
}

void frModelSetData::SetDeclHandle(uint32_t j, uint32_t handle) const {
    std::memcpy(DeclTable() + 4u * j, &handle, 4);
}

frSkinVertexFormat* frModelMesh::Format() const { return g_formats ? g_formats->At(format) : nullptr; }

frModelClothBinding* frModelClothMesh::Binding() const { return g_bindings ? g_bindings->At(binding) : nullptr; }
