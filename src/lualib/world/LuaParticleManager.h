// The scripts' particle effects: a world's particle system and a table of
// effect records addressed by integer handles, plus spot effects (triggered
// bursts without a handle) that retire themselves.
#pragma once
#include <cstdint>

class ParticleManager;
struct ParticleEffectHandle;
struct ParticleParam;

class LuaParticleManager {
public:
    static constexpr uint16_t kFlagNotRemote = 1;  // stored only
    static constexpr uint16_t kFlagNotLocal = 2;   // no effect is made
    static constexpr uint32_t kGrowBy = 16;
    static constexpr uint32_t kAutomaticHandle = 0xFFFFFFFFu;

    struct Record {
        uint32_t handle;
        uint16_t kind;
        uint16_t flags;
        ParticleEffectHandle* effect;  // owned; null without an effect
    };
    struct SpotEntry {
        ParticleEffectHandle* effect;  // owned
        uint32_t emptyUpdates;
    };

    LuaParticleManager();
    ~LuaParticleManager();
    LuaParticleManager(const LuaParticleManager&) = delete;
    LuaParticleManager& operator=(const LuaParticleManager&) = delete;

    // Makes the particle system (absent when out of memory) and restarts the
    // automatic handles at 0; installs the effect finder.
    void CreateManager();
    ParticleManager* GetManager() const { return manager_; }

    ParticleEffectHandle* FindEffect(uint32_t handle, uint16_t* kind = nullptr, uint16_t* flags = nullptr) const;
    void SetParams(uint32_t handle, uint32_t count, const ParticleParam* params);
    // Appends a record (requested handle, or the next automatic one for
    // kAutomaticHandle) and, unless NotLocal, its effect; answers the handle.
    uint32_t Create(uint32_t kind, uint32_t count, const ParticleParam* params, uint32_t requestedHandle,
                    uint32_t flags);
    // Removes the first record with the handle; the last record takes its place.
    void Destroy(uint32_t handle);
    // A triggered burst that retires itself; anything else leaves nothing.
    void SpotEffect(uint32_t kind, uint32_t count, const ParticleParam* params, uint32_t unused, uint32_t flags);
    // Updates the particle system; a spot effect leaves in its third update
    // without particles.
    void Advance(float step);
    // Spot effects, records (last first), then the particle system.
    void Clear();
    void FreeTables();

    uint32_t GetRecordCount() const { return recordCount_; }
    const Record& GetRecord(uint32_t i) const { return records_[i]; }
    uint32_t GetRecordStorage() const { return recordStorage_; }
    uint32_t GetSpotCount() const { return spotCount_; }
    const SpotEntry& GetSpot(uint32_t i) const { return spots_[i]; }

private:
    void DropSpot(uint32_t index);
    static ParticleEffectHandle* FindThunk(void* context, uint32_t handle, uint16_t* kind, uint16_t* flags);

    ParticleManager* manager_ = nullptr;
    Record* records_ = nullptr;
    uint32_t recordStorage_ = 0;
    uint32_t recordCount_ = 0;
    uint32_t nextHandle_ = 0;
    SpotEntry* spots_ = nullptr;
    uint32_t spotStorage_ = 0;
    uint32_t spotCount_ = 0;
};
