// Resource types, the registry, block memory tags and block entry marking.
#include <gtest/gtest.h>

#include "core/mem/fArena.h"
#include "core/mem/fHeap.h"
#include "core/mem/fMemorySpace.h"
#include "core/mem/fLockedHeap.h"
#include "core/mem/fMemory.h"
#include "core/res/fRes.h"
#include "core/res/fResBlockTypeInfo.h"
#include "core/res/fResTypeInfo.h"

namespace {

// Ids depend on namespace, name and version; a null namespace and an empty one give the same id.
TEST(ResTypeInfo, TypeIds) {
    struct Row {
        const char* nameSpace;
        const char* name;
        uint32_t    version;
        uint32_t    id;
    } rows[] = {
        {"OMBR", "Texture", 2, 0x14E392CEu},
        {"OMBR", "LuaModule", 3, 0x8F58F306u},
        {nullptr, "Texture", 2, 0xBF53B1FEu},  // ";Texture;2"
        {"", "Texture", 2, 0xBF53B1FEu},
    };
    for (const Row& r : rows) {
        // The extension is "x" in every row, so the rows differ only in namespace, name and
        // version.
        fResTypeInfo t(r.nameSpace, r.name, r.version, "x");
        EXPECT_EQ(t.GetTypeId(), r.id) << r.name << " " << r.version;
    }
}

// The extension is kept lower-cased while the name keeps its case.
TEST(ResTypeInfo, ExtensionIsStoredLowerCase) {
    fResTypeInfo t("BV2M", "Hitcheck2D", 1, "Hitcheck2D");
    EXPECT_STREQ(t.GetExtension().CStr(), "hitcheck2d");
    EXPECT_STREQ(t.GetName().CStr(), "Hitcheck2D");
}

// A type becomes findable when constructed and stops being findable when deleted; lookup here
// ignores case in namespace, name and extension but needs the exact version. With two equal types
// alive, the earlier one is returned until it is deleted, then the later one.
TEST(ResTypeInfo, FindType) {
    const fString ombr("OMBR"), texture("Texture"), tex("tex");
    EXPECT_EQ(fResTypeInfo::FindType(ombr, texture, 2, tex), nullptr);
    fResTypeInfo* first = new fResTypeInfo("OMBR", "Texture", 2, "tex");
    fResTypeInfo* second = new fResTypeInfo("OMBR", "Texture", 2, "tex");
    EXPECT_EQ(first->GetTypeId(), second->GetTypeId());
    EXPECT_EQ(fResTypeInfo::FindType(ombr, texture, 2, tex), first);
    EXPECT_EQ(fResTypeInfo::FindType(fString("ombr"), fString("texture"), 2, fString("TEX")), first);
    EXPECT_EQ(fResTypeInfo::FindType(ombr, texture, 1, tex), nullptr);
    EXPECT_EQ(fResTypeInfo::FindType(ombr, texture, 3, tex), nullptr);
    EXPECT_EQ(fResTypeInfo::FindType(ombr, fString("Textur"), 2, tex), nullptr);
    EXPECT_EQ(fResTypeInfo::FindType(ombr, texture, 2, fString("texx")), nullptr);
    delete first;
    EXPECT_EQ(fResTypeInfo::FindType(ombr, texture, 2, tex), second);
    delete second;
    EXPECT_EQ(fResTypeInfo::FindType(ombr, texture, 2, tex), nullptr);
    // Empty strings equal empty strings.
    fResTypeInfo empty(nullptr, nullptr, 0, nullptr);
    // Null namespace, name and extension match both a default fString and one built from "".
    EXPECT_EQ(fResTypeInfo::FindType(fString(), fString(""), 0, fString()), &empty);
}

// ComputeTypeId reads the current fields, so after the subclass changes m_namespace to "OMBR" the
// id equals the OMBR Texture 2 row of the TypeIds table.
TEST(ResTypeInfo, ComputeTypeIdFollowsTheFields) {
    struct Renamed : fResTypeInfo {
        Renamed() : fResTypeInfo("X", "Texture", 2, "tex") {}
        void Rename() {
            m_namespace = "OMBR";
            ComputeTypeId();
        }
    } t;
    t.Rename();
    EXPECT_EQ(t.GetTypeId(), 0x14E392CEu);
}

// Deleting a type nulls each slot of a registered table that points at it and leaves other slots;
// a second registration of the same table is ignored, and a second unregistration leaves it
// unlinked.
TEST(ResTypeInfo, DestructionClearsOverlayTypeTables) {
    fResTypeInfo* a = new fResTypeInfo("OMBR", "Texture", 2, "tex");
    fResTypeInfo b("OMBR", "Text", 1, "txt");
    fResTypeInfo* slots[3] = {a, &b, a};
    fResTypeTable table;
    table.slots = slots;
    table.count = 3;
    fResTypeInfo::RegisterTypeTable(&table);
    fResTypeInfo::RegisterTypeTable(&table);  // once only
    // a sits in slots 0 and 2, so both must be cleared while slot 1 keeps b.
    delete a;
    EXPECT_EQ(slots[0], nullptr);
    EXPECT_EQ(slots[1], &b);
    EXPECT_EQ(slots[2], nullptr);
    fResTypeInfo::UnregisterTypeTable(&table);
    fResTypeInfo::UnregisterTypeTable(&table);
    EXPECT_FALSE(table.node.IsLinked());
}

// Records which slot a forwarded call ends in.
struct ForwardingKind : fResTypeInfo {
    // Counts the calls that reach EntryEventMinimal.
    int        minimalEvents = 0;
    uint32_t   lastEvent = 0;
    // Set by CreateLoader to the data pointer it was given.
    void*      loaderData = nullptr;
    ForwardingKind() : fResTypeInfo("OMBR", "Probe", 1, "prb") {}
    // Records the pointer and returns no loader, so the test sees whether CreateLoaderFor passed
    // its data through.
    fResLoader* CreateLoader(void* data) override {
        loaderData = data;
        return nullptr;
    }
    void EntryEventMinimal(fResOverlayData*, void*, uint32_t event) override {
        ++minimalEvents;
        lastEvent = event;
    }
};

// The base class's other slots forward: CreateLoaderFor reaches CreateLoader with the same data,
// and EntryEvent reaches EntryEventMinimal with its event. GetMemoryUsage returns false without
// touching the usage, and the remaining queries answer false or zero.
TEST(ResTypeInfo, DefaultSlotsForward) {
    ForwardingKind k;
    int data = 0;
    fResLoaderSource source{"sym", nullptr, nullptr};
    EXPECT_EQ(k.CreateLoaderFor(&source, &data), nullptr);
    EXPECT_EQ(k.loaderData, &data);
    k.EntryEvent(nullptr, &data, nullptr, kResEntryEventOwnLinked, fString("part"));
    EXPECT_EQ(k.minimalEvents, 1);
    EXPECT_EQ(k.lastEvent, kResEntryEventOwnLinked);
    // Initialised as other 7, main 9; the checks below show both values survive the call.
    fResMemoryUsage usage{7, 9};
    EXPECT_FALSE(k.GetMemoryUsage(&usage, &data));
    EXPECT_EQ(usage.other, 7u);
    EXPECT_EQ(usage.main, 9u);
    EXPECT_FALSE(k.WantsEntryEvents());
    EXPECT_EQ(k.Query14(nullptr, nullptr), 0u);
    EXPECT_FALSE(k.Flag15());
}

// A plain named object reports an empty name; a block type reports its own name, sharing the
// caller's buffer, and starts with one reference.
TEST(ResBlockTypeInfo, NameAndCount) {
    fNamedObject plain;
    fString out("x");
    plain.GetName(out);
    EXPECT_TRUE(out.IsEmpty());
    fString name("level1");
    fNamedObject* tag = new fResBlockTypeInfo(name);
    tag->GetName(out);
    EXPECT_TRUE(out.SharesBufferWith(name));
    EXPECT_EQ(static_cast<fResBlockTypeInfo*>(tag)->GetRefCount(), 1u);
    EXPECT_STREQ(static_cast<fResBlockTypeInfo*>(tag)->GetClassName(), "fResBlockTypeInfo");
    delete tag;
}

TEST(ResMarkBlockEntry, StoresTheAddressAndMarksPresent) {
    // Reserves 1 MiB of address space and builds a heap on it, so the three blocks lie in memory
    // the resource system recognises.
    void* range = fArena::ReserveRange(1 << 20);
    ASSERT_NE(range, nullptr);
    {
        fLockedHeap heap(1 << 20, range, kMemSpaceVirtual);
        // Allocations go to this heap only while it is pushed; it is popped before any check runs.
        PushHeap(&heap);
        auto* link = static_cast<fResLink*>(MemAlloc(sizeof(fResLink)));
        auto* record = static_cast<fResEntryRecord*>(MemAlloc(sizeof(fResEntryRecord)));
        char* data = static_cast<char*>(MemAlloc(64));
        PopHeap();
        ASSERT_TRUE(link && record && data);
        *link = fResLink{nullptr, 0, nullptr, nullptr, 5};
        ASSERT_TRUE(record->link.TrySet(link));
        record->name = Ptr32<const char>::Null();

        // The address is stored as a 32-bit offset in the link's value, and the present bit is set
        // on top of the part number 5.
        fRes::MarkBlockEntry(record, data + 16);
        EXPECT_EQ(link->value, Ptr32<void>::Make(data + 16).offset);
        EXPECT_EQ(link->part, 5u | fResLink::kPresentBit);

        // An address outside resource memory changes nothing.
        int outside = 0;
        link->part = 5;
        fRes::MarkBlockEntry(record, &outside);
        EXPECT_EQ(link->part, 5u);
        EXPECT_EQ(link->value, Ptr32<void>::Make(data + 16).offset);
        // With the record's link cleared, the call has no link to write to.
        record->link = Ptr32<fResLink>::Null();
        fRes::MarkBlockEntry(record, data);  // no link: reported, nothing written
        // A null record is accepted without a crash.
        fRes::MarkBlockEntry(nullptr, data);
        MemFree(data);
        MemFree(record);
        MemFree(link);
    }
    fArena::ReleaseRange(range, 1 << 20);
}

}  // namespace
