// Resource handles, entries and typed references.
#include <gtest/gtest.h>

#include "core/res/fResRef.h"
#include "core/support/ResTestScope.h"

namespace {

// Each test gets a fresh TableScope holding two entries, grass and stone, under the extension
// "tex". The scope is let go with Release, not deleted.
class HandleTest : public ResSystemTest {
protected:
    TableScope* scope = nullptr;
    // Both entries are made with data 0x100, the one value the StateBits rows treat as loaded.
    fResEntry   grass = MakeEntry(0x100);
    fResEntry   stone = MakeEntry(0x200);

    void SetUp() override {
        ResSystemTest::SetUp();
        scope = new TableScope();
        scope->Add("grass", "tex", &grass);
        scope->Add("stone", "tex", &stone);
    }
    void TearDown() override {
        scope->Release();
        ResSystemTest::TearDown();
    }
};

TEST(ResNameHash, Rows) {
    struct Row {
        const char* name;
        uint32_t    hash;
    } rows[] = {
        {"Grass:TEX", 0x0F870B25u},       // djb2 of "grass"
        {"grass:tex", 0x0F870B25u},
        {":tex", 5381u},
        {"grass", 0u},                    // no colon
        {"\xE9t\xE9:x", 0x0B865FEBu},     // bytes from 0x80 count as signed
        {"a:b:tex", HashString("a:b")},  // everything before the last colon
    };
    // The name is lowercased before hashing. An empty name before the colon hashes to djb2's
    // starting value of 5381, and a name with no colon hashes to 0.
    for (const Row& r : rows) EXPECT_EQ(fResHandle::ComputeNameHash(r.name), r.hash) << r.name;
}

TEST_F(HandleTest, CaseOnlyDifferencesShareHashAndEntry) {
    fResHandle a(fString("Grass:TEX"), scope), b(fString("grass:tex"), scope);
    EXPECT_EQ(a.GetNameHash(), b.GetNameHash());
    EXPECT_EQ(a.GetEntry(), &grass);
    EXPECT_EQ(b.GetEntry(), &grass);
    EXPECT_STREQ(a.GetName().CStr(), "Grass:TEX");
    EXPECT_STREQ(b.GetName().CStr(), "grass:tex");
    EXPECT_TRUE(a.IsLoaded());
    // The scope's lookup receives the lowercased name and extension, while each handle keeps the
    // spelling it was given.
    EXPECT_EQ(scope->lastName, "grass");
    EXPECT_EQ(scope->lastExtension, "tex");
}

TEST_F(HandleTest, LookupSplitsAtTheLastColon) {
    fResHandle h(fString("A:b:TEX"), scope);
    EXPECT_EQ(scope->lastName, "a:b");
    EXPECT_EQ(scope->lastExtension, "tex");
    EXPECT_EQ(scope->lastHash, HashString("a:b"));
    // "a:b" is not in the table, so the handle binds to the null entry.
    EXPECT_EQ(h.GetEntry(), &fRes::NullEntry);
}

TEST_F(HandleTest, NameWithoutColonStaysUnboundButNotifies) {
    fResHandle h(fString("grass"), scope);
    EXPECT_EQ(h.GetNameHash(), 0u);
    EXPECT_EQ(h.GetEntry(), &fRes::NullEntry);
    EXPECT_FALSE(h.IsLoaded());
    // A handle whose hash is 0 never asks the scope.
    EXPECT_EQ(scope->lookups, 0);
    CountingListener l;
    h.AddListener(&l);
    fResHandle other(fString("stone"), scope);
    // Assignment tells the listener once even though the handle stays on the null entry, and the
    // null entry's ring stays empty.
    h = other;
    EXPECT_EQ(l.calls, 1);
    EXPECT_EQ(h.GetEntry(), &fRes::NullEntry);
    EXPECT_EQ(fRes::NullEntry.firstHandle, nullptr);
    EXPECT_EQ(scope->lookups, 0);
    h.RemoveListener(&l);
}

TEST_F(HandleTest, RingPutsHandlesWithListenersFirst) {
    fResHandle a(fString("grass:tex"), scope), b(fString("grass:tex"), scope);
    // A second handle to the same entry joins a circular ring of two behind the first.
    EXPECT_EQ(grass.firstHandle, &a);
    EXPECT_EQ(a.GetRingNext(), &b);
    EXPECT_EQ(b.GetRingNext(), &a);
    CountingListener l;
    // Adding a listener moves b to the front of the entry's ring.
    b.AddListener(&l);
    EXPECT_EQ(grass.firstHandle, &b);
    EXPECT_EQ(b.GetRingNext(), &a);
    // Only handles with listeners are told when the data changes in place.
    grass.NotifyHandles();
    EXPECT_EQ(l.calls, 1);
    // Removing the only listener clears its target and lets a return to the front. In a ring of
    // two, both of a's links point at b.
    b.RemoveListener(&l);
    EXPECT_EQ(l.GetTarget(), nullptr);
    EXPECT_EQ(grass.firstHandle, &a);
    EXPECT_EQ(a.GetRingNext(), &b);
    EXPECT_EQ(a.GetRingPrev(), &b);
    grass.NotifyHandles();
    // With no listener left, a second notify reaches nobody.
    EXPECT_EQ(l.calls, 1);
}

TEST_F(HandleTest, ListenerMovesBetweenHandles) {
    fResHandle a(fString("grass:tex"), scope), b(fString("grass:tex"), scope), c(fString("grass:tex"), scope);
    CountingListener l;
    c.AddListener(&l);
    EXPECT_EQ(grass.firstHandle, &c);
    // Taken from c by b: c loses its place at the front.
    b.AddListener(&l);
    EXPECT_FALSE(c.HasListeners());
    EXPECT_EQ(l.GetTarget(), &b);
    EXPECT_EQ(grass.firstHandle, &b);
    // The ring now runs b, a, c: b is at the front and c has moved behind a.
    EXPECT_EQ(b.GetRingNext(), &a);
    EXPECT_EQ(a.GetRingNext(), &c);
    a.RemoveListener(&l);  // not a's: nothing changes
    EXPECT_EQ(l.GetTarget(), &b);
    b.RemoveListener(&l);
}

TEST_F(HandleTest, DestroyingTheOnlyHandleEmptiesTheEntry) {
    CountingListener l;
    {
        fResHandle h(fString("grass:tex"), scope);
        h.AddListener(&l);
        EXPECT_EQ(grass.firstHandle, &h);
        // The scope counts its live handles; the destructor takes this one away.
        EXPECT_EQ(scope->Handles().Count(), 1u);
    }
    EXPECT_EQ(grass.firstHandle, nullptr);
    EXPECT_EQ(scope->Handles().Count(), 0u);
    EXPECT_EQ(l.calls, 1);  // told once more, from the destructor
    EXPECT_EQ(l.GetTarget(), nullptr);
}

TEST_F(HandleTest, SelfAssignmentKeepsBindingAndNotifiesOnce) {
    fResHandle h(fString("grass:tex"), scope);
    CountingListener l;
    h.AddListener(&l);
    fResHandle& same = h;
    // Self-assignment still tells the listener once, and the handle keeps its place at the front
    // of the ring.
    h = same;
    EXPECT_EQ(l.calls, 1);
    EXPECT_EQ(h.GetEntry(), &grass);
    EXPECT_STREQ(h.GetName().CStr(), "grass:tex");
    EXPECT_EQ(grass.firstHandle, &h);
    h.RemoveListener(&l);
}

TEST_F(HandleTest, AssignmentAndCopyTakeNameScopeAndEntry) {
    fResHandle a(fString("stone:tex"), scope);
    fResHandle b;
    EXPECT_EQ(b.GetEntry(), &fRes::NullEntry);
    EXPECT_EQ(b.GetScope(), nullptr);
    b = a;
    EXPECT_EQ(b.GetScope(), scope);
    EXPECT_EQ(b.GetEntry(), &stone);
    // The copied name shares its buffer with the source name.
    EXPECT_TRUE(b.GetName().SharesBufferWith(a.GetName()));
    fResHandle c(b);
    EXPECT_EQ(c.GetEntry(), &stone);
    // The copy constructor also registers with the scope, which makes three handles.
    EXPECT_EQ(scope->Handles().Count(), 3u);
    // Assigning an unscoped handle leaves the scope and the entry.
    fResHandle none;
    c = none;
    EXPECT_EQ(c.GetScope(), nullptr);
    EXPECT_EQ(c.GetEntry(), &fRes::NullEntry);
    EXPECT_EQ(scope->Handles().Count(), 2u);
}

TEST_F(HandleTest, GivenHashIsUsedAsIs) {
    // The given hash is stored without being recomputed from the name and is passed to the lookup,
    // which still finds grass.
    fResHandle h("grass:tex", 1234u, scope);
    EXPECT_EQ(h.GetNameHash(), 1234u);
    EXPECT_EQ(scope->lastHash, 1234u);
    EXPECT_EQ(h.GetEntry(), &grass);
}

TEST_F(HandleTest, StateBitsDecideWhetherLoaded) {
    struct Row {
        uint32_t data;
        bool     loaded;
    } rows[] = {{0x100, true}, {0x101, false}, {0x102, false}, {1, false}, {0, false}};
    for (const Row& r : rows) {
        // The entry's data is set before the handle binds. Of these rows only 0x100 reads as
        // loaded, and GetData is null whenever it does not.
        grass.data = r.data;
        fResHandle h(fString("grass:tex"), scope);
        EXPECT_EQ(h.IsLoaded(), r.loaded) << r.data;
        EXPECT_EQ(h.GetData() != nullptr, r.loaded) << r.data;
    }
    EXPECT_FALSE(fRes::NullEntry.IsPresent());
}

TEST_F(HandleTest, UnbindAllMovesHandlesAway) {
    fResHandle a(fString("grass:tex"), scope), b(fString("grass:tex"), scope);
    CountingListener l;
    a.AddListener(&l);
    // The name now finds stone; the entry still found by the scope is let go too.
    scope->rows[0].entry = &stone;
    grass.UnbindAll();
    EXPECT_EQ(grass.firstHandle, nullptr);
    EXPECT_EQ(a.GetEntry(), &stone);
    EXPECT_EQ(b.GetEntry(), &stone);
    EXPECT_EQ(l.calls, 1);
    scope->rows[0].entry = &stone;
    scope->rows[1].entry = &stone;
    // The lookup still answers with the entry being emptied, so the handles go to the null entry
    // instead of back to it.
    stone.UnbindAll();  // still answered by the lookup: to the null entry
    EXPECT_EQ(stone.firstHandle, nullptr);
    EXPECT_EQ(a.GetEntry(), &fRes::NullEntry);
    EXPECT_EQ(b.GetEntry(), &fRes::NullEntry);
    a.RemoveListener(&l);
}

// A kind whose type object the test registers and removes.
struct Texture {
    // GetResType returns whatever this holds, so setting it to null leaves the kind unregistered.
    static fResTypeInfo* type;
    static fResTypeInfo* GetResType() { return type; }
};
fResTypeInfo* Texture::type = nullptr;

TEST_F(HandleTest, TypedReferenceQualifiesItsName) {
    Texture::type = new fResTypeInfo("OMBR", "Texture", 2, "TEX");
    {
        // With the type registered and the flag true, "Grass" becomes "Grass:tex": the extension
        // is lowercased, and the name keeps its own case.
        fResRef<Texture> r("Grass", scope, true);
        EXPECT_STREQ(r.GetName().CStr(), "Grass:tex");
        EXPECT_EQ(r.GetEntry(), &grass);
        // Get returns the handle's data as a Texture pointer.
        EXPECT_EQ(static_cast<void*>(r.Get()), r.GetData());
        // With the flag false, the name is used exactly as given.
        fResRef<Texture> plain(fString("stone:tex"), scope, false);
        EXPECT_EQ(plain.GetEntry(), &stone);
    }
    delete Texture::type;
    Texture::type = nullptr;
    // Not registered: the name stays as given and finds nothing.
    fResRef<Texture> r("grass", scope, true);
    EXPECT_STREQ(r.GetName().CStr(), "grass");
    EXPECT_EQ(r.GetNameHash(), 0u);
    EXPECT_EQ(r.GetEntry(), &fRes::NullEntry);
}

TEST(ResHandleNoLock, WorksBeforeTheSystemExists) {
    // This plain TEST runs outside ResSystemTest, so there is no lock, yet binding and unbinding
    // still work.
    ASSERT_EQ(fRes::GetLock(), nullptr);
    fResEntry e = MakeEntry();
    TableScope* s = new TableScope();
    s->Add("a", "b", &e);
    {
        fResHandle h(fString("a:b"), s);
        EXPECT_EQ(h.GetEntry(), &e);
    }
    // Destroying the only handle empties the entry's ring.
    EXPECT_EQ(e.firstHandle, nullptr);
    s->Release();
}

}  // namespace
