// Laying out block 1 of a model set in place, and the checks of a part's
// meshes against the data the part brought. Every count, index and offset a
// later reader follows unchecked is checked here.
#include <cstring>

#include "core/debug/fReport.h"
#include "model/format/frSkinVertexFormat.h"
#include "model/format/frSkinVertexFormatCache.h"
#include "model/res/frModel.h"
#include "model/res/frModelClothBinding.h"
#include "model/res/frModelRecords.h"
#include "model/res/frModelSetLoader.h"
#include "model/skeleton/frSkeletonData.h"
#include "render/f3d/f3dBuffer.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dVertexStreamFormat.h"
#include "render/res/ShapeSetBlock.h"

namespace {

// Reports the refusal with the model's index and returns false, so every check can end with return
// Refuse(...).
bool Refuse(const char* what, uint32_t model) {
    ReportMessage(kReportError, nullptr, TempFormat("Model set: model %u refused: %s", model, what), "frModel", 0,
                  __FILE__, __LINE__, "frModelSetLoader");
    return false;
}

// Rounds v up to a multiple of a, which must be a power of two for the mask to work: Align(13, 4)
// gives 16, and Align(16, 4) stays 16.
uint64_t Align(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }

// A running position in block 1's file data.
struct LayoutCursor {
    uint8_t* base;
    uint64_t size;
    uint64_t at;

