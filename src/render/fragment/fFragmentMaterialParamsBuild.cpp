// Compiling a parameter description into a material parameter block.
#include <cstring>
#include <new>

#include "core/mem/fMemory.h"
#include "core/name/fName.h"
#include "render/fragment/MaterialParamDesc.h"
#include "render/fragment/fFragmentMaterialParams.h"

namespace {

// One entry record and its value: the name interned, the kind and offset.
void WriteMaterialEntry(uint8_t* block, uint32_t index, const fString& name, uint16_t kind, uint32_t offset) {
    // The offset is cut to 16 bits; the size check in BuildFromDesc keeps every data offset below
    // 0x10000. The record goes at slot index of the entry table, which starts
    // kFragmentParamsHeaderSize bytes into the block.
    const fFragmentParamEntry e{fName::Intern(name.CStr()).Handle(), kind, uint16_t(offset)};
    std::memcpy(block + kFragmentParamsHeaderSize + index * kFragmentParamEntrySize, &e, sizeof e);
}

}  // namespace

// Fails on a second call, because m_block is already set. Lays out the entry table and then the
// values, kind by kind: matrices, the three vector kinds, textures, the two scalar kinds, texture
// arrays, then bytes. The sizing, the per-kind counts and the write loops must all follow this
// order.
bool fFragmentMaterialParams::BuildFromDesc(const MaterialParamDesc& d) {
    if (m_block) return false;
    uint32_t total = 0;
    for (uint16_t c : d.counts) total += c;
    // Bytes of value data for the fixed-size kinds. For example, 2 matrices, 1 first-kind vector
    // and 3 textures give 128 + 16 + 12 = 156.
    uint64_t data = 64ull * d.counts[0] + 16ull * (d.counts[1] + d.counts[2] + d.counts[3]) +
                    4ull * (d.counts[4] + d.counts[5] + d.counts[6]) + d.counts[8];
    for (uint32_t i = 0; i < d.counts[7]; ++i) {
        if (d.textureArrays[i].count > 255) return false;
        // Each texture array adds one count byte and four bytes per texture, so an array of 3 adds
        // 13.
        data += 1ull + 4ull * d.textureArrays[i].count;
    }
    // The header's bytes and the entries' offsets are 8 and 16 bits wide.
    const uint32_t header = (6u * total + 24u) & ~15u;
    // The total is capped at 255 because the per-kind running counts are stored in single header
    // bytes.
    if (total > 255 || header + data > 0x10000ull) return false;
    const uint32_t size = header + uint32_t(data);
    auto* block = static_cast<uint8_t*>(MemAlloc(size));
    if (!block) return false;
    // Zero-filled so that bytes no entry writes read as zero.
    std::memset(block, 0, size);

    uint32_t running = 0;
    // block[k] holds the number of entries up to and including kind k. For example, counts 2, 1, 0
    // give 2, 3, 3, which is where each kind's entries end.
    for (uint32_t k = 0; k < kFragmentValueTypeCount; ++k) {
        running += d.counts[k];
        block[k] = uint8_t(running);
    }
    // index walks the entry records and at walks the value bytes; both advance in the order the
    // data size was summed.
    uint32_t index = 0, at = header;
    for (uint32_t i = 0; i < d.counts[0]; ++i, ++index, at += 64) {
        WriteMaterialEntry(block, index, d.matrices[i].name, kFragmentValueRaw, at);
        std::memcpy(block + at, &d.matrices[i].value, 64);
    }
    for (uint32_t k = 0; k < 3; ++k)
        for (uint32_t i = 0; i < d.counts[1 + k]; ++i, ++index, at += 16) {
            WriteMaterialEntry(block, index, d.vectors[k][i].name, uint16_t(kFragmentValueFloat4 + k), at);
            std::memcpy(block + at, &d.vectors[k][i].value, 16);
        }
    for (uint32_t i = 0; i < d.counts[4]; ++i, ++index, at += 4) {
        WriteMaterialEntry(block, index, d.textures[i].name, kFragmentValueTexture, at);
        std::memcpy(block + at, &d.textures[i].texture, 4);
        // Every texture written into the block takes a reference through the object table.
        AddRef(m_table, d.textures[i].texture);
    }
    for (uint32_t k = 0; k < 2; ++k)
        for (uint32_t i = 0; i < d.counts[5 + k]; ++i, ++index, at += 4) {
            WriteMaterialEntry(block, index, d.values[k][i].name, uint16_t(kFragmentValueFloat + k), at);
            std::memcpy(block + at, &d.values[k][i].value, 4);
        }
    for (uint32_t i = 0; i < d.counts[7]; ++i, ++index) {
        const MaterialParamDesc::TextureArrayEntry& e = d.textureArrays[i];
        WriteMaterialEntry(block, index, e.name, kFragmentValueTextureArray, at);
        // The array's count byte comes first and its textures follow. Here at advances inside the
        // body, not in the loop header.
        block[at++] = uint8_t(e.count);
        for (uint32_t j = 0; j < e.count; ++j, at += 4) {
            std::memcpy(block + at, &e.textures[j], 4);
            AddRef(m_table, e.textures[j]);
        }
    }
    for (uint32_t i = 0; i < d.counts[8]; ++i, ++index, ++at) {
        WriteMaterialEntry(block, index, d.bytes[i].name, kFragmentValueBool, at);
        block[at] = d.bytes[i].value;
    }
    // The block and count are stored only after every write, so a false return leaves the object
    // without a block.
    m_block = block;
    m_count = total;
    return true;
}

fFragmentMaterialParams* CreateMaterialParams(const MaterialParamDesc& desc, f3dObjectTable* table) {
    auto* params = new (std::nothrow) fFragmentMaterialParams(nullptr, table);
    if (!params) return nullptr;
    // A failed build drops the new object's reference instead of handing back an empty block.
    if (!params->BuildFromDesc(desc)) {
        params->Release();
        return nullptr;
    }
    return params;
}
