/*
 * Builds the byte blocks of a model set from a SetDesc and records where each array landed, then
 * registers the result in an overlay description. BuildModelSet first checks cloth array sizes. It
 * then appends each mesh's and cloth's arrays to its part's CPU bytes and writes block 1: the part
 * table, one 104-byte record per model, and each model's arrays, skeleton and blob. Last come
 * block 0 (name hashes, names, declarations), the 24-byte record and the concatenated part blocks.
 * Everything goes through Out, which appends host-order values to a byte vector. Names hands out
 * shared 16-bit name indices across all blocks.
 */
#include "model/ModelWriter.h"

#include <cstring>
#include <map>

#include "core/str/fHash.h"

namespace mdw {

namespace {

// Appends to the referenced vector and addresses by offset from its start rather than by pointer,
// so growth of the vector never invalidates a recorded position. Put16 and Put32 overwrite bytes
// already reserved, usually by Zeros. All values are copied in host byte order.
struct Out {
    std::vector<uint8_t>& b;
    uint32_t Pos() const { return (uint32_t)b.size(); }
    // Pads with zeros until the buffer size is a multiple of `a`, measured from the vector's
    // start. Callers relying on alignment relative to a block must have started that block
    // aligned.
    void Align(uint32_t a) {
        while (b.size() % a) b.push_back(0);
    }
    void Bytes(const void* p, size_t n) {
        const auto* s = static_cast<const uint8_t*>(p);
        b.insert(b.end(), s, s + n);
    }
    void Zeros(size_t n) { b.insert(b.end(), n, 0); }
    void U8(uint8_t v) { b.push_back(v); }
    void U16(uint16_t v) { Bytes(&v, 2); }
    void U32(uint32_t v) { Bytes(&v, 4); }
    void F32(float v) { Bytes(&v, 4); }
    void Put16(uint32_t at, uint16_t v) { std::memcpy(&b[at], &v, 2); }
    void Put32(uint32_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
};

uint32_t BitBytes(uint32_t n) { return ((n + 31u) & ~(n - 1u)) / 8u; }

// An empty shape-set block with `trailing` bytes behind its header, to 16.
void WriteBlob(Out& o, uint32_t trailing) {
    // The header is 76 zero bytes with the trailing count at +20, followed by bytes 1, 2, …,
    // trailing. For example, trailing = 3 gives 79 bytes, padded to 80 when the block starts
    // 16-aligned.
    const uint32_t start = o.Pos();
    o.Zeros(76);
    o.Put32(start + 20, trailing);
    for (uint32_t i = 0; i < trailing; ++i) o.U8((uint8_t)(i + 1));
    o.Align(16);
}

// Interns strings, so the first use of a string fixes its index, in insertion order. The uint16
// cast only stays unique while BuildModelSet's closing check keeps the list at or below 0xFFFF.
struct Names {
    std::vector<std::string> list;
    std::map<std::string, uint16_t> index;
    uint16_t Of(const std::string& s) {
        auto it = index.find(s);
        if (it != index.end()) return it->second;
        list.push_back(s);
        return index[s] = (uint16_t)(list.size() - 1);
    }
};

// The skeleton block, laid out by the records' rule; the start is 16-aligned.
void WriteSkeleton(Out& o, const SkeletonDesc& s, Names& names, ModelPlacement& place) {
    // The header is five u16 values (four counts and designated) plus a zero u16 (12 bytes), then
    // 14 presence words (56 bytes), then a zero word. The 8 zero bytes after that reach the first
    // array offset.
    const uint32_t start = o.Pos();
    const uint32_t n = (uint32_t)s.bones.size(), g = (uint32_t)s.groups.size(), t = (uint32_t)s.targets.size(),
                   v = (uint32_t)s.flags.size();
    // Slot k is written only when present[k] holds. Slots 9 to 11 all follow bitArrays and are
    // written together under present[9].
    bool present[14] = {n > 0, g > 0, t > 0, v > 0, s.matrices, n > 0, n > 0, g > 0,
                        s.mirror, s.bitArrays, s.bitArrays, s.bitArrays, !s.entries.empty(), s.blobTrailing.has_value()};
    o.U16((uint16_t)n);
    o.U16((uint16_t)g);
    o.U16((uint16_t)t);
    o.U16((uint16_t)v);
    o.U16(s.designated);
    o.U16(0);
    for (bool p : present) o.U32(p ? 1 : 0);
    o.U32(0);
    o.Zeros(8);  // arrays from offset 80
    static const uint32_t kAlign[14] = {1, 1, 1, 1, 16, 16, 1, 2, 1, 4, 2, 4, 4, 16};
    // Pads relative to the skeleton's start to slot k's alignment from kAlign. It records that
    // offset, so skeletonSlots stays 0 for slots that are never begun.
    auto begin = [&](uint32_t k) {
        while ((o.Pos() - start) % kAlign[k]) o.U8(0);
        place.skeletonSlots[k] = o.Pos() - start;
    };
    auto nameList = [&](uint32_t k, const std::vector<std::string>& list) {
        if (!present[k]) return;
        begin(k);
        for (const std::string& name : list) o.U16(names.Of(name));
    };
    nameList(0, s.bones);
    nameList(1, s.groups);
    nameList(2, s.targets);
    nameList(3, s.flags);
    if (present[4]) {
        begin(4);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t e = 0; e < 16; ++e)
                o.F32(16 * i + e < s.boneMatrices.size() ? s.boneMatrices[16 * i + e] : (e % 5 == 0 ? 1.0f : 0.0f));
    }
    if (present[5]) {
        begin(5);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t e = 0; e < 8; ++e)
                o.F32(8 * i + e < s.bind.size() ? s.bind[8 * i + e] : (e == 7 ? 1.0f : 0.0f));
    }
    if (present[6]) {
        begin(6);
        // Missing parents form a chain: with n = 3 and no parents given, the bytes are 255, 0, 1.
        for (uint32_t i = 0; i < n; ++i) o.U8(i < s.parents.size() ? s.parents[i] : (i == 0 ? 255 : uint8_t(i - 1)));
    }
    if (present[7]) {
        begin(7);
        // Two u16 range values per group, zero where the description gives fewer.
        for (uint32_t i = 0; i < 2 * g; ++i) o.U16(i < s.ranges.size() ? s.ranges[i] : 0);
    }
    if (present[8]) {
        begin(8);
        // The mirror slot maps each bone to itself.
        for (uint32_t i = 0; i < n; ++i) o.U8((uint8_t)i);
    }
    if (present[9]) {
        begin(9);
        o.Zeros(BitBytes(n));
        begin(10);
        o.Zeros(2ull * n);
        begin(11);
        o.Zeros(BitBytes(n));
    }
    if (present[12]) {
        begin(12);
        // The entry table starts with its count and a zero word, then 36 bytes per entry: the name
        // index plus 34 zero bytes.
        o.U32((uint32_t)s.entries.size());
        o.U32(0);
        for (const std::string& e : s.entries) {
            o.U16(names.Of(e));
            o.Zeros(34);
        }
    }
    if (present[13]) {
        begin(13);
        WriteBlob(o, *s.blobTrailing);
    }
    // The size includes the blob and its padding, since the blob is written inside the skeleton.
    place.skeletonSize = o.Pos() - start;
}

uint32_t Layout(uint16_t flags) {
    // Splits the format bits: bits 0-1 mode, bits 2-3 tangents, bit 4 colour. For flags 0x16: mode
    // 2, tangents 1, colour 1, giving layout 3. Mode below 2 or tangents of 3 yields 0xFF, meaning
    // no packed layout.
    const uint32_t mode = flags & 3u, tangents = (flags >> 2) & 3u, colour = (flags >> 4) & 1u;
    if (mode < 2 || tangents == 3) return 0xFF;
    return 2 * tangents + colour;
}

// A mesh's arrays in its part's CPU data.
void WriteMeshData(Out& cpu, const MeshDesc& m, MeshPlacement& place) {
    cpu.Align(16);
    // Each section takes 8 bytes: end, flag and firstBone.
    place.sections = cpu.Pos();
    for (const SectionDesc& s : m.sections) {
        cpu.U32(s.end);
        cpu.U16((uint16_t)s.flag);
        cpu.U16(s.firstBone);
    }
    cpu.Align(16);
    place.batches = cpu.Pos();
    const uint32_t batchesAt = cpu.Pos();
    // Batch records (16 bytes each) are reserved up front and filled by Put, because each batch's
    // morph tables are appended behind all the records. Fields are: end at +0, morphSet at +4,
    // morph count at +6, entry table offset at +8 (left 0 without morphs), and scale at +12.
    cpu.Zeros(16 * m.batches.size());
    // Odd layouts carry colour and use 12-byte deltas, even ones 8. Layout 0xFF counts as odd
    // here.
    const uint32_t deltaSize = (Layout(m.flags) & 1u) ? 12 : 8;
    for (size_t b = 0; b < m.batches.size(); ++b) {
        const BatchDesc& batch = m.batches[b];
        const uint32_t at = batchesAt + 16 * (uint32_t)b;
        cpu.Put32(at, batch.end);
        cpu.Put16(at + 4, batch.morphSet);
        cpu.Put16(at + 6, (uint16_t)batch.morphs.size());
        std::memcpy(&cpu.b[at + 12], &batch.scale, 4);
        if (batch.morphs.empty()) continue;
        cpu.Align(4);
        const uint32_t entries = cpu.Pos();
        // Only the first morph table and the first delta run in the mesh are recorded in the
        // placement.
        if (place.morphEntries == kNull) place.morphEntries = entries;
        cpu.Put32(at + 8, entries);
        // Each morph has an 8-byte entry: target at +0 and the offset of its delta runs at +4. The
        // runs themselves follow the whole entry table.
        cpu.Zeros(8 * batch.morphs.size());
        for (size_t e = 0; e < batch.morphs.size(); ++e) {
            cpu.Put16(entries + 8 * (uint32_t)e, batch.morphs[e].target);
            cpu.Align(4);
            if (place.deltas == kNull) place.deltas = cpu.Pos();
            cpu.Put32(entries + 8 * (uint32_t)e + 4, cpu.Pos());
            for (const DeltaRunDesc& r : batch.morphs[e].runs) {
                // The run header packs withDelta into bits 0-8 and without into bits 9-17. For
                // withDelta 3 and without 5 it is 3 | 5 << 9 = 2563, followed by 3 zeroed deltas
                // (36 bytes with 12-byte deltas).
                cpu.U32((r.withDelta & 0x1FFu) | ((r.without & 0x1FFu) << 9));
                cpu.Zeros(size_t(r.withDelta & 0x1FFu) * deltaSize);
            }
        }
    }
    if (!m.remap.empty()) {
        place.remap = cpu.Pos();
        // Remap bytes are copied as given and left unaligned. The packed vertices that follow are
        // realigned to 16.
        cpu.Bytes(m.remap.data(), m.remap.size());
    }
    cpu.Align(16);
    place.packed = cpu.Pos();
    if (!m.packed.empty()) cpu.Bytes(m.packed.data(), m.packed.size());
    else cpu.Zeros(size_t(m.vertexCount) * PackedStride(m.flags));
}

// One cloth array: its bytes when given (sizes checked beforehand), zeros otherwise.
void WriteClothArray(Out& cpu, const std::vector<uint8_t>& data, uint64_t size) {
    if (data.empty()) cpu.Zeros(size);
    else cpu.Bytes(data.data(), data.size());
}

// The sizes a cloth mesh's arrays take by its counts.
struct ClothSizes {
    uint64_t frames, skins, follow, collision, constraints, tension;
    // Sizes are computed in 64 bits so that 32-bit counts times record sizes cannot wrap.
    // Constraints of both passes share one array of 12-byte records.
    explicit ClothSizes(const ClothDesc& c)
        : frames(16ull * c.frames), skins(20ull * (c.anchored + c.simulated)), follow(4ull * c.simulated),
          collision(4ull * c.simulated), constraints(12ull * (uint64_t(c.constraints[0]) + c.constraints[1])),
          tension(8ull * c.tensionLinks) {}
};

bool ClothArraysMatch(const ClothDesc& c) {
    const ClothSizes z(c);
    // An empty array always matches, because it is written as zeros of the computed size.
    auto ok = [](const std::vector<uint8_t>& v, uint64_t size) { return v.empty() || v.size() == size; };
    return ok(c.frameData, z.frames) && ok(c.skinData, z.skins) && ok(c.followData, z.follow) &&
           ok(c.collisionData, z.collision) && ok(c.constraintData, z.constraints) && ok(c.tensionData, z.tension);
}

void WriteClothData(Out& cpu, const ClothDesc& c, ClothPlacement& place) {
    const ClothSizes z(c);
    // The six arrays follow back to back after one 16-byte alignment. Each array's start is
    // recorded before it is written.
    cpu.Align(16);
    place.frames = cpu.Pos();
    WriteClothArray(cpu, c.frameData, z.frames);
    place.skins = cpu.Pos();
    WriteClothArray(cpu, c.skinData, z.skins);
    place.follow = cpu.Pos();
    WriteClothArray(cpu, c.followData, z.follow);
    place.collision = cpu.Pos();
    WriteClothArray(cpu, c.collisionData, z.collision);
    place.constraints = cpu.Pos();
    WriteClothArray(cpu, c.constraintData, z.constraints);
    place.tension = cpu.Pos();
    WriteClothArray(cpu, c.tensionData, z.tension);
}

}  // namespace

