// fuzz_seeds: writes the seed corpora of the harnesses with the project's
// own writers and compiler, one folder per harness.
//   fuzz_seeds SOURCE_DIR OUTPUT_DIR
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "effect/EffectWriter.h"
#include "lua.h"
#include "overlay/OverlayWriter.h"
#include "platform/gpu/shader/ShaderAssembler.h"
#include "render/f3d/f3dFormat.h"
#include "render/res/Texture.h"
#include "script/lobject.h"
#include "script/lstate.h"
#include "script/support/ChunkWriter.h"

namespace {

namespace fs = std::filesystem;
namespace ew = effectwriter;
using Bytes = std::vector<uint8_t>;

fs::path g_out;
int g_failures = 0;

void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_seeds: %s\n", what.c_str());
    ++g_failures;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const std::string& harness, const std::string& name, const void* data, size_t size) {
    fs::create_directories(g_out / harness);
    std::ofstream out(g_out / harness / name, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) Fail("cannot write " + harness + "/" + name);
}
void Write(const std::string& harness, const std::string& name, const Bytes& b) { Write(harness, name, b.data(), b.size()); }

// ---- Script sources and their precompiled chunks -------------------------

void* Alloc(void*, void* ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, nsize);
}

struct Reader {
    const std::string* text;
    bool done;
};
const char* Read(lua_State*, void* ud, size_t* size) {
    Reader* r = static_cast<Reader*>(ud);
    if (r->done) return nullptr;
    r->done = true;
    *size = r->text->size();
    return r->text->data();
}
// The compiled function as the chunk writer describes one (the engine
// itself writes no chunks).
chunktest::Function Describe(const Proto* f) {
    chunktest::Function d;
    if (f->source) d.source = getstr(f->source);
    d.linedefined = f->linedefined;
    d.lastlinedefined = f->lastlinedefined;
    d.nups = f->nups;
    d.numparams = f->numparams;
    d.is_vararg = f->is_vararg;
    d.maxstacksize = f->maxstacksize;
    d.code.assign(f->code, f->code + f->sizecode);
    for (int i = 0; i < f->sizek; ++i) {
        const TValue* k = &f->k[i];
        using C = chunktest::Constant;
        switch (ttype(k)) {
            case LUA_TBOOLEAN: d.constants.push_back(C::Bool(bvalue(k) != 0)); break;
            case LUA_TNUMBER: d.constants.push_back(C::Num(nvalue(k))); break;
            case LUA_TVECTOR2: d.constants.push_back(C::V2(k->value.v[0], k->value.v[1])); break;
            case LUA_TVECTOR3: d.constants.push_back(C::V3(k->value.v[0], k->value.v[1], k->value.v[2])); break;
            case LUA_TSTRING: d.constants.push_back(C::Str(std::string(svalue(k), tsvalue(k)->len))); break;
            default: d.constants.push_back(C::Nil()); break;
        }
    }
    for (int i = 0; i < f->sizep; ++i) d.functions.push_back(Describe(f->p[i]));
    d.lineinfo.assign(f->lineinfo, f->lineinfo + f->sizelineinfo);
    for (int i = 0; i < f->sizelocvars; ++i)
        d.locals.push_back({getstr(f->locvars[i].varname), f->locvars[i].startpc, f->locvars[i].endpc});
    for (int i = 0; i < f->sizeupvalues; ++i) d.upvalues.push_back(getstr(f->upvalues[i]));
    return d;
}

