/*
 * Applies one replication message to the current subgame. It sets the subgame's current context
 * index to the message's target byte, creates or destroys a game object according to the kind
 * byte, frees the block, and then restores the previous index. A block goes back through the
 * subgame's FreeBlock when a subgame exists, and through StateSyncBlock::Free otherwise.
 */
#include "game/subgame/SubgameMessageHandler.h"

#include "game/subgame/LuaSubgame.h"

namespace {
void FreeBlock(LuaSubgame* subgame, StateSyncBlock* block) {
    if (subgame) subgame->FreeBlock(block);
    else StateSyncBlock::Free(block);
}
}  // namespace

void SubgameMessageHandler::HandleMessage(StateSyncBlock* block) {
    if (!block) return;
    LuaSubgame* subgame = LuaSubgame::GetCurrent();
    const uint32_t size = block->GetSize();
    if (size < StateSyncBlock::kHeaderSize || !subgame) {
        FreeBlock(subgame, block);
        return;
    }
    const int32_t previous = subgame->GetCurrentContextIndex();
    subgame->SetCurrentContextIndex(block->ReadByte(StateSyncBlock::kTargetOffset));
    // The low byte of the id word is masked off, so a word of 0x00001234 gives the id 0x00001200.
    const uint32_t id = block->ReadWord(kIdOffset) & ~0xFFu;
    switch (block->ReadByte(StateSyncBlock::kKindOffset)) {
    case kCreateObject: {
        StateSyncRef* payload = nullptr;
        // A block of exactly kNoPayloadSize (44) bytes creates the object with no payload. Any
        // other size copies the bytes after the 40-byte header, together with the version word.
        if (size != kNoPayloadSize) {
            payload = StateSyncRef::Create(block->Bytes() + StateSyncBlock::kHeaderSize,
                                           size - StateSyncBlock::kHeaderSize, block->ReadWord(kVersionOffset));
        }
        subgame->CreateObject(id, block->ReadWord(kValueOffset), block->ReadByte(kFlagOffset), payload);
        break;
    }
    case kDestroyObject:
        subgame->DestroyObject(id);
        break;
    default:
        break;
    }
    FreeBlock(subgame, block);
    subgame->SetCurrentContextIndex(previous);
}
