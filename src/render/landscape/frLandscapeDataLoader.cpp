/*
 * Loads a landscape resource block by block in a set order. PrepareBlock allocates memory and
 * device buffers and records the id as prepared. ReadBlock queues the file reads into that memory
 * and into the locked buffers. Finalise unlocks the buffers, runs the fix-up, publishes the
 * block's entries into the header's global tables and forgets the id. A failure at any stage
 * discards the block. Chunk and shape blocks are accepted only while the type reports the base
 * block as loaded; when the base block is unloaded, its chunks and shape blocks go first. The list
 * of prepared ids, the queued-read flag, the format block and the type's base state are shared by
 * every step.
 */
#include "render/landscape/frLandscapeDataLoader.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "core/debug/fReport.h"
#include "core/io/fAsyncFile.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemoryManager.h"
#include "render/f3d/f3dBuffer.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/landscape/frLandscape.h"
#include "render/landscape/frLandscapeCursor.h"

namespace {

// Splits an id made by frLandscapeBlockId: 0x00020003 gives kind 2, index 3.
uint32_t LandscapeBlockKind(uint32_t id) { return id >> 16; }
uint32_t LandscapeBlockIndex(uint32_t id) { return id & 0xFFFF; }

// Sums in 64 bits so that large 32-bit sizes cannot wrap to a small total that would pass the size
// check. For example, three sizes of 0xFFFFFFFF give 0x2FFFFFFFD.
uint64_t SumOfSizes(std::initializer_list<uint32_t> sizes) {
    uint64_t total = 0;
    for (uint32_t s : sizes) total += s;
    return total;
}

// Always returns false, so callers can return its result directly after reporting.
bool RefuseLandscapeBlock(const char* what, uint32_t id) {
    ReportMessage(kReportError, nullptr, TempFormat("Landscape block %08X refused: %s", id, what), "frLandscape", 0,
                  __FILE__, __LINE__, "frLandscapeDataLoader");
    return false;
}

// A zero byte count issues no seek.
void SkipLandscapeBytes(fAsyncFile* file, uint64_t bytes) {
    if (bytes) file->Seek(bytes, 1);
}

// A block's entries go into the global table, each in the slot its global
// index names; unloading the block empties each slot that still names one
// of them (ForgetEntries).
template <class Entry>
void PublishEntries(Ptr32<Entry>* table, Entry* entries, uint32_t count, uint16_t Entry::*global) {
    // A later entry with the same global index overwrites an earlier one.
    for (uint32_t i = 0; i < count; ++i) table[entries[i].*global] = Ptr32<Entry>::Make(&entries[i]);
}

// Each global table slot that still names one of a block's entries is
// emptied (a slot another block has taken since is left as it is).
template <class Entry>
void ForgetEntries(Ptr32<Entry>* table, Entry* entries, uint32_t count, uint16_t Entry::*global) {
    // A block without entries (null array) does nothing. Slots are compared by pointer, so a slot
    // another block has republished since is left alone.
    for (uint32_t i = 0; i < count && entries; ++i) {
        Ptr32<Entry>& slot = table[entries[i].*global];
        if (slot == Ptr32<Entry>::Make(&entries[i])) slot = Ptr32<Entry>::Null();
    }
}

uint8_t* AllocateLandscapeBlock(uint32_t size) { return static_cast<uint8_t*>(MemAllocInArena(size)); }

// Nulls the field as well as freeing the memory. The null field is what PrepareChunk,
// PrepareShapes and the unloads test to tell a free block from a held one.
void FreeLandscapeBlock(Ptr32<uint8_t>* block) {
    MemFree(block->Get());
    *block = Ptr32<uint8_t>::Null();
}

}  // namespace

frLandscapeDataLoader::frLandscapeDataLoader(frLandscapeHeader* header, f3dDevice* device, frLandscapeType* type)
    : m_header(header), m_device(device), m_type(type) {}

