// The resource manager: module life, the overlay map, wants and their
// transitions, the load and unload pumps, dependencies and unloading.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "core/mem/fLockedHeap.h"
#include "core/res/fRes.h"
#include "core/res/fResFieldList.h"
#include "core/res/fResHandle.h"
#include "core/res/fResLoadRequest.h"
#include "core/res/fResLock.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResSharedBlockTable.h"
#include "support/OverlayFixture.h"
#include "support/ResTestScope.h"

using namespace fResFormat;
using namespace testsupport;

namespace {

// One part named `part` with one shared block of the symbol `sym` (kind
// Thing), and the given dependencies.
ovw::OverlayDesc Simple(const std::string& sym, const std::string& part, std::vector<std::string> deps = {},
                        uint8_t first = 1) {
    ovw::OverlayDesc d;
    d.types = {{"OMBR", "Thing", "thg", 3}};
    d.symbols = {{sym, "thg", true}};
    ovw::PartDesc p;
    p.name = part;
    // Both blocks take the start value `first` through Bytes, which lets tests tell overlays apart
    // by content. The shared block "blk" carries the symbol and is linked at offset 0, so a handle
    // to sym:thg points at blk's start.
    p.groups = {{false, 16, {{"own", Bytes(16, first), "", 0}}}, {true, 16, {{"blk", Bytes(24, first), sym + ":thg", 0}}}};
    p.links = {{sym + ":thg", "blk", 0}};
    d.parts = {p};
    d.mainPart = part;
    d.dependencies = std::move(deps);
    return d;
}

using Manager = OverlayLoadTest;

// Shorthand used throughout to reach the overlay data behind a scope.
fResOverlayData* Ov(fResOverlayScope* s) { return s->GetOverlay(); }

}  // namespace

TEST(ResManagerLife, FirstInitMakesTheSystemAndTheLastShutdownEndsIt) {
    // The module is counted: after two inits only the second shutdown destroys the manager and
    // lock, and a fresh init afterwards starts with an empty shared block table.
    ModuleStartup(GetResModuleRef(), fRes::Init);
    fResManager* m = fResManager::Get();
    fResLock* lock = fRes::GetLock();
    fResSharedBlockTable* table = fResSharedBlockTable::Get();
    ASSERT_TRUE(m && lock && table);
    ModuleStartup(GetResModuleRef(), fRes::Init);
    EXPECT_EQ(fResManager::Get(), m);
    EXPECT_EQ(fRes::GetLock(), lock);
    ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
    EXPECT_EQ(fResManager::Get(), m);
    ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
    EXPECT_EQ(fResManager::Get(), nullptr);
    EXPECT_EQ(fRes::GetLock(), nullptr);
    ModuleStartup(GetResModuleRef(), fRes::Init);
    EXPECT_NE(fResManager::Get(), nullptr);
    EXPECT_NE(fRes::GetLock(), nullptr);
    EXPECT_EQ(fResSharedBlockTable::Get()->GetCount(), 0u);
    ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
}

TEST_F(Manager, RegistrationKeysAndScopes) {
    TableScope a, b;
    fResOverlayScope* s1 = fRes::FindOrCreateOverlay("Levels/Town", &a);
    // Case differences and the "." and ".." segments fold away, so this spelling lands on the same
    // registration and raises its reference count to 2 instead of creating a second scope.
    fResOverlayScope* s2 = fRes::FindOrCreateOverlay("levels/./x/../TOWN", &a);
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(s1->GetRefCount(), 2);
    // The same canonical path under another table scope b gives a separate registration, while
    // both share one overlay path.
    fResOverlayScope* s3 = fRes::FindOrCreateOverlay("levels\\town", &b);
    ASSERT_NE(s3, nullptr);
    EXPECT_NE(s3, s1);
    EXPECT_EQ(Ov(s3)->GetPath(), Ov(s1)->GetPath());
    EXPECT_EQ(fRes::FindOverlay("LEVELS/town", &b), s3);
    // With a null scope the lookup returns s1 here, not s3.
    EXPECT_EQ(fRes::FindOverlay("levels/town", nullptr), s1);
    EXPECT_EQ(fRes::FindOverlay("levels/other", nullptr), nullptr);
    EXPECT_EQ(fRes::FindOrCreateOverlay("../outside", &a), nullptr);  // no canonical form
    // The refused "../outside" created nothing, so only the registrations in a and b are counted.
    EXPECT_EQ(fRes::OverlayCount(), 2u);
    // s1 and s2 are the same scope, so two releases are needed to drop it.
    s1->Release();
    s2->Release();
    s3->Release();
    EXPECT_EQ(fRes::OverlayCount(), 0u);
}

