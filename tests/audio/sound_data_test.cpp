// Sound data and sound-effect description resources: the two types, sounds
// and descriptions loaded from writer-built overlays through the resource
// manager, name look-ups in the game scope, and the play request.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "audio/data/SoundData.h"
#include "audio/data/SoundEffectDesc.h"
#include "audio/support/SoundOverlayBuilder.h"
#include "core/file/fFileSystem.h"
#include "core/kernel/fModuleRef.h"
#include "core/math/fRandom.h"
#include "core/mem/fArena.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/res/fGameResourceScope.h"
#include "core/res/fRes.h"
#include "core/res/fResLoader.h"
#include "core/res/fResLock.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResScopeSet.h"
#include "core/support/OverlayDriver.h"
#include "core/support/TempDir.h"

using namespace soundtest;

namespace {

fResScopeSet* g_soundTestScope = nullptr;
fResScopeSet* SoundTestScope() { return g_soundTestScope; }

TEST(SoundTypes, FoundRegisteredOnceAndCountedPerRegistration) {
    const int32_t before = GetResModuleRef().count;
    BVAudio::Register();
    BVAudioType* audio = BVAudio::GetResType();
    ASSERT_NE(audio, nullptr);
    EXPECT_NE(fRes::GetLock(), nullptr);
    BVAudio::Register();
    EXPECT_EQ(BVAudio::GetResType(), audio);
    SoundEffectDesc::Initialise();
    SoundEffectDesc::Initialise();
    fResTypeInfo* sfx = SoundEffectDesc::GetResType();
    ASSERT_NE(sfx, nullptr);
    EXPECT_EQ(GetResModuleRef().count, before + 4);
    EXPECT_EQ(fResTypeInfo::FindType(fString("BV2M"), fString("BVAudio"), 2, fString("aud")), audio);
    EXPECT_EQ(fResTypeInfo::FindType(fString("bv2m"), fString("SoundEffectDesc"), 1, fString("SFX")), sfx);
    EXPECT_EQ(fResTypeInfo::FindType(fString("BV2M"), fString("BVAudio"), 1, fString("aud")), nullptr);

    // Memory use: 40 without a record or holder, 20 for a description.
    fResMemoryUsage use{7, 7};
    EXPECT_TRUE(audio->GetMemoryUsage(&use, nullptr));
    EXPECT_EQ(use.other, 0u);
    EXPECT_EQ(use.main, 40u);
    SoundDataRecord bare{};
    use = {7, 7};
    EXPECT_TRUE(audio->GetMemoryUsage(&use, &bare));
    EXPECT_EQ(use.main, 40u);
    use = {7, 7};
    EXPECT_TRUE(sfx->GetMemoryUsage(&use, nullptr));
    EXPECT_EQ(use.other, 0u);
    EXPECT_EQ(use.main, 20u);
    fResLoader* loader = sfx->CreateLoader(&bare);
    ASSERT_NE(loader, nullptr);
    EXPECT_TRUE(loader->TakeChunk(16, 0));
    delete loader;

    SoundEffectDesc::Shutdown();
    BVAudio::Unregister();
    EXPECT_EQ(BVAudio::GetResType(), nullptr);
    EXPECT_EQ(GetResModuleRef().count, before + 2);
    SoundEffectDesc::Shutdown();
    BVAudio::Unregister();
    EXPECT_EQ(GetResModuleRef().count, before);
    EXPECT_EQ(fRes::GetLock(), nullptr);
}

// The loader over a record outside any overlay: prepare, then release.
TEST(SoundTypes, ReleaseFreesStorageAndHolderAndClearsTheSlot) {
    BVAudio::Register();
    alignas(16) SoundDataRecord record{};
    record.channels = 2;
    record.frames = 100;
    record.holder = Ptr32<SoundSampleHolder>::FromOffset(0x1234);  // file bytes before the load
    EXPECT_EQ(record.GetHolder(), nullptr);
    fResLoader* loader = BVAudio::GetResType()->CreateLoader(&record);
    ASSERT_NE(loader, nullptr);
    EXPECT_TRUE(loader->TakeChunkInHeap(400, 0, fResOverlayData::GetResourceHeap()));
    SoundSampleHolder* holder = record.GetHolder();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(record.holder.Get(), holder);
    const int16_t* samples = record.GetSamples();
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(samples) % 16, 0u);
    EXPECT_TRUE(fArena::Contains(holder) && fArena::Contains(samples));
    fResMemoryUsage use{};
    EXPECT_TRUE(BVAudio::GetResType()->GetMemoryUsage(&use, &record));
    EXPECT_EQ(use.main, 40u + MemBlockSize(holder) + MemBlockSize(samples));
    EXPECT_GE(MemBlockSize(samples), 400u);
    // Counts written over after the load (the record's bytes are loaded
    // data, which other records may overlap) no longer match the storage.
    for (uint8_t channels : {uint8_t(1), uint8_t(4)}) {
        record.channels = channels;
        EXPECT_EQ(record.GetSamples(), nullptr);
    }
    record.channels = 2;
    record.frames = 101;
    EXPECT_EQ(record.GetSamples(), nullptr);
    record.frames = 100;
    EXPECT_EQ(record.GetSamples(), samples);
    delete loader;
    // At unload the overlay makes the loader again and releases the chunk.
    loader = BVAudio::GetResType()->CreateLoader(&record);
    loader->ReleaseChunk(0);
    EXPECT_EQ(record.holder.offset, 0u);
    EXPECT_EQ(record.GetSamples(), nullptr);
    loader->Reserved();  // nothing left to free
    delete loader;
    BVAudio::Unregister();
}

