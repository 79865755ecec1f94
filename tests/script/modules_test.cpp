// Script modules found as "LuaModule" resources of the host's symbol source:
// source and precompiled chunks, their names in messages, the module
// function, tryrequire and the not-found and load-error messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/mem/Ptr32.h"
#include "core/mem/fArena.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/support/ResTestScope.h"
#include "script/LuaModule.h"
#include "script/frLua.h"
#include "script/support/ChunkWriter.h"
#include "script/support/HostState.h"

namespace {

using hosttest::Host;

// LuaModule entries in arena memory, found through a table scope.
class ModuleTable {
public:
    ModuleTable() : m_range(fArena::ReserveRange(kBytes)), m_heap(kBytes, m_range, kMemSpaceVirtual) {}
    ~ModuleTable() {
        for (void* p : m_blocks) m_heap.Free(p);
    }

    // An entry of the kind's layout: 12 bytes, the length, the chunk.
    // sizeField overrides the length written.
    const uint8_t* Add(const char* name, const std::string& chunk, int64_t sizeField = -1) {
        auto* p = static_cast<uint8_t*>(m_heap.Alloc(16, static_cast<uint32_t>(16 + chunk.size()), 0));
        m_blocks.push_back(p);
        std::memset(p, 0xEE, 12);
        uint32_t size = sizeField < 0 ? static_cast<uint32_t>(chunk.size()) : static_cast<uint32_t>(sizeField);
        std::memcpy(p + 12, &size, 4);
        std::memcpy(p + 16, chunk.data(), chunk.size());
        m_entries.push_back(fResEntry{nullptr, Ptr32<uint8_t>::Make(p).offset, nullptr, nullptr, nullptr});
        scope.Add(name, "lua", nullptr);
        // entries move while the vector grows: point the rows at them last
        for (size_t i = 0; i < m_entries.size(); i++) scope.rows[i].entry = &m_entries[i];
        return p;
    }

    TableScope scope;

private:
    static constexpr size_t kBytes = 1 << 20;
    void* m_range;
    fLockedHeap m_heap;
    std::vector<void*> m_blocks;
    std::vector<fResEntry> m_entries;
};

class Modules : public ResSystemTest {
protected:
    void SetUp() override {
        ResSystemTest::SetUp();
        frLua::CreateDebugChannel();
        m_table.reset(new ModuleTable);
        m_table->scope.rows.reserve(16);
        m_host.reset(new Host);
        m_host->lua->SetSymbolSource(&m_table->scope);
    }
    void TearDown() override {
        m_host.reset();
        m_table.reset();
        frLua::DestroyDebugChannel();
        ResSystemTest::TearDown();
    }
    Host& H() { return *m_host; }
    ModuleTable& T() { return *m_table; }

    // The first result of a chunk as text, or "error: " and the message.
    std::string Eval(const std::string& code) {
        lua_State* L = H().L();
        lua_settop(L, 0);
        std::string err = H().Run(code);
        if (!err.empty()) return "error: " + err;
        lua_getglobal(L, "tostring");
        lua_pushvalue(L, 1);
        lua_call(L, 1, 1);
        std::string out = lua_tostring(L, -1);
        lua_settop(L, 0);
        return out;
    }

private:
    std::unique_ptr<ModuleTable> m_table;
    std::unique_ptr<Host> m_host;
};

TEST_F(Modules, SourceModuleCountsEveryRequire) {
    T().Add("a.b", "local M = {} M.name = ... M.count = a.b._REFCOUNT return M");
    EXPECT_EQ(Eval("return require('a.b').name"), "a.b");
    EXPECT_EQ(Eval("return require('a.b').count, a.b._REFCOUNT"), "1");
    EXPECT_EQ(Eval("require('a.b') return a.b._REFCOUNT"), "3");
    EXPECT_EQ(Eval("return require('a.b') == package.loaded['a.b']"), "true");
    EXPECT_EQ(T().scope.lastName, "a.b");
    EXPECT_EQ(T().scope.lastExtension, "lua");
}

TEST_F(Modules, ErrorsNameTheModuleFile) {
    T().Add("a.b", "local t = {}\nfunction t.f()\n  error('inside')\nend\nreturn t");
    T().Add("syn", "return {");
    EXPECT_EQ(Eval("return select(2, pcall(require('a.b').f))"), ".\\a\\b.lua:3: inside");
    EXPECT_EQ(Eval("return select(2, pcall(require, 'syn'))"),
              "\n\tLoad from resource: Error loading module syn: .\\syn.lua:1: unexpected symbol near '<eof>'");
    EXPECT_EQ(Eval("return tryrequire('syn'), tryrequire('missing')"), "nil");
    EXPECT_EQ(Eval("return select('#', tryrequire('missing'))"), "1");
}

TEST_F(Modules, ModuleTableReturnedWhenTheChunkReturnsNothing) {
    T().Add("m", "module('m') value = 5");
    EXPECT_EQ(Eval("local t = require('m') return t == m and t.value == 5 and t._NAME == 'm'"), "true");
    EXPECT_EQ(Eval("return package.loaded.m == m"), "true");
}

TEST_F(Modules, NotFoundMessage) {
    EXPECT_EQ(Eval("return select(2, pcall(require, 'x'))"),
              "module 'x' not found:\n\tLoad from class: Class \"x\" not registered."
              "\n\tLoad from resource: Resource \"x\" not found.");
    H().lua->SetSymbolSource(nullptr);
    EXPECT_EQ(Eval("return select(2, pcall(require, 'x'))"),
              "module 'x' not found:\n\tLoad from class: Class \"x\" not registered."
              "\n\tLoad from resource: No symbol source set.");
}

// Precompiled: a main function returning a nested function, whose code is
// read where the entry holds it.
TEST_F(Modules, PrecompiledModuleRunsInPlace) {
    using namespace chunktest;
    Function inner = MakeMain({ABx(OP_LOADK, 0, 0), RET(0, 2)}, {Constant::Num(42)});
    Function main = MakeMain({ABx(OP_CLOSURE, 0, 0), RET(0, 2)});
    main.functions = {inner};
    std::string chunk = WriteChunk(main);
    const uint8_t* data = T().Add("c", chunk);
    lua_State* L = H().L();
    ASSERT_EQ(H().Run("return require('c')"), "");
    ASSERT_TRUE(lua_isfunction(L, -1));
    const Proto* p = ProtoOnTop(L);
    const char* code = reinterpret_cast<const char*>(p->code);
    EXPECT_GE(code, reinterpret_cast<const char*>(data) + 16);
    EXPECT_LT(code, reinterpret_cast<const char*>(data) + 16 + chunk.size());
    lua_call(L, 0, 1);
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    lua_settop(L, 0);
}

// The length at byte 12 is file data: one that runs past the entry raises
// the load error and reads nothing beyond it.
TEST_F(Modules, ChunkLengthPastTheDataIsALoadError) {
    T().Add("big", "return 1", 0xFFFFFFF0u);
    EXPECT_EQ(Eval("return select(2, pcall(require, 'big'))"),
              "\n\tLoad from resource: Error loading module big: its chunk runs past its data");
}

}  // namespace
