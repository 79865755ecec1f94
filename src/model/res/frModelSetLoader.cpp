/*
 * Loads a model set through the resource system's per-block calls. Block 0 holds name texts and
 * declarations, block 1 (the shared block) holds the model records, and each later block holds one
 * part's CPU data, index data and vertex data. For each block TakeChunk comes first, then
 * ReadChunk, then FinaliseRequest; Reserved undoes the last taken block, and ReleaseChunk unloads
 * a finished one. Block 0 is held in m_block0 until the shared block is finalised, which interns
 * its names, creates its declarations and lays out the models. Parts can be prepared only after
 * that layout, and refused part indices are remembered so later calls skip them.
 */
#include "model/res/frModelSetLoader.h"

#include <algorithm>
#include <cstring>

#include "core/debug/fReport.h"
#include "core/io/fAsyncFile.h"
#include "core/mem/fMemory.h"
#include "core/mem/fMemoryManager.h"
#include "core/mem/fUnaligned.h"
#include "core/name/fName.h"
#include "core/name/fNameTable.h"
#include "core/res/fRes.h"
#include "core/res/fResEntry.h"
#include "model/res/frModelRecords.h"
#include "model/skeleton/frSkeletonData.h"
#include "render/f3d/f3dBuffer.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dVertexStreamFormat.h"

namespace {

bool RefuseModelBlock(const char* what, uint32_t block) {
    ReportMessage(kReportError, nullptr, TempFormat("Model set block %u refused: %s", block, what), "frModel", 0,
                  __FILE__, __LINE__, "frModelSetLoader");
    return false;
}

// Moves the file on past bytes that are not read, so the next block is read from its own start.
void SkipModelBytes(fAsyncFile* file, uint64_t bytes) {
    if (bytes) file->Seek(bytes, 1);
}

// A block of the current (resource) heap; null for no bytes, for more than
// a 32-bit size, and where MemAllocInArena gives none.
uint8_t* AllocateModelBlock(uint64_t size) {
    // Sizes above 0xFFFFFFF0 are refused so the cast to 32 bits cannot wrap; ReadShared passes its
    // header plus block size as 64 bits for the same reason.
    if (size == 0 || size > 0xFFFFFFF0u) return nullptr;
    return static_cast<uint8_t*>(MemAllocInArena((uint32_t)size));
}

// Device objects outlive the load's heap: they are made in the default heap.
struct ModelDeviceHeapScope {
    // Buffers and declarations made inside this scope come from the default heap, and the
    // destructor pops it again even on an early return.
    ModelDeviceHeapScope() { PushHeap(GetMemoryManager()->GetDefaultHeap()); }
    ~ModelDeviceHeapScope() { PopHeap(); }
};

}  // namespace

frModelSetLoader::frModelSetLoader(frModelSetData* set, f3dDevice* device) : m_set(set), m_device(device) {}

frModelSetLoader::~frModelSetLoader() { MemFree(m_block0); }

bool frModelSetLoader::IsRefused(uint32_t index) const {
    return std::find(m_refusedParts.begin(), m_refusedParts.end(), index) != m_refusedParts.end();
}

// ---------------------------------------------------------------------------
// The resource system's slots

bool frModelSetLoader::TakeChunk(uint32_t size, uint32_t block) {
    // Recorded for Reserved, which undoes whichever block was taken last.
    m_lastTaken = block;
    if (block == kBlockNames || !m_started) {
        // A load starts (block 0 comes first in a well-formed stream; a
        // stream that starts elsewhere starts the load too): the record's
        // runtime words carry no meaning in the file.
        m_started = true;
        m_set->block1 = Ptr32<uint8_t>::Null();
        m_set->parts = Ptr32<frModelPart>::Null();
        m_set->models = Ptr32<frModelData>::Null();
    }
    if (block < kBlockFirstPart) return true;
    const bool ok = PreparePart(block - kBlockFirstPart, size);
    if (!ok) {
        // A refused part index makes ReadChunk skip the part's bytes, and makes FinaliseRequest
        // and ReleaseChunk leave the part alone.
        m_refusedParts.push_back(block - kBlockFirstPart);
        RefuseModelBlock("part cannot be prepared", block);
    }
    return ok;
}

