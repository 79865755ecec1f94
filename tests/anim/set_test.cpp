// Animation sets loaded through an overlay want (lay-out against the
// writer's report, names, unload, refusals), the clip and set types, and
// channel-to-bone binding on skeletons built in resource memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <random>
#include <memory>
#include <thread>

#include "anim/AnimSetWriter.h"
#include "anim/bind/frAnimBinding.h"
#include "anim/module/frAnimModule.h"
#include "anim/module/frAnimStatics.h"
#include "anim/res/frAnimAnimation.h"
#include "anim/res/frAnimSetTypes.h"
#include "anim/support/BlendFixture.h"
#include "anim/track/frAnimDeferredFree.h"
#include "core/debug/fReport.h"
#include "core/file/fFile.h"
#include "core/file/fFileSystem.h"
#include "core/io/fAsyncFile.h"
#include "core/mem/fArena.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemorySpace.h"
#include "core/support/TempDir.h"
#include "anim/res/frAnimSetLoader.h"
#include "core/mem/fMemory.h"
#include "core/name/fName.h"
#include "core/res/fRes.h"
#include "core/res/fResLoader.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResRef.h"
#include "core/support/OverlayDriver.h"
#include "model/skeleton/frSkeletonData.h"
#include "model/skeleton/frSkeletonListener.h"
#include "model/support/SkeletonBuilder.h"

namespace {

// Report dialog provider that answers ignore, so refused sets in these tests go on without waiting
// for input.
int32_t Quiet(const ReportDialogRequest&) { return kReportAnswerIgnore; }

// Reads four bytes at any alignment in host order.
uint32_t Word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

anw::ClipDesc Walk() {
    anw::ClipDesc c;
    c.name = "walk";
    c.frames = 5;
    c.additive = true;
    c.translations = {{"Hips", 0}, {"Spine", 1}};
    // Ghost has slot 0xff, so it is a channel with no bone slot, and slot 1 has no channel.
    c.rotations = {{"Hips", 0}, {"Head", 2}, {"Ghost", 0xff}};
    c.scales = {{"Arm", 3}};
    c.visibilities = {{"Hat", 0}};
    c.floats = {{"Face", "Smile", 0, 0}};
    c.pairs = {{"PairA", "PairB"}};
    // Four motion track names and one extra; the motion names are held by the module, so unloading
    // the set does not free them.
    c.tracks = {"X Motion Track", "Y Motion Track", "Z Motion Track", "RotY Motion Track", "Extra"};
    c.boneSlots = 4;
    c.flagSlots = 1;
    c.floatSlots = 1;
    c.motionTranslation = 0;
    return c;
}

anw::ClipDesc Idle() {
    anw::ClipDesc c;
    c.name = "idle";
    c.frames = 3;
    // A single rotation at slot 2 makes a slot table whose lowest and highest slot are both 2.
    c.rotations = {{"Head", 2}};  // cA = 0; one-slot table
    c.boneSlots = 3;
    c.hasEvents = true;
    c.events = {{"Step", "Left", 2, 1}, {"Blink", "Hat", 0, 0}};
    return c;
}

anw::ClipDesc Run() {
    anw::ClipDesc c;
    c.name = "run";
    c.frames = 40;
    c.compressed = true;
    c.translations = {{"Hips", 0}, {"Spine", 1}};
    c.rotations = {{"Hips", 0}, {"Head", 2}};
    c.scales = {{"Arm", 3}};
    c.visibilities = {{"Hat", 0}};
    c.floats = {{"Face", "Smile", 0, 0}};
    c.tracks = {"Extra"};
    c.boneSlots = 4;
    c.flagSlots = 1;
    c.floatSlots = 1;
    const anw::TrackSet t = anw::MakeTracks(40, 2, 2, 1, 1, anw::TrackShape::RandomWalk, 0.5f, 7);
    std::string error;
    // EncodeTracks fills c.encoded with the compressed streams; any error text is printed with the
    // failure.
    EXPECT_TRUE(anw::EncodeTracks(t, {}, &c.encoded, &error)) << error;
    return c;
}

anw::SetDesc ThreeClips() {
    anw::SetDesc d;
    // One additive uncompressed clip, one with events and one compressed clip; extraNames adds a
    // name no clip uses.
    d.clips = {Walk(), Idle(), Run()};
    d.extraNames = {"Unused"};
    return d;
}

// Adds to BlendLoadTest, which provides dir, count, scope and Unload; entry points into the
// overlay's block memory and is valid only until Unload.
class AnimSetLoad : public animtest::BlendLoadTest {
protected:
    // Loads the set (and a hierarchy after it when asked) from one overlay.
    void LoadSet(const anw::SetDesc& d, const std::function<void(anw::BuiltSet&)>& edit = nullptr,
                 bool hierarchyAfter = false) {
        desc = d;
        built = anw::BuildSet(d);
        // edit runs on the built bytes before they are written, so the loader reads the changed
        // bytes; built keeps the changed copy too.
        if (edit) edit(built);
        ovw::OverlayDesc o;
        ovw::PartDesc p;
        p.name = "main";
        // All blocks go into one group of one part, so the set and the hierarchy after it are read
        // from the same stream in order.
        ovw::GroupDesc g{false, 16, {}};
        anw::AddSetToOverlay(built, d, "moves", o, p, g);
        if (hierarchyAfter) {
            anw::HierarchyDesc h;
            h.aNames = {"After0", "After1"};
            h.b = {{{1, 2}, true, "AfterB"}};
            h.cCount = 1;
            hierarchy = anw::BuildHierarchy(h);
            anw::AddHierarchyToOverlay(hierarchy, "h0", o, p, g);
        }
        p.groups = {g};
        o.parts = {p};
        // A counter gives each load its own file name, so several loads in one test do not
        // collide.
        const std::string file = "s" + std::to_string(count++);
        ovw::Built b;
        ASSERT_TRUE(testsupport::WriteDesc(o, dir.Abs() + "/" + file, &b));
        scope = fRes::FindOrCreateOverlay(dir.Kit(file).c_str(), nullptr);
        ASSERT_NE(scope, nullptr);
        // Adding a want loads the overlay; the state check requires it to be linked before any
        // block memory is read.
        scope->AddWant(-1.0f);
        fResOverlayData* ov = scope->GetOverlay();
        ASSERT_EQ(ov->GetState(), fResOverlayData::kStateLinked);
        entry = reinterpret_cast<frAnimSetEntry*>(ov->GetBlockMemory(b.parts[0].firstBlock));
        if (hierarchyAfter)
            hierarchyEntry = reinterpret_cast<frAnimHierarchyEntry*>(ov->GetBlockMemory(b.parts[0].firstBlock + 1));
    }