    // Takes `bytes` at the position aligned to `align`; false past the end.
    bool Take(uint64_t align, uint64_t bytes, uint8_t** out) {
        // The position is aligned before the bounds test, so padding counts against the block. The
        // test compares bytes with size - at rather than adding them, so a huge count cannot wrap
        // past it. Example: with size 100 and at 97, Take(4, 4, ...) aligns at to 100, and 4 > 0
        // fails.
        at = Align(at, align);
        if (at > size || bytes > size - at) return false;
        *out = base + at;
        at += bytes;
        return true;
    }
};

template <class T>
Ptr32<T> PtrOf(uint8_t* p) {
    return Ptr32<T>::Make(reinterpret_cast<T*>(p));
}

// The render items of a model that draw mesh h (through their mesh ranges).
template <class Visit>
void ForItemsDrawing(const frModelData& m, uint32_t mesh, Visit visit) {
    const frModelRenderItem* items = m.items.Get();
    const frModelDrawEntry* draws = m.draws.Get();
    // Only the mesh ranges firstDraw..endDraw are scanned. A model without render items has a null
    // items pointer and visits nothing. The break makes an item that draws the mesh through
    // several entries visit only once.
    for (uint32_t r = 0; items && r < m.itemCount; ++r)
        for (uint32_t c = items[r].firstDraw; c < items[r].endDraw; ++c)
            if (draws[c].mesh == mesh) {
                visit(items[r]);
                break;
            }
}

// Tests offset + bytes <= cpuSize without forming the sum, so neither value can wrap. An empty
// range exactly at the end (offset == cpuSize, bytes 0) passes.
bool InCpu(uint64_t offset, uint64_t bytes, uint64_t cpuSize) { return offset <= cpuSize && bytes <= cpuSize - offset; }

// Names of the skeleton's four lists and of slot 12's entries become ids.
bool RemapSkeletonNames(frSkeletonData* s, const uint16_t* ids, uint32_t n) {
    // Arrays 0 to 3 are lists of 16-bit name indices with these counts, and a list with no array
    // is skipped. Each index is checked against n before it is replaced by the interned id it
    // names.
    const uint32_t counts[4] = {s->boneCount, s->GroupCount(), s->targetCount, s->flagCount};
    for (uint32_t k = 0; k < 4; ++k) {
        uint16_t* names = s->Array<uint16_t>(k);
        for (uint32_t i = 0; names && i < counts[k]; ++i) {
            if (names[i] >= n) return false;
            names[i] = ids[names[i]];
        }
    }
    // The named-entry list starts with a 32-bit count, and its entries begin at byte 8, 36 bytes
    // apart, each with its 16-bit name first: entry 2's name lies at byte 8 + 72 = 80. memcpy
    // keeps these reads and writes free of any alignment need.
    if (uint8_t* list = s->Array<uint8_t>(frSkeletonData::kNamedEntries)) {
        uint32_t count;
        std::memcpy(&count, list, 4);
        for (uint32_t e = 0; e < count; ++e) {
            uint8_t* entry = list + 8 + 36ull * e;
            uint16_t name;
            std::memcpy(&name, entry, 2);
            if (name >= n) return false;
            std::memcpy(entry, &ids[name], 2);
        }
    }
    return true;
}

// The checks of a laid-out model that need all of its arrays.
bool CheckModel(const frModelData& m, uint32_t index, uint32_t partCount) {
    const frModelRenderItem* items = m.items.Get();
    const frModelDrawEntry* draws = m.draws.Get();
    const frModelMesh* meshes = m.meshes.Get();
    const frSkeletonData* skeleton = m.skeleton.Get();
    // Without a skeleton the bone count is 0, so any capsule or sphere collider refuses the model.
    const uint32_t bones = skeleton ? skeleton->boneCount : 0;
    // Alternates: every slot's end within the extra bytes, each naming a slot.
    const frModelMaterialSlot* slots = m.slots.Get();
    // The last slot's end (low 7 bits) is the length of the extra bytes LayOutModels took. Every
    // other slot's end must lie within it, and each extra byte must be a slot index.
    const uint32_t extraBytes = m.slotCount ? (slots[m.slotCount - 1].extraEnd & 0x7Fu) : 0;
    for (uint32_t s = 0; s < m.slotCount; ++s)
        if ((slots[s].extraEnd & 0x7Fu) > extraBytes) return Refuse("alternates past the extra bytes", index);
    for (uint32_t b = 0; b < extraBytes; ++b)
        if (m.slotExtra.Get()[b] >= m.slotCount) return Refuse("alternate names no slot", index);
    for (uint32_t r = 0; r < m.itemCount; ++r) {
        const frModelRenderItem& it = items[r];
        if (it.PartIndex() >= partCount) return Refuse("render item names no part", index);
        // Both ranges are half-open and must end within the draw entries; firstDraw == endDraw is
        // an empty range.
        if (it.firstDraw > it.endDraw || it.endDraw > m.drawCount || it.firstClothDraw > it.endClothDraw ||
            it.endClothDraw > m.drawCount)
            return Refuse("render item range past the draw entries", index);
        if (skeleton && it.paletteSize > bones) return Refuse("palette larger than the skeleton", index);
    }
    // A draw entry is a cloth entry when any render item's cloth range holds it, and its mesh
    // index is then checked against the cloth meshes instead of the meshes. Example: item 0 with
    // cloth range [4, 6) makes entry 5 need a mesh index below clothCount.
    for (uint32_t c = 0; c < m.drawCount; ++c) {
        bool cloth = false;
        for (uint32_t r = 0; r < m.itemCount; ++r)
            cloth = cloth || (c >= items[r].firstClothDraw && c < items[r].endClothDraw);
        if (draws[c].slot >= m.slotCount) return Refuse("draw entry names no slot", index);
        if (draws[c].mesh >= (cloth ? m.clothCount : m.meshCount)) return Refuse("draw entry names no mesh", index);
    }
    // A mesh's rigid-attachment bone must lie inside the palette of every item that draws it;
    // items with a palette size of 0 are not tested.
    for (uint32_t h = 0; h < m.meshCount; ++h) {
        bool ok = true;
        ForItemsDrawing(m, h, [&](const frModelRenderItem& it) {
            if (it.paletteSize && meshes[h].rigidBone >= it.paletteSize) ok = false;
        });
        if (!ok) return Refuse("rigid-attachment bone past a palette", index);
    }
    for (uint32_t a = 0; a < m.capsuleCount; ++a)
        if (m.capsules.Get()[a].bone >= bones) return Refuse("collider bone outside the skeleton", index);
    for (uint32_t b = 0; b < m.sphereCount; ++b)
        if (m.spheres.Get()[b].bone >= bones) return Refuse("collider bone outside the skeleton", index);
    return true;
}

// A delta stream of a batch of `vertices`: its runs cover exactly 256
// vertices per chunk of 256 and the rest in the last, inside the CPU data.
bool CheckDeltaStream(const uint8_t* cpu, uint64_t cpuSize, uint64_t at, uint32_t vertices, uint32_t deltaSize) {
    // Bits 0-8 of each 32-bit run header hold n and bits 9-17 hold k. The run covers n + k
    // vertices, but only n records of deltaSize bytes follow its header. Example: 300 vertices
    // make chunks of 256 and 44. A first header with n 10 and k 246 covers the 256 and moves at by
    // 4 + 10 * 12 bytes when deltaSize is 12.
    while (vertices > 0) {
        const uint32_t chunk = vertices < 256 ? vertices : 256;
        uint32_t covered = 0;
        while (covered < chunk) {
            if (!InCpu(at, 4, cpuSize)) return false;
            uint32_t header;
            std::memcpy(&header, cpu + at, 4);
            const uint32_t n = header & 0x1FFu, k = (header >> 9) & 0x1FFu;
            // A run that covers nothing is refused, so the inner loop always advances.
            if (n + k == 0) return false;
            covered += n + k;
            // Each step adds at most 4 + 511 * 12 bytes to a 64-bit position and is tested against
            // cpuSize, so the position cannot wrap.
            at += 4 + uint64_t(n) * deltaSize;
            if (at > cpuSize) return false;
        }
        // Runs may not cross a chunk boundary: the covered count must land exactly on the chunk
        // size.
        if (covered != chunk) return false;
        vertices -= chunk;
    }
    return true;
}

bool CheckMesh(const frModelData& m, uint32_t h, const frModelPart& p, uint32_t indexCount) {
    const frModelMesh& mesh = m.meshes.Get()[h];
    const uint8_t* cpu = p.cpuData.Get();
    // With no CPU data the size is 0, so any nonzero section, batch or source range fails before
    // cpu is read.
    const uint64_t size = cpu ? p.cpuSize : 0;
    const frSkeletonData* skeleton = m.skeleton.Get();
    const frSkinVertexFormat* format = mesh.Format();
    if (!format) return false;
    if (!InCpu(mesh.sectionOffset, mesh.sectionCount * 8ull, size)) return false;
    if (!InCpu(mesh.batchOffset, mesh.batchCount * 16ull, size)) return false;
    // The remap table is tested only for its start lying inside the CPU data; 0xFFFFFFFF means the
    // mesh has none.
    if (mesh.remapOffset != 0xFFFFFFFFu && mesh.remapOffset >= size) return false;
    // firstIndexByte / 2 is the first 16-bit index. A mesh starting at byte 200 with 60 indices
    // needs at least 160 indices in the part's index buffer.
    if (uint64_t(mesh.firstIndexByte / 2) + mesh.variantIndexCount > indexCount) return false;
    const bool skinned = format->layout != frSkinVertexFormat::kNoLayout;
    // Only a skinned format (a layout other than kNoLayout) reads packed source vertices:
    // vertexCount records of the format's sourceSize bytes.
    if (skinned && !InCpu(mesh.sourceOffset, uint64_t(mesh.vertexCount) * format->sourceSize, size)) return false;
    // Sections: visibility flags within the skeleton, first bones inside the palettes.
    for (uint32_t s = 0; s < mesh.sectionCount; ++s) {
        // Each 8-byte section has a signed visibility flag at byte 4 and its first bone at byte 6.
        // A negative flag means none; any other flag must name one of the skeleton's flags. The
        // first bone must lie inside the palette of each item that draws the mesh.
        const uint8_t* section = cpu + mesh.sectionOffset + 8ull * s;
        int16_t flag;
        uint16_t firstBone;
        std::memcpy(&flag, section + 4, 2);
        std::memcpy(&firstBone, section + 6, 2);
        if (flag >= 0 && (!skeleton || uint32_t(flag) >= skeleton->flagCount)) return false;
        bool ok = true;
        ForItemsDrawing(m, h, [&](const frModelRenderItem& it) {
            if (it.paletteSize && firstBone >= it.paletteSize) ok = false;
        });
        if (!ok) return false;
    }
    // Batches: ends rising to the vertex count; morph entries and their streams.
    uint32_t previous = 0;
    for (uint32_t b = 0; b < mesh.batchCount; ++b) {
        // Each 16-byte batch holds its vertex end at byte 0, a set at byte 4 (0xFFFF for none),
        // its entry count at byte 6 and the offset of its 8-byte entries at byte 8.
        const uint8_t* batch = cpu + mesh.batchOffset + 16ull * b;
        uint32_t end, entriesAt;
        uint16_t set, entries;
        std::memcpy(&end, batch, 4);
        std::memcpy(&set, batch + 4, 2);
        std::memcpy(&entries, batch + 6, 2);
        std::memcpy(&entriesAt, batch + 8, 4);
        // Ends may repeat but never fall, so a batch covers end - previous vertices, possibly
        // none.
        if (end < previous || end > mesh.vertexCount) return false;
        if (set != 0xFFFF && entries) {
            if (!skinned || !InCpu(entriesAt, entries * 8ull, size)) return false;
            // Layouts with bit 0 set carry 12-byte deltas; the others carry 8-byte deltas.
            const uint32_t deltaSize = (format->layout & 1u) ? 12 : 8;
            for (uint32_t e = 0; e < entries; ++e) {
                const uint8_t* entry = cpu + entriesAt + 8ull * e;
                uint16_t target;
                uint32_t stream;
                std::memcpy(&target, entry, 2);
                // Each entry names a skeleton target and the offset of a delta stream, which is
                // checked against this batch's vertex count.
                std::memcpy(&stream, entry + 4, 4);
                if (!skeleton || target >= skeleton->targetCount) return false;
                if (!CheckDeltaStream(cpu, size, stream, end - previous, deltaSize)) return false;
            }
        }
        previous = end;
    }
    // The last end must reach the vertex count, so the batches cover every vertex; a mesh without
    // batches skips this test.
    if (mesh.batchCount && previous != mesh.vertexCount) return false;
    // Unless the ungrouped flag is set, the four group counts of a skinned mesh must add up to its
    // vertex count. They are summed in 64 bits so they cannot wrap.
    if (skinned && !mesh.ungrouped) {
        const uint64_t sum = uint64_t(mesh.groupCounts[0]) + mesh.groupCounts[1] + mesh.groupCounts[2] + mesh.groupCounts[3];
        if (sum != mesh.vertexCount) return false;
    }
    return true;
}

bool CheckCloth(const frModelClothMesh& c, const frModelPart& p, uint32_t indexCount) {
    const uint64_t size = p.cpuData.IsNull() ? 0 : p.cpuSize;
    // Every cloth array must lie inside the part's CPU data. Frames take 16 bytes each, skins 20
    // per particle (anchored plus simulated), and the follow and collision arrays 4 per simulated
    // particle. Constraints of both kinds take 12 each and tension links 8 each. The cloth's
    // indices must fit the index buffer as a mesh's do.
    const uint64_t particles = uint64_t(c.anchoredCount) + c.simulatedCount;
    return InCpu(c.framesOffset, c.frameCount * 16ull, size) && InCpu(c.skinsOffset, particles * 20, size) &&
           InCpu(c.followOffset, c.simulatedCount * 4ull, size) &&
           InCpu(c.collisionOffset, c.simulatedCount * 4ull, size) &&
           InCpu(c.constraintsOffset, (uint64_t(c.constraintCount[0]) + c.constraintCount[1]) * 12, size) &&
           InCpu(c.tensionOffset, c.tensionLinkCount * 8ull, size) &&
           uint64_t(c.firstIndexByte / 2) + c.indexCount <= indexCount;
}

}  // namespace

