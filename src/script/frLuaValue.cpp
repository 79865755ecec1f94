// frLuaValue handles and their pooled nodes, and frLuaTableIterator.
#include "script/frLuaValue.h"

#include <cstring>
#include <new>

#include "core/pool/fAllocator.h"
#include "core/pool/fBlockPool.h"
#include "core/statics/fStaticGroup.h"
#include "script/frLua.h"
#include "script/frLuaTableIterator.h"
#include "script/lapi.h"
#include "script/lobject.h"
#include "script/lstate.h"

// The node behind handles: the main state the value belongs to and a copy
// of its cell. A collectable value's node is the one its state's strong
// value map names; the map keeps the value alive while the node lives.
class frLuaValueImpl {
public:
    // m_state is always the main thread, because Lookup passes G(L)->mainthread. The destructor's
    // stack work therefore never runs on the thread the handle was made on.
    frLuaValueImpl(lua_State* main, const TValue* cell) : m_state(main) { m_cell = *cell; }
    virtual ~frLuaValueImpl();

    // The allocator does not throw. When the request exceeds the element size, or the pool gives
    // nothing, the new-expression yields null without running the constructor. That is why Lookup
    // tests the result of new before registering a node.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* p) noexcept;

    // The node for the value at index of L: the shared node of a
    // collectable value, else a fresh one. Null when the pool is empty.
    static frLuaValueImpl* Lookup(lua_State* L, int index);

    // The count starts at zero. Lookup returns a node nobody owns yet, and FromStack takes the
    // first reference. The last Release deletes the node, and its destructor drops the node's map
    // entry.
    void AddRef() { ++m_refCount; }
    void Release() {
        if (--m_refCount == 0) delete this;
    }

    lua_State* State() const { return m_state; }
    const TValue* Cell() const { return &m_cell; }

private:
    uint32_t   m_refCount = 0;
    lua_State* m_state;
    TValue     m_cell;
};