    // Unload events through a fresh loader, as the overlay sends them:
    // payload, then headers. Both blocks go back to their heap.
    void ReleaseThroughEvents() {
        const uint8_t* headers = entry->headers.Get();
        // Null headers mean chunk 0 was never taken, as in a refused set whose headers were
        // already dropped.
        if (!headers) {
            // Block 0 was never taken: the events find nothing to free.
            fResLoader* loader = frAnimGetAnimationSetType()->CreateLoaderFor(nullptr, entry);
            loader->ReleaseChunk(2);
            loader->ReleaseChunk(0);
            delete loader;
            EXPECT_TRUE(entry->payload.IsNull());
            return;
        }
        const bool payload = !entry->payload.IsNull();
        // Counts the heap's live blocks at the headers' heap, so the check can tell how many
        // blocks the release events free.
        const uint32_t live = HeapBlocks(headers);
        fResLoader* loader = frAnimGetAnimationSetType()->CreateLoaderFor(nullptr, entry);
        // The payload goes first: its pointer is cleared, the headers stay in place, and every
        // clip loses its laid-out mark.
        loader->ReleaseChunk(2);
        EXPECT_TRUE(entry->payload.IsNull());
        EXPECT_EQ(entry->headers.Get(), headers);
        for (uint32_t i = 0; i < entry->ClipCount(); ++i) EXPECT_FALSE(entry->Clip(i)->IsLaidOut()) << i;
        loader->ReleaseChunk(0);
        delete loader;
        EXPECT_TRUE(entry->headers.IsNull());
        // Releasing the payload and then the headers frees two blocks, or only one when there was
        // no payload.
        EXPECT_EQ(HeapBlocks(headers), live - (payload ? 2u : 1u));
    }

    // Checks one clip record against the writer's copy in block0 at i * kStride.
    void ExpectLaidOut(uint32_t i) {
        const Animation* c = entry->Clip(i);
        const uint8_t* rec = reinterpret_cast<const uint8_t*>(c);
        const uint8_t* file = built.block0.data() + i * Animation::kStride;
        const uint8_t* payload = entry->payload.Get();
        EXPECT_TRUE(c->IsLaidOut()) << i;
        EXPECT_EQ(c->payloadSize16, built.clips[i].size16) << i;
        for (const anw::SetSlot& s : built.slots) {
            if (s.clip != i) continue;
            const uint8_t* field = s.inRecord ? rec + s.field : payload + s.field;
            // Each slot the writer recorded, in the record or in the payload, must now hold the
            // 32-bit offset Ptr32 makes for payload + target, or 0 when it has no target.
            const uint32_t want = s.target == anw::kNoTarget ? 0 : Ptr32<const uint8_t>::Make(payload + s.target).offset;
            EXPECT_EQ(Word(field), want) << "clip " << i << (s.inRecord ? " record " : " payload ") << s.field;
        }
        // Bytes the loader leaves as read.
        for (auto [from, to] : {std::pair{0x0c, 0x10}, {0x24, 0x2e}, {0x34, 0x36}, {0x44, 0x50}, {0xb6, 0xb8}})
            EXPECT_EQ(std::memcmp(rec + from, file + from, to - from), 0) << "clip " << i << " at " << from;
        if (c->IsCompressed()) {
            // The compressed clip keeps two more ranges as read.
            EXPECT_EQ(std::memcmp(rec + 0x6c, file + 0x6c, 16), 0);
            EXPECT_EQ(std::memcmp(rec + 0x80, file + 0x80, 4), 0);
        }
        // Runtime words never come from the file.
        for (uint32_t at = 0x38; at < 0x44; ++at) EXPECT_EQ(rec[at], 0u) << "clip " << i << " at " << at;
    }

    anw::SetDesc desc;
    anw::BuiltSet built;
    anw::BuiltBlend hierarchy;
    frAnimSetEntry* entry = nullptr;
    frAnimHierarchyEntry* hierarchyEntry = nullptr;
};

// ---- types -------------------------------------------------------------------

TEST(AnimSetTypes, RowsAndLifetime) {
    frAnim::Init(nullptr);
    // Init is called twice and Shutdown twice: the types stay after the first Shutdown and are
    // gone only after the second.
    frAnim::Init(nullptr);
    struct Row {
        const char* name;
        uint32_t version;
        const char* ext;
        uint32_t id;
    };
    // Each row gives the type name, version and extension to look up and the type id it must have.
    const Row rows[] = {{"Animation", 267, "MANI", 0x871344CAu},
                        {"AnimationSet", 257, "Manis", 0x6ABD4F35u},
                        {"BlendHierarchy", 14, "HIER", 0xC8C6D534u},
                        {"HierarchyMapping", 11, "AmXml", 0x04D67E18u}};
    for (const Row& r : rows) {
        const fResTypeInfo* t = fResTypeInfo::FindType("OMBR", r.name, r.version, r.ext);
        ASSERT_NE(t, nullptr) << r.name;
        EXPECT_EQ(t->GetTypeId(), r.id) << r.name;
    }
    EXPECT_EQ(Animation::GetResType(), frAnimGetAnimationType());
    fResMemoryUsage use{77, 88};
    // The animation type reports success but leaves both preset numbers unchanged.
    EXPECT_TRUE(frAnimGetAnimationType()->GetMemoryUsage(&use, nullptr));
    EXPECT_EQ(use.other, 77u);
    EXPECT_EQ(use.main, 88u);
    // The animation type makes no loader.
    EXPECT_EQ(frAnimGetAnimationType()->CreateLoaderFor(nullptr, &use), nullptr);
    frAnim::Shutdown();
    EXPECT_NE(Animation::GetResType(), nullptr);
    frAnim::Shutdown();
    for (const Row& r : rows) EXPECT_EQ(fResTypeInfo::FindType("OMBR", r.name, r.version, r.ext), nullptr) << r.name;
    EXPECT_EQ(Animation::GetResType(), nullptr);
}

// ---- loading ------------------------------------------------------------------

TEST_F(AnimSetLoad, ClipsAreLaidOutWhereTheWriterPutThem) {
    frAnimDeferredFree* scheduler = frAnimDeferredFree::Create();
    ASSERT_TRUE(scheduler->InitHeap(256u << 10));
    const uint32_t motion = frAnimModule::GetMotionTrackId(frAnimModule::kMotionX);
    // The X motion name's reference count before the load; the set adds exactly one and unloading
    // removes it.
    const uint32_t motionRefs = fName::GetTable()->GetRefCount(uint16_t(motion));
    LoadSet(ThreeClips());
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->ClipCount(), 3u);
    ASSERT_EQ(entry->NameCount(), built.names.size());
    for (size_t k = 0; k < built.names.size(); ++k) {
        EXPECT_NE(entry->Names()[k], 0u);
        // Every name in the set is a non-zero handle equal to the one the name table finds for
        // that text.
        EXPECT_EQ(entry->Names()[k], fName::Find(built.names[k].c_str()).Handle()) << built.names[k];
    }
    for (uint32_t i = 0; i < 3; ++i) ExpectLaidOut(i);
    const uint8_t* payload = entry->payload.Get();
    // Each 16-bit name id the writer placed in the payload must be the handle of its text.
    for (const anw::SetName& n : built.nameFields) {
        uint16_t id;
        std::memcpy(&id, payload + n.field, 2);
        EXPECT_EQ(id, fName::Find(n.text.c_str()).Handle()) << n.text << " at " << n.field;
    }
    EXPECT_EQ(fName::GetTable()->GetRefCount(uint16_t(motion)), motionRefs + 1);  // the set's own reference