bool frModelSetLoader::ReadChunk(fAsyncFile* file, uint32_t size, uint32_t block) {
    if (!file) return false;
    if (block == kBlockNames) {
        // A repeated block 0 replaces the earlier copy. The size stays 0 until the new buffer
        // exists, so a failed allocation leaves no stale size.
        MemFree(m_block0);
        m_block0Size = 0;
        m_block0 = size ? static_cast<uint8_t*>(MemAllocAligned(16, size, 0)) : nullptr;
        if (size && !m_block0) {
            SkipModelBytes(file, size);
            return RefuseModelBlock("no memory for the names", block);
        }
        m_block0Size = size;
        return size == 0 || file->Read(m_block0, size);
    }
    if (block == kBlockShared) return ReadShared(file, size);
    const uint32_t index = block - kBlockFirstPart;
    // Part bytes are read only after the shared block was laid out (parts set) and only for a
    // prepared part. Otherwise they are skipped so the file stays in step.
    if (IsRefused(index) || m_set->parts.IsNull() || index >= m_set->partCount) {
        SkipModelBytes(file, size);
        return false;
    }
    bool queued = false;
    if (!ReadPart(file, index, size, &queued)) {
        // Nothing queued: the part is given up here. A queued read that
        // failed leaves the part to finalisation, which checks what it got.
        if (!queued) m_refusedParts.push_back(index);
        return RefuseModelBlock("part cannot be read", block);
    }
    return true;
}

void frModelSetLoader::Reserved() {
    // The shared block is undone only if this loader read it. Declarations and names are released
    // before the buffer because both tables lie in it.
    if (m_lastTaken == kBlockNames) {
        MemFree(m_block0);
        m_block0 = nullptr;
        m_block0Size = 0;
    } else if (m_lastTaken == kBlockShared) {
        if (!m_sharedRead) return;
        m_sharedRead = false;
        ReleaseDeclarations();
        ReleaseNames();
        FreeBlock1();
    } else {
        AbortPart(m_lastTaken - kBlockFirstPart);
    }
}

void frModelSetLoader::FinaliseRequest(uint32_t block, fResEntryRecord* entries, uint32_t count) {
    if (block == kBlockNames) return;
    if (block == kBlockShared) {
        // Only a buffer this loader read is laid out (a refused read made none).
        if (m_sharedRead && !FinaliseShared(entries, count)) {
            ReleaseDeclarations();
            ReleaseNames();
            FreeBlock1();
        }
        m_sharedRead = false;
        // Block 0 is dropped here whether or not the shared block was laid out.
        MemFree(m_block0);
        m_block0 = nullptr;
        m_block0Size = 0;
        return;
    }
    const uint32_t index = block - kBlockFirstPart;
    // A refused part has no data to check.
    if (!IsRefused(index)) FinalisePart(index);
}

void frModelSetLoader::ReleaseChunk(uint32_t block) {
    if (block == kBlockNames) {
        MemFree(m_block0);
        m_block0 = nullptr;
        m_block0Size = 0;
    } else if (block == kBlockShared) {
        UnloadShared();
    } else if (!IsRefused(block - kBlockFirstPart)) {
        UnloadPart(block - kBlockFirstPart);
    }
}

// ---------------------------------------------------------------------------
// Block 1

bool frModelSetLoader::ReadShared(fAsyncFile* file, uint32_t size) {
    // With 3 names and 2 declarations the header is (3 + 2 * 2) * 2 = 14 bytes, rounded up to 16.
    const uint32_t header = frModelSetData::HeaderBytes(m_set->nameCount, m_set->declCount);
    // A buffer is allocated only when the set has none, so a second shared block is refused and
    // its bytes skipped.
    uint8_t* buffer = m_set->block1.IsNull() ? AllocateModelBlock(uint64_t(header) + size) : nullptr;
    if (!buffer) {
        SkipModelBytes(file, size);
        return RefuseModelBlock("no memory for the shared block, or loaded already", kBlockShared);
    }
    std::memset(buffer, 0, header);  // no name or declaration is held yet
    m_set->block1 = Ptr32<uint8_t>::Make(buffer);
    m_set->parts = Ptr32<frModelPart>::Null();
    m_set->models = Ptr32<frModelData>::Null();
    m_block1Size = size;
    m_sharedRead = true;
    return size == 0 || file->Read(buffer + header, size);
}