void ScriptSeeds(const fs::path& source) {
    std::vector<fs::path> files = {source / "data/overlays/_brisvellModule.lua"};
    for (const auto& e : fs::directory_iterator(source / "tests/script/data/luac"))
        if (e.path().extension() == ".lua") files.push_back(e.path());
    for (const fs::path& f : files) {
        const std::string text = ReadText(f);
        const std::string stem = f.stem().string();
        Write("luasource", stem + ".lua", text.data(), text.size());
        lua_State* L = lua_newstate(Alloc, nullptr);
        Reader r{&text, false};
        if (!L || lua_load(L, Read, &r, ("=" + stem).c_str()) != 0) {
            Fail("cannot compile " + stem);
        } else {
            const std::string chunk = chunktest::WriteChunk(Describe(clvalue(L->top - 1)->l.p));
            Write("chunk", stem + ".luac", chunk.data(), chunk.size());
        }
        if (L) lua_close(L);
    }
}

// ---- Shader bytecode -----------------------------------------------------

const char* const kShaderTexts[] = {
    "vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\nmov oPos, v0\nmov oT0, v1\n",
    "ps_2_0\ndcl t0\ndcl_2d s0\ntexld r0, t0, s0\nmul r0, r0, c0\nmov oC0, r0\n",
    "vs_3_0\ndcl_position v0\ndcl_normal v1\ndcl_position o0\ndcl_texcoord0 o1\ndp4 o0.x, v0, c0\n"
    "dp4 o0.y, v0, c1\ndp4 o0.z, v0, c2\ndp4 o0.w, v0, c3\nmov o1, v1\n",
    "ps_3_0\ndcl_texcoord0 v0\ndcl_cube s1\ntexld r0, v0, s1\nadd r0, r0, c1\nmov oC0, r0\n",
};

bool Assemble(const std::string& text, std::vector<uint32_t>* tokens) {
    return platform::gpu::shader::AssembleShader(text.data(), text.size(), tokens).ok;
}

void ShaderSeeds(const fs::path& source) {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& e : fs::directory_iterator(source / "data/effects"))
        if (e.path().extension() == ".vsa" || e.path().extension() == ".psa")
            texts.emplace_back(e.path().stem().string(), ReadText(e.path()));
    for (size_t i = 0; i < std::size(kShaderTexts); ++i) texts.emplace_back("made" + std::to_string(i), kShaderTexts[i]);
    for (const auto& [name, text] : texts) {
        std::vector<uint32_t> tokens;
        if (!Assemble(text, &tokens)) Fail("cannot assemble " + name);
        else Write("shader", name + ".bin", tokens.data(), tokens.size() * 4);
    }
}

// ---- Effect files and archives -------------------------------------------

const char* kPixel = "ps_2_0\ndcl_2d s1\ndcl t0\ntexld r0, t0, s1\nmov oC0, r0\n";
const char* kVertex = "vs_2_0\ndcl_position v0\nmov oPos, v0\n";

// Parameters of every kind, a technique with shaders, a state object and a
// constant program, a texture binding and keys.
ew::Description RichEffect(bool shared) {
    ew::Description d;
    d.params = {ew::Leaf("colour", 3, 1, 4, 0x800),
                ew::Struct("light", {ew::Leaf("range", 3, 1, 1), ew::Array("maps", 2, ew::Texture("m", 0x2000))}),
                ew::InTable(ew::Leaf("shared", 3, 3, 3), ew::kDefinition),
                ew::InTable(ew::WithInit(ew::Leaf("time", 3, 1, 1, 0x1000), {1}), ew::kGlobal),
                ew::InTable(ew::Array("globalMaps", 2, ew::Texture("g"), 0x400), ew::kGlobal)};
    d.techniques = {{"main", {ew::W(7), ew::W(1), ew::W(2), ew::W(0), ew::S(0, 0), ew::W(12), ew::W(0), ew::W(1),
                              ew::W(12), ew::W(18), ew::W(6), ew::L("time"), ew::W(15)}}};
    d.stateObjects = {{ew::kEffect, 1, {{7, ew::L("colour")}, {8, ew::L("time")}}}, {ew::kDefinition, 4, {}}};
    d.bindings = {{ew::kEffect, ew::L("light.maps.0"), ew::S(1, 0)}};
    d.keys = {0, 1, -5};
    d.sharedShaders = shared;
    if (!shared) d.shaders = {{kVertex, 2, false, {"position0"}, 0}, {kPixel, 1, true, {}, 0}};
    return d;
}