    // Slot-to-channel tables: an absent one has no space, lowest = highest one byte.
    const Animation* walk = entry->Clip(0);
    EXPECT_EQ(walk->slotRange[kAnimKindTranslation][0], 0u);
    EXPECT_EQ(walk->slotRange[kAnimKindTranslation][1], 1u);
    EXPECT_EQ(walk->ChannelOfSlot(kAnimKindRotation, 2), 1u);
    // Walk's rotation channels are Hips at slot 0 and Head at slot 2, so slot 2 maps to channel 1
    // and slot 1 maps to 0xff.
    EXPECT_EQ(walk->ChannelOfSlot(kAnimKindRotation, 1), 0xffu);
    const Animation* idle = entry->Clip(1);
    // Idle has no translation: the lowest slot reads 0xff and there is no table.
    EXPECT_EQ(idle->slotRange[kAnimKindTranslation][0], 0xffu);
    EXPECT_TRUE(idle->slotToChannel[kAnimKindTranslation].IsNull());
    EXPECT_EQ(idle->slotRange[kAnimKindRotation][0], 2u);
    EXPECT_EQ(idle->slotRange[kAnimKindRotation][1], 2u);
    EXPECT_EQ(idle->events->count, 2u);
    EXPECT_EQ(idle->events->entries.Get()[1].names[1], fName::Find("Hat").Handle());

    // The compressed clip's block array.
    const Animation* run = entry->Clip(2);
    const frAnimCompressedTracks* h = run->compressed.Get();
    ASSERT_NE(h, nullptr);
    // The 40 frames of the compressed clip are split into two blocks; each points back to its
    // header and to its stream at the offset the writer gave, with no references and state 0.
    EXPECT_EQ(h->blockCount, 2u);
    for (uint32_t b = 0; b < 2; ++b) {
        const frAnimTrackBlock& k = h->blocks.Get()[b];
        EXPECT_EQ(k.tracks.Get(), h);
        EXPECT_EQ(k.stream.Get(), reinterpret_cast<const uint32_t*>(payload + built.clips[2].streams[b]));
        EXPECT_EQ(k.references, 0u);
        EXPECT_EQ(k.state, 0u);
    }

    // Handles by plain name find the clips.
    fResRef<Animation> ref("walk", scope, true);
    EXPECT_EQ(ref.Get(), walk);
    fResRef<Animation> compressed("run", scope, true);
    EXPECT_EQ(compressed.Get(), run);

    fResMemoryUsage use{5, 0};
    EXPECT_TRUE(frAnimGetAnimationSetType()->GetMemoryUsage(&use, entry));
    // The main figure is the payload block's size plus 12, the entry's size; the other figure
    // keeps its preset 5.
    EXPECT_EQ(use.main, MemBlockSize(payload) + 12u);
    EXPECT_EQ(use.other, 5u);

    // A decoded block parks on the idle list; unloading drops it.
    frAnimTrackBlock* block = &h->blocks.Get()[0];
    // Taking a reference starts the decode; after the wait and the last Release the block goes to
    // the scheduler's idle list.
    frAnimTrackBlock::AddRef(block);
    scheduler->Flush();
    frAnimModule::GetStageHandlers()->WaitDecompress();  // the module's job set posts the decode
    frAnimTrackBlock::Release(block);
    scheduler->Flush();
    EXPECT_EQ(scheduler->IdleHead(), block);
    // Releasing the payload takes the block off the idle list.
    ReleaseThroughEvents();
    EXPECT_EQ(scheduler->IdleHead(), nullptr);
    // After Unload the handle resolves to null, the motion name goes back to its count, and every
    // name not held elsewhere leaves the table.
    Unload();
    EXPECT_EQ(ref.Get(), nullptr);
    EXPECT_EQ(fName::GetTable()->GetRefCount(uint16_t(motion)), motionRefs);
    for (const std::string& n : built.names)
        if (n.find("Motion") == std::string::npos) {
            EXPECT_TRUE(fName::Find(n.c_str()).IsEmpty()) << n;
        }
    frAnimDeferredFree::Destroy();
}

TEST_F(AnimSetLoad, ASetWithoutClipsReadsNothingAndTheNextStreamReadsItsOwnBytes) {
    anw::SetDesc d;
    // No clips but a name count of 9, with a hierarchy stored after the set in the same stream.
    d.nameCountOverride = 9;
    LoadSet(d, nullptr, true);
    EXPECT_EQ(entry->ClipCount(), 0u);
    EXPECT_EQ(entry->NameCount(), 9u);
    // The file's address words stay: nothing was taken.
    EXPECT_EQ(Word(reinterpret_cast<const uint8_t*>(entry) + 4), 0x00ABCDE0u);
    ASSERT_NE(hierarchyEntry, nullptr);
    ASSERT_FALSE(hierarchyEntry->aRecords.IsNull());
    // The hierarchy is placed where expected, so the empty set's loader read only its own bytes
    // and the stream stayed in step.
    animtest::ExpectPlacements(hierarchy, reinterpret_cast<const uint8_t*>(hierarchyEntry),
                               hierarchyEntry->aRecords.Get());
}