bool frModelSetLoader::FinaliseShared(fResEntryRecord* entries, uint32_t count) {
    if (m_set->block1.IsNull() || !m_device) return RefuseModelBlock("no device", kBlockShared);
    std::vector<uint32_t> nameStarts;
    uint32_t declStart = 0;
    if (!ReadNames(nameStarts, &declStart) || !ReadDeclarations(nameStarts, declStart))
        return RefuseModelBlock("names or declarations do not fit block 0", kBlockShared);
    // Block 0 is freed once the names and declarations are made from it, before the layout.
    MemFree(m_block0);
    m_block0 = nullptr;
    m_block0Size = 0;
    if (!LayOutModels()) return false;
    // Every check passed: the model entries get their records.
    frModelData* models = m_set->models.Get();
    // Each model with an entry record is marked with that record, and the entry's first four bytes
    // are copied into entryWord; models past count keep 0.
    for (uint32_t m = 0; m < m_set->modelCount; ++m) {
        models[m].entryWord = 0;
        if (m < count && entries) {
            fRes::MarkBlockEntry(&entries[m], &models[m]);
            std::memcpy(&models[m].entryWord, &entries[m], 4);
        }
    }
    return true;
}

// Checks block 0's names (N hashes, then N terminated texts inside the
// block) and interns them with their stored hashes.
bool frModelSetLoader::ReadNames(std::vector<uint32_t>& nameStarts, uint32_t* declStart) {
    // Block 0 begins with N 32-bit hashes, then the texts, each ending at its first zero byte. The
    // search stays within the block, so a text without a terminator fails.
    const uint32_t n = m_set->nameCount;
    const uint64_t hashesEnd = uint64_t(n) * 4;
    if ((n || m_set->declCount) && (!m_block0 || hashesEnd > m_block0Size)) return false;
    uint64_t at = hashesEnd;
    nameStarts.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        nameStarts[i] = (uint32_t)at;
        const void* end = std::memchr(m_block0 + at, 0, m_block0Size - at);
        if (!end) return false;
        at = static_cast<const uint8_t*>(end) - m_block0 + 1;
    }
    *declStart = (uint32_t)((at + 1) & ~uint64_t(1));
    fNameTable* table = fName::GetTable();
    if (n && !table) return false;
    uint16_t* ids = m_set->NameIds();
    for (uint32_t i = 0; i < n; ++i) {
        const char* text = reinterpret_cast<const char*>(m_block0 + nameStarts[i]);
        const uint32_t hash = LoadU32(m_block0 + 4u * i);
        // A stored hash other than the table's own would file the text in
        // the wrong chain and split one name into two.
        if (hash != table->Hash(text)) return false;
        ids[i] = table->Intern(text, hash, false);
        // An id of 0 is accepted only for an empty text.
        if (!ids[i] && text[0]) return false;
    }
    return true;
}

// Each declaration is a 16-bit element count (1 to 64) followed by 4 bytes per element: a 16-bit
// name index at byte 0, a byte passed as the element's third field at byte 2, and the format at
// byte 3. Example: 3 elements take 2 + 12 bytes. Each element's format must be known and have a
// nonzero block size.
bool frModelSetLoader::ReadDeclarations(const std::vector<uint32_t>& nameStarts, uint32_t declStart) {
    constexpr uint32_t kMaxElements = 64;
    const uint32_t d = m_set->declCount;
    uint64_t at = declStart;
    f3dObjectTable& objects = m_device->GetObjectTable();
    ModelDeviceHeapScope heap;
    for (uint32_t j = 0; j < d; ++j) {
        if (at + 2 > m_block0Size) return false;
        const uint32_t count = LoadU16(m_block0 + at);
        at += 2;
        if (count == 0 || count > kMaxElements || at + 4ull * count > m_block0Size) return false;
        f3dVertexElementDesc elements[kMaxElements];
        for (uint32_t e = 0; e < count; ++e) {
            const uint8_t* p = m_block0 + at + 4ull * e;
            const uint32_t name = LoadU16(p);
            const uint32_t format = p[3];
            if (name >= nameStarts.size() || format >= f3dFormat_Count || f3dFormatBytesPerBlock(format) == 0)
                return false;
            elements[e] = {format, reinterpret_cast<const char*>(m_block0 + nameStarts[name]), p[2]};
        }
        at += 4ull * count;
        // The format is made in the default heap and given an object-table handle. A handle of 0
        // is a failure, and the creation reference is then released.
        f3dVertexStreamFormat* format = m_device->GetStreamFormats().Create(elements, count, 0, -1);
        const uint32_t handle = format ? objects.GetHandle(format, kf3dObjectStreamFormat) : 0;
        if (!handle) {
            if (format) format->Release();
            return false;
        }
        m_set->SetDeclHandle(j, handle);  // the slot keeps the creation reference
    }
    return true;
}

