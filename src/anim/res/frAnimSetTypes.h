// The clip and set resource types in namespace "OMBR": "Animation" ("mani",
// version 267; no loader: clips are published by their set) and
// "AnimationSet" ("manis", version 257). Each holds one reference on the
// resource system while it exists.
#pragma once
#include "core/res/fResTypeInfo.h"

class frAnimAnimationType : public fResTypeInfo {
public:
    frAnimAnimationType();
    ~frAnimAnimationType() override;
    // Slot 6: answers true and writes neither word.
    bool GetMemoryUsage(fResMemoryUsage* out, const void* data) override;
};

class frAnimAnimationSetType : public fResTypeInfo {
public:
    frAnimAnimationSetType();
    ~frAnimAnimationSetType() override;
    // Slot 1: the set loader; null without an entry.
    fResLoader* CreateLoaderFor(const fResLoaderSource* source, void* data) override;
    // Slot 6: main = the payload's block size + 12; other is not written.
    bool GetMemoryUsage(fResMemoryUsage* out, const void* data) override;
};

// Makes Animation, then AnimationSet.
void frAnimRegisterSetTypes();
// Destroys Animation, then AnimationSet.
void frAnimDestroySetTypes();
frAnimAnimationType* frAnimGetAnimationType();
frAnimAnimationSetType* frAnimGetAnimationSetType();