TEST_F(AnimSetLoad, ANameWithAnotherHashIsNotFoundByItsText) {
    anw::SetDesc d;
    anw::ClipDesc c;
    c.name = "pose";
    c.translations = {{"Pelvis", 0}};
    c.boneSlots = 1;
    d.clips = {c};
    // Pelvis is stored with a hash one more than its own.
    d.hashOverride["Pelvis"] = anw::NameHash("Pelvis") + 1;
    LoadSet(d);
    ASSERT_TRUE(entry->Clip(0)->IsLaidOut());
    const uint16_t id = entry->Names()[0];
    ASSERT_NE(id, 0u);
    test::SkeletonDesc s = test::ChainSkeleton(2, 0, 0);
    // Bone 0 has an unrelated id 7 and bone 1 the stored Pelvis id.
    s.boneNames = {7, id};
    test::SkeletonBlock block = test::BuildSkeleton(s);
    frSkeletonData* skeleton = test::PlaceSkeleton(block);
    ASSERT_NE(skeleton, nullptr);
    EXPECT_EQ(skeleton->FindBone(id), 1u);
    // Found by its id, but lookup by its text misses and gives 255.
    EXPECT_EQ(skeleton->FindBoneByName("Pelvis"), 255u);
    test::ArenaFree(skeleton);
}

TEST_F(AnimSetLoad, FaultySetsAreRefusedAndFreed) {
    // record gives a clip's record bytes in block0; slotTarget gives the payload offset a record
    // field points to, or kNoTarget.
    auto record = [](anw::BuiltSet& b, uint32_t clip) { return b.block0.data() + clip * Animation::kStride; };
    auto slotTarget = [](const anw::BuiltSet& b, uint32_t clip, uint32_t field) {
        for (const anw::SetSlot& s : b.slots)
            if (s.inRecord && s.clip == clip && s.field == field) return s.target;
        return anw::kNoTarget;
    };
    struct Case {
        const char* what;
        std::function<void(anw::BuiltSet&)> edit;
    };
    const Case cases[] = {
        {"name index past the name count", [](anw::BuiltSet& b) { b.block2[0] = 0xff; b.block2[1] = 0x3f; }},
        {"bone slot past the slot count", [&](anw::BuiltSet& b) { b.block2[slotTarget(b, 0, 0x90)] = 4; }},
        {"flag slot past the slot count", [&](anw::BuiltSet& b) { b.block2[slotTarget(b, 0, 0x9c)] = 1; }},
        {"table lowest above highest", [&](anw::BuiltSet& b) { record(b, 0)[0xb0] = 1; record(b, 0)[0xb1] = 0; }},
        {"table names a missing channel", [&](anw::BuiltSet& b) { b.block2[slotTarget(b, 0, 0xa4)] = 2; }},
        {"compressed frame count differs",
         [](anw::BuiltSet& b) { b.block2[b.clips[2].header] ^= 1; }},
        {"block stream past the payload",
         [](anw::BuiltSet& b) { std::memset(&b.block2[b.clips[2].blocks + 0x20], 0x7f, 4); }},
        {"payload cut short", [](anw::BuiltSet& b) { b.block2.resize(b.block2.size() - 16); }},
        {"header block short", [](anw::BuiltSet& b) { b.block0.pop_back(); }},
        {"name text unterminated", [](anw::BuiltSet& b) { b.block1.back() = 'x'; }},
        {"no frames with channels", [&](anw::BuiltSet& b) { std::memset(record(b, 0) + 4, 0, 4); }},
        {"event items past the payload",
         [&](anw::BuiltSet& b) { std::memset(&b.block2[slotTarget(b, 1, 0x8c)], 0x7f, 2); }},
    };
    // Refusals raise reports; the quiet provider answers them, and the previous one is put back
    // after the loop.
    ReportDialogProvider previous = SetReportDialogProvider(Quiet);
    for (const Case& c : cases) {
        LoadSet(ThreeClips(), c.edit);
        // Clip records can only be read while the headers are still held.
        for (uint32_t i = 0; entry->headers && i < 3; ++i)
            EXPECT_FALSE(entry->Clip(i)->IsLaidOut()) << c.what << " clip " << i;
        fResRef<Animation> walk("walk", scope, true), run("run", scope, true);
        EXPECT_EQ(walk.Get(), nullptr) << c.what;
        EXPECT_EQ(run.Get(), nullptr) << c.what;
        ReleaseThroughEvents();
        Unload();
        // Each refused load must give back its names: Hips is no longer in the table.
        EXPECT_TRUE(fName::Find("Hips").IsEmpty()) << c.what;
    }
    SetReportDialogProvider(previous);
}

// ---- binding -------------------------------------------------------------------