// DiscardBlock forgets each id it handles, so the loop shrinks the list on every pass and ends.
frLandscapeDataLoader::~frLandscapeDataLoader() {
    // Blocks prepared and never finalised are given back.
    while (!m_prepared.empty()) DiscardBlock(m_prepared.back());
}

// The list holds only ids that were prepared and are neither finalised nor discarded yet.
bool frLandscapeDataLoader::WasPrepared(uint32_t id) const {
    return std::find(m_prepared.begin(), m_prepared.end(), id) != m_prepared.end();
}

void frLandscapeDataLoader::Forget(uint32_t id) {
    auto at = std::find(m_prepared.begin(), m_prepared.end(), id);
    if (at != m_prepared.end()) m_prepared.erase(at);
}

bool frLandscapeDataLoader::IsBaseLoaded() const {
    return m_header && m_type && m_type->GetBaseState(m_header) == frLandscapeType::kBaseLoaded;
}

// Device objects (and the pools they grow) live in the default heap, not
// in the resource heap current while a block is prepared: they may outlive
// it.
namespace {
// Pushes the default heap for its lifetime and pops it on exit, including early returns.
struct LandscapeDeviceHeapScope {
    LandscapeDeviceHeapScope() { PushHeap(GetMemoryManager()->GetDefaultHeap()); }
    ~LandscapeDeviceHeapScope() { PopHeap(); }
};
}  // namespace

// Returns 0 without creating anything when bytes is zero or an earlier call has already set *ok
// false, so a run of calls stops at the first failure. A 6-byte index buffer holds three 16-bit
// indices; 7 bytes creates no buffer and fails.
uint32_t frLandscapeDataLoader::MakeBuffer(bool index, uint32_t bytes, bool* ok) {
    if (!bytes || !*ok) return 0;
    LandscapeDeviceHeapScope heap;
    f3dBuffer* buffer = nullptr;
    if (index) {
        // 16-bit indices: an odd byte count would not fill its buffer.
        if (bytes % 2 == 0) buffer = m_device->CreateIndexBuffer(f3dFormat_R16u_In16, bytes / 2, 0);
    } else {
        buffer = m_device->CreateVertexBuffer(nullptr, bytes, 0);
    }
    const uint32_t handle =
        buffer ? m_device->GetObjectTable().GetHandle(buffer, index ? kf3dObjectIndexBuffer : kf3dObjectVertexBuffer)
               : 0;
    // If a handle was obtained, releasing it through the table drops the creation reference;
    // otherwise the bare buffer is released.
    if (!handle || !buffer->EnsureCreated()) {
        if (handle) m_device->GetObjectTable().Release(handle);
        else if (buffer) buffer->Release();
        *ok = false;
        return 0;
    }
    return handle;  // the slot keeps the creation reference
}

// A zero handle gets null bits and stays unlocked. When a lock fails, the slots before it are
// unlocked again and the call fails.
bool frLandscapeDataLoader::LockAll(const uint32_t* const* slots, void** bits, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        bits[i] = nullptr;
        if (!*slots[i]) continue;
        auto* buffer = static_cast<f3dBuffer*>(m_device->GetObjectTable().Get(*slots[i]));
        bits[i] = buffer ? buffer->Lock(0, 0, kf3dLockDiscard) : nullptr;
        if (!bits[i]) {
            UnlockAll(slots, i);
            return false;
        }
    }
    return true;
}

// Does nothing without a device, so discarding stays possible in that state.
void frLandscapeDataLoader::UnlockAll(const uint32_t* const* slots, uint32_t count) {
    if (!m_device) return;
    for (uint32_t i = 0; i < count; ++i)
        if (auto* buffer = static_cast<f3dBuffer*>(m_device->GetObjectTable().Get(*slots[i]))) buffer->Unlock();
}

// ---------------------------------------------------------------------------
// Preparation