class SoundLoad : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        ASSERT_FALSE(dir.name.empty());
        BVAudio::Register();
        SoundEffectDesc::Initialise();
        g_soundTestScope = fResScopeSet::Create(2);
        ASSERT_NE(g_soundTestScope, nullptr);
        SetGameResourceScopeHook(&SoundTestScope);
    }
    void TearDown() override {
        for (uint32_t m = 0; m < 2; ++m) Unload(m);
        SetGameResourceScopeHook(nullptr);
        {
            fResEnterGuard guard;
            g_soundTestScope->Release();
            g_soundTestScope = nullptr;
        }
        SoundEffectDesc::Shutdown();
        BVAudio::Unregister();
    }

    // Writes the description and loads it as member m of the game scope;
    // false when it does not link.
    bool Load(const ovw::OverlayDesc& d, uint32_t m = 0, bool expectLink = true, fResScope* registeredIn = nullptr) {
        Unload(m);
        const std::string base = dir.Abs() + "/o" + std::to_string(m_count++);
        fResOverlayScope* scope = testsupport::WriteAndWant(d, base, nullptr, expectLink, registeredIn);
        if (!scope) return false;
        m_scopes[m] = scope;
        fResEnterGuard guard;
        g_soundTestScope->SetMember(m, scope);
        return true;
    }
    void Unload(uint32_t m) {
        if (!m_scopes[m]) return;
        {
            fResEnterGuard guard;
            g_soundTestScope->SetMember(m, nullptr);
        }
        m_scopes[m]->ReleaseWant();
        m_scopes[m]->Release();
        m_scopes[m] = nullptr;
    }

    testsupport::TempDir dir;
    fResOverlayScope* m_scopes[2] = {nullptr, nullptr};
    uint32_t m_count = 0;
};

size_t ResourceBytesInUse() {
    fLockedHeap* heap = fResOverlayData::GetResourceHeap();
    heap->Lock();
    const size_t bytes = heap->Heap().GetBytesInUse();
    heap->Unlock();
    return bytes;
}

