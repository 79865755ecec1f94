#include "audio/data/SoundData.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "core/debug/fReport.h"
#include "core/io/fAsyncFile.h"
#include "core/mem/fMemory.h"
#include "core/res/RawGameResourceType.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fResHandle.h"
#include "core/res/fResLoader.h"
#include "core/res/fResLock.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResScopeSet.h"

namespace {

BVAudioType* g_bvAudioType = nullptr;

// Sample data larger than this is not kept.
constexpr uint64_t kMaxSoundSampleBytes = uint64_t(1) << 31;

// The records loaders prepared, each with the holder it was given. The slot
// at 0x24 holds file bytes until a loader writes it (a record without a
// stream, or any 40 bytes a description's variant points at), so readers
// trust it only when this table says a loader wrote it. Each entry also
// keeps the sample bytes the storage was made for: a record whose counts
// were written over since (its bytes are loaded data that other records
// may overlap) no longer yields samples. Open addressing
// with linear probing; the table's memory comes from the C library, since
// entries are added while a load's heap is the current one and outlive it.
class PreparedSoundTable {
public:
    ~PreparedSoundTable() { std::free(m_slots); }

    // False when out of memory (the record then gets no holder).
    bool Add(const SoundDataRecord* record, SoundSampleHolder* holder) {
        std::lock_guard<std::mutex> guard(m_mutex);
        if ((m_count + 1) * 2 > m_capacity && !Grow()) return false;
        uint32_t i = Home(record);
        while (m_slots[i].record && m_slots[i].record != record) i = (i + 1) & (m_capacity - 1);
        if (!m_slots[i].record) ++m_count;
        m_slots[i] = {record, holder, 0};
        return true;
    }
    // Records the sample bytes a listed record's storage holds.
    void SetStoredBytes(const SoundDataRecord* record, uint64_t bytes) {
        std::lock_guard<std::mutex> guard(m_mutex);
        const uint32_t i = IndexOf(record);
        if (i != kNone) m_slots[i].storedBytes = bytes;
    }
    // The holder listed with the record (null when none), and the bytes its
    // storage holds.
    SoundSampleHolder* Find(const SoundDataRecord* record, uint64_t* storedBytes = nullptr) {
        std::lock_guard<std::mutex> guard(m_mutex);
        const uint32_t i = IndexOf(record);
        if (storedBytes) *storedBytes = i == kNone ? 0 : m_slots[i].storedBytes;
        return i == kNone ? nullptr : m_slots[i].holder;
    }
    // The holder removed with the record, null when none was listed.
    SoundSampleHolder* Remove(const SoundDataRecord* record) {
        std::lock_guard<std::mutex> guard(m_mutex);
        uint32_t i = IndexOf(record);
        if (i == kNone) return nullptr;
        SoundSampleHolder* holder = m_slots[i].holder;
        const uint32_t mask = m_capacity - 1;
        // Backward-shift deletion keeps every probe chain unbroken.
        for (uint32_t j = (i + 1) & mask; m_slots[j].record; j = (j + 1) & mask) {
            const uint32_t home = Home(m_slots[j].record);
            const bool movable = i <= j ? (home <= i || home > j) : (home <= i && home > j);
            if (movable) {
                m_slots[i] = m_slots[j];
                i = j;
            }
        }
        m_slots[i] = {};
        --m_count;
        return holder;
    }

private:
    struct Slot {
        const SoundDataRecord* record;
        SoundSampleHolder*     holder;
        uint64_t               storedBytes;
    };
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    uint32_t Home(const SoundDataRecord* record) const {
        const uint64_t h = (uint64_t(reinterpret_cast<uintptr_t>(record)) >> 3) * 0x9E3779B97F4A7C15ull;
        return uint32_t(h >> 32) & (m_capacity - 1);
    }
    uint32_t IndexOf(const SoundDataRecord* record) const {
        if (!m_count || !record) return kNone;
        for (uint32_t i = Home(record);; i = (i + 1) & (m_capacity - 1)) {
            if (m_slots[i].record == record) return i;
            if (!m_slots[i].record) return kNone;
        }
    }
    bool Grow() {
        const uint32_t capacity = m_capacity ? m_capacity * 2 : 64;
        auto* slots = static_cast<Slot*>(std::calloc(capacity, sizeof(Slot)));
        if (!slots) return false;
        Slot* old = m_slots;
        const uint32_t oldCapacity = m_capacity;
        m_slots = slots;
        m_capacity = capacity;
        for (uint32_t k = 0; k < oldCapacity; ++k) {
            if (!old[k].record) continue;
            uint32_t i = Home(old[k].record);
            while (m_slots[i].record) i = (i + 1) & (m_capacity - 1);
            m_slots[i] = old[k];
        }
        std::free(old);
        return true;
    }