Bytes BuildEffect(const ew::Description& d, const std::string& name) {
    ew::Result r = ew::BuildEffect(d);
    if (!r.ok) Fail("cannot build effect " + name + ": " + r.error);
    return r.bytes;
}

void EffectSeeds(const fs::path& source) {
    // The authored utility effect names its shader files from its own folder.
    const fs::path effects = source / "data/effects";
    ew::Description utility;
    std::string error;
    const fs::path back = fs::current_path();
    fs::current_path(effects);
    const bool parsed = ew::ParseDescription(ReadText("utility.fxd"), &utility, &error);
    fs::current_path(back);
    if (!parsed) Fail("cannot read utility.fxd: " + error);
    else Write("effect", "utility.f3dx", BuildEffect(utility, "utility"));
    Bytes rich = BuildEffect(RichEffect(false), "rich");
    rich.push_back(0);  // the harness takes the last byte's low bit as the globals flag
    Write("effect", "rich.f3dx", rich);
    rich.back() = 1;
    Write("effect", "rich-globals.f3dx", rich);

    const Bytes shared = BuildEffect(RichEffect(true), "shared");
    ew::Result archive = ew::BuildArchive({{kVertex, 2, false, {}, 0}, {kPixel, 1, false, {}, 0}},
                                          {{"a", shared}, {"b", {}}, {"c", shared}});
    if (!archive.ok) Fail("cannot build the archive: " + archive.error);
    else Write("effectarchive", "rich.f3da", archive.bytes);
    ew::Result plain = ew::BuildArchive({}, {{"utility", BuildEffect(utility, "utility")}});
    if (plain.ok) Write("effectarchive", "utility.f3da", plain.bytes);
}

// ---- Textures and overlays -----------------------------------------------

struct TexSeed {
    const char* name;
    uint8_t format;
    uint16_t width, height;
    uint8_t levels, kind, skip;
};

const TexSeed kTextures[] = {
    {"l8", f3dFormat_L8un_In8, 2, 2, 1, kTextureKind2D, 0},
    {"rgba", f3dFormat_R8G8B8A8un_In8, 16, 8, 5, kTextureKind2D, 1},
    {"dxt5", f3dFormat_BC_DXT5, 8, 8, 4, kTextureKind2D, 3},
    {"cube", f3dFormat_B8G8R8A8un_In8, 4, 4, 3, kTextureKindCube, 0},
};

Bytes TextureHeaderBlock(const TexSeed& t) {
    Bytes h(16, 0);
    h[0] = t.format;
    h[1] = static_cast<uint8_t>((t.levels & 0xF) | (t.kind << 4));
    h[4] = static_cast<uint8_t>(t.width), h[5] = static_cast<uint8_t>(t.width >> 8);
    h[6] = static_cast<uint8_t>(t.height), h[7] = static_cast<uint8_t>(t.height >> 8);
    return h;
}

// Every level from the largest down, six faces a level for a cube; rows of
// at least 4 bytes.
Bytes TexturePixels(const TexSeed& t) {
    const f3dFormatInfo& info = f3dGetFormatInfo(t.format);
    Bytes all;
    for (uint32_t level = 0; level < t.levels; ++level) {
        uint32_t across = (uint32_t(t.width) >> level) >> info.blockShiftX, down = (uint32_t(t.height) >> level) >> info.blockShiftY;
        across = across ? across : 1;
        down = down ? down : 1;
        uint32_t row = across * info.bytesPerBlock;
        row = row < 4 ? 4 : row;
        for (uint32_t face = 0; face < (t.kind == kTextureKindCube ? 6u : 1u); ++face)
            for (uint32_t i = 0; i < row * down; ++i) all.push_back(static_cast<uint8_t>(level * 37 + face * 11 + i * 7));
    }
    return all;
}