// Lays out block 1 in the order the file stores it: the part table and model table, then for each
// model its slots, extra bytes, render items, draw entries, meshes, cloth meshes, capsules,
// spheres, skeleton and parameter blob. Each array is placed at its alignment and sized by the
// model's counts. File indices are replaced as it goes: names by interned ids, part numbers by
// pointers into the part table, and declaration indices by sequence numbers of the shared tables.
bool frModelSetLoader::LayOutModels() {
    const uint32_t p = m_set->partCount, mCount = m_set->modelCount, n = m_set->nameCount, d = m_set->declCount;
    const uint16_t* ids = m_set->NameIds();
    frSkinVertexFormatCache* formats = frModel::GetFormatCache();
    frModelClothBindingTable* bindings = frModel::GetClothBindings();
    // Without the module's tables (no Initialise, or no device) nothing can be laid out.
    if (!formats || !bindings) return Refuse("no format tables", 0);
    // The cursor starts after the name ids and declaration handles that ReadShared put in front of
    // the file data, and its size is the file data's length.
    LayoutCursor c{m_set->block1.Get() + frModelSetData::HeaderBytes(n, d), m_block1Size, 0};
    uint8_t* partsAt;
    uint8_t* modelsAt;
    if (!c.Take(1, 32ull * p, &partsAt) || !c.Take(1, 104ull * mCount, &modelsAt))
        return Refuse("the tables pass the block", 0);
    auto* parts = reinterpret_cast<frModelPart*>(partsAt);
    auto* models = reinterpret_cast<frModelData*>(modelsAt);
    // Runtime fields of the parts carry no meaning in the file.
    for (uint32_t i = 0; i < p; ++i) {
        parts[i].cpuData = Ptr32<uint8_t>::Null();
        parts[i].indexBuffer = parts[i].vertexBuffer = 0;
    }
    f3dObjectTable& objects = m_device->GetObjectTable();
    for (uint32_t mi = 0; mi < mCount; ++mi) {
        frModelData& m = models[mi];
        uint8_t* at;
        // The model's counts are file data read in place before its arrays are taken, so they size
        // each Take below.
        m.set = Ptr32<frModelSetData>::Make(m_set);
        m.entryWord = 0;
        // Material slots, their names, and the extra bytes of the alternates.
        if (!c.Take(2, 4ull * m.slotCount, &at)) return Refuse("material slots pass the block", mi);
        m.slots = m.slotCount ? PtrOf<frModelMaterialSlot>(at) : Ptr32<frModelMaterialSlot>::Null();
        for (uint32_t s = 0; s < m.slotCount; ++s) {
            frModelMaterialSlot& slot = m.slots.Get()[s];
            // Each name index is checked against N before it becomes the fName id that ReadNames
            // stored for it.
            if (slot.name >= n) return Refuse("material name out of range", mi);
            slot.name = ids[slot.name];
        }
        if (m.slotCount) {
            // The extra bytes follow the slots and are as long as the last slot's end says.
            const uint32_t extra = m.slots.Get()[m.slotCount - 1].extraEnd & 0x7Fu;
            if (extra) {
                if (!c.Take(1, extra, &at)) return Refuse("slot extra bytes pass the block", mi);
                m.slotExtra = PtrOf<uint8_t>(at);
            }
        }
        // Render items and draw entries.
        if (!c.Take(4, 16ull * m.itemCount, &at)) return Refuse("render items pass the block", mi);
        m.items = m.itemCount ? PtrOf<frModelRenderItem>(at) : Ptr32<frModelRenderItem>::Null();
        // Bit 15 means the part is loaded, and no part is loaded yet; MarkItems sets it when a
        // part passes its checks.
        for (uint32_t r = 0; r < m.itemCount; ++r) m.items.Get()[r].part &= 0x7FFFu;  // no part is loaded yet
        if (!c.Take(4, 4ull * m.drawCount, &at)) return Refuse("draw entries pass the block", mi);
        m.draws = m.drawCount ? PtrOf<frModelDrawEntry>(at) : Ptr32<frModelDrawEntry>::Null();
        // Meshes, each with its part and its skinned vertex format.
        if (m.meshCount) {
            if (!c.Take(1, 64ull * m.meshCount, &at)) return Refuse("meshes pass the block", mi);
            m.meshes = PtrOf<frModelMesh>(at);
            for (uint32_t h = 0; h < m.meshCount; ++h) {
                frModelMesh& mesh = m.meshes.Get()[h];
                // Until here part.offset holds a part index and format a declaration index, and
                // both are checked before use.
                if (mesh.part.offset >= p || mesh.format >= d) return Refuse("mesh names no part or declaration", mi);
                mesh.part = Ptr32<frModelPart>::Make(&parts[mesh.part.offset]);
                auto* base = static_cast<f3dVertexStreamFormat*>(
                    objects.GetOfKind(m_set->DeclHandle(mesh.format), kf3dObjectStreamFormat));
                // The format is found or made in the module cache from the declaration and flag
                // bits 0-4, and the mesh keeps only its sequence number.
                frSkinVertexFormat* f = base ? formats->FindOrCreate(base, mesh.flags & frModelMesh::kFormatBits) : nullptr;
                if (!f) return Refuse("mesh vertex format cannot be made", mi);
                mesh.format = f->sequence;
            }
        }
        if (m.clothCount) {
            if (!c.Take(4, 104ull * m.clothCount, &at)) return Refuse("cloth meshes pass the block", mi);
            m.cloths = PtrOf<frModelClothMesh>(at);
            for (uint32_t k = 0; k < m.clothCount; ++k) {
                frModelClothMesh& cloth = m.cloths.Get()[k];
                if (cloth.part.offset >= p || cloth.binding >= d) return Refuse("cloth names no part or declaration", mi);
                cloth.part = Ptr32<frModelPart>::Make(&parts[cloth.part.offset]);
                auto* decl = static_cast<f3dVertexStreamFormat*>(
                    objects.GetOfKind(m_set->DeclHandle(cloth.binding), kf3dObjectStreamFormat));
                // A cloth mesh keeps the sequence number of its declaration's binding in the
                // module table, which holds its own reference on the declaration.
                frModelClothBinding* b = decl ? bindings->FindOrCreate(decl) : nullptr;
                if (!b) return Refuse("cloth binding cannot be made", mi);
                cloth.binding = b->sequence;
            }
        }
        // Colliders.
        if (!c.Take(4, 36ull * m.capsuleCount, &at)) return Refuse("capsules pass the block", mi);
        m.capsules = m.capsuleCount ? PtrOf<frModelCapsuleCollider>(at) : Ptr32<frModelCapsuleCollider>::Null();
        if (!c.Take(4, 20ull * m.sphereCount, &at)) return Refuse("spheres pass the block", mi);
        m.spheres = m.sphereCount ? PtrOf<frModelSphereCollider>(at) : Ptr32<frModelSphereCollider>::Null();
        // The skeleton and the parameter blob lay themselves out.
        if (!m.skeleton.IsNull()) {
            // The skeleton starts on a 16-byte boundary and is bounded by the rest of the block.
            // Its Layout reports how many bytes it used, so the cursor can move past it, and its
            // names are then remapped to ids.
            c.at = Align(c.at, 16);
            if (c.at >= c.size) return Refuse("skeleton passes the block", mi);
            auto* s = reinterpret_cast<frSkeletonData*>(c.base + c.at);
            uint32_t bytes = 0;
            if (!frSkeletonData::Layout(s, false, (uint32_t)(c.size - c.at), &bytes) || !RemapSkeletonNames(s, ids, n))
                return Refuse("skeleton does not fit", mi);
            m.skeleton = Ptr32<frSkeletonData>::Make(s);
            c.at += bytes;
        }
        if (!m.blob.IsNull()) {
            // The parameter blob lays itself out the same way.
            c.at = Align(c.at, 16);
            if (c.at >= c.size) return Refuse("parameter blob passes the block", mi);
            uint32_t bytes = 0;
            if (!ShapeSetBlock::Layout(c.base + c.at, (uint32_t)(c.size - c.at), &bytes))
                return Refuse("parameter blob does not fit", mi);
            m.blob = PtrOf<uint8_t>(c.base + c.at);
            c.at += bytes;
        }
        // A model that fails a cross check stops the whole layout.
        if (!CheckModel(m, mi, p)) return false;
    }
    // The set's table pointers are set only after every model passed, so until then PreparePart
    // sees no parts and refuses them.
    m_set->parts = p ? Ptr32<frModelPart>::Make(parts) : Ptr32<frModelPart>::Null();
    m_set->models = mCount ? Ptr32<frModelData>::Make(models) : Ptr32<frModelData>::Null();
    return true;
}

// Checks each mesh and cloth mesh of this part once its data is read. Meshes are matched by
// pointer, since LayOutModels turned their part indices into pointers into the same table. Without
// an index buffer the index count is 0, so any mesh that uses indices fails.
bool frModelSetLoader::CheckPart(uint32_t index) const {
    const frModelPart& part = m_set->parts.Get()[index];
    auto* ib = static_cast<f3dBuffer*>(m_device->GetObjectTable().Get(part.indexBuffer));
    const uint32_t indexCount = ib ? ib->GetElementCount() : 0;
    const frModelData* models = m_set->models.Get();
    for (uint32_t mi = 0; models && mi < m_set->modelCount; ++mi) {
        const frModelData& m = models[mi];
        for (uint32_t h = 0; h < m.meshCount; ++h)
            if (m.meshes.Get()[h].part.Get() == &part && !CheckMesh(m, h, part, indexCount)) return false;
        for (uint32_t k = 0; k < m.clothCount; ++k)
            if (m.cloths.Get()[k].part.Get() == &part && !CheckCloth(m.cloths.Get()[k], part, indexCount)) return false;
    }
    return true;
}
