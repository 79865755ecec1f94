// LuaLib particles: effects of the current world's script particle manager
// made, changed, counted and destroyed by handle, one-shot spot effects, the
// linear attractors of its particle system, and the process-wide cache of
// effect descriptions. Scripts describe an effect as name and value pairs,
// turned here into the particle system's parameter records.
#include <cstdint>
#include <cstring>

#include "core/str/fHash.h"
#include "gui/particles/LinearAttractor.h"
#include "gui/particles/ParticleEffect.h"
#include "gui/particles/ParticleEffectSettings.h"
#include "gui/particles/ParticleManager.h"
#include "luabind/ColourClass.h"
#include "luabind/LuaArg.h"
#include "luabind/LuaClass.h"
#include "lualib/LuaLibFunctions.h"
#include "lualib/ParticleEffectCache.h"
#include "lualib/world/LuaWorld.h"
#include "script/frLuaTableIterator.h"
#include "script/frLuaValue.h"

namespace {

// Records of one list made for creating or spot effects, and for changing one.
constexpr uint32_t kParticleCreateRecords = 48;
constexpr uint32_t kParticleChangeRecords = 16;

// The kind whose name hash is that of the text; -1 for none (or no text).
int32_t ParticleKindNamed(const char* text) {
    if (!text) return -1;
    const uint32_t hash = HashStringNoCase(text);
    for (uint32_t k = 0; k < kParticleEffectKindCount; ++k)
        if (g_particleEffectKinds[k].hash == hash) return int32_t(k);
    return -1;
}

const ParticlePropertyInfo* ParticleProperty(const ParticleEffectKind& kind, uint32_t hash) {
    for (uint32_t i = 0; i < kind.numProperties; ++i)
        if (kind.properties[i].hash == hash) return &kind.properties[i];
    return nullptr;
}

// The float storage of a vector value of the type at index; null for any
// other value.
const float* ParticleVectorArg(lua_State* L, int index, int type) {
    if (lua_type(L, index) != type) return nullptr;
    return static_cast<const float*>(lua_tovector(L, index));
}

// The value at index converted by the property's type into the record.
void ParticleConvertValue(lua_State* L, int index, uint16_t type, ParticleParam& record) {
    switch (type) {
    case kParticlePropInt: record.value.i = LuaArg(L, index).Integer(); break;
    case kParticlePropFloat: record.value.f = float(LuaArg(L, index).Number()); break;
    case kParticlePropVector2:
    case kParticlePropVector3: {
        const bool two = type == kParticlePropVector2;
        if (const float* v = ParticleVectorArg(L, index, two ? LUA_TVECTOR2 : LUA_TVECTOR3))
            std::memcpy(record.value.v, v, (two ? 2 : 3) * sizeof(float));
        break;
    }
    case kParticlePropColour:
        if (const f3dColour* c = LuaClass<f3dColour>::GetPtr(L, index)) record.value.colour = c->value;
        break;
    case kParticlePropString:
        if (const char* text = LuaArg(L, index).String()) std::strncpy(record.value.text, text, 63);
        record.value.text[63] = '\0';
        break;
    default: break;
    }
}

// A list of parameter records built pair by pair for one kind; flags are
// collected when a place for them is given.
struct ParticleParamList {
    const ParticleEffectKind& kind;
    ParticleParam* records;
    uint32_t capacity;
    uint32_t* flags;
    uint32_t count = 0;

    bool Full() const { return count >= capacity; }