TEST_F(Manager, WantLoadsAndReleaseUnloads) {
    ASSERT_TRUE(WriteDesc(Simple("alpha", "amain", {}, 10), Base("a")));
    fResOverlayScope* a = fRes::FindOrCreateOverlay(dir.Kit("a").c_str(), nullptr);
    ASSERT_NE(a, nullptr);
    // No lock is entered, so the load runs before AddWant returns and the overlay is already
    // linked.
    EXPECT_TRUE(a->AddWant(-1.0f));
    EXPECT_EQ(Ov(a)->GetState(), fResOverlayData::kStateLinked);
    fResHandle h(fString("alpha:thg"), a);
    ASSERT_TRUE(h.IsLoaded());
    // Simple was given 10 as the start value and byte 3 of the shared block is expected to read
    // 13, which confirms the handle reached a's data.
    EXPECT_EQ(static_cast<uint8_t*>(h.GetData())[3], 13);
    EXPECT_EQ(a->GetRefCount(), 2);  // the want's reference
    // b, registered in a's scope, names alpha in a reference record.
    ovw::OverlayDesc bd = Simple("beta", "bmain", {}, 20);
    // The reference record asks b's block "own" to hold, at offset 4, the location of alpha:thg. b
    // resolves it through a because it is registered in a's scope.
    bd.references = {{"alpha:thg", "own", 4}};
    ovw::Built bb;
    ASSERT_TRUE(WriteDesc(bd, Base("b"), &bb));
    fResOverlayScope* b = fRes::FindOrCreateOverlay(dir.Kit("b").c_str(), a);
    b->AddWant(-1.0f);
    uint8_t* own = Block(Ov(b), bb, "own", bd);
    ASSERT_NE(own, nullptr);
    // b's reference word must match a's symbol data as seen through the handle.
    EXPECT_EQ(Word(own + 4), Off(h.GetData()));

    // Dropping the only want unloads a at once: the handle falls back to the null entry and the
    // want's extra reference goes.
    EXPECT_TRUE(a->ReleaseWant());
    EXPECT_EQ(Ov(a)->GetState(), fResOverlayData::kStateIdle);
    EXPECT_FALSE(h.IsLoaded());
    EXPECT_EQ(h.GetEntry(), &fRes::NullEntry);
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(Word(own + 4), 0u);  // b's reference let go of a's symbol
    b->ReleaseWant();
    b->Release();
    // With both overlays unloaded, no shared block remains registered.
    EXPECT_EQ(fResSharedBlockTable::Get()->GetCount(), 0u);
    EXPECT_FALSE(a->ReleaseWant());  // no want left: nothing happens

    // Loading again works from the same registration.
    a->AddWant(0.0f);
    // Either the old handle has rebound or a fresh lookup finds the symbol, and the test accepts
    // both. A want with a 0.0f argument still loads.
    EXPECT_TRUE(h.IsLoaded() || fResHandle(fString("alpha:thg"), a).IsLoaded());
    a->ReleaseWant();
    a->Release();
    EXPECT_EQ(fRes::OverlayCount(), 0u);
}