    std::mutex m_mutex;
    Slot*      m_slots = nullptr;
    uint32_t   m_capacity = 0;
    uint32_t   m_count = 0;
};

PreparedSoundTable& PreparedSounds() {
    static PreparedSoundTable table;
    return table;
}

// Whether a record's sample data can be kept: mono or stereo, and no more
// bytes than its chunk brings (nor than 2^31).
bool SoundRecordIsStorable(const SoundDataRecord& r, uint32_t chunkSize) {
    const uint64_t bytes = r.GetSampleBytes();
    return (r.channels == 1 || r.channels == 2) && bytes <= chunkSize && bytes <= kMaxSoundSampleBytes;
}

class SoundDataLoader : public fResLoader {
public:
    explicit SoundDataLoader(SoundDataRecord* record) : m_record(record) {}

    // The holder, then the storage (when the record's counts allow one).
    // Answers true in every case: a record left without storage is loaded,
    // but never read or played.
    bool TakeChunk(uint32_t size, uint32_t) override {
        if (!m_record || m_taken) return true;
        m_taken = true;
        if (PreparedSounds().Find(m_record)) return true;  // another stream prepared it
        m_record->holder = Ptr32<SoundSampleHolder>::Null();
        auto* holder = static_cast<SoundSampleHolder*>(MemAlloc(sizeof(SoundSampleHolder)));
        Ptr32<SoundSampleHolder> slot;
        if (!holder || !slot.TrySet(holder) || !PreparedSounds().Add(m_record, holder)) {
            MemFree(holder);
            return true;
        }
        holder->samples = Ptr32<int16_t>::Null();
        m_record->holder = slot;
        if (!SoundRecordIsStorable(*m_record, size)) {
            ReportMessage(kReportError, nullptr,
                          TempFormat("sound of %u channel(s) and %u frames does not fit its %u data bytes; kept silent",
                                     unsigned(m_record->channels), unsigned(m_record->frames), unsigned(size)),
                          "Audio", 0, __FILE__, __LINE__, "SoundDataLoader::TakeChunk");
            return true;
        }
        const uint64_t bytes = m_record->GetSampleBytes();
        void* storage = MemAllocAligned(16, uint32_t(bytes), 0);
        if (storage && !holder->samples.TrySet(static_cast<int16_t*>(storage))) MemFree(storage);
        m_storage = holder->samples.Get();
        m_bytes = m_storage ? uint32_t(bytes) : 0;
        PreparedSounds().SetStoredBytes(m_record, m_bytes);
        return true;
    }

    // One read of the sample bytes into the storage; the rest of the chunk
    // (or all of it, without storage) is stepped over.
    bool ReadChunk(fAsyncFile* file, uint32_t size, uint32_t) override {
        if (!file) return false;
        uint32_t used = 0;
        bool ok = true;
        if (m_storage && !m_read) {
            ok = file->Read(m_storage, m_bytes);
            used = m_bytes;
        }
        m_read = true;
        if (size > used) file->Seek(size - used, 1);
        return ok;
    }

