// One instance of the game's main script module inside the subgame: the
// module's callback table "Brisvell", a table of this context's own and a
// message handler for the replication messages of its context index. The
// callbacks are called unprotected: a script error, or a callback missing
// from the table, goes to the script host's fatal error handling.
#pragma once
#include <cstdint>

#include "script/frLuaValue.h"

class SubgameMessageHandler;
class SubgameWorld;

class SubgameScriptContext {
public:
    // Requires the module (a leading "@" of the name skipped) in the game's
    // script environment and takes its global "Brisvell".
    SubgameScriptContext(const char* moduleName, SubgameWorld* world);
    ~SubgameScriptContext();
    SubgameScriptContext(const SubgameScriptContext&) = delete;
    SubgameScriptContext& operator=(const SubgameScriptContext&) = delete;

    int GameStartup();
    int ServerStartup();
    int MachineLocalStartup();
    int GameInit();
    int ServerInit();
    int MachineLocalInit();
    int PreRenderWorld();
    int RenderFullScreenGui();
    int ServerAdvance(float step);
    int MachineLocalAdvance(float step);
    int PlayerStartup(int32_t player);
    int PlayerInit(int32_t player);
    int RenderWorldPostEffect(int32_t player);
    int RenderGui(int32_t player);
    int HandleControlInput(int32_t player);
    int PlayerAdvance(float step, int32_t player);
    bool PlayerShutdown(int32_t player);
    bool GameShutdown();
    bool ServerShutdown();
    bool MachineLocalShutdown();

    bool IsInCallback() const { return m_inCallback; }
    bool GetRemoveFlag() const { return m_remove; }
    void SetRemoveFlag(bool remove) { m_remove = remove; }
    const frLuaValue& GetOwnTable() const { return m_ownTable; }
    SubgameMessageHandler* GetMessageHandler() const { return m_handler; }
    SubgameWorld* GetWorld() const { return m_world; }

private:
    // Makes the own table the current context, calls the callback of that
    // name with the arguments (a step when hasStep, then a player number
    // when player >= 0) and drops its results; how many it left.
    int Call(const char* name, bool hasStep, float step, int32_t player);

    SubgameMessageHandler* m_handler = nullptr;
    SubgameWorld*          m_world;
    bool                   m_inCallback = false;
    bool                   m_remove = false;
    frLuaValue             m_ownTable;
    frLuaValue*            m_sharedContext = nullptr;
    frLuaValue             m_moduleTable;
};

// The context in the slot of the current context index of the current
// subgame; null without either.
SubgameScriptContext* GetCurrentScriptContext();