// A clip record with its arrays in resource memory, made directly.
struct Clip {
    struct Ch {
        uint16_t id;
        uint8_t slot;
    };
    Clip(std::vector<Ch> t, std::vector<Ch> r, std::vector<Ch> s, std::vector<Ch> vis = {},
         std::vector<std::array<uint16_t, 4>> floats = {}, uint16_t boneSlots = 8, uint16_t flagSlots = 4,
         uint16_t floatSlots = 4) {
        mem = static_cast<uint8_t*>(test::ArenaAlloc(4096));
        std::memset(mem, 0, 4096);
        a = reinterpret_cast<Animation*>(mem);
        uint32_t at = 256;
        // Writes a kind's name ids, then two bytes further its slot bytes, then rounds up to a
        // 16-byte boundary. For at = 256 and two channels the slots are at 262 and 263, and (262 +
        // 2 + 16) & ~15 = 272.
        auto ids = [&](const std::vector<Ch>& v, Ptr32<uint16_t>& names, Ptr32<uint8_t>& slots) {
            auto* n = reinterpret_cast<uint16_t*>(mem + at);
            for (size_t i = 0; i < v.size(); ++i) n[i] = v[i].id;
            names = Ptr32<uint16_t>::Make(n);
            at += 2 * uint32_t(v.size()) + 2;
            for (size_t i = 0; i < v.size(); ++i) mem[at + i] = v[i].slot;
            slots = Ptr32<uint8_t>::Make(mem + at);
            at = (at + uint32_t(v.size()) + 16) & ~15u;
        };
        ids(t, a->translationNames, a->translationSlots);
        ids(r, a->rotationNames, a->rotationSlots);
        ids(s, a->scaleNames, a->scaleSlots);
        ids(vis, a->visibilityNames, a->visibilitySlots);
        a->translationCount = uint16_t(t.size());
        a->rotationCount = uint16_t(r.size());
        a->scaleCount = uint16_t(s.size());
        a->visibilityCount = uint16_t(vis.size());
        // Each float entry is two name ids and two slot bytes; names start at at and slots 64
        // bytes later, so up to 16 entries fit before they overlap.
        auto* fn = reinterpret_cast<uint16_t*>(mem + at);
        auto* fs = mem + at + 64;
        for (size_t i = 0; i < floats.size(); ++i) {
            fn[2 * i] = floats[i][0];
            fn[2 * i + 1] = floats[i][1];
            fs[2 * i] = uint8_t(floats[i][2]);
            fs[2 * i + 1] = uint8_t(floats[i][3]);
        }
        a->floatNames = Ptr32<uint16_t>::Make(fn);
        a->floatSlotPairs = Ptr32<uint8_t>::Make(fs);
        a->floatCount = uint16_t(floats.size());
        at += 128;
        // Only translations, rotations and scales get a slot-to-channel table. It spans the lowest
        // to the highest used slot, filled with 0xff, with each channel index at slot - lowest.
        const std::vector<Ch>* kinds[3] = {&t, &r, &s};
        for (uint32_t k = 0; k < 3; ++k) {
            uint32_t lo = 0xff, hi = 0;
            for (const Ch& c : *kinds[k])
                if (c.slot != 0xff) {
                    lo = std::min<uint32_t>(lo, c.slot);
                    hi = std::max<uint32_t>(hi, c.slot);
                }
            a->slotRange[k][0] = uint8_t(lo);
            // A kind with no slotted channel stores lowest 0xff and highest 0 and gets no table.
            // Rotations {13, 2} and {99, 0xff} give a one-byte table at slot 2 holding channel 0.
            a->slotRange[k][1] = uint8_t(lo == 0xff ? 0 : hi);
            if (lo == 0xff) continue;
            std::memset(mem + at, 0xff, hi - lo + 1);
            for (size_t i = 0; i < kinds[k]->size(); ++i)
                if ((*kinds[k])[i].slot != 0xff) mem[at + (*kinds[k])[i].slot - lo] = uint8_t(i);
            a->slotToChannel[k] = Ptr32<uint8_t>::Make(mem + at);
            at = (at + hi - lo + 16) & ~15u;
        }
        a->boneSlots = boneSlots;
        a->flagSlots = flagSlots;
        a->floatSlots = floatSlots;
        a->frameCount = 1;
        a->flags = kAnimClipLaidOut;
    }
    ~Clip() {
        // Drops the clip's bone set reference before its memory goes back to the arena.
        frAnimBoneSet::ReleaseClip(a);
        test::ArenaFree(mem);
    }
    uint8_t* mem;
    Animation* a;
};

struct Skeleton {
    explicit Skeleton(std::vector<uint16_t> bones, std::vector<uint16_t> flags = {}, std::vector<uint16_t> groups = {},
                      std::vector<uint16_t> targets = {}) {
        test::SkeletonDesc d = test::ChainSkeleton(uint16_t(bones.size()), uint16_t(flags.size()),
                                                   uint16_t(groups.size()));
        d.boneNames = bones;
        d.flagNames = flags;
        d.groupNames = groups;
        d.targets = uint16_t(targets.size());
        d.targetNames = targets;
        d.ranges.clear();
        // Group g covers targets 2g to 2g + 2, so each group owns two targets.
        for (size_t g = 0; g < groups.size(); ++g) {
            d.ranges.push_back(uint16_t(g * 2));
            d.ranges.push_back(uint16_t(g * 2 + 2));
        }
        block = test::BuildSkeleton(d);
        s = test::PlaceSkeleton(block);
    }
    ~Skeleton() {
        // Tells the skeleton listener first, so bindings and match entries for this skeleton are
        // dropped before its memory is freed.
        if (s) NotifySkeletonReleased(s);
        test::ArenaFree(s);
    }
    test::SkeletonBlock block;
    frSkeletonData* s = nullptr;
};

class AnimBinding : public ::testing::Test {
protected:
    void SetUp() override { frAnim::Init(nullptr); }
    void TearDown() override {
        frAnim::Shutdown();
        // After Shutdown the binding cache must have no sets and no bytes.
        EXPECT_EQ(frAnimBindingCache::GetSets(), nullptr);
        EXPECT_EQ(frAnimBindingCache::GetByteTotal(), 0u);
    }
};

TEST_F(AnimBinding, OwnSkeletonIsUsedDirectlyWithoutLockOrAllocation) {
    Clip c({{11, 0}, {12, 1}}, {{13, 2}, {99, 0xff}}, {}, {{21, 1}}, {{{31, 41, 1, 3}}});
    // The skeleton's bones, flags and groups line up with the clip's slots, so the clip can use it
    // without a binding.
    Skeleton own({11, 12, 13}, {20, 21}, {30, 31}, {40, 40, 41, 41});
    ASSERT_NE(own.s, nullptr);
    // Another thread holds the cache lock throughout.
    std::atomic<int> step{0};
    // This thread holds the cache lock until step 2; Get must finish without taking the lock, or
    // the main thread would never reach step 2.
    std::thread holder([&] {
        frAnimBindingCacheLock().Enter();
        step = 1;
        while (step != 2) std::this_thread::yield();
        frAnimBindingCacheLock().Leave();
    });
    while (step != 1) std::this_thread::yield();
    // A null binding means use the skeleton directly.
    EXPECT_EQ(frAnimBinding::Get(c.a, own.s), nullptr);
    EXPECT_EQ(frAnimBinding::Get(c.a, own.s), nullptr);  // from the match cache
    step = 2;
    holder.join();
    EXPECT_EQ(frAnimBindingCache::GetByteTotal(), 0u);
    EXPECT_EQ(frAnimBindingCache::GetSets(), nullptr);
    // The skeleton's groupWord gets its top bit set, and the clip stores the matched skeleton and
    // the current generation.
    EXPECT_NE(own.s->groupWord & 0x8000u, 0u);
    EXPECT_EQ(c.a->matchSkeleton.Get(), own.s);
    EXPECT_EQ(c.a->matchGeneration, frAnimBindingCache::GetGeneration());
    EXPECT_EQ(frAnimChannelOfBone(c.a, nullptr, kAnimKindRotation, 2), 0u);
    // With no binding the clip's own table is used: rotation slot 2 is channel 0, and translation
    // slot 2 is outside its range of 0 to 1, so 0xff.
    EXPECT_EQ(frAnimChannelOfBone(c.a, nullptr, kAnimKindTranslation, 2), 0xffu);
}

