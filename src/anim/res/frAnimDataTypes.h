// The resource types of blend data in namespace "OMBR": "BlendHierarchy"
// ("hier", version 14) and "HierarchyMapping" ("amxml", version 11). Each
// holds one reference on the resource system while it exists. The entry of
// a resource is its symbol's data: a frAnimHierarchyEntry or a
// frAnimMappingEntry.
#pragma once
#include "core/res/fResTypeInfo.h"

class frAnimBlendHierarchyType : public fResTypeInfo {
public:
    frAnimBlendHierarchyType();
    ~frAnimBlendHierarchyType() override;
    // Slot 1: a loader for the entry; null without one.
    fResLoader* CreateLoaderFor(const fResLoaderSource* source, void* data) override;
    // Slot 6: other 0, main 40 + the size of block 1.
    bool GetMemoryUsage(fResMemoryUsage* out, const void* data) override;
};

class frAnimHierarchyMappingType : public fResTypeInfo {
public:
    frAnimHierarchyMappingType();
    ~frAnimHierarchyMappingType() override;
    fResLoader* CreateLoaderFor(const fResLoaderSource* source, void* data) override;
    // Slot 6: other 0, main 52 + the size of block 1.
    bool GetMemoryUsage(fResMemoryUsage* out, const void* data) override;
};

// Makes BlendHierarchy, then HierarchyMapping (a type that cannot be made
// is reported and stays absent).
void frAnimRegisterDataTypes();
// Destroys HierarchyMapping, then BlendHierarchy.
void frAnimDestroyDataTypes();
frAnimBlendHierarchyType* frAnimGetBlendHierarchyType();
frAnimHierarchyMappingType* frAnimGetHierarchyMappingType();