TEST_F(Manager, InnerLeaveRunsNothingAndEarliestDeadlineStartsFirst) {
    ASSERT_TRUE(WriteDesc(Simple("x", "xmain", {}, 1), Base("x")));
    ASSERT_TRUE(WriteDesc(Simple("y", "ymain", {}, 2), Base("y")));
    ASSERT_TRUE(WriteDesc(Simple("z", "zmain", {}, 3), Base("z")));
    fResOverlayScope* s[3];
    const char* names[3] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i) s[i] = fRes::FindOrCreateOverlay(dir.Kit(names[i]).c_str(), nullptr);
    fResLock* lock = fRes::GetLock();
    fResManager* m = fResManager::Get();
    // Entering the lock defers the work, so the wants only mark the overlays.
    lock->Enter();
    for (int i = 0; i < 3; ++i) s[i]->AddWant(-1.0f);  // inner levels: nothing runs
    EXPECT_EQ(Ov(s[0])->GetState(), fResOverlayData::kStateIdle);
    // One transition step turns the three wants into load requests, queued in the order x, y, z.
    EXPECT_TRUE(m->TransitionStep());
    ASSERT_EQ(m->LoadQueue().Count(), 3u);
    // Deadlines 30, 10, 10 in queue order: y, then z, then x.
    const uint64_t deadlines[3] = {30, 10, 10};
    int i = 0;
    // Each queued request's deadline is overwritten directly so the pump's choice can be observed.
    // The tie between y and z at 10 keeps queue order.
    for (fListNode* n = m->LoadQueue().Begin(); !fSentinelList::IsEnd(n); n = n->next)
        n->Owner<fResLoadRequest>()->deadline = deadlines[i++];
    // This nested Enter/Leave pair only returns to depth 1, which is not the outermost leave, so
    // nothing loads and y stays queued.
    lock->Enter();
    lock->Leave();
    EXPECT_EQ(Ov(s[1])->GetState(), fResOverlayData::kStateQueued);
    // The outermost Leave runs the load pump for all three requests.
    lock->Leave();
    for (int k = 0; k < 3; ++k) EXPECT_EQ(Ov(s[k])->GetState(), fResOverlayData::kStateLinked);
    // One event is recorded per linked main part, in load order.
    ASSERT_EQ(thing->events.size(), 3u);
    EXPECT_EQ(thing->events[0].part, "ymain");
    EXPECT_EQ(thing->events[1].part, "zmain");
    EXPECT_EQ(thing->events[2].part, "xmain");
    for (int k = 0; k < 3; ++k) {
        s[k]->ReleaseWant();
        s[k]->Release();
    }
}

TEST_F(Manager, WantChangesWhileRequestsWait) {
    ASSERT_TRUE(WriteDesc(Simple("alpha", "amain"), Base("a")));
    fResOverlayScope* a = fRes::FindOrCreateOverlay(dir.Kit("a").c_str(), nullptr);
    fResOverlayData* o = Ov(a);
    fResLock* lock = fRes::GetLock();
    fResManager* m = fResManager::Get();

    // Released while the main load is queued: the request goes, the file is never read.
    lock->Enter();
    a->AddWant(-1.0f);
    // A transition step with the lock held turns the want into a queued main load.
    m->TransitionStep();
    EXPECT_EQ(o->GetState(), fResOverlayData::kStateQueued);
    // ReleaseWant returns true because a want existed, even though nothing had loaded yet.
    EXPECT_TRUE(a->ReleaseWant());
    lock->Leave();
    EXPECT_EQ(o->GetState(), fResOverlayData::kStateIdle);
    // Parts() staying null shows that the file was never read.
    EXPECT_EQ(o->Parts(), nullptr);
    EXPECT_TRUE(m->LoadQueue().IsEmpty());
    EXPECT_EQ(a->GetRefCount(), 1);

    // Wanted again while the unload is queued: it stays linked.
    a->AddWant(-1.0f);
    ASSERT_EQ(o->GetState(), fResOverlayData::kStateLinked);
    lock->Enter();
    a->ReleaseWant();
    // With the lock held, the released want becomes a queued unload rather than an immediate one.
    m->TransitionStep();
    EXPECT_EQ(o->GetState(), fResOverlayData::kStateUnloadQueued);
    // Wanting it again cancels the queued unload by the next leave.
    a->AddWant(-1.0f);
    lock->Leave();
    EXPECT_EQ(o->GetState(), fResOverlayData::kStateLinked);
    EXPECT_TRUE(m->UnloadQueue().IsEmpty());
    a->ReleaseWant();
    // Outside the lock the release unloads at once.
    EXPECT_EQ(o->GetState(), fResOverlayData::kStateIdle);
    EXPECT_EQ(a->GetRefCount(), 1);

    // Lost while the main chain runs: unloaded once the load has finished.
    lock->Enter();
    a->AddWant(-1.0f);
    m->TransitionStep();
    // One pump starts the main chain, so the overlay is mid-load when the want goes.
    m->LoadPump();
    EXPECT_EQ(o->GetState(), fResOverlayData::kStateLoading);
    a->ReleaseWant();
    lock->Leave();
    // At the outermost leave the chain finishes, and the lost want then unloads the overlay.
    EXPECT_EQ(o->GetState(), fResOverlayData::kStateIdle);
    EXPECT_EQ(a->GetRefCount(), 1);

    // The counters stop at 65535 and at 0.
    lock->Enter();
    // Adding 65536 times saturates the counter at 65535. Releasing 65536 times then bottoms out at
    // 0 instead of wrapping.
    for (int i = 0; i < 65536; ++i) o->AddRequestWant(~0ull, fString());
    EXPECT_EQ(o->GetRequestWants(), 65535);
    for (int i = 0; i < 65536; ++i) o->ReleaseRequestWant();
    EXPECT_EQ(o->GetRequestWants(), 0);
    lock->Leave();
    // Once the counters are back at 0, the leave leaves the overlay idle.
    EXPECT_EQ(o->GetState(), fResOverlayData::kStateIdle);
    a->Release();
    EXPECT_EQ(fRes::OverlayCount(), 0u);
}

