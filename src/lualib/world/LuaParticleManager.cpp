/*
 * Keeps one world's script-created particle effects: records of handle, kind, flags and effect in
 * a growable array, plus one-shot spot effects. CreateManager makes the ParticleManager and
 * installs FindThunk as the global effect finder, so lookups by handle reach FindEffect. Create
 * and SpotEffect add effects to the manager, while Destroy and DropSpot remove and delete them.
 * Advance updates the manager, then drops spots that have stayed empty. Clear tears down spots,
 * records, the finder hook and the manager; the destructor then frees both arrays.
 */
#include "lualib/world/LuaParticleManager.h"

#include <cstring>
#include <new>

#include "core/mem/fMemory.h"
#include "gui/particles/ParticleEffect.h"
#include "gui/particles/ParticleEffectFinder.h"
#include "gui/particles/ParticleManager.h"

namespace {

// Grows a zero-filled storage by LuaParticleManager::kGrowBy elements;
// false (storage unchanged) when out of memory.
template <class T>
bool GrowStorage(T*& data, uint32_t& storage) {
    // The count and byte size are computed in 64 bits so they cannot wrap. Sizes past the cap fail
    // and leave the storage unchanged.
    const uint64_t count = (uint64_t)storage + LuaParticleManager::kGrowBy;
    const uint64_t bytes = count * sizeof(T);
    if (bytes > 0xFFFFFF00ull) return false;
    T* fresh = static_cast<T*>(MemAlloc((uint32_t)bytes));
    if (!fresh) return false;
    // Zero-filling makes the new slots empty records or entries.
    memset(static_cast<void*>(fresh), 0, (size_t)bytes);
    if (data) {
        memcpy(static_cast<void*>(fresh), data, sizeof(T) * storage);
        MemFree(data);
    }
    data = fresh;
    storage = (uint32_t)count;
    return true;
}

}  // namespace

LuaParticleManager::LuaParticleManager() = default;

LuaParticleManager::~LuaParticleManager() {
    Clear();
    FreeTables();
}

ParticleEffectHandle* LuaParticleManager::FindThunk(void* context, uint32_t handle, uint16_t* kind,
                                                    uint16_t* flags) {
    return static_cast<LuaParticleManager*>(context)->FindEffect(handle, kind, flags);
}

void LuaParticleManager::CreateManager() {
    if (!manager_) manager_ = new (std::nothrow) ParticleManager();
    // Handle numbering restarts at 0 on every call.
    nextHandle_ = 0;
    SetParticleEffectFinder(&FindThunk, this);
}

// Linear search; the first record with the handle wins. When nothing matches, the result is null
// and kind and flags are left untouched.
ParticleEffectHandle* LuaParticleManager::FindEffect(uint32_t handle, uint16_t* kind, uint16_t* flags) const {
    for (uint32_t i = 0; i < recordCount_; ++i) {
        if (records_[i].handle != handle) continue;
        if (kind) *kind = records_[i].kind;
        if (flags) *flags = records_[i].flags;
        return records_[i].effect;
    }
    return nullptr;
}

void LuaParticleManager::SetParams(uint32_t handle, uint32_t count, const ParticleParam* params) {
    ParticleEffectHandle* h = FindEffect(handle);
    if (h) ParticleEffectSettings::SetByName(h, count, params);
}

uint32_t LuaParticleManager::Create(uint32_t kind, uint32_t count, const ParticleParam* params,
                                    uint32_t requestedHandle, uint32_t flags) {
    // Failing to grow returns kAutomaticHandle as the failure value. Requested handles are not
    // checked against existing ones.
    if (recordCount_ == recordStorage_ && !GrowStorage(records_, recordStorage_)) return kAutomaticHandle;
    Record& r = records_[recordCount_++];
    r.handle = requestedHandle == kAutomaticHandle ? nextHandle_++ : requestedHandle;
    r.kind = (uint16_t)kind;
    r.flags = (uint16_t)flags;
    r.effect = nullptr;
    // With kFlagNotLocal set, or no manager, the record is kept with a null effect and its handle
    // is still returned.
    if (!(r.flags & kFlagNotLocal) && manager_) {
        r.effect = ParticleEffect::Create(kind, count, params);
        if (r.effect) manager_->AddEffect(r.effect->effect);
    }
    return r.handle;
}

void LuaParticleManager::Destroy(uint32_t handle) {
    for (uint32_t i = 0; i < recordCount_; ++i) {
        Record& r = records_[i];
        if (r.handle != handle) continue;
        if (r.effect) {
            if (manager_) manager_->RemoveEffect(r.effect->effect);
            delete r.effect;  // drops the handle's reference
            r.effect = nullptr;
        }
        --recordCount_;
        // Swap-remove: the last record moves into slot i, so record order is not preserved. The
        // vacated last slot is zeroed.
        if (i != recordCount_) r = records_[recordCount_];
        records_[recordCount_] = Record{};
        return;
    }
}

void LuaParticleManager::SpotEffect(uint32_t kind, uint32_t count, const ParticleParam* params, uint32_t,
                                    uint32_t flags) {
    if ((flags & kFlagNotLocal) || !manager_) return;
    ParticleEffectHandle* h = ParticleEffect::Create(kind, count, params);
    if (!h) return;
    // Effects that have no effect object or are not triggered are deleted at once, as are all
    // effects when the spot array cannot grow.
    if (!h->effect || !h->effect->triggered || (spotCount_ == spotStorage_ && !GrowStorage(spots_, spotStorage_))) {
        delete h;
        return;
    }
    spots_[spotCount_++] = SpotEntry{h, 0};
    manager_->AddEffect(h->effect);
}

void LuaParticleManager::DropSpot(uint32_t index) {
    SpotEntry& e = spots_[index];
    if (manager_ && e.effect) manager_->RemoveEffect(e.effect->effect);
    delete e.effect;
    --spotCount_;
    if (index != spotCount_) e = spots_[spotCount_];
    spots_[spotCount_] = SpotEntry{};
}

void LuaParticleManager::Advance(float step) {
    if (!manager_) return;
    manager_->Update(step);
    for (uint32_t i = 0; i < spotCount_;) {
        SpotEntry& e = spots_[i];
        // emptyUpdates counts updates with zero particles and is never reset, so a spot is dropped
        // on its third such update, whether or not those updates were consecutive.
        if (e.effect->effect->GetNumParticles() == 0 && ++e.emptyUpdates >= 3) {
            DropSpot(i);  // the moved entry is visited at this index next
            continue;
        }
        ++i;
    }
}

void LuaParticleManager::Clear() {
    while (spotCount_ > 0) DropSpot(spotCount_ - 1);
    while (recordCount_ > 0) Destroy(records_[recordCount_ - 1].handle);
    // The global finder is cleared only when it still points at this manager, so another
    // instance's hook stays in place.
    if (GetParticleEffectFinderContext() == this) SetParticleEffectFinder(nullptr, nullptr);
    // Spots and records were removed above so their RemoveEffect calls ran while the manager still
    // existed.
    delete manager_;
    manager_ = nullptr;
}

void LuaParticleManager::FreeTables() {
    MemFree(records_);
    records_ = nullptr;
    recordStorage_ = recordCount_ = 0;
    MemFree(spots_);
    spots_ = nullptr;
    spotStorage_ = spotCount_ = 0;
}
