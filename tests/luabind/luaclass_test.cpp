// The class binding template: class tables made on first use, instance
// tests through the base chain, value copies over a failing allocator,
// object identity through the weak instance map, and forgetting objects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lauxlib.h"
#include "luabind/LuaClass.h"
#include "script/frLuaStack.h"
#include "script/support/HostState.h"
#include "core/mem/fHeap.h"
#include "core/mem/fLockedHeap.h"

namespace {

// A 16-byte value type, copied into script blocks.
struct TestVec {
    float v[4];
};
// A value type of a size the script state itself never asks for, so an
// allocator can refuse exactly its blocks.
struct BigVec {
    float v[1000];
};
// A value with a destructor, which the collection of its box runs.
int g_destroyed = 0;
struct Tracked {
    explicit Tracked(int v) : value(v) {}
    Tracked(const Tracked& o) : value(o.value) {}
    ~Tracked() { ++g_destroyed; }
    int value;
};
// A native class with a base class; objects belong to the test.
struct Shape {
    int id;
};
struct Circle : Shape {};
// A library whose opener fails.
struct Broken {};
// A library whose opener counts its runs.
struct Counted {};

int g_countedOpens = 0;

template <class T>
int OpenClass(lua_State* L) {
    LuaClass<T>::CreateClassTable(L);
    return 1;
}

int OpenCounted(lua_State* L) {
    ++g_countedOpens;
    return OpenClass<Counted>(L);
}

int OpenBroken(lua_State* L) { return luaL_error(L, "cannot open"); }

}  // namespace

template <>
struct LuaClassPolicy<TestVec> {
    static constexpr const char* kName = "testvec";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = &LuaClass<TestVec>::DefaultGc;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &OpenClass<TestVec>;
};
template <>
struct LuaClassPolicy<BigVec> {
    static constexpr const char* kName = "bigvec";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = &LuaClass<BigVec>::DefaultGc;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &OpenClass<BigVec>;
};
template <>
struct LuaClassPolicy<Tracked> {
    static constexpr const char* kName = "tracked";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = &LuaClass<Tracked>::DefaultGc;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &OpenClass<Tracked>;
};
template <>
struct LuaClassPolicy<Shape> {
    static constexpr const char* kName = "Shape";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = nullptr;
    static constexpr lua_CFunction kOpen = &OpenClass<Shape>;
};
template <>
struct LuaClassPolicy<Circle> {
    static constexpr const char* kName = "Circle";
    using Base = Shape;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = nullptr;
    static constexpr lua_CFunction kOpen = &OpenClass<Circle>;
};
template <>
struct LuaClassPolicy<Broken> {
    static constexpr const char* kName = "Broken";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kOpen = &OpenBroken;
};
template <>
struct LuaClassPolicy<Counted> {
    static constexpr const char* kName = "Counted";
    using Base = LuaNoBase;
    static constexpr lua_CFunction kGc = nullptr;
    static constexpr lua_CFunction kEq = &frLua::InstanceEq;
    static constexpr lua_CFunction kOpen = &OpenCounted;
};