uint32_t PackedStride(uint16_t flags) {
    static const uint32_t kStrides[6] = {24, 24, 24, 28, 28, 32};
    const uint32_t layout = Layout(flags);
    // Layouts 0 to 5 map to strides 24, 24, 24, 28, 28, 32. For example, flags 0x16 give layout 3
    // and stride 28. Layout 0xFF gives 0.
    return layout < 6 ? kStrides[layout] : 0;
}

uint32_t NameTableHash(const std::string& text) { return HashStringNoCase(text.c_str()); }

bool BuildModelSet(const SetDesc& d, BuiltSet& out, std::string& error) {
    // The output is reset first. When a later check fails, out still holds whatever blocks were
    // built up to that point.
    out = BuiltSet{};
    Names names;
    // Seeding with d.names gives those names the lowest indices, in the given order.
    for (const std::string& s : d.names) names.Of(s);
    const uint32_t p = (uint32_t)d.parts.size(), m = (uint32_t)d.models.size();
    // Out-of-range part indices are written as given (for refusal tests);
    // their meshes' arrays have no part to go to.
    for (const ModelDesc& model : d.models)
        for (const ClothDesc& cloth : model.cloths)
            if (!ClothArraysMatch(cloth)) {
                // Cloth sizes are checked before any bytes are written, so this failure leaves out
                // empty.
                error = "model set: a cloth array's size does not match its counts";
                return false;
            }

    // Parts: leading bytes, then each mesh's and cloth's arrays and indices.
    std::vector<std::vector<uint8_t>> cpu(p), vertices(p);
    std::vector<std::vector<uint16_t>> indices(p);
    for (uint32_t i = 0; i < p; ++i) {
        // Each part's data is copied, so the meshes' arrays are appended after the part's leading
        // CPU bytes and indices without touching d.
        cpu[i] = d.parts[i].cpu;
        indices[i] = d.parts[i].indices;
        vertices[i] = d.parts[i].vertices;
    }
    out.models.resize(m);
    for (uint32_t mi = 0; mi < m; ++mi) {
        const ModelDesc& model = d.models[mi];
        out.models[mi].meshData.resize(model.meshes.size());
        out.models[mi].clothData.resize(model.cloths.size());
        for (size_t h = 0; h < model.meshes.size(); ++h) {
            const MeshDesc& mesh = model.meshes[h];
            // A mesh whose part index is out of range keeps kNull placements and firstIndex 0.
            if (mesh.part >= p) continue;
            Out o{cpu[mesh.part]};
            WriteMeshData(o, mesh, out.models[mi].meshData[h]);
            // firstIndex counts indices in the part's run, not bytes. The records double it to a
            // byte offset.
            out.models[mi].meshData[h].firstIndex = (uint32_t)indices[mesh.part].size();
            indices[mesh.part].insert(indices[mesh.part].end(), mesh.indices.begin(), mesh.indices.end());
        }
        for (size_t k = 0; k < model.cloths.size(); ++k) {
            const ClothDesc& cloth = model.cloths[k];
            if (cloth.part >= p) continue;
            Out o{cpu[cloth.part]};
            WriteClothData(o, cloth, out.models[mi].clothData[k]);
            out.models[mi].clothData[k].firstIndex = (uint32_t)indices[cloth.part].size();
            indices[cloth.part].insert(indices[cloth.part].end(), cloth.indices.begin(), cloth.indices.end());
        }
    }

    // Block 1.
    Out b{out.shared};
    // The part table is 32 bytes per part at offset 0 of block 1: CPU size, 0, index bytes, 0, 0,
    // vertex bytes, 0, 0.
    out.partTable = 0;
    for (uint32_t i = 0; i < p; ++i) {
        const uint32_t sizes[8] = {(uint32_t)cpu[i].size(), 0, (uint32_t)indices[i].size() * 2, 0, 0,
                                   (uint32_t)vertices[i].size(), 0, 0};
        for (uint32_t v : sizes) b.U32(v);
        out.cpuSizes.push_back(sizes[0]);
        out.indexSizes.push_back(sizes[2]);
        out.vertexSizes.push_back(sizes[5]);
    }
    const uint32_t recordsAt = b.Pos();
    // Every model record is reserved before any model's arrays, so all records sit together and
    // each model's arrays follow them in model order.
    b.Zeros(104ull * m);
    for (uint32_t mi = 0; mi < m; ++mi) {
        const ModelDesc& model = d.models[mi];
        ModelPlacement& place = out.models[mi];
        place.record = recordsAt + 104 * mi;
        const uint32_t r = place.record;
        // Writes the model's four sphere floats at record offsets 28 to 43, directly into
        // out.shared, the buffer b writes to.
        for (uint32_t k = 0; k < 4; ++k) std::memcpy(&out.shared[r + 28 + 4 * k], &model.sphere[k], 4);
        const uint16_t counts[8] = {(uint16_t)model.slots.size(),  (uint16_t)model.items.size(),
                                    (uint16_t)model.draws.size(),  (uint16_t)model.meshes.size(),
                                    (uint16_t)model.cloths.size(), (uint16_t)model.capsules.size(),
                                    (uint16_t)model.spheres.size(), 0};
        for (uint32_t k = 0; k < 8; ++k) b.Put16(r + 44 + 2 * k, counts[k]);
        // Fills the eight words at 64 to 92 with storedWord plus their index. With the default
        // 0x5A5A5A50, word 64 holds 0x5A5A5A50 and word 92 holds 0x5A5A5A57.
        for (uint32_t w = 64; w <= 92; w += 4) b.Put32(r + w, model.storedWord + (w - 64) / 4);
        b.Put32(r + 96, model.skeleton ? 1 : 0);
        b.Put32(r + 100, model.blobTrailing ? 1 : 0);

        b.Align(2);
        if (!model.slots.empty()) place.slots = b.Pos();
        // Each slot takes 4 bytes: the material's name index, priority and extraEnd.
        for (const SlotDesc& s : model.slots) {
            b.U16(names.Of(s.material));
            b.U8((uint8_t)s.priority);
            b.U8(s.extraEnd);
        }
        // The alternates count comes from bits 0-6 of the last slot's extraEnd. Bytes missing from
        // model.extra are written as zero.
        const uint32_t extra = model.slots.empty() ? 0 : (model.slots.back().extraEnd & 0x7Fu);
        if (extra) {
            place.extra = b.Pos();
            for (uint32_t i = 0; i < extra; ++i) b.U8(i < model.extra.size() ? model.extra[i] : 0);
        }
        b.Align(4);
        if (!model.items.empty()) place.items = b.Pos();
        // Each item takes 16 bytes: a zero word, then six u16 values.
        for (const ItemDesc& it : model.items) {
            b.U32(0);
            b.U16(it.part);
            b.U16(it.paletteSize);
            b.U16(it.firstDraw);
            b.U16(it.endDraw);
            b.U16(it.firstCloth);
            b.U16(it.endCloth);
        }
        b.Align(4);
        if (!model.draws.empty()) place.draws = b.Pos();
        for (const DrawDesc& dr : model.draws) {
            b.U16(dr.slot);
            b.U16(dr.mesh);
        }
        // Mesh records are 64 bytes and need no realignment, since draw records are 4 bytes each
        // and start 4-aligned.
        if (!model.meshes.empty()) place.meshes = b.Pos();
        for (size_t h = 0; h < model.meshes.size(); ++h) {
            const MeshDesc& mesh = model.meshes[h];
            const MeshPlacement& mp = place.meshData[h];
            const bool placed = mesh.part < p;
            b.U32(mesh.part);
            b.U32(mesh.decl);
            b.U32((uint32_t)mesh.indices.size());
            b.U32(mesh.vertexCount);
            b.U32(placed ? mp.sections : 0);
            b.U32(placed ? mp.batches : 0);
            // An absent remap is written as 0xFFFFFFFF, while the other CPU offsets of a mesh with
            // no part are written as 0.
            b.U32(mp.remap == kNull ? 0xFFFFFFFFu : mp.remap);
            b.U32(placed ? mp.firstIndex * 2 : 0);
            b.U32(0);
            b.U32(placed ? mp.packed : 0);
            b.U16(mesh.rigidBone);
            b.U16((uint16_t)mesh.sections.size());
            b.U16((uint16_t)mesh.batches.size());
            b.U16(mesh.itemMask);
            b.U16(mesh.flags);
            for (uint16_t g : mesh.groupCounts) b.U16(g);
            b.U16(mesh.ungrouped);
            b.U32(0);
        }
        if (!model.cloths.empty()) {
            b.Align(4);
            place.cloths = b.Pos();
        }
        for (size_t k = 0; k < model.cloths.size(); ++k) {
            const ClothDesc& c = model.cloths[k];
            const ClothPlacement& cp = place.clothData[k];
            const uint32_t at = b.Pos();
            // The 104-byte cloth record is zeroed first, so the gaps at +10, +40 and +52 stay 0.
            // The array offsets go at 56 to 79, settings floats at 80 to 99, and iterations at
            // 100.
            b.Zeros(104);
            b.Put32(at, c.part);
            b.Put32(at + 4, c.decl);
            b.Put16(at + 8, c.itemMask);
            b.Put32(at + 12, (uint32_t)c.indices.size());
            b.Put32(at + 16, c.frames);
            b.Put16(at + 20, c.anchored);
            b.Put16(at + 22, c.simulated);
            b.Put32(at + 24, c.grouped[0]);
            b.Put32(at + 28, c.grouped[1]);
            b.Put32(at + 32, c.constraints[0]);
            b.Put32(at + 36, c.constraints[1]);
            b.Put32(at + 44, c.tensionLinks);
            b.Put32(at + 48, cp.firstIndex * 2);
            const uint32_t offsets[6] = {cp.frames, cp.skins, cp.follow, cp.collision, cp.constraints, cp.tension};
            for (uint32_t f = 0; f < 6; ++f) b.Put32(at + 56 + 4 * f, offsets[f] == kNull ? 0 : offsets[f]);
            const float settings[5] = {c.stiffness[0], c.stiffness[1], c.damping, c.gain, c.windResponse};
            std::memcpy(&out.shared[at + 80], settings, sizeof settings);
            b.Put16(at + 100, c.iterations);
        }
        b.Align(4);
        if (!model.capsules.empty()) place.capsules = b.Pos();
        // Each capsule takes 36 bytes (eight floats and the bone); each sphere below takes 20.
        for (const CapsuleDesc& c : model.capsules) {
            for (float v : c.start) b.F32(v);
            for (float v : c.direction) b.F32(v);
            b.F32(c.radius);
            b.F32(c.length);
            b.U32(c.bone);
        }
        b.Align(4);
        if (!model.spheres.empty()) place.spheres = b.Pos();
        for (const SphereDesc& s : model.spheres) {
            for (float v : s.centre) b.F32(v);
            b.F32(s.radius);
            b.U32(s.bone);
        }
        if (model.skeleton) {
            // The skeleton starts 16-aligned in the buffer, which WriteSkeleton's relative
            // alignment and WriteBlob's buffer alignment both depend on.
            b.Align(16);
            place.skeleton = b.Pos();
            WriteSkeleton(b, *model.skeleton, names, place);
        }
        if (model.blobTrailing) {
            b.Align(16);
            place.blob = b.Pos();
            WriteBlob(b, *model.blobTrailing);
        }
    }

    // Block 0: hashes, names, then the declarations on a 2-byte boundary.
    for (const DeclDesc& decl : d.decls)
        for (const ElementDesc& e : decl.elements) names.Of(e.name);
    Out n{out.names};
    // The hash table comes first, one word per name in index order, followed by the NUL-terminated
    // strings in the same order.
    for (const std::string& s : names.list) n.U32(NameTableHash(s));
    for (const std::string& s : names.list) n.Bytes(s.c_str(), s.size() + 1);
    n.Align(2);
    for (const DeclDesc& decl : d.decls) {
        // Each declaration takes a u16 element count, then 4 bytes per element: name index, usage
        // and format.
        n.U16((uint16_t)decl.elements.size());
        for (const ElementDesc& e : decl.elements) {
            n.U16(names.Of(e.name));
            n.U8(e.usage);
            n.U8(e.format);
        }
    }
    out.nameList = names.list;
    // Checked only after every block is written, so on failure out still holds the blocks built so
    // far.
    if (names.list.size() > 0xFFFF || d.decls.size() > 0xFFFF || p > 0xFFFF || m > 0xFFFF) {
        error = "model set: too many names, declarations, parts or models";
        return false;
    }

    // The record.
    Out rec{out.record};
    // The 24-byte record holds two zero u16 values, the part, model, name and declaration counts,
    // then three runtime words.
    rec.U16(0);
    rec.U16(0);
    rec.U16((uint16_t)p);
    rec.U16((uint16_t)m);
    rec.U16((uint16_t)names.list.size());
    rec.U16((uint16_t)d.decls.size());
    // The runtime words: what the file holds there is never read.
    rec.U32(0xDEAD0010u);
    rec.U32(0xDEAD0020u);
    rec.U32(0xDEAD0030u);

    // Part blocks: CPU, index and vertex runs back to back.
    for (uint32_t i = 0; i < p; ++i) {
        // Indices are copied as raw u16 values in host byte order, between the CPU bytes and the
        // vertex bytes.
        std::vector<uint8_t> block = cpu[i];
        const auto* ib = reinterpret_cast<const uint8_t*>(indices[i].data());
        block.insert(block.end(), ib, ib + indices[i].size() * 2);
        block.insert(block.end(), vertices[i].begin(), vertices[i].end());
        out.parts.push_back(std::move(block));
    }
    return true;
}