void WriteOverlaySeed(const std::string& harness, const std::string& name, const ovw::OverlayDesc& d) {
    ovw::Built built;
    std::string error;
    if (!ovw::BuildOverlay(d, built, error)) Fail("cannot build overlay " + name + ": " + error);
    else Write(harness, name + ".ovl", built.main);
}

ovw::OverlayDesc TextureOverlay(const std::vector<TexSeed>& textures) {
    ovw::OverlayDesc d;
    d.types = {{"OMBR", "Texture", "tex", 2}};
    ovw::PartDesc p;
    p.name = "main";
    ovw::GroupDesc g{false, 16, {}};
    for (size_t i = 0; i < textures.size(); ++i) {
        const std::string n = "t" + std::to_string(i), b = "b" + std::to_string(i);
        d.symbols.push_back({n, "tex"});
        g.blocks.push_back({b, TextureHeaderBlock(textures[i]), "", 0});
        p.links.push_back({n + ":tex", b, 0});
        p.streams.push_back({n + ":tex", 0, {{uint32_t(i), TexturePixels(textures[i])}}});
    }
    p.groups = {g};
    d.parts = {p};
    return d;
}

// Two parts of raw game kinds with local, imported and shared blocks.
ovw::OverlayDesc RawOverlay(bool swap, bool compress) {
    auto bytes = [](size_t n, uint8_t first) {
        Bytes v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
        return v;
    };
    ovw::OverlayDesc d;
    d.swap = swap;
    d.compress = compress;
    d.types = {{"BV2M", "TextureRegion", "textureregion", 2}, {"BV2M", "FontAuthored", "fontauthored", 2}};
    d.symbols = {{"alpha", "textureregion", true}, {"beta", "textureregion"}, {"zeta", "fontauthored"}};
    ovw::PartDesc main;
    main.name = "main";
    main.groups = {{false, 16, {{"m0", bytes(64, 1), "", 0}, {"m1", bytes(32, 100), "", 0}}},
                   {true, 16, {{"s0", bytes(40, 50), "alpha:textureregion", 0}}}};
    main.links = {{"alpha:textureregion", "s0", 0}, {"zeta:fontauthored", "m1", 4}};
    main.locals = {{"m0", 0, "m1", 8}, {"m1", 0, "m0", 64}};
    main.imports = {{"m0", 8, "beta:textureregion"}, {"m0", 16, "alpha:textureregion"}};
    ovw::PartDesc extra;
    extra.name = "extra";
    extra.groups = {{false, 32, {{"e0", bytes(48, 7), "", 0}}}};
    extra.links = {{"beta:textureregion", "e0", 16}};
    d.parts = {main, extra};
    d.mainPart = "main";
    return d;
}

void ResourceSeeds() {
    for (const TexSeed& t : kTextures) {
        Bytes input = {t.skip};
        const Bytes header = TextureHeaderBlock(t), pixels = TexturePixels(t);
        input.insert(input.end(), header.begin(), header.end());
        input.insert(input.end(), pixels.begin(), pixels.end());
        Write("texture", std::string(t.name) + ".tex", input);
    }
    WriteOverlaySeed("overlay", "textures", TextureOverlay({kTextures[0], kTextures[2], kTextures[3]}));
    WriteOverlaySeed("overlay", "raw", RawOverlay(false, false));
    WriteOverlaySeed("overlay", "raw-swapped", RawOverlay(true, false));
    WriteOverlaySeed("overlay", "raw-compressed", RawOverlay(false, true));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds SOURCE_DIR OUTPUT_DIR\n");
        return 2;
    }
    const fs::path source = fs::absolute(argv[1]);
    g_out = fs::absolute(argv[2]);
    ScriptSeeds(source);
    ShaderSeeds(source);
    EffectSeeds(source);
    ResourceSeeds();
    return g_failures ? 1 : 0;
}