    void Reserved() override { Release(); }
    void ReleaseChunk(uint32_t) override { Release(); }

private:
    // Frees the storage and the holder this record was given and clears
    // the slot; nothing when the record has none.
    void Release() {
        m_storage = nullptr;
        if (!m_record) return;
        SoundSampleHolder* holder = PreparedSounds().Remove(m_record);
        if (!holder) return;
        MemFree(holder->samples.Get());
        holder->samples = Ptr32<int16_t>::Null();
        MemFree(holder);
        m_record->holder = Ptr32<SoundSampleHolder>::Null();
    }

    SoundDataRecord* m_record;
    int16_t*         m_storage = nullptr;
    uint32_t         m_bytes = 0;
    bool             m_taken = false;
    bool             m_read = false;
};

}  // namespace

SoundSampleHolder* SoundDataRecord::GetHolder() const {
    SoundSampleHolder* h = PreparedSounds().Find(this);
    return h && holder.Get() == h ? h : nullptr;
}

const int16_t* SoundDataRecord::GetSamples() const {
    uint64_t stored = 0;
    const SoundSampleHolder* h = PreparedSounds().Find(this, &stored);
    if (!h || holder.Get() != h) return nullptr;
    const int16_t* samples = h->samples.Get();
    // Counts changed since the load would send readers past the storage.
    return samples && GetSampleBytes() == stored ? samples : nullptr;
}

BVAudioType::BVAudioType() : fResTypeInfo("BV2M", "BVAudio", 2, "aud") {}

fResLoader* BVAudioType::CreateLoaderFor(const fResLoaderSource* source, void* data) {
    const bool misplaced = reinterpret_cast<uintptr_t>(data) % alignof(SoundDataRecord) != 0;
    if (data && (misplaced || (source && source->overlay && source->overlay->BlockBytesFrom(data) < sizeof(SoundDataRecord)))) {
        ReportMessage(kReportError, nullptr,
                      TempFormat("sound %s: its record is cut short or misaligned; not loaded",
                                 source && source->symbolName ? source->symbolName : "?"),
                      "Audio", 0, __FILE__, __LINE__, "BVAudioType::CreateLoaderFor");
        return nullptr;
    }
    return CreateLoader(data);
}

fResLoader* BVAudioType::CreateLoader(void* data) {
    return new (std::nothrow) SoundDataLoader(static_cast<SoundDataRecord*>(data));
}

bool BVAudioType::GetMemoryUsage(fResMemoryUsage* out, const void* data) {
    if (!out) return false;
    out->other = 0;
    out->main = sizeof(SoundDataRecord);
    const SoundSampleHolder* h = data ? static_cast<const SoundDataRecord*>(data)->GetHolder() : nullptr;
    if (h) out->main += MemBlockSize(h->samples.Get()) + MemBlockSize(h);
    return true;
}

void BVAudio::Register() {
    RegisterRawGameResourceType(g_bvAudioType, "BVAudio", [] { return new (std::nothrow) BVAudioType; });
}
void BVAudio::Unregister() { UnregisterRawGameResourceType(g_bvAudioType); }
BVAudioType* BVAudio::GetResType() { return g_bvAudioType; }

SoundDataRecord* FindAudio(const fString& name) {
    fResScopeSet* scope = GetGameResourceScope();
    if (!scope) return nullptr;
    fString qualified = name;
    qualified.AppendCStr(":aud");
    fResLockGuard lock;
    fResHandle handle(qualified, scope);
    const fResEntry* entry = handle.GetEntry();
    void* data = entry ? entry->GetData() : nullptr;
    if (!data || reinterpret_cast<uintptr_t>(data) % alignof(SoundDataRecord) != 0) return nullptr;
    if (!entry->owner || entry->owner->BlockBytesFrom(data) < sizeof(SoundDataRecord)) return nullptr;
    return static_cast<SoundDataRecord*>(data);
}