TEST_F(Manager, DependencyLoadsBeforeTheRequestCloses) {
    // a names "sub/b" as a dependency, which is found next to a in the test directory.
    ASSERT_TRUE(WriteDesc(Simple("alpha", "amain", {"sub/b"}), Base("a")));
    std::filesystem::create_directories(Base("sub"));
    ovw::OverlayDesc bd = Simple("beta", "bmain");
    ovw::PartDesc extra;
    extra.name = "bextra";
    // bextra is a part only b has; it is used below to send a part request through a to its
    // dependency.
    extra.groups = {{false, 16, {{"e", Bytes(8, 1), "", 0}}}};
    bd.parts.push_back(extra);
    ASSERT_TRUE(WriteDesc(bd, Base("sub/b")));
    fResOverlayScope* a = fRes::FindOrCreateOverlay(dir.Kit("a").c_str(), nullptr);
    fResLock* lock = fRes::GetLock();
    fResManager* m = fResManager::Get();

    lock->Enter();
    a->AddWant(-1.0f);
    m->TransitionStep();
    // b is pushed in state 1 and started (state 2) in the pump that ends
    // a's chain; a's request stays open until b's chain has run.
    fResOverlayScope* b = nullptr;
    bool bLoadedUnderA = false;
    // Pumps until the manager is idle. Along the way it records whether b ever enters
    // kStateLoading while a's request is current and a itself is still loading.
    while (m->IsBusy()) {
        m->LoadPump();
        if (!b) b = fRes::FindOverlay(dir.Kit("sub/b").c_str(), nullptr);
        if (b && Ov(b)->GetState() == fResOverlayData::kStateLoading)
            bLoadedUnderA |= m->GetCurrentRequest() && m->GetCurrentRequest()->overlay == Ov(a) &&
                             Ov(a)->GetState() == fResOverlayData::kStateLoading;
        // When the current request is waiting on the waiter, the loop gives it a brief Wait before
        // pumping again.
        if (m->GetCurrentRequest() && m->GetWaiter().IsWaiting()) m->GetWaiter().Wait(1);
    }
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(bLoadedUnderA);
    // At depth 1, a has completed but is not yet linked, and b is still loading. Both reach
    // kStateLinked at the outermost leave.
    EXPECT_EQ(Ov(a)->GetState(), fResOverlayData::kStateCompleted);
    EXPECT_EQ(Ov(b)->GetState(), fResOverlayData::kStateLoading);  // finished with a
    lock->Leave();
    EXPECT_EQ(Ov(a)->GetState(), fResOverlayData::kStateLinked);
    EXPECT_EQ(Ov(b)->GetState(), fResOverlayData::kStateLinked);
    ASSERT_EQ(thing->events.size(), 2u);  // a finished first, then b
    EXPECT_EQ(thing->events[0].part, "amain");
    EXPECT_EQ(thing->events[1].part, "bmain");
    // a's pending count is back to 0 once b is in, and b holds one dependency want, from a.
    EXPECT_EQ(Ov(a)->GetDependenciesPending(), 0);
    EXPECT_EQ(Ov(b)->GetDependencyWants(), 1);

    // A part only the dependency has is requested from it.
    EXPECT_TRUE(a->RequestPart("bextra", "bextra", 0.0f, 0));
    // This Enter/Leave pair runs the queued part load.
    lock->Enter();
    lock->Leave();
    // 2 is what the tests read for a loaded part, and 1 after the part's unload.
    EXPECT_EQ(Ov(b)->IsPartLoaded("bextra"), 2u);

    // Releasing a's last want unloads a and b.
    EXPECT_TRUE(a->ReleaseWant());
    EXPECT_EQ(Ov(a)->GetState(), fResOverlayData::kStateIdle);
    EXPECT_EQ(fRes::FindOverlay(dir.Kit("sub/b").c_str(), nullptr), nullptr);
    EXPECT_EQ(fResSharedBlockTable::Get()->GetCount(), 0u);
    a->Release();
}

