// Script modules found as "LuaModule" resources of an overlay built by the
// overlay writer: source and precompiled chunks, their names in messages,
// the module function, tryrequire, the not-found and load-error messages,
// and the want the state holds on the overlay while precompiled code lives.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/mem/Ptr32.h"
#include "core/res/fRes.h"
#include "core/res/fResHandle.h"
#include "core/res/fResLock.h"
#include "core/res/fResManager.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/support/OverlayFixture.h"
#include "core/support/ResTestScope.h"
#include "script/LuaModule.h"
#include "script/frLua.h"
#include "script/support/ChunkWriter.h"
#include "script/support/HostState.h"

namespace {

using hosttest::Host;

// A "LuaModule" entry of the test overlay: 12 bytes, the length, the chunk.
struct ModuleEntry {
    std::string name;
    std::string chunk;
    int64_t sizeField = -1;  // the length written at byte 12; -1: the chunk's
    bool shared = false;     // a block of a symbol group rather than one of the part's own
    int64_t truncateTo = -1; // the entry's block holds only this many bytes
};

std::vector<uint8_t> EntryBytes(const ModuleEntry& m) {
    std::vector<uint8_t> b(16 + m.chunk.size(), 0xEE);
    uint32_t size = m.sizeField < 0 ? static_cast<uint32_t>(m.chunk.size()) : static_cast<uint32_t>(m.sizeField);
    std::memcpy(b.data() + 12, &size, 4);
    std::memcpy(b.data() + 16, m.chunk.data(), m.chunk.size());
    if (m.truncateTo >= 0) b.resize(static_cast<size_t>(m.truncateTo));
    return b;
}

// The modules as one overlay of one part, written by the overlay writer;
// every entry is a block of its own, defined at its first byte.
ovw::OverlayDesc ModuleOverlay(const std::vector<ModuleEntry>& modules, const std::string& partName = "main") {
    ovw::OverlayDesc d;
    d.types = {{"OMBR", "LuaModule", "lua", 3}};
    ovw::PartDesc part;
    part.name = "main";
    ovw::GroupDesc own{false, 16, {}}, symbols{true, 16, {}};
    for (const ModuleEntry& m : modules) {
        const std::string key = m.name + ":lua";
        d.symbols.push_back({m.name, "lua", m.shared});
        (m.shared ? symbols : own).blocks.push_back({"blk_" + m.name, EntryBytes(m), m.shared ? key : "", 0});
        part.links.push_back({key, "blk_" + m.name, 0});
    }
    for (ovw::GroupDesc* g : {&own, &symbols})
        if (!g->blocks.empty()) part.groups.push_back(*g);
    if (partName == "main") {
        d.parts = {part};
    } else {
        // The modules in a second part; the main part holds one plain block.
        part.name = partName;
        ovw::PartDesc main;
        main.name = "main";
        main.groups = {{false, 16, {{"blk_main", std::vector<uint8_t>(16, 0), "", 0}}}};
        d.parts = {main, part};
    }
    d.mainPart = "main";
    return d;
}

// A host whose symbol source is an overlay of modules, loaded through a
// want of the test's own.
class Modules : public testsupport::OverlayLoadTest {
protected:
    void SetUp() override {
        OverlayLoadTest::SetUp();
        frLua::CreateDebugChannel();
    }
    void TearDown() override {
        m_host.reset();
        if (m_overlay) {
            m_overlay->ReleaseWant();
            m_overlay->Release();
        }
        frLua::DestroyDebugChannel();
        OverlayLoadTest::TearDown();
    }

    void Load(const std::vector<ModuleEntry>& modules, const std::string& partName = "main") {
        ASSERT_TRUE(testsupport::WriteDesc(ModuleOverlay(modules, partName), Base("modules")));
        m_overlay = fRes::FindOrCreateOverlay(dir.Kit("modules").c_str(), nullptr);
        ASSERT_NE(m_overlay, nullptr);
        m_overlay->AddWant(-1.0f);
        ASSERT_EQ(m_overlay->GetOverlay()->GetState(), fResOverlayData::kStateLinked);
        m_host.reset(new Host);
        m_host->lua->SetSymbolSource(m_overlay);
    }