bool frLandscapeDataLoader::PrepareBlock(uint32_t id, uint32_t size) {
    // Every refusal both reports and returns false.
    if (!m_header || !m_device) return RefuseLandscapeBlock("no landscape or no device", id);
    if (WasPrepared(id)) return RefuseLandscapeBlock("prepared twice", id);
    bool ok = false;
    switch (LandscapeBlockKind(id)) {
    case kfrLandscapeBlockBase: ok = PrepareBase(size); break;
    case kfrLandscapeBlockChunk: ok = PrepareChunk(LandscapeBlockIndex(id), size); break;
    case kfrLandscapeBlockShapes: ok = PrepareShapes(LandscapeBlockIndex(id), size); break;
    default: return RefuseLandscapeBlock("unknown block kind", id);
    }
    if (!ok) return RefuseLandscapeBlock("cannot be prepared", id);
    // Only recorded ids are accepted by ReadBlock, Finalise and DiscardBlock.
    m_prepared.push_back(id);
    m_lastPrepared = id;
    return true;
}

bool frLandscapeDataLoader::PrepareBase(uint32_t size) {
    frLandscapeHeader& h = *m_header;
    // The base block can be taken only while it is free, so a second loader cannot overwrite the
    // run-time fields of one that holds it.
    if (!m_type || m_type->GetBaseState(&h) != frLandscapeType::kBaseFree) return false;
    if (SumOfSizes({h.mainBlockSize, h.streamFormatBlockSize, h.hullIndexSize, h.hullVertexSize, h.secondIndexSize,
                    h.secondVertexSize}) > size)
        return false;
    // The run-time fields carry no meaning in the file.
    std::memset(&h, 0, offsetof(frLandscapeHeader, mainBlockSize));
    h.useCount = 0;
    uint8_t* main = AllocateLandscapeBlock(h.mainBlockSize);
    m_formatBlock = AllocateLandscapeBlock(h.streamFormatBlockSize);
    // ok starts false when either allocation failed, so no buffers are created in that case.
    bool ok = main && m_formatBlock;
    h.hullIndexBuffer = MakeBuffer(true, h.hullIndexSize, &ok);
    h.hullVertexBuffer = MakeBuffer(false, h.hullVertexSize, &ok);
    h.secondIndexBuffer = MakeBuffer(true, h.secondIndexSize, &ok);
    h.secondVertexBuffer = MakeBuffer(false, h.secondVertexSize, &ok);
    h.mainBlock = Ptr32<uint8_t>::Make(main);
    // The state is set to taken before ok is tested. On failure, DropBlock runs DiscardBlock's
    // base branch, which frees whatever was made and sets the state back to free.
    m_type->SetBaseState(&h, frLandscapeType::kBaseTaken);
    if (!ok) DropBlock(frLandscapeBlockId(kfrLandscapeBlockBase, 0));
    return ok;
}

bool frLandscapeDataLoader::PrepareChunk(uint32_t index, uint32_t size) {
    // Chunks need the loaded base block, because their records live in its main block.
    if (!IsBaseLoaded() || index >= m_header->chunkCount) return false;
    frLandscapeChunk& k = m_header->chunks.Get()[index];
    // A dataBlock already present means the chunk is prepared or loaded, so it is refused.
    if (!k.dataBlock.IsNull()) return false;  // loaded already
    if (SumOfSizes({k.indexSize, k.vertexSize, k.dataSize}) > size) return false;
    bool ok = true;
    k.indexBuffer = MakeBuffer(true, k.indexSize, &ok);
    k.vertexBuffer = MakeBuffer(false, k.vertexSize, &ok);
    // Data memory is allocated only after both buffers exist. On failure the handles already made
    // are cleared from their slots.
    uint8_t* data = ok ? AllocateLandscapeBlock(k.dataSize) : nullptr;
    if (!data) {
        m_device->GetObjectTable().Clear(&k.indexBuffer);
        m_device->GetObjectTable().Clear(&k.vertexBuffer);
        return false;
    }
    k.dataBlock = Ptr32<uint8_t>::Make(data);
    return true;
}

