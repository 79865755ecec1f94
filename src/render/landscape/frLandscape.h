// frLandscape: the landscape resource kind ("OMBR" "landscape", version 9).
// A landscape's header is the resource's record; its data arrives in blocks
// (kind 0 the base block, kind 1 the geometry chunks, kind 2 the shape-set
// blocks) that the data loader prepares, reads, fixes up and releases.
// Every size, count, offset and index comes from the file: the fix-ups
// check each against its block and refuse a block that does not fit.
#pragma once
#include <cstdint>
#include <unordered_map>

#include "core/res/fResRef.h"
#include "core/res/fResTypeInfo.h"
#include "render/landscape/frLandscapeData.h"

class f3dDevice;

class frLandscapeType : public fResTypeInfo {
public:
    explicit frLandscapeType(f3dDevice* device);
    fResLoader* CreateLoader(void* data) override;
    // The header is read and written in place: one the overlay puts in a
    // block too short for it, or off its alignment, gets no loader (its
    // chunks are skipped) and a report.
    fResLoader* CreateLoaderFor(const fResLoaderSource* source, void* data) override;
    f3dDevice* GetDevice() const { return m_device; }

    // Where each header's base block is: once taken (prepared or being
    // read) the header's run-time fields are the loader's, not the file's;
    // once loaded, chunks and shape-set blocks may load.
    enum BaseState : uint8_t { kBaseFree = 0, kBaseTaken = 1, kBaseLoaded = 2 };
    BaseState GetBaseState(const frLandscapeHeader* header) const;
    void SetBaseState(const frLandscapeHeader* header, BaseState state);

private:
    f3dDevice*                                                m_device;
    std::unordered_map<const frLandscapeHeader*, BaseState> m_bases;
};

struct frLandscape {
    static constexpr uint32_t kVersion = 9;
    static constexpr uint32_t kMaxStreamElements = 14;

    // Creates the type object with the device, once; a second call does
    // nothing. A null device registers the kind and every load fails.
    static void RegisterType(f3dDevice* device);
    static void UnregisterType();
    static frLandscapeType* GetResType();

    // Index of the first volume (hull) whose name equals `name`, or -1. A
    // null name finds the first one without a name.
    static int32_t FindVolumeByName(const frLandscapeHeader* header, const char* name);
    static int32_t FindHullByName(const frLandscapeHeader* header, const char* name);

    // Instances made from the resource count themselves in and out.
    static void AddUse(frLandscapeHeader* header);
    static void ReleaseUse(frLandscapeHeader* header);
    static uint32_t GetUseCount(const frLandscapeHeader* header);

    // The fix-ups, each walking its block in file order and checking every
    // array, gap and reference against the block. False (with a report)
    // when the block is refused; its pointer fields are then partly
    // written and the caller frees the block.
    static bool FixUpMainBlock(frLandscapeHeader* header, uint8_t* block, uint32_t size);
    static bool FixUpChunk(const frLandscapeHeader* header, frLandscapeChunk* chunk);
    static bool FixUpShapeBlock(const frLandscapeHeader* header, frLandscapeShapeBlock* block);
};

// A handle of a landscape resource by name (the kind's extension added).
class frLandscapeHandle : public fResRef<frLandscape> {
public:
    explicit frLandscapeHandle(const char* name, fResScope* scope = nullptr) : fResRef(name, scope, true) {}
    frLandscapeHeader* GetHeader() const { return static_cast<frLandscapeHeader*>(GetData()); }
};