TEST_F(AnimBinding, OneClipOnTwoSkeletonsMakesOneSetAndTwoBindings) {
    Clip c({{11, 0}, {12, 1}}, {{13, 2}}, {{14, 3}}, {{21, 0}}, {{{31, 41, 0, 2}}});
    // Bones 11, 12 and 13 appear out of slot order, 50 is unknown and 14 is missing, so a binding
    // is needed.
    Skeleton a({50, 13, 11, 12}, {21}, {31}, {41, 42});  // 14 absent
    Skeleton b({12, 11, 13, 14});
    frAnimBinding* ba = frAnimBinding::Get(c.a, a.s);
    frAnimBinding* bb = frAnimBinding::Get(c.a, b.s);
    ASSERT_NE(ba, nullptr);
    ASSERT_NE(bb, nullptr);
    EXPECT_NE(ba, bb);
    frAnimBoneSet* set = frAnimBindingCache::GetSets();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->next, nullptr);
    // One bone set, referenced once by the clip, serves both bindings; the byte total is exactly
    // the three blocks.
    EXPECT_EQ(set->references, 1u);
    EXPECT_EQ(frAnimBoneSet::Of(c.a), set);
    EXPECT_EQ(frAnimBindingCache::GetByteTotal(), MemBlockSize(set) + MemBlockSize(ba) + MemBlockSize(bb));
    // Maps of skeleton a: slot 3's bone is absent both ways.
    const uint16_t slotToBone[] = {2, 3, 1, 255};
    for (uint32_t s = 0; s < 4; ++s) EXPECT_EQ(ba->slotToBone[s], slotToBone[s]) << s;
    // Bone 0 (id 50) has no slot; bone 1 (13) is slot 2, bone 2 (11) slot 0, bone 3 (12) slot 1.
    const uint16_t boneToSlot[] = {255, 2, 0, 1};
    for (uint32_t s = 0; s < 4; ++s) EXPECT_EQ(ba->boneToSlot[s], boneToSlot[s]) << s;
    EXPECT_EQ(ba->flagMap[0], 0u);
    EXPECT_EQ(ba->floatMap[2], 0u);  // group 31 -> targets {0, 2}, 41 at 0
    // Skeleton b has no flags or groups, so its flag and float entries are 0xFFFF.
    EXPECT_EQ(bb->flagMap[0], 0xFFFFu);
    EXPECT_EQ(bb->floatMap[2], 0xFFFFu);
    // Through the binding, bone 1 (id 13) is rotation channel 0, and bone 0 (id 50) has no
    // translation channel.
    EXPECT_EQ(frAnimChannelOfBone(c.a, ba, kAnimKindRotation, 1), 0u);
    EXPECT_EQ(frAnimChannelOfBone(c.a, ba, kAnimKindTranslation, 0), 0xffu);
    // The same pair again: the same binding, one more reference.
    EXPECT_EQ(frAnimBinding::Get(c.a, a.s), ba);
    // Get returns the same binding for the same pair and adds a reference, so two Releases are
    // needed for it.
    EXPECT_EQ(ba->references, 2u);
    frAnimBinding::Release(ba);
    frAnimBinding::Release(ba);
    frAnimBinding::Release(bb);
}

TEST_F(AnimBinding, ClipsShareASetUnlessTheirIdsContradict) {
    Clip first({{11, 0}}, {}, {});
    Clip disjoint({{12, 1}}, {}, {});
    Clip contradicting({{13, 0}}, {}, {});
    Clip elsewhere({{11, 2}}, {}, {});  // 11 is known at slot 0
    Skeleton sk({99, 98, 97});
    // Bindings are released at once; the sets stay because the clips reference them.
    frAnimBinding::Release(frAnimBinding::Get(first.a, sk.s));
    frAnimBinding::Release(frAnimBinding::Get(disjoint.a, sk.s));
    EXPECT_EQ(frAnimBoneSet::Of(first.a), frAnimBoneSet::Of(disjoint.a));
    EXPECT_EQ(frAnimBoneSet::Of(first.a)->references, 2u);
    // The disjoint clip joins the first one's set and adds id 12 at slot 1.
    EXPECT_EQ(frAnimBoneSet::Of(first.a)->boneIds[1], 12u);
    frAnimBinding::Release(frAnimBinding::Get(contradicting.a, sk.s));
    frAnimBinding::Release(frAnimBinding::Get(elsewhere.a, sk.s));
    // Id 13 at the occupied slot 0, or id 11 at another slot, contradicts the set, so each of
    // these clips gets a set of its own.
    EXPECT_NE(frAnimBoneSet::Of(contradicting.a), frAnimBoneSet::Of(first.a));
    EXPECT_NE(frAnimBoneSet::Of(elsewhere.a), frAnimBoneSet::Of(first.a));
}

TEST_F(AnimBinding, MatchesRows) {
    // Four bone slots, two flag slots and two float slots, whose ids are stored as pairs.
    frAnimBoneSet* set = frAnimBoneSet::Create(4, 2, 2);
    set->boneIds[0] = 11;
    set->flagIds[0] = 21;
    set->floatIds[0] = 31;  // {31, 0}
    set->floatIds[3] = 42;  // {0, 42}
    struct Row {
        const char* what;
        Clip clip;
        bool match;
    };
    const Row rows[] = {
        {"known bone id", Clip({{11, 0}}, {}, {}), true},
        {"unknown slot, new id", Clip({{12, 1}}, {}, {}), true},
        {"unknown slot, id found at another slot", Clip({{11, 1}}, {}, {}), false},
        {"other id at a known slot", Clip({{12, 0}}, {}, {}), false},
        {"slot past the set", Clip({{12, 4}}, {}, {}), false},
        {"known flag", Clip({}, {}, {}, {{21, 0}}), true},
        {"flag slot of id 0", Clip({}, {}, {}, {{22, 1}}), false},
        {"float pair, channel half 0", Clip({}, {}, {}, {}, {{{31, 41, 0, 0}}}), true},
        {"float pair, group half 0", Clip({}, {}, {}, {}, {{{32, 42, 0, 1}}}), true},
        {"float pair, group differs", Clip({}, {}, {}, {}, {{{33, 41, 0, 0}}}), false},
        {"float slot past the set", Clip({}, {}, {}, {}, {{{31, 41, 0, 2}}}), false},
    };
    // Matches only compares; no clip takes a reference to this set, so it is freed by hand.
    for (const Row& r : rows) EXPECT_EQ(frAnimBoneSet::Matches(set, r.clip.a), r.match) << r.what;
    MemFree(set);
}

