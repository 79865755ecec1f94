// Shared pieces of the overlay tests: two test kinds, a two-part overlay
// description, and a fixture that holds the resource system and a scratch
// folder, with a look-up of a described block's memory.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "core/file/fFileSystem.h"
#include "core/mem/Ptr32.h"
#include "core/res/fRes.h"
#include "core/res/fResOverlayData.h"
#include "core/res/fResOverlayScope.h"
#include "core/res/fResTypeInfo.h"
#include "overlay/OverlayWriter.h"
#include "OverlayDriver.h"
#include "TempDir.h"

namespace testsupport {

class ThingKind : public fResTypeInfo {
public:
    ThingKind() : fResTypeInfo("OMBR", "Thing", 3, "thg") {}
    bool WantsEntryEvents() override { return true; }
    void EntryEvent(fResOverlayData*, void* data, fResEntry*, uint32_t code, const fString& part) override {
        events.push_back({data, code, part.CStr()});
    }
    struct Event {
        void* data;
        uint32_t code;
        std::string part;
    };
    std::vector<Event> events;
};

class OtherKind : public fResTypeInfo {
public:
    OtherKind() : fResTypeInfo("OMBR", "Other", 1, "oth") {}
};

inline std::vector<uint8_t> Bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)(first + i);
    return v;
}

// Two parts: "main" (own block m0, symbol block s0 of the shared symbol
// alpha) and "extra" (own block e0 defining beta and zeta, symbol block u0
// of a kind nobody registered). main imports beta, which extra defines, and
// gamma, which nobody defines.
inline ovw::OverlayDesc TwoParts() {
    ovw::OverlayDesc d;
    d.types = {{"OMBR", "Thing", "thg", 3}, {"OMBR", "Other", "oth", 1}, {"OMBR", "Nobody", "nob", 1}};
    d.symbols = {{"alpha", "thg", true}, {"beta", "thg"}, {"gamma", "thg"}, {"zeta", "oth"}, {"ghost", "nob", true}};
    ovw::PartDesc main;
    main.name = "main";
    main.groups = {{false, 16, {{"m0", Bytes(64, 1), "", 0}, {"m1", Bytes(32, 100), "", 0}}},
                   {true, 16, {{"s0", Bytes(40, 50), "alpha:thg", 0}}}};
    main.links = {{"alpha:thg", "s0", 0}, {"zeta:oth", "m1", 4}};
    main.locals = {{"m0", 0, "m1", 8}, {"m1", 0, "m0", 64}};
    main.imports = {{"m0", 8, "beta:thg"}, {"m0", 12, "gamma:thg"}, {"m0", 16, "alpha:thg"}};
    main.pointers = {{"m0", 20, "s0", 4, 2}, {"m0", 24, "e0", 8, 0}};
    main.structured = true;
    main.runs = {{{{"alpha:thg", 0}, {"zeta:oth", 1}}}};
    ovw::PartDesc extra;
    extra.name = "extra";
    extra.groups = {{false, 32, {{"e0", Bytes(48, 7), "", 0}}}, {true, 4, {{"u0", Bytes(12, 9), "ghost:nob", 0}}}};
    extra.links = {{"beta:thg", "e0", 16}, {"zeta:oth", "e0", 0}};
    extra.locals = {{"e0", 0, "u0", 0}, {"u0", 0, "e0", 0}};
    extra.pointers = {{"e0", 4, "m1", 0, 0}};
    d.parts = {main, extra};
    d.mainPart = "main";
    d.references = {{"alpha:thg", "m1", 16}, {"missing:thg", "m1", 20}};
    return d;
}

inline uint32_t Word(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline uint32_t Off(const void* p) { return Ptr32<const void>::Make(p).offset; }

class OverlayLoadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(fFileSystem::Init()); }
    static void TearDownTestSuite() { fFileSystem::Release(); }
    void SetUp() override {
        ModuleStartup(GetResModuleRef(), fRes::Init);
        ASSERT_FALSE(dir.name.empty());
        thing = new ThingKind();
        other = new OtherKind();
    }
    void TearDown() override {
        delete thing;
        delete other;
        ModuleShutdown(GetResModuleRef(), fRes::Shutdown);
    }
    std::string Base(const char* name) const { return dir.Abs() + "/" + name; }
    fResOverlayScope* Open(const char* name) { return fResOverlayScope::Create(dir.Kit(name).c_str(), nullptr); }
    // The block memory of a block of the writer's description.
    uint8_t* Block(fResOverlayData* o, const ovw::Built& b, const char* id, const ovw::OverlayDesc& d) {
        for (const ovw::PartPlacement& p : b.parts) {
            const ovw::PartDesc* pd = nullptr;
            for (const ovw::PartDesc& x : d.parts)
                if (x.name == p.name) pd = &x;
            uint32_t local = 0;
            for (int pass = 0; pass < 2; ++pass)
                for (const ovw::GroupDesc& g : pd->groups)
                    if (g.symbols == (pass == 1))
                        for (const ovw::BlockDesc& blk : g.blocks) {
                            if (blk.id == id) return o->GetBlockMemory(p.firstBlock + local);
                            ++local;
                        }
        }
        return nullptr;
    }
    testsupport::TempDir dir;
    ThingKind* thing = nullptr;
    OtherKind* other = nullptr;
};


}  // namespace testsupport