TEST_F(SoundLoad, TwoSecondsOfMonoLoadWholeAndGoWithTheOverlay) {
    const Tone tone{"hum", 22050, 1, 44100};
    const Tone loop{"drone", 44100, 2, 300, true, 220.0f, 4000, SoundDataRecord::kFlagSkipPreUpdate};
    // A first load and unload, so the resource heap holds what the
    // manager keeps between loads.
    ASSERT_TRUE(Load(SoundOverlay({tone, loop}, {})));
    Unload(0);
    const size_t before = ResourceBytesInUse();
    ASSERT_TRUE(Load(SoundOverlay({tone, loop}, {})));
    SoundDataRecord* r = FindAudio(fString("hum"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetChannelCount(), 1u);
    EXPECT_EQ(r->GetRate(), 22050u);
    EXPECT_EQ(r->GetFrameCount(), 44100u);
    EXPECT_EQ(r->GetSampleBytes(), 88200u);
    EXPECT_EQ(r->GetLength(), 88200u);
    EXPECT_FLOAT_EQ(r->GetDuration(), 2.0f);
    EXPECT_FALSE(r->IsLooping());
    const std::vector<uint8_t> want = ToneSamples(tone);
    const int16_t* samples = r->GetSamples();
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(std::memcmp(samples, want.data(), want.size()), 0);
    EXPECT_TRUE(fArena::Contains(samples) && fArena::Contains(r->GetHolder()));
    EXPECT_EQ(r->holder.Get(), r->GetHolder());
    fResMemoryUsage use{};
    EXPECT_TRUE(BVAudio::GetResType()->GetMemoryUsage(&use, r));
    EXPECT_EQ(use.main, 40u + MemBlockSize(samples) + MemBlockSize(r->GetHolder()));

    SoundDataRecord* d = FindAudio(fString("DRONE"));
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->IsLooping());
    EXPECT_TRUE(d->SkipsPreUpdate());
    EXPECT_EQ(d->GetChannelCount(), 2u);
    ASSERT_NE(d->GetSamples(), nullptr);
    EXPECT_EQ(std::memcmp(d->GetSamples(), ToneSamples(loop).data(), 1200), 0);

    EXPECT_EQ(FindAudio(fString("nothing")), nullptr);
    EXPECT_EQ(SoundEffectDesc::FindSoundEffectDesc(fString("hum")), nullptr);  // no such description
    Unload(0);
    EXPECT_EQ(FindAudio(fString("hum")), nullptr);
    // Storage and holders went back to the resource heap with the overlay.
    EXPECT_EQ(ResourceBytesInUse(), before);
}

// Records whose counts disagree with their data keep no storage; the
// stream stays in step, so the sound after them still loads whole.
TEST_F(SoundLoad, RecordsThatCannotBeStoredAreFoundButSilent) {
    struct Row {
        const char* what;
        Tone tone;
        bool stored;
    };
    const Row rows[] = {
        {"no channels", {"a", 22050, 0, 100}, false},
        {"three channels", {"a", 22050, 3, 100}, false},
        {"255 channels, 32-bit size wraps", {"a", 22050, 255, 0x80808081u, false, 1, 1, 0, 0}, false},
        {"chunk one byte short", {"a", 22050, 1, 100, false, 441, 8192, 0, -1}, false},
        {"chunk longer than the samples", {"a", 22050, 2, 100, false, 441, 8192, 0, 37}, true},
        {"no frames", {"a", 22050, 1, 0}, true},
    };
    const Tone after{"b", 11025, 1, 999, false, 300.0f};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Tone t = row.tone;
        std::vector<Tone> tones{t, after};
        ovw::OverlayDesc d;
        if (t.frames > 1000000) {  // write a short chunk for the huge count
            Tone small = t;
            small.channels = 1;
            small.frames = 64;
            d = SoundOverlay({small, after}, {});
            d.parts[0].groups[0].blocks[0].data = ToneRecord(t);
        } else {
            d = SoundOverlay(tones, {});
        }
        ASSERT_TRUE(Load(d));
        SoundDataRecord* r = FindAudio(fString("a"));
        ASSERT_NE(r, nullptr);
        EXPECT_NE(r->GetHolder(), nullptr);
        if (row.stored && t.frames) {
            ASSERT_NE(r->GetSamples(), nullptr);
            EXPECT_EQ(std::memcmp(r->GetSamples(), ToneSamples(t).data(), size_t(r->GetSampleBytes())), 0);
        } else if (!row.stored) {
            EXPECT_EQ(r->GetSamples(), nullptr);
        }
        SoundDataRecord* b = FindAudio(fString("b"));
        ASSERT_NE(b, nullptr);
        ASSERT_NE(b->GetSamples(), nullptr);
        EXPECT_EQ(std::memcmp(b->GetSamples(), ToneSamples(after).data(), 1998), 0);
        Unload(0);
    }
}