// Clears each nonzero handle through the object table and zeroes its slot, so a second call finds
// nothing to release.
void frModelSetLoader::ReleaseDeclarations() {
    if (m_set->block1.IsNull()) return;
    for (uint32_t j = 0; j < m_set->declCount; ++j) {
        uint32_t handle = m_set->DeclHandle(j);
        if (!handle) continue;
        if (m_device) m_device->GetObjectTable().Clear(&handle);
        m_set->SetDeclHandle(j, 0);
    }
}

// Releases each interned id and zeroes it; ids that ReadNames never reached are still 0 from
// ReadShared's memset.
void frModelSetLoader::ReleaseNames() {
    if (m_set->block1.IsNull()) return;
    fNameTable* table = fName::GetTable();
    uint16_t* ids = m_set->NameIds();
    for (uint32_t i = 0; i < m_set->nameCount; ++i) {
        if (ids[i] && table) table->Release(ids[i]);
        ids[i] = 0;
    }
}

void frModelSetLoader::FreeBlock1() {
    MemFree(m_set->block1.Get());
    m_set->block1 = Ptr32<uint8_t>::Null();
    m_set->parts = Ptr32<frModelPart>::Null();
    m_set->models = Ptr32<frModelData>::Null();
}

void frModelSetLoader::UnloadShared() {
    // Skeletons are released while the models pointer is still valid. Declarations and names go
    // before FreeBlock1 because both tables lie in the block-1 buffer.
    if (m_set->block1.IsNull()) return;
    if (frModelData* models = m_set->models.Get())
        for (uint32_t m = 0; m < m_set->modelCount; ++m)
            if (!models[m].skeleton.IsNull()) frSkeletonData::Release(models[m].skeleton.Get());
    ReleaseDeclarations();
    ReleaseNames();
    FreeBlock1();
}

// ---------------------------------------------------------------------------
// Parts

bool frModelSetLoader::PreparePart(uint32_t index, uint32_t size) {
    frModelPart* parts = m_set->parts.Get();
    if (!parts || !m_device || index >= m_set->partCount) return false;
    frModelPart& p = parts[index];
    if (!p.cpuData.IsNull() || p.indexBuffer || p.vertexBuffer) return false;  // loaded already
    // The three runs must lie in the block, and 16-bit indices fill their buffer.
    if (uint64_t(p.cpuSize) + p.indexSize + p.vertexSize > size || p.indexSize % 2 != 0) return false;
    bool ok = true;
    // CPU data comes from the current heap. The buffers are made in the default heap by make,
    // which makes nothing more after the first failure.
    if (p.cpuSize) {
        uint8_t* cpu = AllocateModelBlock(p.cpuSize);
        p.cpuData = Ptr32<uint8_t>::Make(cpu);
        ok = cpu != nullptr;
    }
    f3dObjectTable& objects = m_device->GetObjectTable();
    auto make = [&](bool index, uint32_t bytes) -> uint32_t {
        if (!ok || !bytes) return 0;
        ModelDeviceHeapScope heap;
        f3dBuffer* buffer = index ? static_cast<f3dBuffer*>(m_device->CreateIndexBuffer(f3dFormat_R16u_In16, bytes / 2, 64))
                                  : static_cast<f3dBuffer*>(m_device->CreateVertexBuffer(nullptr, bytes, 64));
        const uint32_t handle =
            buffer ? objects.GetHandle(buffer, index ? kf3dObjectIndexBuffer : kf3dObjectVertexBuffer) : 0;
        // A buffer that got a handle is released through the table, and otherwise directly, so its
        // creation reference is dropped once.
        if (!handle || !buffer->EnsureCreated()) {
            if (handle) objects.Release(handle);
            else if (buffer) buffer->Release();
            ok = false;
            return 0;
        }
        return handle;  // the field keeps the creation reference
    };
    p.indexBuffer = make(true, p.indexSize);
    p.vertexBuffer = make(false, p.vertexSize);
    // Anything made before a failure is freed again; nothing is locked yet.
    if (!ok) ReleasePartData(index, false);
    return ok;
}

