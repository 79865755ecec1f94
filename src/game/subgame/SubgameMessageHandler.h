// The replication message handler of one script context: creates and
// destroys game objects of the subgame for the messages addressed to it.
#pragma once
#include "game/sync/StateSync.h"

class SubgameMessageHandler : public StateSyncHandler {
public:
    static constexpr uint8_t kCreateObject = 2;
    static constexpr uint8_t kDestroyObject = 3;
    static constexpr uint32_t kIdOffset = 24;
    static constexpr uint32_t kValueOffset = 28;
    static constexpr uint32_t kFlagOffset = 32;
    static constexpr uint32_t kVersionOffset = 36;
    static constexpr uint32_t kNoPayloadSize = 44;

    explicit SubgameMessageHandler(uint32_t contextIndex) : StateSyncHandler(contextIndex) {}

    // Takes over the block and frees it, whatever its kind. A block shorter
    // than the header is only freed. The current context index is the
    // message's target while it is handled and is restored afterwards.
    void HandleMessage(StateSyncBlock* block) override;
};