TEST_F(Manager, LinkedDependencyIsNotReadAgain) {
    ASSERT_TRUE(WriteDesc(Simple("alpha", "amain", {"b"}), Base("a")));
    ASSERT_TRUE(WriteDesc(Simple("beta", "bmain"), Base("b")));
    fResOverlayScope* b = fRes::FindOrCreateOverlay(dir.Kit("b").c_str(), nullptr);
    // b is linked first, under its own want.
    b->AddWant(-1.0f);
    ASSERT_EQ(Ov(b)->GetState(), fResOverlayData::kStateLinked);
    fResOverlayScope* a = fRes::FindOrCreateOverlay(dir.Kit("a").c_str(), nullptr);
    // a finds b already linked, so b only gains a dependency want and is not read again.
    a->AddWant(-1.0f);
    EXPECT_EQ(Ov(a)->GetState(), fResOverlayData::kStateLinked);
    EXPECT_EQ(Ov(b)->GetDependencyWants(), 1);
    EXPECT_EQ(Ov(a)->GetDependenciesPending(), 0);
    EXPECT_EQ(thing->events.size(), 2u);  // b's main part was linked once
    a->ReleaseWant();
    EXPECT_EQ(Ov(b)->GetState(), fResOverlayData::kStateLinked);  // still wanted by its own want
    EXPECT_EQ(Ov(b)->GetDependencyWants(), 0);
    b->ReleaseWant();
    EXPECT_EQ(Ov(b)->GetState(), fResOverlayData::kStateIdle);
    a->Release();
    b->Release();
}

TEST_F(Manager, DependencyOutsideTheRootIsRefused) {
    // "../../x" from an overlay at the top of its tree climbs out of it.
    ASSERT_TRUE(WriteDesc(Simple("alpha", "amain", {"../../../x", "ok"}), Base("a")));
    ASSERT_TRUE(WriteDesc(Simple("beta", "bmain"), Base("ok")));
    // With a root directory set, the relative names "a" and "ok" resolve under the test directory.
    fRes::GetLock()->SetRootDirectory(dir.Kit().c_str());
    fResOverlayScope* a = fRes::FindOrCreateOverlay("a", nullptr);
    // The refused dependency at index 0 keeps an empty path. Loading skips it and still links
    // "ok".
    EXPECT_EQ(Ov(a)->DependencyPath(0).Length(), 0u);
    a->AddWant(-1.0f);
    EXPECT_EQ(Ov(a)->GetState(), fResOverlayData::kStateLinked);
    EXPECT_EQ(fRes::OverlayCount(), 2u);  // a and ok
    EXPECT_NE(fRes::FindOverlay("ok", nullptr), nullptr);
    a->ReleaseWant();
    a->Release();
    EXPECT_EQ(fRes::OverlayCount(), 0u);
}

TEST_F(Manager, SharedBlockLivesUntilTheLastHolderUnloads) {
    ASSERT_TRUE(WriteDesc(Simple("alpha", "amain", {}, 40), Base("a")));
    // Both overlays define alpha with the same start value 40, so the shared block table holds one
    // entry for the symbol.
    ASSERT_TRUE(WriteDesc(Simple("alpha", "bmain", {}, 40), Base("b")));
    fResOverlayScope* a = fRes::FindOrCreateOverlay(dir.Kit("a").c_str(), nullptr);
    fResOverlayScope* b = fRes::FindOrCreateOverlay(dir.Kit("b").c_str(), nullptr);
    a->AddWant(-1.0f);
    b->AddWant(-1.0f);
    fResHandle hb(fString("alpha:thg"), b);
    ASSERT_TRUE(hb.IsLoaded());
    uint8_t* data = static_cast<uint8_t*>(hb.GetData());
    EXPECT_EQ(fResSharedBlockTable::Get()->GetCount(), 1u);
    a->ReleaseWant();  // a read the block
    EXPECT_EQ(fResSharedBlockTable::Get()->GetCount(), 1u);
    // Byte 5 reads 45 (start value 40 plus 5) and the address is unchanged: the block survived a's
    // unload because b still holds it.
    EXPECT_EQ(data[5], 45);
    EXPECT_EQ(hb.GetData(), data);
    b->ReleaseWant();
    EXPECT_EQ(fResSharedBlockTable::Get()->GetCount(), 0u);
    a->Release();
    b->Release();
}

