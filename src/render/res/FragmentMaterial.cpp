/*
 * Registers the FragmentMaterial resource kind and carries each material from its file's data
 * chunk to effects for each pass group. A loader takes the single data chunk into a new block,
 * reads it, and at finalisation checks the block and points the material's section slots into it.
 * Materials that link without a chunk have their slots cleared instead. g_module holds the kind,
 * the global constants, a colour-texture cache and a record of which materials' slots are this
 * code's own, so Unload frees only what this code set. Effects are built on the first GetEffect:
 * each group gets a base effect and a material effect, which is a clone once an entry writes a
 * parameter.
 */
#include "render/res/FragmentMaterial.h"

#include <cstring>
#include <new>

#include "core/cont/fTreeMap.h"
#include "core/debug/fReport.h"
#include "core/io/fAsyncFile.h"
#include "core/kernel/fModuleRef.h"
#include "core/mem/fMemory.h"
#include "core/res/fRes.h"
#include "core/res/fResEntry.h"
#include "core/res/fResLoader.h"
#include "core/res/fResOverlayData.h"
#include "platform/gpu/Device.h"
#include "render/f3d/f3dDevice.h"
#include "render/f3d/f3dFormat.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3dx/f3dxEffect.h"
#include "render/f3dx/f3dxEffectPool.h"
#include "render/fragment/fFragmentGlobalConstants.h"
#include "render/fragment/fFragmentPassGroup.h"
#include "render/fragment/fRenderLayerBase.h"
#include "render/res/Texture.h"