namespace {

// The value nodes: one fixed block of 2064 elements, made before any
// handle exists and never grown.
constexpr uint32_t kValueNodeCount = 2064;

struct ValueNodePool {
    fDefaultAllocator allocator;
    fBlockPool        pool;
    ValueNodePool() {
        PoolInit(&pool, &allocator, sizeof(frLuaValueImpl), 0);
        // The size covers the block header plus every node, so all nodes come from this one
        // allocation.
        PoolGrow(&pool, static_cast<uint32_t>(sizeof(fBlockPoolBlock)) + kValueNodeCount * pool.elementSize);
    }
    ~ValueNodePool() { PoolClear(&pool); }
};

ValueNodePool g_valueNodes FE_STATIC_GROUP(3);

// Pushes the strong value map of L's state.
void PushStrongMap(lua_State* L) {
    // The map sits in the registry under a light-userdata key. In a state that lacks it this
    // pushes nil, which every caller tests with lua_istable.
    lua_pushlightuserdata(L, frLua::StrongValueMapKey());
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// Pushes a cell as it is.
void PushCell(lua_State* L, const TValue* cell) {
    lua_lock(L);
    luaA_pushobject(L, cell);
    lua_unlock(L);
}

}  // namespace

void* frLuaValueImpl::operator new(size_t size) noexcept {
    if (size > g_valueNodes.pool.elementSize) return nullptr;
    return PoolAlloc(&g_valueNodes.pool);
}

void frLuaValueImpl::operator delete(void* p) noexcept {
    if (p) PoolFree(&g_valueNodes.pool, p);
}

frLuaValueImpl::~frLuaValueImpl() {
    // Non-collectable cells were never entered in the map, so there is nothing to remove for them.
    if (iscollectable(&m_cell)) {
        // The value becomes collectable again.
        lua_State* L = m_state;
        // This makes room for the map, the key and the nil. They go on the main state's stack,
        // whichever thread drops the last handle.
        lua_checkstack(L, 3);
        PushStrongMap(L);
        // Setting nil under the value's key removes the entry that held it. Without a map, Lookup
        // never made a node for a collectable value, so nothing is missed.
        if (lua_istable(L, -1)) {
            PushCell(L, &m_cell);
            lua_pushnil(L);
            lua_rawset(L, -3);
        }
        lua_pop(L, 1);
    }
    setnilvalue(&m_cell);
}

frLuaValueImpl* frLuaValueImpl::Lookup(lua_State* L, int index) {
    lua_State* main = G(L)->mainthread;
    lua_checkstack(L, 3);
    // The value is copied to the top first. Relative indices and pseudo-indices then all resolve
    // to one cell, read at L->top - 1.
    lua_pushvalue(L, index);
    TValue cell = *(L->top - 1);
    // Each lookup of a non-collectable value makes a fresh node. Two handles to the number 5
    // therefore have different nodes, and GetImpl identity only tells collectable values apart.
    if (!iscollectable(&cell)) {
        lua_pop(L, 1);
        return new frLuaValueImpl(main, &cell);
    }
    PushStrongMap(L);  // value, map
    if (!lua_istable(L, -1)) {  // not a state that frLua opened
        lua_pop(L, 2);
        return nullptr;
    }
    lua_pushvalue(L, -2);
    // The value itself is the key. map[value] is the node as light userdata, or nil the first time
    // this value is seen.
    lua_rawget(L, -2);  // value, map, node or nil
    frLuaValueImpl* node = static_cast<frLuaValueImpl*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    // lua_touserdata gives NULL for the nil result, so a value seen for the first time gets a new
    // node.
    if (!node) {
        node = new frLuaValueImpl(main, &cell);
        if (node) {
            // The stack is value, map. Setting map[value] = node makes later lookups of the same
            // table or string share this node. When new fails, nothing is registered and null is
            // returned.
            lua_pushvalue(L, -2);
            lua_pushlightuserdata(L, node);
            lua_rawset(L, -3);
        }
    }
    lua_pop(L, 2);
    return node;
}

// ---- frLuaValue ---------------------------------------------------------------

frLuaValue& frLuaValue::operator=(frLuaValue&& other) noexcept {
    // A move onto itself changes nothing. Otherwise this handle's reference is dropped, and
    // other's node is taken over without touching its count.
    if (this != &other) {
        Release();
        m_impl = other.m_impl;
        other.m_impl = nullptr;
    }
    return *this;
}

frLuaValue frLuaValue::FromStack(lua_State* L, int index) {
    frLuaValue v;
    v.m_impl = frLuaValueImpl::Lookup(L, index);
    if (v.m_impl) v.m_impl->AddRef();
    return v;
}

void frLuaValue::Copy(const frLuaValue& other) {
    Release();
    m_impl = other.m_impl;
    if (m_impl) m_impl->AddRef();
}

void frLuaValue::Assign(const frLuaValue& other) {
    if (m_impl == other.m_impl) return;
    if (other.m_impl) other.m_impl->AddRef();
    Release();
    m_impl = other.m_impl;
}

void frLuaValue::Release() {
    frLuaValueImpl* impl = m_impl;
    m_impl = nullptr;
    if (impl) impl->Release();
}

lua_State* frLuaValue::GetState() const { return m_impl ? m_impl->State() : nullptr; }

void frLuaValue::Push(lua_State* L) const {
    // When L is null, the node's main state is used. An empty handle has no state, so it then
    // pushes nothing; given an L, it pushes nil.
    if (!L) L = GetState();
    if (!L) return;
    if (m_impl)
        PushCell(L, m_impl->Cell());
    else
        lua_pushnil(L);
}

bool frLuaValue::IsNil() const { return !m_impl || ttisnil(m_impl->Cell()); }

bool frLuaValue::IsBoolean() const { return m_impl && ttisboolean(m_impl->Cell()); }

bool frLuaValue::IsNumber() const {
    if (!m_impl) return false;
    if (ttisnumber(m_impl->Cell())) return true;
    // A string counts only when lua_isnumber converts it: "12" counts, "abc" does not. The test
    // runs on a copy pushed onto the main state's stack.
    if (!ttisstring(m_impl->Cell())) return false;
    lua_State* L = GetState();
    Push(L);
    bool yes = lua_isnumber(L, -1) != 0;
    lua_pop(L, 1);
    return yes;
}

bool frLuaValue::IsString() const {
    return m_impl && (ttisstring(m_impl->Cell()) || ttisnumber(m_impl->Cell()));
}

bool frLuaValue::IsVector2() const { return m_impl && ttisvector2(m_impl->Cell()); }

// The empty handle, nil and false give false. Every other value, 0 included, gives true.
bool frLuaValue::ToBoolean() const { return m_impl && !l_isfalse(m_impl->Cell()); }

lua_Number frLuaValue::ToNumber() const {
    if (!m_impl) return 0;
    lua_State* L = GetState();
    Push(L);
    // A value that does not convert, such as a table, gives 0, as lua_tonumber does.
    lua_Number n = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return n;
}

lua_Integer frLuaValue::ToInteger() const {
    if (!m_impl) return 0;
    lua_State* L = GetState();
    Push(L);
    lua_Integer n = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return n;
}

const char* frLuaValue::ToString(size_t* length) const {
    // The length is zeroed first. An empty handle, or a value lua_tolstring cannot convert,
    // therefore reports 0.
    if (length) *length = 0;
    if (!m_impl) return nullptr;
    lua_State* L = GetState();
    Push(L);
    const char* s = lua_tolstring(L, -1, length);
    lua_pop(L, 1);
    return s;
}

void frLuaValue::ToVector2(float out[2]) const {
    if (!m_impl) {
        out[0] = out[1] = 0.0f;
        return;
    }
    std::memcpy(out, m_impl->Cell()->value.v, 2 * sizeof(float));
}

void frLuaValue::ToVector3(float out[3]) const {
    if (!m_impl) {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    std::memcpy(out, m_impl->Cell()->value.v, 3 * sizeof(float));
}

frLuaValue frLuaValue::GetMetatable() const {
    lua_State* L = GetState();
    if (!L) return frLuaValue();
    Push(L);
    // With no metatable, nil is pushed, so FromStack always has a slot and the result is a handle
    // to nil. Through lua_getmetatable a vector always gives nil, and a number gives the per-type
    // metatable of its tag.
    if (!lua_getmetatable(L, -1)) lua_pushnil(L);
    frLuaValue mt = FromStack(L, -1);
    lua_pop(L, 2);
    return mt;
}

// ---- frLuaTableIterator ---------------------------------------------------------

frLuaTableIterator frLuaTableIterator::Begin(const frLuaValue& table) {
    // One step from End's nil key asks lua_next for the first pair. On an empty table that step
    // yields nil key and value again, so Begin equals End.
    frLuaTableIterator it = End(table);
    it.Step();
    return it;
}

frLuaTableIterator frLuaTableIterator::End(const frLuaValue& table) {
    frLuaTableIterator it;
    it.m_table = table;
    // A table handle with no node has no state. Key and value then stay empty handles, which IsNil
    // also counts as nil.
    lua_State* L = table.GetState();
    if (L) {
        lua_pushnil(L);
        it.m_key = frLuaValue::FromStack(L, -1);
        it.m_value = it.m_key;
        lua_pop(L, 1);
    }
    return it;
}

void frLuaTableIterator::Next() {
    // At the end the key is nil. Stepping then would make lua_next restart from the first pair, so
    // further calls leave the iterator at End instead.
    if (!m_key.IsNil()) Step();
}

void frLuaTableIterator::Step() {
    lua_State* L = m_table.GetState();
    if (!L) return;
    int top = lua_gettop(L);
    lua_checkstack(L, 3);
    m_table.Push(L);
    // A table handle whose value is not a table ends the walk as the last pair does.
    if (lua_istable(L, -1)) {
        m_key.Push(L);
        // lua_next replaces the key with the next key and pushes that key's value, leaving the key
        // at -2 and the value at -1.
        if (lua_next(L, -2)) {
            m_key = frLuaValue::FromStack(L, -2);
            m_value = frLuaValue::FromStack(L, -1);
            lua_settop(L, top);
            return;
        }
    }
    lua_pushnil(L);
    m_key = frLuaValue::FromStack(L, -1);
    m_value = m_key;
    lua_settop(L, top);
}

bool frLuaTableIterator::operator==(const frLuaTableIterator& other) const {
    lua_State* L = m_table.GetState();
    // Without a state, the other side must lack one too: two iterators over empty table handles
    // are equal.
    if (!L) return !other.m_table.GetState();
    const frLuaValue* mine[3] = {&m_table, &m_key, &m_value};
    const frLuaValue* theirs[3] = {&other.m_table, &other.m_key, &other.m_value};
    lua_checkstack(L, 2);
    // Table, key and value are compared in turn by raw equality, with no metamethods. Two nils
    // compare equal, so any two ended walks over one table match.
    for (int i = 0; i < 3; i++) {
        mine[i]->Push(L);
        theirs[i]->Push(L);
        bool same = lua_rawequal(L, -1, -2) != 0;
        lua_pop(L, 2);
        if (!same) return false;
    }
    return true;
}