namespace {

using hosttest::Host;

class LuaClassTest : public ::testing::Test {
protected:
    lua_State* L() { return host.L(); }
    void FullCollect() { lua_gc(L(), LUA_GCCOLLECT, 0); }
    // Whether the class table of T is cached (a raw read, no loading).
    template <class T>
    bool Cached() {
        lua_pushlightuserdata(L(), frLua::PackageLoadedKey());
        lua_rawget(L(), LUA_REGISTRYINDEX);
        lua_pushlightuserdata(L(), LuaClass<T>::CacheKeyPtr());
        lua_rawget(L(), -2);
        bool cached = lua_istable(L(), -1);
        lua_pop(L(), 2);
        return cached;
    }
    Host host;
};

TEST_F(LuaClassTest, ClassTableIsMadeOnFirstPushWithItsBase) {
    ASSERT_FALSE(Cached<Circle>());
    ASSERT_FALSE(Cached<Shape>());
    LuaClass<Circle>::PushClassTable(L());
    ASSERT_TRUE(lua_istable(L(), -1));
    EXPECT_EQ(lua_gettop(L()), 1);
    lua_setglobal(L(), "pushed");
    EXPECT_TRUE(Cached<Circle>());
    EXPECT_TRUE(Cached<Shape>());
    // The class table is the module table: global, package.loaded entry,
    // its own __index, the base as metatable, the type key raw.
    EXPECT_EQ(host.Run("assert(pushed == Circle and package.loaded.Circle == Circle)\n"
                       "assert(Circle.__index == Circle)\n"
                       "assert(getmetatable(Circle) == Shape and getmetatable(Shape) == nil)\n"
                       "assert(Circle.__gc == nil and Circle.__eq == nil)\n"
                       "assert(testvec == nil)"),
              "");
    lua_getglobal(L(), "Circle");
    lua_pushlightuserdata(L(), LuaClass<Circle>::TypeKey());
    lua_rawget(L(), -2);
    EXPECT_TRUE(lua_toboolean(L(), -1));
    lua_pop(L(), 2);
    // The value types carry their __gc and the identity __eq.
    LuaClass<TestVec>::PushClassTable(L());
    lua_getfield(L(), -1, "__gc");
    EXPECT_EQ(lua_tocfunction(L(), -1), &LuaClass<TestVec>::DefaultGc);
    lua_getfield(L(), -2, "__eq");
    EXPECT_EQ(lua_tocfunction(L(), -1), &frLua::InstanceEq);
    lua_pop(L(), 3);
}

TEST_F(LuaClassTest, FailingOpenerGivesNilWithoutError) {
    LuaClass<Broken>::PushClassTable(L());
    EXPECT_TRUE(lua_isnil(L(), -1));
    EXPECT_EQ(lua_gettop(L()), 1);
    lua_pop(L(), 1);
    // A box pushed then has no class and is no instance.
    Shape s{1};
    LuaClass<Broken>::PushObject(L(), reinterpret_cast<Broken*>(&s));
    EXPECT_EQ(lua_type(L(), -1), LUA_TUSERDATA);
    EXPECT_FALSE(lua_getmetatable(L(), -1));
    EXPECT_EQ(LuaClass<Broken>::GetPtr(L(), -1), nullptr);
    lua_pop(L(), 1);
}

TEST_F(LuaClassTest, LoadedClassRunsItsOpenerOnce) {
    g_countedOpens = 0;
    for (int i = 0; i < 1000; ++i) {
        LuaClass<Counted>::PushClassTable(L());
        ASSERT_TRUE(lua_istable(L(), -1));
        lua_pop(L(), 1);
    }
    EXPECT_EQ(g_countedOpens, 1);
    EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(LuaClassTest, DerivedBoxPassesBaseTestOnly) {
    Circle c;
    Shape s;
    LuaClass<Circle>::PushObject(L(), &c);
    LuaClass<Shape>::PushObject(L(), &s);
    EXPECT_TRUE(LuaClass<Shape>::IsInstance(L(), -2));
    EXPECT_TRUE(LuaClass<Circle>::IsInstance(L(), -2));
    EXPECT_EQ(LuaClass<Shape>::GetPtr(L(), -2), static_cast<Shape*>(&c));
    EXPECT_TRUE(LuaClass<Shape>::IsInstance(L(), -1));
    EXPECT_FALSE(LuaClass<Circle>::IsInstance(L(), -1));
    EXPECT_EQ(LuaClass<Circle>::GetPtr(L(), -1), nullptr);
    EXPECT_EQ(LuaClass<Shape>::GetPtr(L(), 2), &s);  // absolute index
    EXPECT_EQ(lua_gettop(L()), 2);
    lua_pop(L(), 2);
}

TEST_F(LuaClassTest, OtherValuesAreNoInstances) {
    LuaClass<Shape>::PushClassTable(L());
    lua_setglobal(L(), "ShapeClass");
    int dummy = 0;
    ASSERT_EQ(host.Run("return {}, 1, 'Shape'"), "");
    lua_pushvector2(L(), 1, 2);
    lua_pushvector3(L(), 1, 2, 3);
    lua_pushnil(L());
    ASSERT_EQ(host.Run("return setmetatable({}, {})"), "");
    lua_pushlightuserdata(L(), &dummy);
    int top = lua_gettop(L());
    ASSERT_EQ(top, 8);
    for (int i = 1; i <= top; ++i) {
        EXPECT_FALSE(LuaClass<Shape>::IsInstance(L(), i)) << "value " << i;
        EXPECT_EQ(LuaClass<Shape>::GetPtr(L(), i), nullptr) << "value " << i;
    }
    EXPECT_EQ(lua_gettop(L()), top);
    lua_settop(L(), 0);
}

TEST_F(LuaClassTest, InstanceTableStandsForItsObject) {
    Shape s;
    // {[heavy key] = box, metatable Shape}
    lua_newtable(L());
    lua_pushlightuserdata(L(), frLua::HeavyUserdataKey());
    LuaClass<Shape>::PushObject(L(), &s);
    lua_rawset(L(), -3);
    LuaClass<Shape>::PushClassTable(L());
    lua_setmetatable(L(), -2);
    EXPECT_TRUE(LuaClass<Shape>::IsInstance(L(), -1));
    EXPECT_EQ(LuaClass<Shape>::GetPtr(L(), -1), &s);
    EXPECT_FALSE(LuaClass<Circle>::IsInstance(L(), -1));
    lua_pop(L(), 1);
}

TEST_F(LuaClassTest, ObjectKeepsItsBoxWhileTheBoxLives) {
    Circle c;
    LuaClass<Circle>::PushObject(L(), &c);
    LuaClass<Circle>::PushObject(L(), &c);
    EXPECT_TRUE(lua_rawequal(L(), -1, -2));
    lua_pop(L(), 2);
    FullCollect();
    // The box is gone: nothing to reuse, the next push makes a new box.
    LuaClass<Circle>::PushClassTable(L());
    EXPECT_FALSE(LuaClass<Circle>::PushExisting(L(), &c));
    EXPECT_TRUE(lua_istable(L(), -1));
    lua_pushnil(L());
    LuaClass<Circle>::PushNew(L(), &c);
    EXPECT_EQ(LuaClass<Circle>::GetPtr(L(), -1), &c);
    EXPECT_EQ(lua_gettop(L()), 1);
    lua_pop(L(), 1);
}

TEST_F(LuaClassTest, PushAsAnotherClassTakesOverTheEntry) {
    Circle c;
    LuaClass<Shape>::PushObject(L(), &c);     // 1: as Shape
    LuaClass<Circle>::PushObject(L(), &c);    // 2: as Circle, a new box
    EXPECT_FALSE(lua_rawequal(L(), 1, 2));
    LuaClass<Circle>::PushObject(L(), &c);    // 3: the Circle box again
    EXPECT_TRUE(lua_rawequal(L(), 2, 3));
    LuaClass<Shape>::PushObject(L(), &c);     // 4: the map holds the Circle box
    EXPECT_FALSE(lua_rawequal(L(), 1, 4));
    EXPECT_FALSE(lua_rawequal(L(), 2, 4));
    lua_settop(L(), 0);
}

TEST_F(LuaClassTest, PushOnceIsKeptOutOfTheMap) {
    Shape s;
    LuaClass<Shape>::PushOnce(L(), &s);
    LuaClass<Shape>::PushObject(L(), &s);
    EXPECT_FALSE(lua_rawequal(L(), -1, -2));
    EXPECT_EQ(LuaClass<Shape>::GetPtr(L(), -2), &s);
    LuaClass<Shape>::PushObject(L(), nullptr);
    EXPECT_TRUE(lua_isnil(L(), -1));
    lua_settop(L(), 0);
}

TEST_F(LuaClassTest, ForgottenObjectLeavesANullBox) {
    Circle c;
    LuaClass<Circle>::PushObject(L(), &c);
    lua_setglobal(L(), "held");
    LuaClass<Circle>::Forget(L(), &c);
    lua_getglobal(L(), "held");
    EXPECT_TRUE(LuaClass<Circle>::IsInstance(L(), -1));
    EXPECT_EQ(LuaClass<Circle>::GetPtr(L(), -1), nullptr);
    // An object at the same address gets a box of its own.
    LuaClass<Circle>::PushObject(L(), &c);
    EXPECT_FALSE(lua_rawequal(L(), -1, -2));
    EXPECT_EQ(LuaClass<Circle>::GetPtr(L(), -1), &c);
    lua_settop(L(), 0);
    LuaClass<Circle>::Forget(L(), nullptr);  // harmless
    Shape unknown;
    LuaClass<Shape>::Forget(L(), &unknown);  // never pushed: harmless
    EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(LuaClassTest, ValueCopyIsOwnedByItsBox) {
    TestVec v{{1, 2, 3, 4}};
    uint64_t freesBefore = host.alloc.frees;
    TestVec* block = LuaClass<TestVec>::PushValue(L(), v);
    ASSERT_NE(block, nullptr);
    EXPECT_NE(block, &v);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    EXPECT_EQ(std::memcmp(block, &v, sizeof v), 0);
    EXPECT_EQ(LuaClass<TestVec>::GetPtr(L(), -1), block);
    // Two copies of one value are two boxes, unequal under identity.
    LuaClass<TestVec>::PushValue(L(), v);
    lua_setglobal(L(), "b");
    lua_setglobal(L(), "a");
    EXPECT_EQ(host.Run("assert(a ~= b and a == a)"), "");
    EXPECT_EQ(host.Run("a = nil b = nil"), "");
    FullCollect();
    EXPECT_GE(host.alloc.frees - freesBefore, 2u);
}

TEST_F(LuaClassTest, CollectedCopyIsDestroyedAndFreed) {
    Tracked t(42);
    g_destroyed = 0;
    Tracked* block = LuaClass<Tracked>::PushValue(L(), t);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->value, 42);
    struct Watch {
        void* block;
        bool freed;
    } watch{block, false};
    host.alloc.freeHookData = &watch;
    host.alloc.freeHook = [](void* p, void* data) {
        auto* w = static_cast<Watch*>(data);
        if (p == w->block) w->freed = true;
    };
    lua_pop(L(), 1);
    FullCollect();
    host.alloc.freeHook = nullptr;
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_TRUE(watch.freed);
}

// Refuses the next `refuse` requests for blocks of BigVec's size; every
// other request passes.
class BlockRefusingAllocator : public fAllocator {
public:
    explicit BlockRefusingAllocator(fAllocator* inner) : m_inner(inner) {}
    bool Owns(const void* p) override { return m_inner->Owns(p); }
    void* Alloc(uint32_t size) override {
        if (size == sizeof(BigVec) && refuse > 0) {
            --refuse;
            ++refused;
            return nullptr;
        }
        return m_inner->Alloc(size);
    }
    void* Realloc(void* p, uint32_t size) override { return m_inner->Realloc(p, size); }
    void* ResizeInPlace(void* p, uint32_t size) override { return m_inner->ResizeInPlace(p, size); }
    void Free(void* p) override {
        if (!p) freedNull = true;
        m_inner->Free(p);
    }
    uint32_t refuse = 0, refused = 0;
    bool freedNull = false;

private:
    fAllocator* m_inner;
};

// A garbage object whose finalizer counts its run and leaves a new garbage
// object behind: the count is the number of full collections.
int g_collections = 0;
int CountingGc(lua_State* L) {
    ++g_collections;
    lua_newuserdata(L, 1);
    lua_getmetatable(L, 1);
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
    return 0;
}

class ValueAllocationTest : public ::testing::Test {
protected:
    ValueAllocationTest() : heap(64u << 20, nullptr, kMemSpaceVirtual), heapAlloc(&heap.Heap()), alloc(&heapAlloc) {
        heap.Lock();
        lua = frLua::Create(&alloc);
        lua_newuserdata(L(), 1);
        lua_newtable(L());
        lua_pushcfunction(L(), &CountingGc);
        lua_setfield(L(), -2, "__gc");
        lua_setmetatable(L(), -2);
        lua_pop(L(), 1);
        g_collections = 0;
    }
    ~ValueAllocationTest() override {
        lua.Reset();
        heap.Unlock();
    }
    lua_State* L() { return lua->GetState(); }

    fLockedHeap heap;
    fHeapAllocator heapAlloc;
    BlockRefusingAllocator alloc;
    frLuaPtr lua;
};

TEST_F(ValueAllocationTest, FailedBlockRetriesOnceAfterOneCollection) {
    alloc.refuse = 1;
    BigVec v{};
    v.v[2] = 7;
    BigVec* block = LuaClass<BigVec>::PushValue(L(), v);
    EXPECT_EQ(alloc.refused, 1u);
    EXPECT_EQ(g_collections, 1);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(LuaClass<BigVec>::GetPtr(L(), -1), block);
    EXPECT_EQ(block->v[2], 7.0f);
    lua_pop(L(), 1);
}

TEST_F(ValueAllocationTest, BlockFailingTwiceLeavesANullBox) {
    alloc.refuse = 2;
    BigVec v{};
    EXPECT_EQ(LuaClass<BigVec>::PushValue(L(), v), nullptr);
    EXPECT_EQ(alloc.refused, 2u);
    EXPECT_EQ(g_collections, 1);
    EXPECT_TRUE(LuaClass<BigVec>::IsInstance(L(), -1));
    EXPECT_EQ(LuaClass<BigVec>::GetPtr(L(), -1), nullptr);
    // The box's __gc gives nothing back for it.
    lua_pop(L(), 1);
    lua_gc(L(), LUA_GCCOLLECT, 0);
    EXPECT_FALSE(alloc.freedNull);
}

}  // namespace