TEST_F(AnimBinding, ReleasingABoundSkeletonDropsItsBindingsAndTheMatchCache) {
    Clip c({{11, 0}}, {}, {});
    Skeleton own({11});
    auto* other = new Skeleton({5, 11});
    // Own skeleton: no binding, but the match is cached with the current generation.
    EXPECT_EQ(frAnimBinding::Get(c.a, own.s), nullptr);
    const uint32_t generation = frAnimBindingCache::GetGeneration();
    frAnimBinding* b = frAnimBinding::Get(c.a, other->s);
    ASSERT_NE(b, nullptr);
    const uint32_t size = MemBlockSize(b);
    const uint32_t total = frAnimBindingCache::GetByteTotal();
    delete other;  // the listener frees its binding
    // Deleting the bound skeleton frees its binding, takes its size off the total and raises the
    // generation by one.
    EXPECT_EQ(frAnimBindingCache::GetGeneration(), generation + 1);
    EXPECT_EQ(frAnimBindingCache::GetByteTotal(), total - size);
    EXPECT_EQ(frAnimBoneSet::Of(c.a)->bindings, nullptr);
    // The clip's cached match still has the old generation, so the next Get tests the skeleton
    // again and stores the new one.
    EXPECT_EQ(c.a->matchGeneration, generation);
    EXPECT_EQ(frAnimBinding::Get(c.a, own.s), nullptr);  // tested again
    EXPECT_EQ(c.a->matchGeneration, generation + 1);
    // An unbound skeleton's release changes nothing.
    { Skeleton never({1}); }
    EXPECT_EQ(frAnimBindingCache::GetGeneration(), generation + 1);
}

TEST_F(AnimBinding, PastTheBudgetUnreferencedEntriesAreSweptFirst) {
    std::vector<Clip::Ch> many;
    for (uint8_t i = 0; i < 100; ++i) many.push_back({uint16_t(1000 + i), i});
    Clip c(many, {}, {}, {}, {}, 100);
    std::vector<std::unique_ptr<Skeleton>> skeletons;
    uint32_t drops = 0, last = 0;
    for (int i = 0; i < 80; ++i) {
        // Each skeleton has 120 bones all named 1, so none matches the clip's ids, but each still
        // gets a binding.
        skeletons.push_back(std::make_unique<Skeleton>(std::vector<uint16_t>(120, uint16_t(1))));
        frAnimBinding* b = frAnimBinding::Get(c.a, skeletons.back()->s);
        ASSERT_NE(b, nullptr);
        // Each binding is released at once, so the sweep may free it later; the total never passes
        // the budget by more than the newest binding, and any drop counts as a sweep.
        EXPECT_LE(frAnimBindingCache::GetByteTotal(), frAnimBindingCache::kBudget + MemBlockSize(b));
        if (frAnimBindingCache::GetByteTotal() < last) ++drops;
        last = frAnimBindingCache::GetByteTotal();
        frAnimBinding::Release(b);
    }
    EXPECT_GT(drops, 0u);
    // The clip's set is still referenced: it stays.
    EXPECT_EQ(frAnimBindingCache::GetSets(), frAnimBoneSet::Of(c.a));
}

TEST_F(AnimSetLoad, UnloadDropsTheBoneSetReferences) {
    LoadSet(ThreeClips());
    Animation* walk = entry->Clip(0);
    ASSERT_TRUE(walk->IsLaidOut());
    // Spine and Hips in swapped order, so walk's slot 0 (Hips) maps to bone 1.
    Skeleton foreign({fName::Find("Spine").Handle(), fName::Find("Hips").Handle()});
    frAnimBinding* b = frAnimBinding::Get(walk, foreign.s);
    ASSERT_NE(b, nullptr);
    frAnimBoneSet* set = frAnimBoneSet::Of(walk);
    EXPECT_EQ(set->references, 1u);
    EXPECT_EQ(b->slotToBone[0], 1u);
    frAnimBinding::Release(b);
    Unload();
    // Unload drops the clip's reference, but the set stays listed until a Sweep frees it.
    EXPECT_EQ(set->references, 0u);
    frAnimBindingCache::Sweep();
    EXPECT_EQ(frAnimBindingCache::GetSets(), nullptr);
}

// ---- mutated sets through the loader slots ------------------------------------

uint32_t MutationCount() {
    const char* env = std::getenv("FE_SET_MUTATIONS");
    // The environment variable sets the number of inputs; without it 10000 are run.
    return env ? uint32_t(std::strtoul(env, nullptr, 10)) : 10000;
}

void Mutate(std::vector<uint8_t>& bytes, std::mt19937& rng) {
    if (bytes.empty()) return;
    // One to three edits, each at a random position: a random byte, a 32-bit word at the aligned
    // position (all ones or below 64), a cut to that length, a zero byte or one flipped bit.
    const uint32_t edits = 1 + rng() % 3;
    // A cut can empty the vector, which ends the edits early.
    for (uint32_t e = 0; e < edits && !bytes.empty(); ++e) {
        const size_t at = rng() % bytes.size();
        switch (rng() % 5) {
            case 0: bytes[at] = uint8_t(rng()); break;
            case 1:
                if ((at & ~size_t(3)) + 4 <= bytes.size()) {
                    const uint32_t v = rng() % 3 == 0 ? 0xFFFFFFFFu : rng() % 64;
                    std::memcpy(&bytes[at & ~size_t(3)], &v, 4);
                }
                break;
            case 2: bytes.resize(at); break;
            case 3: bytes[at] = 0; break;
            default: bytes[at] ^= uint8_t(1u << (rng() % 8)); break;
        }
    }
}

class AnimSetMutation : public ::testing::Test {
protected:
    // The file system is started once for the suite.
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        m_previous = SetReportDialogProvider(Quiet);
        // The types and the name table without the rest of the module.
        fName::Init();
        frAnimRegisterSetTypes();
    }
    void TearDown() override {
        frAnimBindingCache::Sweep();
        frAnimDestroySetTypes();
        fName::Shutdown();
        SetReportDialogProvider(m_previous);
    }
    testsupport::TempDir dir;
    ReportDialogProvider m_previous = nullptr;
};

