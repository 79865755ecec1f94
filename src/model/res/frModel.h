// The model module: the "model2" and "modelSet2" resource types, the render
// device every model buffer and declaration is made on, and the two
// module-wide tables of shared formats (skinned vertex formats and cloth
// bindings), which live until Shutdown.
#pragma once
#include <cstdint>

class f3dDevice;
class fResTypeInfo;
class frSkinVertexFormatCache;
class frModelClothBindingTable;

class frModel {
public:
    // Type ids ("OMBR", version 8).
    static constexpr const char* kModelTypeName = "model2";
    static constexpr const char* kModelSetTypeName = "modelSet2";
    static constexpr uint32_t kVersion = 8;

    // Creates both types, stores the device and takes a job-system
    // reference. With a null device the types exist and every set load fails.
    static void Initialise(f3dDevice* device);
    // Drops the job-system reference, clears both format tables, deletes the
    // types that exist and forgets the device.
    static void Shutdown();

    static f3dDevice* GetDevice();
    static fResTypeInfo* GetModelType();
    static fResTypeInfo* GetModelSetType();
    // Null before Initialise or without a device.
    static frSkinVertexFormatCache* GetFormatCache();
    static frModelClothBindingTable* GetClothBindings();
};
