// The orientation pushes of the result list, and the orientation class as
// a library below the script functions sees it: boxes that are orientations
// to every reader even when the class's functions are not installed.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/mem/fHeap.h"
#include "core/mem/fLockedHeap.h"
#include "core/pool/fAllocator.h"
#include "luabind/LuaOrientation.h"
#include "luabind/LuaReturnList.h"
#include "script/frLua.h"

namespace {

// Refuses the next `refuse` requests for blocks of an orientation's size
// made through Alloc (the value copies' path); the rest pass.
class BlockRefusingAllocator : public fAllocator {
public:
    explicit BlockRefusingAllocator(fAllocator* inner) : m_inner(inner) {}
    bool Owns(const void* p) override { return m_inner->Owns(p); }
    void* Alloc(uint32_t size) override {
        if (size == sizeof(Matrix34) && refuse > 0) {
            --refuse;
            return nullptr;
        }
        return m_inner->Alloc(size);
    }
    void* Realloc(void* p, uint32_t size) override { return m_inner->Realloc(p, size); }
    void* ResizeInPlace(void* p, uint32_t size) override { return m_inner->ResizeInPlace(p, size); }
    void Free(void* p) override { m_inner->Free(p); }
    uint32_t refuse = 0;

private:
    fAllocator* m_inner;
};

class OrientationPushTest : public ::testing::Test {
protected:
    OrientationPushTest() : heap(64u << 20, nullptr, kMemSpaceVirtual), heapAlloc(&heap.Heap()), alloc(&heapAlloc) {
        heap.Lock();
        lua = frLua::Create(&alloc);
        m.row[0] = Vector4(1, 2, 3, 4);
        m.row[1] = Vector4(5, 6, 7, 8);
        m.row[2] = Vector4(9, 10, 11, 12);
    }
    ~OrientationPushTest() override {
        lua.Reset();
        heap.Unlock();
    }
    lua_State* L() { return lua->GetState(); }

    fLockedHeap heap;
    fHeapAllocator heapAlloc;
    BlockRefusingAllocator alloc;
    frLuaPtr lua;
    Matrix34 m;
};

TEST_F(OrientationPushTest, PushesCopiesAndCountsResults) {
    LuaReturnList results(L());
    EXPECT_EQ(results.PushOrientation(m), 1);
    EXPECT_EQ(results.PushOrientationPtr(nullptr), 2);
    EXPECT_EQ(results.PushOrientationPtr(&m), 3);
    const Vector4 position(7, 8, 9, 1);
    EXPECT_EQ(results.PushPositionOrientation(position, m), 5);
    ASSERT_EQ(lua_gettop(L()), 5);
    EXPECT_TRUE(lua_isnil(L(), 2));
    ASSERT_EQ(lua_type(L(), 4), LUA_TVECTOR3);
    EXPECT_EQ(static_cast<const float*>(lua_tovector(L(), 4))[2], 9.0f);
    // Each orientation is a copy of its own, all 48 bytes, in a class whose
    // table came from the bare opener: no functions, but an orientation.
    for (int index : {1, 3, 5}) {
        const Matrix34* copy = LuaClass<Matrix34>::GetPtr(L(), index);
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, &m);
        EXPECT_EQ(copy->row[1].w, 8.0f);
        EXPECT_EQ(copy->row[2].z, 11.0f);
    }
    EXPECT_NE(LuaClass<Matrix34>::GetPtr(L(), 1), LuaClass<Matrix34>::GetPtr(L(), 3));
    lua_getglobal(L(), "orientation");
    ASSERT_TRUE(lua_istable(L(), -1));
    lua_getfield(L(), -1, "new");
    EXPECT_TRUE(lua_isnil(L(), -1));
    lua_settop(L(), 0);
}

TEST_F(OrientationPushTest, PositionAndOrientationAreTwoResultsWithoutABlock) {
    LuaClass<Matrix34>::PushClassTable(L());  // made before the refusals
    lua_pop(L(), 1);
    alloc.refuse = 2;  // the request and its retry after a collection
    LuaReturnList results(L());
    EXPECT_EQ(results.PushPositionOrientation(Vector4(1, 2, 3, 1), m), 2);
    EXPECT_EQ(alloc.refuse, 0u);
    ASSERT_EQ(lua_gettop(L()), 2);
    EXPECT_EQ(lua_type(L(), 1), LUA_TVECTOR3);
    EXPECT_TRUE(LuaClass<Matrix34>::IsInstance(L(), 2));
    EXPECT_EQ(LuaClass<Matrix34>::GetPtr(L(), 2), nullptr);
    lua_settop(L(), 0);
    lua_gc(L(), LUA_GCCOLLECT, 0);
}

}  // namespace