TEST_F(Manager, WantCyclesLeaveNothingBehind) {
    const char* names[3] = {"p", "q", "r"};
    // p and r depend on q; q has no dependencies.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(WriteDesc(Simple(std::string("s") + names[i], std::string(names[i]) + "main",
                                     i == 1 ? std::vector<std::string>{} : std::vector<std::string>{"q"}),
                              Base(names[i])));
    fResOverlayScope* s[3];
    for (int i = 0; i < 3; ++i) s[i] = fRes::FindOrCreateOverlay(dir.Kit(names[i]).c_str(), nullptr);
    // 100 load and unload rounds. Each round must end with q idle, so no dependency want leaks
    // from one round into the next.
    for (int cycle = 0; cycle < 100; ++cycle) {
        for (int i = 0; i < 3; ++i) s[i]->AddWant(-1.0f);
        ASSERT_EQ(Ov(s[2])->GetState(), fResOverlayData::kStateLinked);
        for (int i = 0; i < 3; ++i) s[i]->ReleaseWant();
        ASSERT_EQ(Ov(s[1])->GetState(), fResOverlayData::kStateIdle);
    }
    // Each registration is back to its caller's single reference.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s[i]->GetRefCount(), 1);
    EXPECT_EQ(fResSharedBlockTable::Get()->GetCount(), 0u);
    for (int i = 0; i < 3; ++i) s[i]->Release();
    EXPECT_EQ(fRes::OverlayCount(), 0u);
    // After shutdown, no overlay data or load request objects remain alive.
    ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
    EXPECT_EQ(fRes::OverlayCount(), 0u);
    EXPECT_EQ(fResOverlayData::LiveCount(), 0u);
    EXPECT_EQ(fResLoadRequest::LiveCount(), 0u);
    EXPECT_EQ(fResManager::Get(), nullptr);
    ModuleStartup(GetResModuleRef(), fRes::Init);  // for the fixture's TearDown
}

namespace {
// main imports beta, which parts p1 and p2 both define.
ovw::OverlayDesc ThreeParts() {
    ovw::OverlayDesc d;
    d.types = {{"OMBR", "Thing", "thg", 3}};
    d.symbols = {{"beta", "thg"}};
    ovw::PartDesc main, p1, p2;
    main.name = "main";
    main.groups = {{false, 16, {{"m0", Bytes(16, 1), "", 0}}}};
    // main's block m0 imports beta at offset 8. p1 links beta to e1+4 and p2 links it to e2+8, so
    // the word at m0+8 shows which definition is in use.
    main.imports = {{"m0", 8, "beta:thg"}};
    p1.name = "p1";
    p1.groups = {{false, 16, {{"e1", Bytes(16, 30), "", 0}}}};
    p1.links = {{"beta:thg", "e1", 4}};
    p2.name = "p2";
    p2.groups = {{false, 16, {{"e2", Bytes(16, 70), "", 0}}}};
    p2.links = {{"beta:thg", "e2", 8}};
    d.parts = {main, p1, p2};
    d.mainPart = "main";
    return d;
}

void RunPending() {
    // At depth zero this Enter/Leave pair is an outermost leave, so it runs whatever work is
    // queued.
    fRes::GetLock()->Enter();
    fRes::GetLock()->Leave();
}
}  // namespace