bool frLandscapeDataLoader::PrepareShapes(uint32_t index, uint32_t size) {
    if (!IsBaseLoaded() || index >= m_header->shapeBlockCount) return false;
    frLandscapeShapeBlock& b = m_header->shapeBlocks.Get()[index];
    // A shape block is refused when its record already holds a block, or when its dataSize exceeds
    // the file block.
    if (!b.dataBlock.IsNull() || b.dataSize > size) return false;
    uint8_t* data = AllocateLandscapeBlock(b.dataSize);
    b.dataBlock = Ptr32<uint8_t>::Make(data);
    return data != nullptr;
}

void frLandscapeDataLoader::DiscardBlock(uint32_t id) {
    if (!WasPrepared(id)) return;
    // The id is forgotten first, so the recursive discards in the base branch neither revisit it
    // nor loop.
    Forget(id);
    f3dObjectTable& table = m_device->GetObjectTable();
    frLandscapeHeader& h = *m_header;
    switch (LandscapeBlockKind(id)) {
    case kfrLandscapeBlockBase: {
        // The chunk and shape tables lie in the base block: the blocks
        // prepared into them go first, or they would be left behind.
        for (const std::vector<uint32_t> others = m_prepared; uint32_t other : others) DiscardBlock(other);
        const uint32_t* slots[] = {&h.hullIndexBuffer, &h.hullVertexBuffer, &h.secondIndexBuffer,
                                   &h.secondVertexBuffer};
        // The buffers may still be locked from ReadBase when the discard comes between the read
        // and finalisation, so they are unlocked before their handles are cleared.
        UnlockAll(slots, 4);
        for (uint32_t* slot : {&h.hullIndexBuffer, &h.hullVertexBuffer, &h.secondIndexBuffer, &h.secondVertexBuffer})
            table.Clear(slot);
        // The stream format handles made before a failing CreateStreamFormats are cleared here as
        // well.
        for (uint32_t f = 0; f < h.streamFormatCount && !h.streamFormats.IsNull(); ++f)
            table.Clear(&h.streamFormats.Get()[f]);
        MemFree(m_formatBlock);
        m_formatBlock = nullptr;
        FreeLandscapeBlock(&h.mainBlock);
        // The header returns to its state before preparation, and the base block becomes free so
        // that PrepareBase can take it again.
        std::memset(&h, 0, offsetof(frLandscapeHeader, mainBlockSize));
        m_type->SetBaseState(&h, frLandscapeType::kBaseFree);
        break;
    }
    case kfrLandscapeBlockChunk: {
        // This guards against an index beyond the array or a main block whose fix-up never set
        // chunks.
        if (h.chunks.IsNull() || LandscapeBlockIndex(id) >= h.chunkCount) break;
        frLandscapeChunk& k = h.chunks.Get()[LandscapeBlockIndex(id)];
        const uint32_t* slots[] = {&k.indexBuffer, &k.vertexBuffer};
        UnlockAll(slots, 2);
        table.Clear(&k.indexBuffer);
        table.Clear(&k.vertexBuffer);
        FreeLandscapeBlock(&k.dataBlock);
        k.rawArea = Ptr32<uint8_t>::Null();
        k.levels = Ptr32<frLandscapeLevelDescriptor>::Null();
        k.tileSubMeshes = Ptr32<frLandscapeTileSubMesh>::Null();
        k.propSubMeshes = Ptr32<frLandscapePropSubMesh>::Null();
        k.subTrees = Ptr32<frLandscapeSubTree>::Null();
        break;
    }
    case kfrLandscapeBlockShapes: {
        if (h.shapeBlocks.IsNull() || LandscapeBlockIndex(id) >= h.shapeBlockCount) break;
        frLandscapeShapeBlock& b = h.shapeBlocks.Get()[LandscapeBlockIndex(id)];
        FreeLandscapeBlock(&b.dataBlock);
        b.entries = Ptr32<frLandscapeShapeEntry>::Null();
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Reads

bool frLandscapeDataLoader::ReadBlock(fAsyncFile* file, uint32_t size, uint32_t id) {
    // Without a file, nothing is read or skipped.
    if (!file) return false;
    bool ok = false;
    if (WasPrepared(id)) {
        switch (LandscapeBlockKind(id)) {
        case kfrLandscapeBlockBase: ok = ReadBase(file, size); break;
        case kfrLandscapeBlockChunk: ok = ReadChunkData(file, size, LandscapeBlockIndex(id)); break;
        case kfrLandscapeBlockShapes: ok = ReadShapes(file, size, LandscapeBlockIndex(id)); break;
        default: break;
        }
    }
    // m_queued is set only once ReadLandscapeParts starts queueing. When nothing was queued, the
    // whole chunk is skipped so the file position reaches the next one, and a prepared block is
    // refused and discarded.
    if (!ok && !m_queued) {
        // Nothing was queued: step over the whole chunk and give it up.
        SkipLandscapeBytes(file, size);
        if (WasPrepared(id)) {
            RefuseLandscapeBlock("cannot be read", id);
            DiscardBlock(id);
        }
    }
    // A read queued and failed leaves the block to finalisation, which
    // runs once the queued reads are done and refuses what does not fit.
    m_queued = false;
    return ok;
}

namespace {

// One read of a block: its destination and byte count.
struct LandscapeReadPart {
    void*    into;
    uint32_t bytes;
};

// Queues the parts in order when they fit in the chunk, then steps over
// what is left of it. False, queueing nothing, when they do not fit.
bool ReadLandscapeParts(fAsyncFile* file, uint32_t size, const LandscapeReadPart* parts, uint32_t count, bool* queued) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) total += parts[i].bytes;
    if (total > size) return false;
    *queued = true;
    bool ok = true;
    for (uint32_t i = 0; i < count; ++i)
        if (parts[i].bytes) ok = file->Read(parts[i].into, parts[i].bytes) && ok;
    SkipLandscapeBytes(file, size - total);
    return ok;
}


}  // namespace

bool frLandscapeDataLoader::ReadBase(fAsyncFile* file, uint32_t size) {
    frLandscapeHeader& h = *m_header;
    if (SumOfSizes({h.mainBlockSize, h.streamFormatBlockSize, h.hullIndexSize, h.hullVertexSize, h.secondIndexSize,
             h.secondVertexSize}) > size)
        return false;
    const uint32_t* slots[] = {&h.hullIndexBuffer, &h.hullVertexBuffer, &h.secondIndexBuffer, &h.secondVertexBuffer};
    void* bits[4];
    // The buffers stay locked after this returns, because the queued reads fill them later.
    // FinaliseBase or DiscardBlock unlocks them.
    if (!LockAll(slots, bits, 4)) return false;
    const LandscapeReadPart parts[] = {{h.mainBlock.Get(), h.mainBlockSize},   {m_formatBlock, h.streamFormatBlockSize},
                          {bits[0], h.hullIndexSize},             {bits[1], h.hullVertexSize},
                          {bits[2], h.secondIndexSize},           {bits[3], h.secondVertexSize}};
    return ReadLandscapeParts(file, size, parts, 6, &m_queued);
}

bool frLandscapeDataLoader::ReadChunkData(fAsyncFile* file, uint32_t size, uint32_t index) {
    frLandscapeChunk& k = m_header->chunks.Get()[index];
    if (SumOfSizes({k.indexSize, k.vertexSize, k.dataSize}) > size) return false;
    const uint32_t* slots[] = {&k.indexBuffer, &k.vertexBuffer};
    void* bits[2];
    if (!LockAll(slots, bits, 2)) return false;
    const LandscapeReadPart parts[] = {{bits[0], k.indexSize}, {bits[1], k.vertexSize}, {k.dataBlock.Get(), k.dataSize}};
    return ReadLandscapeParts(file, size, parts, 3, &m_queued);
}

bool frLandscapeDataLoader::ReadShapes(fAsyncFile* file, uint32_t size, uint32_t index) {
    frLandscapeShapeBlock& b = m_header->shapeBlocks.Get()[index];
    // The size check against the chunk is left to ReadLandscapeParts.
    const LandscapeReadPart parts[] = {{b.dataBlock.Get(), b.dataSize}};
    return ReadLandscapeParts(file, size, parts, 1, &m_queued);
}

// ---------------------------------------------------------------------------
// Finalisation

void frLandscapeDataLoader::Finalise(uint32_t id) {
    if (!WasPrepared(id)) return;  // refused, or not this loader's
    bool ok = false;
    switch (LandscapeBlockKind(id)) {
    case kfrLandscapeBlockBase: ok = FinaliseBase(); break;
    case kfrLandscapeBlockChunk: ok = FinaliseChunk(LandscapeBlockIndex(id)); break;
    case kfrLandscapeBlockShapes: ok = FinaliseShapes(LandscapeBlockIndex(id)); break;
    default: break;
    }
    if (!ok) {
        RefuseLandscapeBlock("does not fit its layout", id);
        DiscardBlock(id);
        return;
    }
    // Once finalised, the block is loaded rather than prepared, which is the only state in which
    // Unload acts on it.
    Forget(id);
}

bool frLandscapeDataLoader::FinaliseBase() {
    frLandscapeHeader& h = *m_header;
    const uint32_t* slots[] = {&h.hullIndexBuffer, &h.hullVertexBuffer, &h.secondIndexBuffer, &h.secondVertexBuffer};
    UnlockAll(slots, 4);
    // CreateStreamFormats reads h.strings and writes into h.streamFormats, pointer fields the
    // fix-up fills, so it must run after the fix-up.
    if (!frLandscape::FixUpMainBlock(&h, h.mainBlock.Get(), h.mainBlockSize) || !CreateStreamFormats()) return false;
    // The format block is needed only until the formats exist.
    MemFree(m_formatBlock);
    m_formatBlock = nullptr;
    m_type->SetBaseState(&h, frLandscapeType::kBaseLoaded);
    return true;
}

bool frLandscapeDataLoader::CreateStreamFormats() {
    frLandscapeHeader& h = *m_header;
    frLandscapeStreamFormatBlock block;
    // A block too short for its head is accepted only when the header expects no formats.
    if (h.streamFormatBlockSize < sizeof block) return h.streamFormatCount == 0;
    // The head is copied out first. The cursor then fills the copy's record and element pointers
    // with addresses inside m_formatBlock, checking each against the block's size.
    std::memcpy(&block, m_formatBlock, sizeof block);
    frLandscapeCursor c(m_formatBlock, h.streamFormatBlockSize);
    if (!c.Skip(sizeof block) || !c.Take(block.formatCount, &block.records)) return false;
    if (block.elementCount && !c.Gap()) return false;
    if (!c.Take(block.elementCount, &block.elements)) return false;
    // Every slot of the table gets its format: sub-meshes name them by index.
    if (block.formatCount != h.streamFormatCount) return false;
    f3dObjectTable& table = m_device->GetObjectTable();
    LandscapeDeviceHeapScope heap;
    uint32_t next = 0;
    for (uint32_t f = 0; f < block.formatCount; ++f) {
        const uint32_t count = block.records.Get()[f].elementCount;
        // Elements are consumed in sequence. For example, with 5 elements and two formats of 3,
        // the second fails because 3 > 5-3.
        if (count == 0 || count > frLandscape::kMaxStreamElements || count > block.elementCount - next) return false;
        f3dVertexElementDesc elements[frLandscape::kMaxStreamElements];
        for (uint32_t e = 0; e < count; ++e) {
            const frLandscapeStreamElement& in = block.elements.Get()[next + e];
            if (in.semantic >= h.stringTableSize || in.format >= f3dFormat_Count) return false;
            elements[e] = {in.format, h.strings.Get() + in.semantic, in.semanticIndex};
        }
        next += count;
        f3dVertexStreamFormat* format = m_device->GetStreamFormats().Create(elements, count, 1, -1);
        const uint32_t handle = format ? table.GetHandle(format, kf3dObjectStreamFormat) : 0;
        if (!handle) {
            if (format) format->Release();
            return false;
        }
        // If a later format fails, the handles already stored here stay in their slots. The
        // discard that follows the refusal clears them.
        h.streamFormats.Get()[f] = handle;  // the slot keeps the creation reference
    }
    return true;
}

bool frLandscapeDataLoader::FinaliseChunk(uint32_t index) {
    frLandscapeChunk& k = m_header->chunks.Get()[index];
    const uint32_t* slots[] = {&k.indexBuffer, &k.vertexBuffer};
    // The queued reads are done by now, so the buffers are unlocked before the fix-up.
    UnlockAll(slots, 2);
    if (!frLandscape::FixUpChunk(m_header, &k)) return false;
    // Level descriptors become reachable through levelTable only after the chunk's fix-up
    // succeeds.
    PublishEntries(m_header->levelTable.Get(), k.levels.Get(), k.levelCount, &frLandscapeLevelDescriptor::globalLevel);
    return true;
}

bool frLandscapeDataLoader::FinaliseShapes(uint32_t index) {
    frLandscapeShapeBlock& b = m_header->shapeBlocks.Get()[index];
    if (!frLandscape::FixUpShapeBlock(m_header, &b)) return false;
    PublishEntries(m_header->shapeTable.Get(), b.entries.Get(), b.entryCount, &frLandscapeShapeEntry::globalShape);
    return true;
}

// ---------------------------------------------------------------------------
// Unload

void frLandscapeDataLoader::Unload(uint32_t id) {
    // Blocks still prepared but not finalised are left to DiscardBlock. Nothing is unloaded unless
    // the base block is loaded.
    if (!m_header || !m_device || WasPrepared(id) || !IsBaseLoaded()) return;
    switch (LandscapeBlockKind(id)) {
    case kfrLandscapeBlockBase: UnloadBase(); break;
    case kfrLandscapeBlockChunk:
        if (LandscapeBlockIndex(id) < m_header->chunkCount) UnloadChunk(LandscapeBlockIndex(id));
        break;
    case kfrLandscapeBlockShapes:
        if (LandscapeBlockIndex(id) < m_header->shapeBlockCount) UnloadShapes(LandscapeBlockIndex(id));
        break;
    default: break;
    }
}

void frLandscapeDataLoader::UnloadBase() {
    frLandscapeHeader& h = *m_header;
    // Blocks still loaded live in records of the main block: they go first.
    for (uint32_t i = 0; i < h.chunkCount; ++i) UnloadChunk(i);
    for (uint32_t i = 0; i < h.shapeBlockCount; ++i) UnloadShapes(i);
    DropBlock(frLandscapeBlockId(kfrLandscapeBlockBase, 0));
}

// Re-adds the id so that DiscardBlock's prepared check passes. A loaded block is then freed by the
// same path as a refused one.
void frLandscapeDataLoader::DropBlock(uint32_t id) {
    m_prepared.push_back(id);
    DiscardBlock(id);
}

void frLandscapeDataLoader::UnloadChunk(uint32_t index) {
    frLandscapeChunk& k = m_header->chunks.Get()[index];
    if (k.dataBlock.IsNull()) return;
    // The global table slots are emptied before the block is freed, since ForgetEntries reads the
    // block's entries.
    ForgetEntries(m_header->levelTable.Get(), k.levels.Get(), k.levelCount, &frLandscapeLevelDescriptor::globalLevel);
    DropBlock(frLandscapeBlockId(kfrLandscapeBlockChunk, index));
}

void frLandscapeDataLoader::UnloadShapes(uint32_t index) {
    frLandscapeShapeBlock& b = m_header->shapeBlocks.Get()[index];
    if (b.dataBlock.IsNull()) return;
    ForgetEntries(m_header->shapeTable.Get(), b.entries.Get(), b.entryCount, &frLandscapeShapeEntry::globalShape);
    DropBlock(frLandscapeBlockId(kfrLandscapeBlockShapes, index));
}