// A record the file places off its alignment or cut short by its block
// gets no loader, and its slot's file bytes are never taken for a holder:
// it has no samples. The sound after it still loads.
TEST_F(SoundLoad, RecordsWithoutALoaderHaveNoSamples) {
    const Tone a{"a"}, b{"b", 8000, 1, 50};
    auto expectSilentA = [] {
        const SoundDataRecord* r = FindAudio(fString("a"));
        EXPECT_TRUE(!r || (!r->GetHolder() && !r->GetSamples()));
        const SoundDataRecord* s = FindAudio(fString("b"));
        ASSERT_NE(s, nullptr);
        EXPECT_NE(s->GetSamples(), nullptr);
    };
    ovw::OverlayDesc d = SoundOverlay({a, b}, {});
    d.parts[0].groups[0].blocks[0].data.resize(36);
    ASSERT_TRUE(Load(d));
    EXPECT_EQ(FindAudio(fString("a")), nullptr);
    expectSilentA();

    d = SoundOverlay({a, b}, {});
    d.parts[0].groups[0].blocks[0].data.insert(d.parts[0].groups[0].blocks[0].data.begin(), 2, 0);
    d.parts[0].links[0].offset = 2;
    ASSERT_TRUE(Load(d));
    expectSilentA();

    // No stream at all: the slot keeps what the file wrote there, and a
    // description naming the sound fills no request with it.
    d = SoundOverlay({a, b}, {{"ea", 1, 1, 2, false, false, 0, {{"a"}}}});
    PutU32(d.parts[0].groups[0].blocks[0].data, 0x24, 0x00DEADB0u);
    d.parts[0].streams.erase(d.parts[0].streams.begin());
    ASSERT_TRUE(Load(d));
    SoundDataRecord* r = FindAudio(fString("a"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->holder.offset, 0x00DEADB0u);
    expectSilentA();
    SoundPlayRequest req;
    SoundEffectDesc::FillRequest(&req, SoundEffectDesc::FindSoundEffectDesc(fString("ea")));
    EXPECT_EQ(req.sound, nullptr);
    fResMemoryUsage use{};
    EXPECT_TRUE(BVAudio::GetResType()->GetMemoryUsage(&use, r));
    EXPECT_EQ(use.main, 40u);
}

// The generator's draws for one fill from a state word: the variant draw
// and the two float draws.
struct Draws {
    uint32_t index;
    float volume, pitch;
    uint32_t wordAfter;
};
Draws DrawFrom(uint32_t word, uint32_t floats = 2) {
    gParkMillerWord = word;
    Draws d{RandomInt(), 0, 0, 0};
    if (floats > 0) d.volume = RandomFloat();
    if (floats > 1) d.pitch = RandomFloat();
    d.wordAfter = gParkMillerWord;
    return d;
}

TEST_F(SoundLoad, FillRequestPicksAVariantAndDrawsItsRanges) {
    std::vector<Tone> tones{{"t0"}, {"t1"}, {"t2"}};
    auto three = [](const char* name, bool noRepeat, uint32_t last) {
        Effect e{name, 2.5f, 3.0f, 40.0f, false, noRepeat, last, {}};
        for (int k = 0; k < 3; ++k) e.variants.push_back({"t" + std::to_string(k), float(k), float(k), 1.0f, 1.0f});
        return e;
    };
    Effect one{"one", 0.5f, 1.0f, 9.0f, true, true, 5, {{"t1", 0.25f, 0.75f, 0.5f, 2.0f}}};
    Effect none{"none", 1, 1, 2, false, true, 0, {{"t0"}}, 0};
    Effect silent{"silent", 1, 1, 2, false, false, 0, {{""}}};
    Effect pastblock{"pastblock", 1, 1, 2, false, false, 0, {{"t0"}}, 5};
    // Variants whose sound slot the file points into the description's own
    // block: at the description and at its variant table.
    Effect selfref{"selfref", 1, 1, 2, false, false, 0, {{"t0"}}};
    Effect tableref{"tableref", 1, 1, 2, false, false, 0, {{"t0"}}};
    ovw::OverlayDesc overlay = SoundOverlay(tones, {one, three("last2", true, 2), three("last0", true, 0),
                                                    three("plain", false, 3), none, silent, pastblock, selfref, tableref});
    for (ovw::PointerDesc& ptr : overlay.parts[0].pointers) {
        if (ptr.srcOffset != 20 || (ptr.srcBlock != "sfx7" && ptr.srcBlock != "sfx8")) continue;
        ptr.dstBlock = ptr.srcBlock;
        ptr.dstOffset = ptr.srcBlock == "sfx7" ? 0 : 20;
    }
    ASSERT_TRUE(Load(overlay));
    SoundDataRecord* sounds[3] = {FindAudio(fString("t0")), FindAudio(fString("t1")), FindAudio(fString("t2"))};
    const uint32_t seeds[] = {kParkMillerStartWord, 1, 77, 123456789, 0x7FFFFFFE, 5555, 987, 31337};

    for (uint32_t seed : seeds) {
        SCOPED_TRACE(seed);
        SoundPlayRequest req;
        // Count 1 with the no-repeat bit: variant 0, last bits kept.
        SoundEffectDesc* e = SoundEffectDesc::FindSoundEffectDesc(fString("one"));
        ASSERT_NE(e, nullptr);
        const uint32_t flags = e->flags;
        Draws w = DrawFrom(seed);
        gParkMillerWord = seed;
        SoundEffectDesc::FillRequest(&req, e);
        EXPECT_EQ(gParkMillerWord, w.wordAfter);
        EXPECT_EQ(e->flags, flags);
        EXPECT_EQ(req.sound, sounds[1]);
        EXPECT_EQ(req.positional, 1);
        EXPECT_EQ(req.priority, 0.5f);
        EXPECT_EQ(req.volumeMultiplier, 1.0f);
        EXPECT_EQ(req.pitchMultiplier, 1.0f);
        EXPECT_EQ(req.randomVolume, w.volume * (0.75f - 0.25f) + 0.25f);
        EXPECT_EQ(req.randomPitch, w.pitch * (2.0f - 0.5f) + 0.5f);
        EXPECT_EQ(req.minDistance, 1.0f);
        EXPECT_EQ(req.maxDistance, 9.0f);
        EXPECT_EQ(req.value1, 0u);
        EXPECT_EQ(req.desc, e);

        // Count 3 with the no-repeat bit, last 2: RandomInt mod 2, stored.
        e = SoundEffectDesc::FindSoundEffectDesc(fString("last2"));
        uint32_t other = e->flags & ~SoundEffectDesc::kLastMask;
        w = DrawFrom(seed);
        gParkMillerWord = seed;
        SoundEffectDesc::FillRequest(&req, e);
        const uint32_t picked = w.index % 2;
        EXPECT_EQ(req.sound, sounds[picked]);
        EXPECT_EQ(req.randomVolume, float(picked));  // min = max: exactly that value
        EXPECT_EQ(req.randomPitch, 1.0f);
        EXPECT_EQ(gParkMillerWord, w.wordAfter);  // and both draws were made
        EXPECT_EQ(e->GetLastVariant(), picked);
        EXPECT_EQ(e->flags & ~SoundEffectDesc::kLastMask, other);
        e->flags = (e->flags & ~SoundEffectDesc::kLastMask) | (2u << SoundEffectDesc::kLastShift);

        // Last 0: the draw d gives d + 1.
        e = SoundEffectDesc::FindSoundEffectDesc(fString("last0"));
        other = e->flags & ~SoundEffectDesc::kLastMask;
        gParkMillerWord = seed;
        SoundEffectDesc::FillRequest(&req, e);
        EXPECT_EQ(req.sound, sounds[w.index % 2 + 1]);
        EXPECT_EQ(e->GetLastVariant(), w.index % 2 + 1);
        EXPECT_EQ(e->flags & ~SoundEffectDesc::kLastMask, other);
        e->flags = other;

        // Without the bit: RandomInt mod count, the flags untouched.
        e = SoundEffectDesc::FindSoundEffectDesc(fString("plain"));
        const uint32_t plainFlags = e->flags;
        gParkMillerWord = seed;
        SoundEffectDesc::FillRequest(&req, e);
        EXPECT_EQ(req.sound, sounds[w.index % 3]);
        EXPECT_EQ(req.positional, 0);
        EXPECT_EQ(req.priority, 2.5f);
        EXPECT_EQ(e->flags, plainFlags);

        // Count 0 draws nothing; a variant without sound, or whose sound is
        // no sound record, draws its index only; a table that runs past its
        // block fills nothing.
        for (const char* name : {"none", "silent", "pastblock", "selfref", "tableref"}) {
            SCOPED_TRACE(name);
            e = SoundEffectDesc::FindSoundEffectDesc(fString(name));
            ASSERT_NE(e, nullptr);
            const uint32_t before = e->flags;
            req.sound = sounds[0];
            gParkMillerWord = seed;
            SoundEffectDesc::FillRequest(&req, e);
            EXPECT_EQ(req.sound, nullptr);
            EXPECT_EQ(req.desc, nullptr);
            EXPECT_EQ(e->flags, before);
            const bool drawsIndex = std::string(name) != "none" && std::string(name) != "pastblock";
            EXPECT_EQ(gParkMillerWord, drawsIndex ? DrawFrom(seed, 0).wordAfter : seed);
        }
    }
    SoundPlayRequest req;
    req.priority = 3;
    SoundEffectDesc::FillRequest(&req, nullptr);
    EXPECT_EQ(req.sound, nullptr);
    EXPECT_EQ(req.priority, 0.0f);
    // A description that lies in no loaded overlay fills nothing.
    SoundEffectDesc copy = *SoundEffectDesc::FindSoundEffectDesc(fString("plain"));
    SoundEffectDesc::FillRequest(&req, &copy);
    EXPECT_EQ(req.sound, nullptr);
    Unload(0);
    EXPECT_EQ(SoundEffectDesc::FindSoundEffectDesc(fString("plain")), nullptr);
}

// A variant may name a sound of another overlay: the sound record is
// checked against the overlay that holds it.
TEST_F(SoundLoad, AVariantsSoundMayLieInAnotherOverlay) {
    ASSERT_TRUE(Load(SoundOverlay({{"far", 8000, 1, 80}}, {})));
    ASSERT_TRUE(Load(SoundOverlay({}, {{"e", 1, 1, 2, false, false, 0, {{"far"}}}}), 1, true, m_scopes[0]));
    SoundEffectDesc* e = SoundEffectDesc::FindSoundEffectDesc(fString("e"));
    ASSERT_NE(e, nullptr);
    SoundPlayRequest req;
    SoundEffectDesc::FillRequest(&req, e);
    EXPECT_EQ(req.sound, FindAudio(fString("far")));
    EXPECT_NE(req.sound, nullptr);
}

// Mutated fixtures: record fields, the description's flag word, the slots
// of the variant table and of each variant's sound, block and chunk sizes.
// Each overlay holds 50 copies of the fixture (two tones, two
// descriptions), each copy mutated on its own: 10,000 mutated fixtures in
// 200 loads. Whatever is found lies inside a loaded block, stored samples
// are whole, and every description fills 20 requests (its variant choices
// repeat long before that).
TEST_F(SoundLoad, MutatedOverlaysLoadFindAndFillSafely) {
    constexpr uint32_t kLoads = 200, kCopies = 50, kFills = 20;
    std::vector<Tone> tones;
    std::vector<Effect> effects;
    for (uint32_t c = 0; c < kCopies; ++c) {
        const std::string n = std::to_string(c);
        tones.push_back({"a" + n, 22050, 1, 64});
        tones.push_back({"b" + n, 11025, 2, 40, true});
        effects.push_back({"e" + n, 1, 1, 50, false, true, 1, {{"a" + n, 0.5f, 1}, {"b" + n, 0.2f, 0.4f, 0.9f, 1.1f}, {""}}});
        effects.push_back({"f" + n, 2, 1, 9, true, false, 0, {{"b" + n}}});
    }
    std::mt19937 rng(20261213u);
    auto word = [&]() -> uint32_t {
        switch (rng() % 4) {
        case 0: return rng() % 8;
        case 1: return 0xFFFFFFFFu - rng() % 4;
        case 2: return 1u << (rng() % 32);
        default: return uint32_t(rng());
        }
    };
    uint32_t linked = 0, found = 0, filled = 0;
    const ovw::OverlayDesc fixture = SoundOverlay(tones, effects);
    for (uint32_t load = 0; load < kLoads; ++load) {
        ovw::OverlayDesc d = fixture;
        ovw::PartDesc& p = d.parts[0];
        // Blocks: the tones first (aud0, aud1 ...), then the descriptions.
        std::vector<ovw::BlockDesc>& blocks = p.groups[0].blocks;
        const uint32_t toneCount = uint32_t(tones.size());
        for (uint32_t c = 0; c < kCopies; ++c) {
            const uint32_t edits = 1 + rng() % 3;
            for (uint32_t k = 0; k < edits; ++k) {
                const uint32_t toneIndex = 2 * c + rng() % 2, effectIndex = 2 * c + rng() % 2;
                std::vector<uint8_t>& tone = blocks[toneIndex].data;
                std::vector<uint8_t>& effect = blocks[toneCount + effectIndex].data;
                const std::string effectId = blocks[toneCount + effectIndex].id;
                switch (rng() % 10) {
                case 0: if (tone.size() > 1) tone[1] = uint8_t(rng() % 3 ? rng() % 4 : rng()); break;
                case 1: if (tone.size() >= 12) PutU32(tone, 8, word()); break;
                case 2: if (tone.size() >= 16) PutU32(tone, 12, word()); break;
                case 3: if (tone.size() >= 20) PutU32(tone, 16, word()); break;
                case 4: if (tone.size() >= 4) PutU16(tone, 2, uint16_t(word())); break;
                case 5:
                    if (effect.size() >= 16) {
                        uint32_t f = uint32_t(effect[12]) | uint32_t(effect[13]) << 8 | uint32_t(effect[14]) << 16 |
                                     uint32_t(effect[15]) << 24;
                        if (rng() % 2) f = (f & ~(0x3FFFu << 17)) | ((word() & 0x3FFF) << 17);
                        else f = (f & ~(0x3FFFu << 3)) | ((word() & 0x3FFF) << 3);
                        if (rng() % 4 == 0) f ^= 1u << (rng() % 32);
                        PutU32(effect, 12, f);
                    }
                    break;
                case 6:
                case 7: {
                    // One of the description's slots (table or a variant's
                    // sound) moved to another target, or dropped so that it
                    // keeps its file bytes.
                    std::vector<size_t> own;
                    for (size_t i = 0; i < p.pointers.size(); ++i)
                        if (p.pointers[i].srcBlock == effectId) own.push_back(i);
                    if (own.empty()) break;
                    const size_t i = own[rng() % own.size()];
                    if (rng() % 5 == 0) {
                        if (effect.size() >= p.pointers[i].srcOffset + 4) PutU32(effect, p.pointers[i].srcOffset, word());
                        p.pointers.erase(p.pointers.begin() + long(i));
                    } else {
                        p.pointers[i].dstBlock = blocks[rng() % blocks.size()].id;
                        p.pointers[i].dstOffset = rng() % 64;
                    }
                    break;
                }
                case 8: {
                    std::vector<uint8_t>& b = rng() % 2 ? tone : effect;
                    b.resize(rng() % 80, uint8_t(rng()));
                    break;
                }
                default: {
                    std::vector<uint8_t>& chunk = p.streams[toneIndex].chunks[0].data;
                    chunk.resize(rng() % 3 ? rng() % (chunk.size() + 16) : chunk.size() + rng() % 4096, uint8_t(rng()));
                    break;
                }
                }
            }
        }
        if (!Load(d, 0, false)) continue;
        ++linked;
        for (const Tone& t : tones) {
            const SoundDataRecord* r = FindAudio(fString(t.name.c_str()));
            if (!r) continue;
            ++found;
            ASSERT_GE(SoundLoadedBlockBytesFrom(r), 40u);
            if (const int16_t* samples = r->GetSamples()) {
                const uint64_t bytes = r->GetSampleBytes();
                ASSERT_TRUE(r->GetChannelCount() == 1 || r->GetChannelCount() == 2);
                ASSERT_GE(uint64_t(MemBlockSize(samples)), bytes);
                volatile int16_t touch = bytes ? samples[bytes / 2 - 1] : 0;
                (void)touch;
            }
        }
        for (const Effect& e : effects) {
            SoundEffectDesc* desc = SoundEffectDesc::FindSoundEffectDesc(fString(e.name.c_str()));
            SoundPlayRequest req;
            const SoundDataRecord* checked = nullptr;
            for (uint32_t n = 0; n < kFills; ++n) {
                SoundEffectDesc::FillRequest(&req, desc);
                if (!req.sound) continue;
                ++filled;
                if (req.sound == checked) continue;
                ASSERT_EQ(req.desc, desc);
                ASSERT_GE(SoundLoadedBlockBytesFrom(req.sound), 40u);
                checked = req.sound;
            }
        }
        Unload(0);
    }
    // Most inputs link, and the mutations leave many sounds playable.
    EXPECT_GT(linked, kLoads / 2);
    EXPECT_GT(found, kLoads * kCopies);
    EXPECT_GT(filled, kLoads * kCopies * kFills / 2);
}

}  // namespace
