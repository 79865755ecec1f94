/*
 * Backs FuzzLuaState: the state is made with the static Alloc and the object as its user data, so
 * every allocation is counted against the budget, and Load hands over the whole input in one call.
 */
#include "FuzzLuaState.h"

#include <cstdlib>

namespace {

struct Reader {
    const char* data;
    size_t      size;
};

const char* ReadAll(lua_State*, void* ud, size_t* size) {
    Reader* r = static_cast<Reader*>(ud);
    *size = r->size;
    // Zeroing the size makes the next call return null, which ends the chunk; an empty input ends
    // at once.
    r->size = 0;
    return *size ? r->data : nullptr;
}

}  // namespace

FuzzLuaState::FuzzLuaState(size_t budget) : m_budget(budget) { m_L = lua_newstate(Alloc, this); }

FuzzLuaState::~FuzzLuaState() {
    if (m_L) lua_close(m_L);
}

int FuzzLuaState::Load(const uint8_t* data, size_t size, const char* name) {
    Reader r{reinterpret_cast<const char*>(data), size};
    return lua_load(m_L, ReadAll, &r, name);
}

void* FuzzLuaState::Alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    FuzzLuaState* s = static_cast<FuzzLuaState*>(ud);
    if (nsize == 0) {
        std::free(ptr);
        s->m_used -= ptr ? osize : 0;
        return nullptr;
    }
    const size_t old = ptr ? osize : 0;
    // Only growth is checked: with budget 1000 and 900 used, growing a 50-byte block to 200 needs
    // 150 more and fails, while any shrink passes.
    if (nsize > old && nsize - old > s->m_budget - s->m_used) return nullptr;
    void* p = std::realloc(ptr, nsize);
    if (p) s->m_used = s->m_used - old + nsize;
    return p;
}