TEST_F(AnimSetMutation, MutatedSetsLoadWhollyOrAreRefusedWithoutLeaks) {
    // Every input is a copy of one built set, so unmutated inputs must load.
    const anw::BuiltSet fixture = anw::BuildSet(ThreeClips());
    constexpr uint32_t kClips = 3;
    struct Input {
        std::vector<uint8_t> entry;
        uint32_t at = 0, size[3] = {};
    };
    std::mt19937 rng(4099);
    const uint32_t count = MutationCount();
    std::vector<Input> inputs(count);
    std::vector<uint8_t> bytes;
    for (Input& in : inputs) {
        in.entry = fixture.entry;
        std::vector<uint8_t> b[3] = {fixture.block0, fixture.block1, fixture.block2};
        // 0 to 2 mutate one block, 3 the payload and the headers, 4 the entry's first four bytes;
        // 5 to 7 leave the input as built.
        const uint32_t pick = rng() % 8;
        if (pick < 3) Mutate(b[pick], rng);
        if (pick == 3) Mutate(b[2], rng), Mutate(b[0], rng);
        if (pick == 4) {
            std::vector<uint8_t> packed(in.entry.begin(), in.entry.begin() + 4);
            Mutate(packed, rng);
            // A cut could shorten the word, so it is padded back to four bytes with zeros.
            packed.resize(4, 0);
            std::copy(packed.begin(), packed.end(), in.entry.begin());
        }
        // All inputs are stored back to back in one file; at and the three sizes locate each one.
        in.at = uint32_t(bytes.size());
        for (int k = 0; k < 3; ++k) {
            in.size[k] = uint32_t(b[k].size());
            bytes.insert(bytes.end(), b[k].begin(), b[k].end());
        }
    }
    testsupport::WriteFileBytes(dir.Posix("sets"), bytes.data(), bytes.size());
    fAsyncFile file(fString(dir.Kit("sets").c_str()), kFileFlagRead | kFileFlagFilter, nullptr);
    ASSERT_TRUE(file.IsOk());

    const size_t arenaBytes = 16u << 20;
    // A 16 MiB locked heap on its own reserved range; its block count is the leak check.
    fLockedHeap heap(arenaBytes, fArena::ReserveRange(arenaBytes), kMemSpaceVirtual);
    Skeleton skeleton({1, 2, 3, 4, 5, 6});
    fResTypeInfo* type = frAnimGetAnimationSetType();
    uint32_t baseline = 0, loaded = 0, refused = 0;
    // Inputs go in batches read back to back, one wait per batch.
    constexpr uint32_t kBatch = 32;
    struct Load {
        frAnimSetEntry* entry;
        fResLink* links;
        fResEntryRecord* records;
        frAnimSetLoader* loader;
    };
    for (uint32_t first = 0; first < count; first += kBatch) {
        const uint32_t last = std::min(count, first + kBatch);
        Load loads[kBatch];
        // One seek per batch; after it the reads only move forward.
        ASSERT_TRUE(file.SetPosition(inputs[first].at));
        for (uint32_t n = first; n < last; ++n) {
            Input& in = inputs[n];
            Load& l = loads[n - first];
            // The entry, links and records come from the locked heap, so the block count covers
            // them too.
            PushHeap(&heap);
            l.entry = static_cast<frAnimSetEntry*>(MemAllocAligned(16, 12, 0));
            l.links = static_cast<fResLink*>(MemAllocAligned(16, kClips * sizeof(fResLink), 0));
            l.records = static_cast<fResEntryRecord*>(MemAllocAligned(16, kClips * sizeof(fResEntryRecord), 0));
            PopHeap();
            std::memcpy(l.entry, in.entry.data(), 12);
            std::memset(l.links, 0, kClips * sizeof(fResLink));
            for (uint32_t i = 0; i < kClips; ++i)
                l.records[i] = {Ptr32<const char>::Null(), Ptr32<fResLink>::Make(&l.links[i])};
            // Every read before, taken or not, ended where this input starts.
            EXPECT_EQ(file.GetPosition64(), in.at) << n;
            l.loader = static_cast<frAnimSetLoader*>(type->CreateLoaderFor(nullptr, l.entry));
            ASSERT_NE(l.loader, nullptr);
            for (uint32_t k = 0; k < 3; ++k) {
                // Each chunk is offered for taking in the locked heap and then read; a chunk the
                // loader does not take must still be read past so the next input starts at its own
                // position.
                l.loader->TakeChunkInHeap(in.size[k], k, &heap);
                l.loader->ReadChunk(&file, in.size[k], k);
            }
        }
        file.Wait();
        for (uint32_t n = first; n < last; ++n) {
            Input& in = inputs[n];
            Load& l = loads[n - first];
            frAnimSetEntry* entry = l.entry;
            // Chunk 0 is finalised with the three clip records, then chunks 1 and 2 without
            // records.
            l.loader->FinaliseRequest(0, l.records, kClips);
            l.loader->FinaliseWithoutEntries(1);
            l.loader->FinaliseWithoutEntries(2);
            const uint32_t clips = entry->ClipCount();
            if (clips == 0) {
                // With no clips nothing is taken, and the headers word keeps its file value.
                EXPECT_EQ(Word(in.entry.data() + 4), entry->headers.offset) << n;  // nothing taken
            } else if (l.loader->IsRefused()) {
                ++refused;
                // A refused set publishes no clip and leaves none laid out.
                for (uint32_t i = 0; i < kClips; ++i) EXPECT_EQ(l.links[i].part & fResLink::kPresentBit, 0u) << n;
                for (uint32_t i = 0; entry->headers && i < clips; ++i) EXPECT_FALSE(entry->Clip(i)->IsLaidOut()) << n;
            } else {
                ++loaded;
                // A loaded set publishes every clip and lays out all of them; binding each one
                // runs the binding code on the loaded arrays.
                for (uint32_t i = 0; i < kClips; ++i) EXPECT_NE(l.links[i].part & fResLink::kPresentBit, 0u) << n;
                for (uint32_t i = 0; i < clips; ++i) {
                    Animation* clip = entry->Clip(i);
                    EXPECT_TRUE(clip->IsLaidOut()) << n;
                    frAnimBinding::Release(frAnimBinding::Get(clip, skeleton.s));
                }
            }
            delete l.loader;
            // A fresh loader releases the payload, the names and then the headers, freeing
            // whatever was taken in any outcome.
            fResLoader* unloader = type->CreateLoaderFor(nullptr, entry);
            unloader->ReleaseChunk(2);
            unloader->ReleaseChunk(1);
            unloader->ReleaseChunk(0);
            delete unloader;
            MemFree(l.records);
            MemFree(l.links);
            MemFree(entry);
        }
        // Sweeping frees the bone sets the released bindings left, so the block count depends only
        // on leaks.
        frAnimBindingCache::Sweep();
        const uint32_t live = heap.Heap().GetStats().blockCount;
        // The first batch sets the count; every later batch must end at the same number of live
        // blocks.
        if (first == 0) baseline = live;
        ASSERT_EQ(live, baseline) << "batch from input " << first;
        // Stops after the first failure rather than repeating it for every later batch.
        if (HasFailure()) break;
    }
    EXPECT_EQ(frAnimBindingCache::GetSets(), nullptr);
    // Both outcomes must have occurred among the inputs.
    EXPECT_GT(loaded, 0u);
    EXPECT_GT(refused, 0u);
}

}  // namespace
