// Replication blocks, payload holders and the manager's registrations.
#include <gtest/gtest.h>

#include "game/sync/StateSync.h"

namespace {

// A block keeps its size in the word at offset 0, which no write may touch; a size of 3 is refused
// while 10 is accepted. A 4-byte write at 6 fills bytes 6..9, but one at 7 would reach byte 10 and
// fails. Byte 9 reading 0xA1 shows that words are stored low byte first. Reads outside the block
// return 0, and an offset near 2^32 does not wrap back into range.
TEST(StateSync, BlocksReadAndWriteOnlyInsideThemselves) {
    EXPECT_EQ(StateSyncBlock::Create(3), nullptr);
    StateSyncBlock* b = StateSyncBlock::Create(10);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetSize(), 10u);
    EXPECT_TRUE(b->WriteWord(6, 0xA1B2C3D4u));
    EXPECT_FALSE(b->WriteWord(7, 1));
    EXPECT_FALSE(b->WriteWord(0, 1));  // the size word stays
    EXPECT_FALSE(b->WriteByte(10, 1));
    EXPECT_EQ(b->ReadWord(6), 0xA1B2C3D4u);
    EXPECT_EQ(b->ReadWord(8), 0u);
    EXPECT_EQ(b->ReadByte(9), 0xA1);
    EXPECT_EQ(b->ReadByte(10), 0);
    EXPECT_EQ(b->ReadWord(0xFFFFFFFEu), 0u);
    StateSyncBlock::Free(b);
}

// A new holder starts with one reference, and its data stays readable until the last Release. An
// empty holder reports null data.
TEST(StateSync, PayloadHoldersCountTheirReferences) {
    const uint8_t data[3] = {1, 2, 3};
    StateSyncRef* r = StateSyncRef::Create(data, 3, 9);
    ASSERT_NE(r, nullptr);
    r->AddRef();
    EXPECT_EQ(r->GetRefCount(), 2u);
    r->Release();
    EXPECT_EQ(r->GetData()[2], 3);
    EXPECT_EQ(r->GetVersion(), 9u);
    r->Release();  // the last reference frees the holder
    StateSyncRef* empty = StateSyncRef::Create(nullptr, 0, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->GetData(), nullptr);
    empty->Release();
}

// Only slots 0..31 can be registered. Shutdown drops every registration and refuses new ones.
TEST(StateSync, ManagerRegistrationsEndAtShutdown) {
    StateSyncManager m;
    EXPECT_TRUE(m.Register(0));
    EXPECT_TRUE(m.Register(31));
    EXPECT_FALSE(m.Register(32));
    EXPECT_TRUE(m.IsRegistered(31));
    m.Unregister(31);
    EXPECT_FALSE(m.IsRegistered(31));
    m.Shutdown();
    EXPECT_FALSE(m.IsRegistered(0));
    EXPECT_FALSE(m.Register(1));
}

}  // namespace