    // The name at nameIndex (no name, hash 0, unless a string) with the
    // value at valueIndex (possibly missing).
    void Add(lua_State* L, int nameIndex, int valueIndex) {
        if (Full()) return;
        const char* name = LuaArg(L, nameIndex).String();
        const uint32_t hash = name ? HashStringNoCase(name) : 0;
        if (const ParticlePropertyInfo* info = ParticleProperty(kind, hash)) {
            ParticleParam& record = records[count++];
            std::memset(&record, 0, sizeof record);
            record.hash = hash;
            ParticleConvertValue(L, valueIndex, info->type, record);
            return;
        }
        if (!flags || !lua_toboolean(L, valueIndex)) return;
        if (hash == HashStringNoCase("NotRemote")) *flags |= LuaParticleManager::kFlagNotRemote;
        if (hash == HashStringNoCase("NotLocal")) *flags |= LuaParticleManager::kFlagNotLocal;
    }
};

// The pairs of arguments first, first + 2, ... into the list; pairs past a
// full list are ignored.
uint32_t BuildParticleParams(lua_State* L, uint32_t kind, int first, ParticleParam* records, uint32_t capacity,
                             uint32_t* flags) {
    ParticleParamList list{g_particleEffectKinds[kind], records, capacity, flags};
    const int top = lua_gettop(L);
    for (int i = first; i <= top && !list.Full(); i += 2) list.Add(L, i, i + 1);
    return list.count;
}

LuaParticleManager* ScriptParticles() {
    LuaWorld* world = LuaWorld::GetCurrent();
    return world ? &world->GetParticles() : nullptr;
}

ParticleManager* ScriptParticleSystem() {
    LuaParticleManager* particles = ScriptParticles();
    return particles ? particles->GetManager() : nullptr;
}

uint32_t ParticleHandleArg(lua_State* L, int index) { return uint32_t(LuaArg(L, index).Integer()); }

// What ParticleCreate and ParticleSpotEffect read: the kind named by
// argument 1 and the parameter pairs from argument 2 on.
struct ParticleCreateArgs {
    LuaParticleManager* particles = nullptr;
    uint32_t kind = 0;
    ParticleParam records[kParticleCreateRecords];
    uint32_t count = 0;
    uint32_t flags = 0;
};

// False without a current world or for an unknown kind.
bool ReadParticleCreateArgs(lua_State* L, ParticleCreateArgs& args) {
    args.particles = ScriptParticles();
    const int32_t kind = ParticleKindNamed(LuaArg(L, 1).String());
    if (!args.particles || kind < 0) return false;
    args.kind = uint32_t(kind);
    args.count = BuildParticleParams(L, args.kind, 2, args.records, kParticleCreateRecords, &args.flags);
    return true;
}

int ParticleCreate(lua_State* L) {
    ParticleCreateArgs args;
    if (!ReadParticleCreateArgs(L, args)) return 0;
    const uint32_t handle =
        args.particles->Create(args.kind, args.count, args.records, LuaParticleManager::kAutomaticHandle, args.flags);
    lua_pushnumber(L, lua_Number(handle));
    return 1;
}

int ParticleSpotEffect(lua_State* L) {
    ParticleCreateArgs args;
    if (ReadParticleCreateArgs(L, args)) args.particles->SpotEffect(args.kind, args.count, args.records, 1, args.flags);
    return 0;
}

int ParticleSetParam(lua_State* L) {
    LuaParticleManager* particles = ScriptParticles();
    if (!particles) return 0;
    const uint32_t handle = ParticleHandleArg(L, 1);
    uint16_t kind = 0;
    if (!particles->FindEffect(handle, &kind) || kind >= kParticleEffectKindCount) return 0;
    ParticleParam records[kParticleChangeRecords];
    const uint32_t count = BuildParticleParams(L, kind, 2, records, kParticleChangeRecords, nullptr);
    particles->SetParams(handle, count, records);
    return 0;
}

int ParticleGetCurNumParticles(lua_State* L) {
    LuaParticleManager* particles = ScriptParticles();
    ParticleEffectHandle* effect = particles ? particles->FindEffect(ParticleHandleArg(L, 1)) : nullptr;
    if (!effect || !effect->effect) return 0;
    lua_pushnumber(L, lua_Number(effect->effect->GetNumParticles()));
    return 1;
}

int ParticleDestroy(lua_State* L) {
    if (LuaParticleManager* particles = ScriptParticles()) particles->Destroy(ParticleHandleArg(L, 1));
    return 0;
}

// ---------------------------------------------------------------------------
// Linear attractors

Vector4 ParticlePointArg(lua_State* L, int index) {
    const float* v = ParticleVectorArg(L, index, LUA_TVECTOR3);
    return v ? Vector4(v[0], v[1], v[2], 0.0f) : Vector4(0.0f, 0.0f, 0.0f, 0.0f);
}

float ParticleNumberOr(lua_State* L, int index, float fallback) {
    return lua_isnoneornil(L, index) ? fallback : float(LuaArg(L, index).Number());
}

// The slot of the index when it holds a one-shot or persistent attractor;
// -1 otherwise (index -1 and indices past the 64 slots included).
int32_t ParticleAttractorSlot(const ParticleManager& manager, int32_t index) {
    if (index < 0 || index >= ParticleManager::kAttractorSlots) return -1;
    const uint32_t kind = manager.GetAttractor(index).kind;
    return kind == kLinearAttractorOneShot || kind == kLinearAttractorPersistent ? index : -1;
}

int ParticleLinearAttractorCreate(lua_State* L) {
    ParticleManager* manager = ScriptParticleSystem();
    if (!manager) return 0;
    const float axisSpeed = float(LuaArg(L, 4).Number());
    const LinearAttractorShape shape = LinearAttractorShape::Build(
        ParticlePointArg(L, 1), ParticlePointArg(L, 2), float(LuaArg(L, 3).Number()), axisSpeed,
        ParticleNumberOr(L, 5, axisSpeed), ParticleNumberOr(L, 6, 1.0f), ParticleNumberOr(L, 7, 1.0f));
    const uint32_t kind = lua_toboolean(L, 8) ? kLinearAttractorOneShot : kLinearAttractorPersistent;
    const LinearAttractor attractor(kind, ParticleNumberOr(L, 9, 1.0f), shape);
    lua_pushnumber(L, lua_Number(manager->AddLinearAttractor(attractor)));
    return 1;
}

int ParticleLinearAttractorDestroy(lua_State* L) {
    if (ParticleManager* manager = ScriptParticleSystem()) manager->RemoveLinearAttractor(LuaArg(L, 1).Integer());
    return 0;
}

int ParticleLinearAttractorSetStrengths(lua_State* L) {
    ParticleManager* manager = ScriptParticleSystem();
    const int32_t slot = manager ? ParticleAttractorSlot(*manager, LuaArg(L, 1).Integer()) : -1;
    if (slot < 0) return 0;
    const LinearAttractorShape& shape = manager->GetAttractor(slot).shape;
    manager->SetLinearAttractorStrengths(slot, ParticleNumberOr(L, 2, shape.speeds.x),
                                         ParticleNumberOr(L, 3, shape.speeds.y),
                                         ParticleNumberOr(L, 4, shape.blend.x), ParticleNumberOr(L, 5, shape.blend.y));
    return 0;
}

int ParticleLinearAttractorSetPoints(lua_State* L) {
    ParticleManager* manager = ScriptParticleSystem();
    const int32_t slot = manager ? ParticleAttractorSlot(*manager, LuaArg(L, 1).Integer()) : -1;
    if (slot >= 0) manager->SetLinearAttractorPoints(slot, ParticlePointArg(L, 2), ParticlePointArg(L, 3));
    return 0;
}

// ---------------------------------------------------------------------------
// The description cache

// Each key of the table is an id (as an integer) and its value a table of
// property names to values, cached as a description of kind Quasi2D.
int CacheParticleEffectDescriptions(lua_State* L) {
    const int32_t kind = ParticleKindNamed("Quasi2D");
    if (kind < 0 || lua_type(L, 1) != LUA_TTABLE) return 0;
    const frLuaValue table = frLuaValue::FromStack(L, 1);
    for (frLuaTableIterator it = frLuaTableIterator::Begin(table); !it.GetKey().IsNil(); it.Next()) {
        const int32_t id = int32_t(it.GetKey().ToInteger());
        ParticleParam records[ParticleEffectCache::kMaxRecords];
        uint32_t flags = 0;
        ParticleParamList list{g_particleEffectKinds[kind], records, ParticleEffectCache::kMaxRecords, &flags};
        if (lua_checkstack(L, 2)) {
            for (frLuaTableIterator pair = frLuaTableIterator::Begin(it.GetValue());
                 !pair.GetKey().IsNil() && !list.Full(); pair.Next()) {
                pair.GetKey().Push(L);
                pair.GetValue().Push(L);
                const int top = lua_gettop(L);
                list.Add(L, top - 1, top);
                lua_settop(L, top - 2);
            }
        }
        ParticleEffectCache::Store(id, uint32_t(kind), flags, list.count, records);
    }
    return 0;
}

const LuaLibFunction kParticleTable[] = {
    {"ParticleCreate", &ParticleCreate},
    {"ParticleSpotEffect", &ParticleSpotEffect},
    {"ParticleSetParam", &ParticleSetParam},
    {"ParticleGetCurNumParticles", &ParticleGetCurNumParticles},
    {"ParticleDestroy", &ParticleDestroy},
    {"ParticleLinearAttractorCreate", &ParticleLinearAttractorCreate},
    {"ParticleLinearAttractorDestroy", &ParticleLinearAttractorDestroy},
    {"ParticleLinearAttractorSetStrengths", &ParticleLinearAttractorSetStrengths},
    {"ParticleLinearAttractorSetPoints", &ParticleLinearAttractorSetPoints},
    {"CacheParticleEffectDescriptions", &CacheParticleEffectDescriptions},
};

}  // namespace

extern const LuaLibFunctionList kLuaLibParticleFunctions = LuaLibFunctionList::Of(kParticleTable);