void AddToOverlay(const BuiltSet& built, const SetDesc& desc, const std::string& setName, ovw::OverlayDesc& overlay,
                  ovw::PartDesc& part, ovw::GroupDesc& group) {
    bool declared = false;
    // The two type entries are added only once per overlay, detected by an existing "ms2"
    // extension.
    for (const ovw::TypeDesc& t : overlay.types) declared = declared || t.ext == "ms2";
    if (!declared) {
        overlay.types.push_back({"OMBR", "modelSet2", "ms2", 8});
        overlay.types.push_back({"OMBR", "model2", "mdl2", 8});
    }
    overlay.symbols.push_back({setName, "ms2"});
    const std::string block = "ms2." + setName;
    // The set's record becomes a block of the group, linked from the part under setName:ms2.
    group.blocks.push_back({block, built.record, "", 0});
    part.links.push_back({setName + ":ms2", block, 0});
    ovw::RunDesc run;
    for (const ModelDesc& model : desc.models) {
        overlay.symbols.push_back({model.name, "mdl2"});
        // Each run entry points at the link added on the next line, whose index is the link count
        // before the push.
        run.entries.push_back({model.name + ":mdl2", (uint32_t)part.links.size()});
        part.links.push_back({model.name + ":mdl2", "", 0});
    }
    part.structured = true;
    part.runs.push_back(run);
    // The stream's run number is the run count after this set's run is added. Its chunks are 0 for
    // names, 1 for shared, and 2 + i for each part.
    ovw::StreamDesc stream{setName + ":ms2", (uint16_t)part.runs.size(), {}};
    stream.chunks.push_back({0, built.names});
    stream.chunks.push_back({1, built.shared});
    for (size_t i = 0; i < built.parts.size(); ++i) stream.chunks.push_back({2 + (uint32_t)i, built.parts[i]});
    part.streams.push_back(std::move(stream));
}

}  // namespace mdw