TEST_F(Manager, UnloadingADefinitionSwitchesToTheOther) {
    const ovw::OverlayDesc d = ThreeParts();
    ovw::Built b;
    ASSERT_TRUE(WriteDesc(d, Base("three"), &b));
    fResOverlayScope* s = fRes::FindOrCreateOverlay(dir.Kit("three").c_str(), nullptr);
    fResOverlayData* o = Ov(s);
    s->AddWant(-1.0f);
    // p1 is loaded and run before p2 is requested.
    ASSERT_TRUE(s->RequestPart("p1", "p1", 0.0f, 0));
    RunPending();
    ASSERT_TRUE(s->RequestPart("p2", "p2", 0.0f, 0));
    RunPending();
    uint8_t* m0 = Block(o, b, "m0", d);
    uint8_t* e1 = Block(o, b, "e1", d);
    uint8_t* e2 = Block(o, b, "e2", d);
    ASSERT_TRUE(m0 && e1 && e2);
    // With both parts loaded, the import still points at p1's definition, the one that loaded
    // first.
    EXPECT_EQ(Word(m0 + 8), Off(e1 + 4));
    fResHandle h(fString("beta:thg"), s);
    EXPECT_EQ(h.GetData(), e1 + 4);

    fRes::GetLock()->Enter();
    // Under the lock, QueuePart queues p1's unload, which runs at the leave.
    EXPECT_TRUE(s->QueuePart("p1"));
    fRes::GetLock()->Leave();
    EXPECT_EQ(o->IsPartLoaded("p1"), 1u);
    // After p1 goes, the import and the handle both switch to p2's definition at e2+8.
    EXPECT_EQ(Word(m0 + 8), Off(e2 + 8));
    EXPECT_EQ(h.GetData(), e2 + 8);

    fRes::GetLock()->Enter();
    s->QueuePart("p2");
    fRes::GetLock()->Leave();
    // With no definition left, the import word is cleared and the handle unbinds.
    EXPECT_EQ(Word(m0 + 8), 0u);
    EXPECT_EQ(o->SymbolStates()[0].data, 2u);
    EXPECT_FALSE(h.IsLoaded());
    s->ReleaseWant();
    s->Release();
}

TEST_F(Manager, PartBudgetGivesTheOwnHeapUntilUnloaded) {
    ASSERT_TRUE(WriteDesc(ThreeParts(), Base("three")));
    fResOverlayScope* s = fRes::FindOrCreateOverlay(dir.Kit("three").c_str(), nullptr);
    fResOverlayData* o = Ov(s);
    s->AddWant(-1.0f);
    const uint32_t p1 = o->FindPart("p1"), p2 = o->FindPart("p2");
    fRes::GetLock()->Enter();
    // Called on the overlay data directly with budget 1, the part gets its own heap.
    ASSERT_TRUE(o->RequestPart("p1", "p1", 0, 1));
    fRes::GetLock()->Leave();
    ASSERT_EQ(o->IsPartLoaded("p1"), 2u);
    fLockedHeap* heap = o->GetOwnPartHeap(p1);
    ASSERT_NE(heap, nullptr);
    // Through the scope a budget other than "computed" becomes 0: no own heap.
    ASSERT_TRUE(s->RequestPart("p2", "p2", 0.0f, 1));
    RunPending();
    EXPECT_EQ(o->IsPartLoaded("p2"), 2u);
    EXPECT_EQ(o->GetOwnPartHeap(p2), nullptr);
    fRes::GetLock()->Enter();
    s->QueuePart("p1");
    fRes::GetLock()->Leave();
    EXPECT_EQ(o->GetOwnPartHeap(p1), nullptr);  // emptied by the unload, then destroyed
    s->ReleaseWant();
    s->Release();
}

TEST(ResFieldList, GrowsUpToItsCapacityAndErases) {
    fResFieldList f(4);
    // Capacity 4 allows indices 0 to 3. Index 4 fails and leaves the list empty.
    EXPECT_FALSE(f.EnsureIndex(4));
    EXPECT_EQ(f.GetCount(), 0u);
    // Ensuring index 2 grows the count to 3, filling it with empty strings.
    ASSERT_TRUE(f.EnsureIndex(2));
    EXPECT_EQ(f.GetCount(), 3u);
    EXPECT_EQ(f[1].Length(), 0u);
    f[0] = "a";
    f[1] = "b";
    f[2] = "c";
    ASSERT_TRUE(f.EnsureIndex(3));
    EXPECT_EQ(f[2], fString("c"));  // kept across the growth
    f[3] = "d";
    // Erasing 2 entries from index 1 removes "b" and "c", which leaves "a" and "d".
    f.Erase(1, 2);
    ASSERT_EQ(f.GetCount(), 2u);
    EXPECT_EQ(f[0], fString("a"));
    EXPECT_EQ(f[1], fString("d"));
    f.Erase(1, 10);  // clipped to the list
    EXPECT_EQ(f.GetCount(), 1u);
}