namespace {

void Report(const char* message, const char* where) {
    // Every message is reported at error level under the kind's name, with the caller's name as
    // the location.
    ReportMessage(kReportError, nullptr, message, "FragmentMaterial", 0, __FILE__, __LINE__, where);
}

// Reads four bytes in host byte order without needing alignment, since offsets inside a data block
// may fall anywhere.
uint32_t Load32(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

// Bytes of a value entry's data by type; 0 for a type that is not written.
uint32_t ValueBytes(uint32_t type) {
    static const uint8_t kBytes[] = {4, 8, 12, 16, 64, 4, 4};
    // Type codes 0 to 6 have sizes; any code from 7 up gives 0. CheckData then skips that entry's
    // range test and BuildGroup skips the entry.
    return type < sizeof kBytes ? kBytes[type] : 0;
}

class FragmentMaterialType;

// What the kind keeps between registration and removal.
struct MaterialModule {
    FragmentMaterialType* type = nullptr;
    fFragmentGlobalConstants* constants = nullptr;
    f3dxEffectPool* pool = nullptr;
    // It is -1 while unregistered and 0 when registered without a layer; in both cases GetEffect
    // returns null for every group.
    int32_t groupCount = -1;
    // One 1x1 texture per colour value, each holding the reference made when it was created;
    // UnregisterType releases them.
    fTreeMap<uint32_t, f3dTexture*> colourTextures;
    // Materials whose pointer slots are the kind's own (cleared when their
    // data chunk was taken, or when they linked without one), by address:
    // kOwnedByLoader or kOwnedWithoutData. Any other material's slots hold
    // whatever its file wrote and are never followed.
    fTreeMap<uintptr_t, uint8_t> owned;
    // Filled by SetSpecialMaterial; BuildGroup reads the bad-effect slot.
    FragmentMaterial* special[FragmentMaterial::kSpecialMaterialCount] = {};
};
// The single module state, set up by RegisterType and torn down by UnregisterType.
MaterialModule g_module;

constexpr uint8_t kOwnedByLoader = 1;
constexpr uint8_t kOwnedWithoutData = 2;

// Clears every slot the file may have filled with a pointer, and the names
// and size that go with them; the counts and references stay.
void ClearOwnSlots(FragmentMaterial& m, uint8_t how) {
    m.textureEntries = Ptr32<FragmentMaterialEntry>::Null();
    m.valueEntries = Ptr32<FragmentMaterialEntry>::Null();
    m.values = Ptr32<uint8_t>::Null();
    m.effects = Ptr32<f3dxEffect*>::Null();
    m.data = Ptr32<uint8_t>::Null();
    m.effectName = m.secondName = 0;
    m.dataSize = 0;
    // The record tells Unload's callers that these slots now hold only what this code writes into
    // them.
    if (uint8_t* v = g_module.owned.FindOrInsert(reinterpret_cast<uintptr_t>(&m))) *v = how;
}

uint8_t OwnedHow(const FragmentMaterial* m) {
    auto it = g_module.owned.Find(reinterpret_cast<uintptr_t>(m));
    // 0 means there is no record, so the slots still hold the file's own bytes.
    return it == g_module.owned.End() ? 0 : it->value;
}

class FragmentMaterialLoader : public fResLoader {
public:
    FragmentMaterialLoader(FragmentMaterial* material, fResOverlayData* overlay)
        : m_material(material), m_overlay(overlay) {}

    bool TakeChunk(uint32_t size, uint32_t) override {
        if (!m_material) return false;
        if (!m_took) {
            // What the file brings in the loader's own slots names nothing
            // of ours: cleared, so a refused material frees and reads none of it.
            m_took = true;
            ClearOwnSlots(*m_material, kOwnedByLoader);
        }
        // A second chunk fails in TakeData, because the first chunk already set data.
        return m_material->TakeData(size);
    }
    bool ReadChunk(fAsyncFile* file, uint32_t size, uint32_t) override {
        if (!file) return false;
        uint8_t* data = m_material ? m_material->data.Get() : nullptr;
        // A chunk with no block, or with a size different from the taken block, is not read into
        // the material, and the call fails.
        if (!data || size != m_material->dataSize) {
            if (size) file->Seek(size, 1);
            return false;
        }
        return file->Read(data, size);
    }
    fResLoaderCompletion* GetCompletion() override { return nullptr; }
    void Reserved() override {}
    void FinaliseRequest(uint32_t, fResEntryRecord*, uint32_t) override { Finish(); }
    void FinaliseWithoutEntries(uint32_t) override { Finish(); }
    void ReleaseChunk(uint32_t) override {
        // Only a material whose slots this code cleared is unloaded; any other material's slots
        // are not pointers this code set.
        if (m_material && OwnedHow(m_material)) m_material->Unload();
    }
    uint32_t GetCurrentPass() override { return 0; }

private:
    void Finish() {
        // Runs once, and only after a chunk was taken. A loader that never took a chunk leaves the
        // material to EntryEvent.
        if (!m_material || m_finished || !m_took) return;
        m_finished = true;
        // The overlay gives the reference array no count: its block bounds it.
        uint32_t refs = 0;
        if (m_material->textureRefs && m_overlay)
            refs = m_overlay->BlockBytesFrom(m_material->textureRefs.Get()) / 4;
        m_material->FinishData(refs);
    }

    FragmentMaterial* m_material;
    fResOverlayData* m_overlay;
    bool m_finished = false;
    bool m_took = false;  // this loader has taken a chunk
};

class FragmentMaterialType : public fResTypeInfo {
public:
    FragmentMaterialType() : fResTypeInfo("OMBR", "FragmentMaterial", 2, "fgm") {}
    fResLoader* CreateLoaderFor(const fResLoaderSource* source, void* data) override {
        // The object is read and written in place: one in a block too short
        // for it, or off its alignment, gets no loader.
        if (data && source && source->overlay &&
            (reinterpret_cast<uintptr_t>(data) % alignof(FragmentMaterial) != 0 ||
             source->overlay->BlockBytesFrom(data) < sizeof(FragmentMaterial))) {
            Report("A material's object is cut short or off its alignment; not loaded", "CreateLoaderFor");
            return nullptr;
        }
        // The loader is created without throwing; on memory failure the caller gets null, just as
        // for a refused object.
        return new (std::nothrow)
            FragmentMaterialLoader(static_cast<FragmentMaterial*>(data), source ? source->overlay : nullptr);
    }
    // A material that links without having taken a data chunk has only what
    // its file wrote in its pointer slots: they are cleared, so it names no
    // effect and draws nothing. Whatever it builds goes with its part.
    bool WantsEntryEvents() override { return true; }
    void EntryEvent(fResOverlayData* overlay, void* data, fResEntry*, uint32_t event, const fString&) override {
        // Unload events are ignored, as are objects that fail the same alignment and size test
        // CreateLoaderFor applies.
        if (event == kResEntryEventUnload || !data || !overlay) return;
        if (reinterpret_cast<uintptr_t>(data) % alignof(FragmentMaterial) != 0 ||
            overlay->BlockBytesFrom(data) < sizeof(FragmentMaterial))
            return;
        auto* m = static_cast<FragmentMaterial*>(data);
        // A material already recorded, by its loader or by an earlier event, keeps what it has.
        if (OwnedHow(m)) return;
        Report("A material has no data chunk; it names no effect", "FragmentMaterial");
        ClearOwnSlots(*m, kOwnedWithoutData);
    }
    void EntryUnlinked(uint32_t dataWord) override {
        // The data word carries state bits next to the object's offset; masking them off leaves
        // only the offset to resolve.
        auto* m = static_cast<FragmentMaterial*>(Ptr32<void>::FromOffset(dataWord & ~fResEntry::kStateMask).Get());
        // Only materials cleared by EntryEvent are unloaded on unlink; materials owned by a loader
        // are unloaded through ReleaseChunk.
        if (m && OwnedHow(m) == kOwnedWithoutData) m->Unload();
    }
    // The material object and its two names.
    bool GetMemoryUsage(fResMemoryUsage* out, const void* data) override {
        if (!out) return false;
        out->other = 0;
        out->main = sizeof(FragmentMaterial);
        const auto* m = static_cast<const FragmentMaterial*>(data);
        if (m) {
            const char* a = fName(m->effectName).Text();
            const char* b = fName(m->secondName).Text();
            // Each name counts its text plus its terminator: names "abc" and "de" add 4 + 3 = 7
            // bytes.
            out->main += uint32_t((a ? std::strlen(a) + 1 : 0) + (b ? std::strlen(b) + 1 : 0));
        }
        return true;
    }
};

}  // namespace

// ---- registration ---------------------------------------------------------

void FragmentMaterial::RegisterType(fFragmentGlobalConstants* constants) {
    // Does nothing while already registered. If the kind cannot be allocated, the name-table and
    // module startups are undone in reverse order.
    if (g_module.type) return;
    ModuleStartup(GetResModuleRef(), fRes::Init);
    fName::Init();
    g_module.type = new (std::nothrow) FragmentMaterialType();
    if (!g_module.type) {
        Report("Out of memory for a resource type", "FragmentMaterial::RegisterType");
        fName::Shutdown();
        ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
        return;
    }
    g_module.constants = constants;
    g_module.pool = constants ? constants->pool : nullptr;
    // Without a layer the count is 0, so GetEffect gives null for every group.
    g_module.groupCount = constants && constants->layer ? int32_t(constants->layer->groupCount) : 0;
}

void FragmentMaterial::UnregisterType() {
    if (!g_module.type) return;
    delete g_module.type;
    g_module.type = nullptr;
    fName::Shutdown();
    ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
    // The cached textures' creation references are released and the ownership records dropped. Any
    // material still loaded then reads as unowned, and ReleaseChunk and EntryUnlinked leave it
    // alone.
    for (auto it = g_module.colourTextures.Begin(); it != g_module.colourTextures.End(); ++it)
        if (it->value) it->value->Release();
    g_module.colourTextures.Clear();
    g_module.owned.Clear();
    for (FragmentMaterial*& m : g_module.special) m = nullptr;
    g_module.constants = nullptr;
    g_module.pool = nullptr;
    g_module.groupCount = -1;
}

fResTypeInfo* FragmentMaterial::GetResType() { return g_module.type; }
int32_t FragmentMaterial::GetPassGroupCount() { return g_module.groupCount; }

void FragmentMaterial::SetSpecialMaterial(uint32_t slot, FragmentMaterial* material) {
    // Slot numbers at or beyond the count are ignored.
    if (slot < kSpecialMaterialCount) g_module.special[slot] = material;
}

f3dTexture* FragmentMaterial::GetColourTexture(uint32_t colour) {
    // A colour seen before returns the cached texture without adding a reference, so callers do
    // not own it.
    auto found = g_module.colourTextures.Find(colour);
    if (found != g_module.colourTextures.End()) return found->value;
    f3dDevice* device = g_module.constants ? g_module.constants->device : nullptr;
    if (!device) return nullptr;
    // A 1x1 texture in a 4-byte format. The colour's four bytes are written exactly as they lie in
    // memory.
    f3dTexture* texture = device->CreateTexture(f3dFormat_B8G8R8A8un_In32, 1, 1, 1, 0);
    if (!texture) return nullptr;
    texture->EnsureCreated();
    if (f3dSurface* surface = texture->GetSurface(0, 0)) {
        platform::gpu::LockedRect locked;
        if (surface->Lock(&locked, false) && locked.bits) std::memcpy(locked.bits, &colour, 4);
        surface->Unlock();
        surface->Release();
    }
    // If the cache cannot take the texture, it is released and null is returned, so no uncached
    // texture is kept.
    if (g_module.colourTextures.Insert(colour, texture).first == g_module.colourTextures.End()) {
        texture->Release();
        return nullptr;
    }
    return texture;  // the cache keeps the creation reference
}

// ---- loading --------------------------------------------------------------

bool FragmentMaterial::TakeData(uint32_t size) {
    // Refuses a zero size and a second block. ClearOwnSlots nulls data before the first TakeChunk,
    // so the first call gets through.
    if (size == 0 || data) return false;
    uint8_t* block = static_cast<uint8_t*>(MemAlloc(size));
    if (!block) return false;
    if (!data.TrySet(block)) {  // only resource memory may be named from here
        MemFree(block);
        Report("The material's data block lies outside the resource arena", "FragmentMaterial::TakeData");
        return false;
    }
    dataSize = size;
    return true;
}

// The four section starts ordered inside the block, entry sections holding
// their counts, names inside the string block and terminated there, value
// data inside the values block and texture indices below the reference count.
bool FragmentMaterial::CheckData(uint32_t textureRefCount) const {
    const uint8_t* d = data.Get();
    const uint32_t size = dataSize;
    // The block begins with four 32-bit offsets: values start at s0, texture entries at s1, value
    // entries at s2, and strings run from s3 to the end.
    if (!d || size < 16) return false;
    const uint32_t s0 = Load32(d), s1 = Load32(d + 4), s2 = Load32(d + 8), s3 = Load32(d + 12);
    // s3 must be below size, so the string section has at least one byte. Example: size 100 with
    // offsets 16, 24, 36, 48 gives 8 value bytes, one 12-byte texture entry, one value entry and
    // 52 string bytes.
    if (s0 < 16 || s0 > s1 || s1 > s2 || s2 > s3 || s3 >= size) return false;
    if ((s2 - s1) % 12 || (s3 - s2) % 12) return false;
    // A section may be longer than its count needs, but never shorter.
    if ((s2 - s1) / 12 < textureEntryCount || (s3 - s2) / 12 < valueEntryCount) return false;
    const char* strings = reinterpret_cast<const char*>(d + s3);
    const uint32_t stringBytes = size - s3;
    // An offset is accepted only when it lies in the string section and a terminator follows it
    // before the block ends, so no later strlen runs past the block.
    auto terminated = [&](uint32_t offset) {
        return offset < stringBytes && std::memchr(strings + offset, 0, stringBytes - offset) != nullptr;
    };
    if (!terminated(0)) return false;
    // The second name starts right after the first name's terminator and must also end inside the
    // section.
    if (!terminated(uint32_t(std::strlen(strings)) + 1)) return false;
    for (uint32_t i = 0; i < textureEntryCount; ++i) {
        const uint8_t* e = d + s1 + 12 * i;
        if (!terminated(Load32(e))) return false;
        // Reference indices are checked against the reference count, so BuildGroup can index
        // textureRefs directly.
        if (Load32(e + 4) == kMaterialTextureReference && Load32(e + 8) >= textureRefCount) return false;
    }
    for (uint32_t i = 0; i < valueEntryCount; ++i) {
        const uint8_t* e = d + s2 + 12 * i;
        if (!terminated(Load32(e))) return false;
        const uint32_t bytes = ValueBytes(Load32(e + 4)), offset = Load32(e + 8);
        // Offsets are relative to the values section and are checked without adding them, so no
        // sum can wrap. With 8 value bytes, a 4-byte value at offset 4 passes and one at offset 6
        // fails.
        if (bytes && (offset > s1 - s0 || bytes > s1 - s0 - offset)) return false;
    }
    return true;
}

bool FragmentMaterial::FinishData(uint32_t textureRefCount) {
    // A refused block is freed. Its slots stay null from ClearOwnSlots, so the material names no
    // effect.
    if (!CheckData(textureRefCount)) {
        Report("A material's data block is malformed; the material is refused", "FragmentMaterial::FinishData");
        MemFree(data.Get());
        data = Ptr32<uint8_t>::Null();
        dataSize = 0;
        return false;
    }
    uint8_t* d = data.Get();
    const uint32_t s0 = Load32(d), s1 = Load32(d + 4), s2 = Load32(d + 8), s3 = Load32(d + 12);
    // Empty sections get null slots, which GetInt and BuildGroup treat as having no entries.
    values = s0 != s1 ? Ptr32<uint8_t>::Make(d + s0) : Ptr32<uint8_t>::Null();
    textureEntries = s1 != s2 ? Ptr32<FragmentMaterialEntry>::Make(reinterpret_cast<FragmentMaterialEntry*>(d + s1))
                              : Ptr32<FragmentMaterialEntry>::Null();
    valueEntries = s2 != s3 ? Ptr32<FragmentMaterialEntry>::Make(reinterpret_cast<FragmentMaterialEntry*>(d + s2))
                            : Ptr32<FragmentMaterialEntry>::Null();
    const char* strings = reinterpret_cast<const char*>(d + s3);
    effectName = fName::Intern(strings).Handle();
    secondName = fName::Intern(strings + std::strlen(strings) + 1).Handle();
    auto intern = [&](FragmentMaterialEntry* list, uint32_t count) {
        // Each entry's name field is overwritten in place, replacing its string offset with a name
        // handle. A block therefore passes through here only once, which Finish's flag ensures.
        for (uint32_t i = 0; list && i < count; ++i) list[i].name = fName::Intern(strings + list[i].name).Handle();
    };
    intern(textureEntries.Get(), textureEntryCount);
    intern(valueEntries.Get(), valueEntryCount);
    return true;
}

void FragmentMaterial::Unload() {
    // The ownership record is removed first, so a later link event can record and clear the object
    // again.
    g_module.owned.EraseKey(reinterpret_cast<uintptr_t>(this));
    fName(effectName).Release();
    fName(secondName).Release();
    auto release = [](FragmentMaterialEntry* list, uint32_t count) {
        // Names are released through the same 16-bit handles that FinishData stored.
        for (uint32_t i = 0; list && i < count; ++i) fName(uint16_t(list[i].name)).Release();
    };
    release(textureEntries.Get(), textureEntryCount);
    release(valueEntries.Get(), valueEntryCount);
    if (f3dxEffect** slots = effects.Get()) {
        // The slot count comes from the block's allocated size, which may be more than
        // BuildEffects asked for. BuildEffects zeroes the whole block, so any extra slots read as
        // null.
        const uint32_t n = MemBlockSize(slots) / sizeof(f3dxEffect*);
        for (uint32_t i = 0; i < n; ++i)
            if (slots[i]) slots[i]->Release();
        MemFree(slots);
    }
    MemFree(data.Get());
    // The slots end null and the size 0, the state ClearOwnSlots leaves, but without an ownership
    // record.
    textureEntries = Ptr32<FragmentMaterialEntry>::Null();
    valueEntries = Ptr32<FragmentMaterialEntry>::Null();
    values = Ptr32<uint8_t>::Null();
    effects = Ptr32<f3dxEffect*>::Null();
    data = Ptr32<uint8_t>::Null();
    effectName = secondName = 0;
    dataSize = 0;
}

// ---- look-ups -------------------------------------------------------------

bool FragmentMaterial::GetInt(fName name, int32_t* result) const {
    const FragmentMaterialEntry* list = valueEntries.Get();
    const uint8_t* block = values.Get();
    if (name.IsEmpty() || !list || !block) return false;
    for (uint32_t i = 0; i < valueEntryCount; ++i) {
        // The first int entry whose handle matches wins. A null result pointer turns the call into
        // a presence test.
        if (list[i].type != kMaterialValueInt || uint16_t(list[i].name) != name.Handle()) continue;
        // Four bytes are copied, unaligned, from the entry's offset in the values section, which
        // CheckData bounded.
        if (result) std::memcpy(result, block + list[i].value, 4);
        return true;
    }
    return false;
}

f3dxEffect* FragmentMaterial::GetEffect(uint32_t group) {
    // Groups are counted from the registered layer; a group out of range, or an unregistered kind,
    // gives null.
    if (g_module.groupCount <= 0 || group >= uint32_t(g_module.groupCount)) return nullptr;
    // The array is built on first use. If building fails, effects stays null and the next call
    // tries again.
    if (!effects) BuildEffects();
    f3dxEffect** slots = effects.Get();
    // Each group owns two slots: 2*group holds the base effect and 2*group+1 the material's own,
    // which is what callers get. For group 1 that is slot 3.
    return slots ? slots[2 * group + 1] : nullptr;
}

void FragmentMaterial::BuildEffects() {
    // Example: three groups with 8-byte pointers need 48 bytes.
    const uint32_t bytes = uint32_t(g_module.groupCount) * 2 * sizeof(f3dxEffect*);
    // The array is named by a 4-byte slot, so it lives in resource memory.
    PushHeap(fResOverlayData::GetResourceHeap());
    void* block = MemAlloc(bytes);
    PopHeap();
    if (!block) return;
    std::memset(block, 0, MemBlockSize(block));  // Unload walks the whole block
    if (!effects.TrySet(static_cast<f3dxEffect**>(block))) {
        MemFree(block);
        Report("The material's effect array lies outside the resource arena", "FragmentMaterial::BuildEffects");
        return;
    }
    // A group that BuildGroup returns from early keeps null in both of its slots.
    for (uint32_t v = 0; v < uint32_t(g_module.groupCount); ++v) BuildGroup(v);
}

// Writes the texture and value entries into the effect's material-settable
// parameters of their own kind, cloning the effect before the first write.
void FragmentMaterial::BuildGroup(uint32_t v) {
    f3dxEffect** slots = effects.Get();
    fFragmentGlobalConstants* constants = g_module.constants;
    fRenderLayerBase* layer = constants ? constants->layer : nullptr;
    if (!layer || v >= layer->groupCapacity) return;
    const auto* group = static_cast<const fFragmentPassGroup*>(layer->groups[v]);
    bool foundEmpty = false;
    f3dxEffect* effect = constants->FindEffect(fName(effectName), group, &foundEmpty);
    // When FindEffect sets foundEmpty, the group uses the bad-effect special material's effect in
    // both slots. The special material itself gets nothing here, so it never asks itself.
    if (foundEmpty) {
        FragmentMaterial* bad = g_module.special[kSpecialBadEffect];
        if (!bad || bad == this) return;
        f3dxEffect* stand = bad->GetEffect(v);
        if (!stand) return;
        // Two references are taken, one per slot, because Unload releases every slot.
        stand->AddRef();
        stand->AddRef();
        slots[2 * v] = slots[2 * v + 1] = stand;
        return;
    }
    if (!effect) return;
    // The base slot holds its own reference.
    effect->AddRef();
    slots[2 * v] = effect;
    f3dxEffect* own = effect;
    bool cloneFailed = false;
    // Returns the parameter an entry may write, or null. Only material-flagged, non-aggregate
    // parameters of the entry's kind qualify. The first match clones the effect, so the shared
    // base is never written; once a clone fails, no later entry writes anything.
    auto target = [&](const FragmentMaterialEntry& e, bool texture) -> const f3dxParameter* {
        if (cloneFailed) return nullptr;
        const char* name = fName(uint16_t(e.name)).Text();
        const f3dxParameter* p = name ? effect->FindParameter(nullptr, name, false) : nullptr;
        if (!p || !(p->flags & kf3dxParamMaterial) || p->IsAggregate()) return nullptr;
        if (texture ? p->GetType() != kf3dxTypeTexture : p->IsObjectLeaf()) return nullptr;
        if (own == effect) {
            own = f3dxEffect::Clone(effect);
            if (!own) {
                own = effect;
                cloneFailed = true;
                return nullptr;
            }
        }
        // The parameter is looked up in the base effect, and its location is then used on the
        // clone.
        return p;
    };
    f3dObjectTable* table = g_module.pool ? &g_module.pool->GetObjectTable() : nullptr;
    const FragmentMaterialEntry* textures = textureEntries.Get();
    // Without an object table, no texture entry is written.
    for (uint32_t i = 0; table && textures && i < textureEntryCount; ++i) {
        const FragmentMaterialEntry& e = textures[i];
        const f3dxParameter* p = target(e, true);
        if (!p) continue;
        uint32_t handle = 0;
        if (e.type == kMaterialTextureReference) {
            // The index is below the reference count, which CheckData made sure of.
            const TextureHeader* header = textureRefs.Get()[e.value].Get();
            if (header) handle = header->texture;
        }
        if (handle == 0) {
            // A reference with no header or no texture falls back to the missing-texture colour.
            // For any other texture entry, the value is the colour itself.
            const uint32_t colour = e.type == kMaterialTextureReference ? kMissingTextureColour : e.value;
            if (f3dTexture* t = GetColourTexture(colour)) handle = table->GetHandle(t, kf3dObjectTexture);
        }
        uint32_t* slot = own->GetWord(p->location);
        // An unchanged handle leaves the binding stamps alone.
        if (*slot == handle) continue;
        table->Store(slot, handle);
        own->MoveBindingStamps(p->flags);
    }
    const FragmentMaterialEntry* list = valueEntries.Get();
    const uint8_t* block = values.Get();
    for (uint32_t i = 0; list && block && i < valueEntryCount; ++i) {
        const FragmentMaterialEntry& e = list[i];
        const uint32_t bytes = ValueBytes(e.type);
        if (!bytes) continue;
        const f3dxParameter* probe = nullptr;
        if (const char* name = fName(uint16_t(e.name)).Text()) probe = effect->FindParameter(nullptr, name, false);
        if (!probe || probe->GetWriteExtent() < bytes) continue;  // never past the parameter
        const f3dxParameter* p = target(e, false);
        if (!p) continue;
        // Matrices go through SetValue; every other value is copied raw after the state stamps are
        // moved.
        if (e.type == kMaterialValueMatrix) {
            own->SetValue(p, block + e.value);
            continue;
        }
        own->MoveStateStamps(p->flags);
        std::memcpy(own->GetWord(p->location), block + e.value, bytes);
    }
    // Without a clone, the material slot shares the base effect with a second reference, so each
    // slot releases one. A clone is passed to the pool's Intern, and the pointer it returns is
    // stored.
    if (own == effect) effect->AddRef();
    else if (g_module.pool) own = g_module.pool->Intern(own);
    slots[2 * v + 1] = own;
}