    Host& H() { return *m_host; }
    fResOverlayScope* Overlay() { return m_overlay; }
    uint16_t Wants() { return m_overlay->GetOverlay()->GetRequestWants(); }
    const uint8_t* EntryData(const char* name) {
        return static_cast<const uint8_t*>(fResHandle(fString(name) + ":lua", m_overlay).GetData());
    }
    void CloseHost() { m_host.reset(); }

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
    fResOverlayScope* m_overlay = nullptr;
    std::unique_ptr<Host> m_host;
};

// Precompiled: a main function returning a nested function that answers 42.
std::string NestedChunk() {
    using namespace chunktest;
    Function inner = MakeMain({ABx(OP_LOADK, 0, 0), RET(0, 2)}, {Constant::Num(42)});
    Function main = MakeMain({ABx(OP_CLOSURE, 0, 0), RET(0, 2)});
    main.functions = {inner};
    return WriteChunk(main);
}

// Frees of blocks inside [begin, end) are counted.
struct FreeWatch {
    const uint8_t* begin;
    const uint8_t* end;
    int inside = 0;
};
void WatchFree(void* p, void* data) {
    auto* w = static_cast<FreeWatch*>(data);
    auto* q = static_cast<const uint8_t*>(p);
    if (q >= w->begin && q < w->end) ++w->inside;
}

TEST_F(Modules, SourceModuleCountsEveryRequire) {
    Load({{"a.b", "local M = {} M.name = ... M.count = a.b._REFCOUNT return M"}});
    EXPECT_EQ(Eval("return require('a.b').name"), "a.b");
    EXPECT_EQ(Eval("return require('a.b').count, a.b._REFCOUNT"), "1");
    EXPECT_EQ(Eval("require('a.b') return a.b._REFCOUNT"), "3");
    EXPECT_EQ(Eval("return require('a.b') == package.loaded['a.b']"), "true");
}

TEST_F(Modules, ErrorsNameTheModuleFile) {
    Load({{"a.b", "local t = {}\nfunction t.f()\n  error('inside')\nend\nreturn t"}, {"syn", "return {"}});
    EXPECT_EQ(Eval("return select(2, pcall(require('a.b').f))"), ".\\a\\b.lua:3: inside");
    EXPECT_EQ(Eval("return select(2, pcall(require, 'syn'))"),
              "\n\tLoad from resource: Error loading module syn: .\\syn.lua:1: unexpected symbol near '<eof>'");
    EXPECT_EQ(Eval("return tryrequire('syn'), tryrequire('missing')"), "nil");
    EXPECT_EQ(Eval("return select('#', tryrequire('missing'))"), "1");
}

TEST_F(Modules, ModuleTableReturnedWhenTheChunkReturnsNothing) {
    Load({{"m", "module('m') value = 5"}});
    EXPECT_EQ(Eval("local t = require('m') return t == m and t.value == 5 and t._NAME == 'm'"), "true");
    EXPECT_EQ(Eval("return package.loaded.m == m"), "true");
}

TEST_F(Modules, NotFoundMessage) {
    Load({{"a.b", "return {}"}});
    EXPECT_EQ(Eval("return select(2, pcall(require, 'x'))"),
              "module 'x' not found:\n\tLoad from class: Class \"x\" not registered."
              "\n\tLoad from resource: Resource \"x\" not found.");
    H().lua->SetSymbolSource(nullptr);
    EXPECT_EQ(Eval("return select(2, pcall(require, 'x'))"),
              "module 'x' not found:\n\tLoad from class: Class \"x\" not registered."
              "\n\tLoad from resource: No symbol source set.");
}

// Precompiled, in a symbol group's block: the code is read where the
// overlay holds it.
TEST_F(Modules, PrecompiledModuleRunsInPlace) {
    const std::string chunk = NestedChunk();
    Load({{"a.b", "return {}"}, {"c", chunk, -1, true}});
    const uint8_t* data = EntryData("c");
    ASSERT_NE(data, nullptr);
    lua_State* L = H().L();
    ASSERT_EQ(H().Run("return require('c')"), "");
    ASSERT_TRUE(lua_isfunction(L, -1));
    const Proto* p = chunktest::ProtoOnTop(L);
    const char* code = reinterpret_cast<const char*>(p->code);
    EXPECT_GE(code, reinterpret_cast<const char*>(data) + 16);
    EXPECT_LT(code, reinterpret_cast<const char*>(data) + 16 + chunk.size());
    lua_call(L, 0, 1);
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    lua_settop(L, 0);
}

// The length at byte 12 is file data: the chunk must end inside the entry's
// block, even where another block follows it in memory.
TEST_F(Modules, ChunkLengthBoundAtTheBlockEnd) {
    Load({{"big", "return 1", 0xFFFFFFF0u},
          {"over", "return 1", 9},
          {"exact", "return 1", 8},
          {"short", "return 1", -1, false, 14},
          {"sbig", "return 1", 9, true}});
    const std::string pastData = "its chunk runs past its data";
    const struct {
        const char* name;
        std::string result;
    } rows[] = {
        {"big", pastData},
        {"over", pastData},
        {"sbig", pastData},
        {"short", "its data is truncated"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Eval(std::string("return select(2, pcall(require, '") + r.name + "'))"),
                  std::string("\n\tLoad from resource: Error loading module ") + r.name + ": " + r.result)
            << r.name;
    EXPECT_EQ(Eval("return require('exact')"), "1");
    EXPECT_EQ(Wants(), 1);  // a failed load holds nothing
}

// An entry that is not an overlay's is not read, wherever its data lies.
TEST_F(Modules, EntryOfNoOverlayIsALoadError) {
    Load({{"a.b", "return {}"}});
    fResEntry entry{nullptr, Ptr32<const uint8_t>::Make(EntryData("a.b")).offset, nullptr, nullptr, nullptr};
    TableScope table;
    table.Add("t", "lua", &entry);
    H().lua->SetSymbolSource(&table);
    EXPECT_EQ(Eval("return select(2, pcall(require, 't'))"),
              "\n\tLoad from resource: Error loading module t: its data lies in no loaded overlay block");
}

// The state holds one want on the overlay while functions whose code lies in
// it live: however many there are, and until the collector frees the last.
TEST_F(Modules, OneWantWhileFunctionsFromTheOverlayLive) {
    Load({{"c", NestedChunk(), -1, true}, {"d", NestedChunk()}, {"a.b", "return {}"}});
    EXPECT_EQ(Wants(), 1);
    EXPECT_EQ(Eval("require('a.b') return 1"), "1");
    EXPECT_EQ(Wants(), 1);  // source modules hold nothing
    EXPECT_EQ(Eval("f = require('c') g = require('d') return f() + g()"), "84");
    EXPECT_EQ(Wants(), 2);
    lua_State* L = H().L();
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(Wants(), 2);  // f and g live (their main functions are gone)
    EXPECT_EQ(Eval("f = nil package.loaded.c = nil return 1"), "1");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(Wants(), 2);
    EXPECT_EQ(Eval("g = nil package.loaded.d = nil return 1"), "1");
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(Wants(), 1);
    // Loaded again: held again.
    EXPECT_EQ(Eval("return require('c')()"), "42");
    EXPECT_EQ(Wants(), 2);
}

// Code loaded in place from a part other than the main one keeps that part:
// queued for unloading while the functions live, it stays (and the
// functions still run); once they are collected it unloads.
TEST_F(Modules, APartHoldingLiveCodeIsNotUnloaded) {
    Load({{"c", NestedChunk()}, {"d", NestedChunk(), -1, true}}, "extra");
    fResOverlayData* o = Overlay()->GetOverlay();
    ASSERT_TRUE(Overlay()->RequestPart("extra", "extra", 0.0f, 0));
    fRes::GetLock()->Enter();
    fRes::GetLock()->Leave();
    ASSERT_EQ(o->IsPartLoaded("extra"), 2u);
    EXPECT_EQ(Eval("f = require('c') g = require('d') return f() + g()"), "84");
    lua_gc(H().L(), LUA_GCCOLLECT, 0);
    const uint32_t extra = o->FindPart("extra");
    EXPECT_TRUE(o->IsPartHeld(extra));
    fRes::GetLock()->Enter();
    EXPECT_TRUE(Overlay()->QueuePart("extra"));
    fRes::GetLock()->Leave();
    EXPECT_EQ(o->IsPartLoaded("extra"), 2u);
    EXPECT_EQ(Eval("return f() + g()"), "84");
    EXPECT_EQ(Eval("f = nil g = nil package.loaded.c = nil package.loaded.d = nil return 1"), "1");
    lua_gc(H().L(), LUA_GCCOLLECT, 0);
    EXPECT_FALSE(o->IsPartHeld(extra));
    EXPECT_EQ(Wants(), 1);
    fRes::GetLock()->Enter();
    EXPECT_TRUE(Overlay()->QueuePart("extra"));
    fRes::GetLock()->Leave();
    EXPECT_NE(o->IsPartLoaded("extra"), 2u);
}

// Closing the state frees module c's functions without handing their code
// to the allocator, and gives the want back, so the overlay can unload.
TEST_F(Modules, ClosingTheStateLetsTheOverlayUnload) {
    const std::string chunk = NestedChunk();
    Load({{"c", chunk, -1, true}});
    const uint8_t* data = EntryData("c");
    ASSERT_NE(data, nullptr);
    FreeWatch watch{data, data + 16 + chunk.size()};
    H().alloc.freeHook = WatchFree;
    H().alloc.freeHookData = &watch;
    EXPECT_EQ(Eval("f = require('c') return f()"), "42");
    EXPECT_EQ(Wants(), 2);
    uint64_t frees = H().alloc.frees;
    lua_State* L = H().L();
    lua_gc(L, LUA_GCCOLLECT, 0);  // c's main function goes; f stays
    EXPECT_GT(H().alloc.frees, frees);
    H().lua.Reset();
    EXPECT_EQ(watch.inside, 0);
    CloseHost();
    EXPECT_EQ(Wants(), 1);
    EXPECT_TRUE(Overlay()->ReleaseWant());
    EXPECT_EQ(Overlay()->GetOverlay()->GetState(), fResOverlayData::kStateIdle);
    Overlay()->AddWant(-1.0f);  // the fixture gives back one want
}

}  // namespace