bool frModelSetLoader::ReadPart(fAsyncFile* file, uint32_t index, uint32_t size, bool* queued) {
    *queued = false;
    frModelPart& p = m_set->parts.Get()[index];
    f3dObjectTable& objects = m_device->GetObjectTable();
    auto* ib = static_cast<f3dBuffer*>(objects.Get(p.indexBuffer));
    auto* vb = static_cast<f3dBuffer*>(objects.Get(p.vertexBuffer));
    // Both buffers are locked over their whole size with lock flag 3. The vertex buffer is locked
    // only if the index lock succeeded or there is no index buffer.
    void* indices = ib ? ib->Lock(0, p.indexSize / 2, 3) : nullptr;
    void* vertices = vb && (!ib || indices) ? vb->Lock(0, p.vertexSize, 3) : nullptr;
    if ((ib && !indices) || (vb && !vertices)) {
        if (indices) ib->Unlock();
        SkipModelBytes(file, size);
        ReleasePartData(index, false);
        return false;
    }
    *queued = true;
    bool ok = true;
    if (p.cpuSize) ok = file->Read(p.cpuData.Get(), p.cpuSize) && ok;
    if (p.indexSize) ok = file->Read(indices, p.indexSize) && ok;
    if (p.vertexSize) ok = file->Read(vertices, p.vertexSize) && ok;
    // PreparePart made sure the three runs fit in size, so the remainder cannot be negative.
    SkipModelBytes(file, uint64_t(size) - p.cpuSize - p.indexSize - p.vertexSize);
    return ok;
}

void frModelSetLoader::FinalisePart(uint32_t index) {
    frModelPart* parts = m_set->parts.Get();
    if (!parts || index >= m_set->partCount || !m_device) return;
    frModelPart& p = parts[index];
    f3dObjectTable& objects = m_device->GetObjectTable();
    // Buffers that ReadPart locked are unlocked before the check, whatever its outcome.
    for (uint32_t handle : {p.indexBuffer, p.vertexBuffer})
        if (auto* buffer = static_cast<f3dBuffer*>(objects.Get(handle)))
            if (buffer->IsLocked()) buffer->Unlock();
    if (!CheckPart(index)) {
        RefuseModelBlock("a mesh does not fit its part", kBlockFirstPart + index);
        ReleasePartData(index, false);
        return;
    }
    // Only a part that passed its checks marks its render items as loaded.
    MarkItems(index, true);
}

void frModelSetLoader::AbortPart(uint32_t index) {
    // Unlock is asked for because the taken part's buffers may still be locked from ReadPart.
    if (!m_set->parts.IsNull() && index < m_set->partCount) ReleasePartData(index, true);
}

void frModelSetLoader::UnloadPart(uint32_t index) {
    if (m_set->parts.IsNull() || index >= m_set->partCount) return;
    ReleasePartData(index, true);
    MarkItems(index, false);
}

void frModelSetLoader::ReleasePartData(uint32_t index, bool unlock) {
    frModelPart& p = m_set->parts.Get()[index];
    // CPU data is freed even without a device; handles are cleared through the object table only
    // when there is a device.
    MemFree(p.cpuData.Get());
    p.cpuData = Ptr32<uint8_t>::Null();
    if (!m_device) return;
    f3dObjectTable& objects = m_device->GetObjectTable();
    for (uint32_t* slot : {&p.indexBuffer, &p.vertexBuffer}) {
        auto* buffer = static_cast<f3dBuffer*>(objects.Get(*slot));
        if (unlock && buffer && buffer->IsLocked()) buffer->Unlock();
        objects.Clear(slot);
    }
}

// Sets or clears bit 15 on each render item, in every model, whose part index is this part.
void frModelSetLoader::MarkItems(uint32_t index, bool loaded) {
    frModelData* models = m_set->models.Get();
    for (uint32_t m = 0; models && m < m_set->modelCount; ++m) {
        frModelRenderItem* items = models[m].items.Get();
        for (uint32_t r = 0; items && r < models[m].itemCount; ++r) {
            if (items[r].PartIndex() != index) continue;
            if (loaded) items[r].part |= frModelRenderItem::kPartLoaded;
            else items[r].part &= (uint16_t)~frModelRenderItem::kPartLoaded;
        }
    }
}
