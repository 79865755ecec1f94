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

#include "FuzzKindInput.h"
#include "anim/AnimSetWriter.h"
#include "anim/AnimWriter.h"
#include "effect/EffectWriter.h"
#include "effect/RichEffect.h"
#include "input/ControlDeviceConfig.h"
#include "input/ControlSlotTables.h"
#include "input/ControlVocabulary.h"
#include "input/DefaultMappings.h"
#include "landscape/LandscapeWriter.h"
#include "lua.h"
#include "overlay/Hitcheck2DWriter.h"
#include "overlay/OverlayWriter.h"
#include "platform/gpu/shader/ShaderAssembler.h"
#include "render/f3d/f3dFormat.h"
#include "render/res/Texture.h"
#include "platform/gpu/soft/ShaderJitDiskCache.h"
#include "services/save/SaveSnapshotLayout.h"
#include "script/lobject.h"
#include "script/lstate.h"
#include "anim/support/BlendSamples.h"
#include "audio/support/SoundOverlayBuilder.h"
#include "model/support/ModelSetSamples.h"
#include "render/support/ClipEncoder.h"
#include "render/support/FontFixture.h"
#include "render/support/LandscapeSamples.h"
#include "script/support/ChunkWriter.h"

namespace {

namespace fs = std::filesystem;
namespace ew = effectwriter;
using Bytes = std::vector<uint8_t>;

// Output root, set in main before any seed writer runs; every seed file goes into a folder under
// it named after its harness.
fs::path g_out;
// Counted by Fail; a failure never stops the other writers, and main exits with 1 when any
// happened.
int g_failures = 0;

void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_seeds: %s\n", what.c_str());
    ++g_failures;
}

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the harness folder as needed and truncates the file; a write error shows in the stream
// state and is counted through Fail.
void Write(const std::string& harness, const std::string& name, const void* data, size_t size) {
    fs::create_directories(g_out / harness);
    std::ofstream out(g_out / harness / name, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) Fail("cannot write " + harness + "/" + name);
}
void Write(const std::string& harness, const std::string& name, const Bytes& b) { Write(harness, name, b.data(), b.size()); }

// ---- Script sources and their precompiled chunks -------------------------

void* Alloc(void*, void* ptr, size_t, size_t nsize) {
    // A plain malloc allocator with no budget, used only to compile the seed scripts.
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, nsize);
}

// The done flag makes the second call return null, so lua_load sees the text as a single piece.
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
    // Copies the compiled prototype field by field into the chunk writer's description, recursing
    // into nested functions in their own order.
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
            // The string constant is copied with its stored length, so embedded zero bytes
            // survive.
            case LUA_TSTRING: d.constants.push_back(C::Str(std::string(svalue(k), tsvalue(k)->len))); break;
            // Any other constant type is written as nil.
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

// Each script becomes two seeds: its text in "luasource" and its compiled chunk in "chunk", both
// named after the file's stem. The module script is taken first, then every .lua file of the test
// folder in directory order.
void ScriptSeeds(const fs::path& source) {
    std::vector<fs::path> files = {source / "data/overlays/_brisvellModule.lua"};
    for (const auto& e : fs::directory_iterator(source / "tests/script/data/luac"))
        if (e.path().extension() == ".lua") files.push_back(e.path());
    for (const fs::path& f : files) {
        const std::string text = ReadText(f);
        const std::string stem = f.stem().string();
        Write("luasource", stem + ".lua", text.data(), text.size());
        // A fresh state for each file, so one script's compile leaves nothing behind for the next.
        lua_State* L = lua_newstate(Alloc, nullptr);
        Reader r{&text, false};
        // The chunk name "=" + stem makes the compiled function's source the stem itself, e.g.
        // "=foo" for foo.lua.
        if (!L || lua_load(L, Read, &r, ("=" + stem).c_str()) != 0) {
            Fail("cannot compile " + stem);
        } else {
            // A successful lua_load leaves the compiled function on top of the stack; its
            // prototype is what gets described and written.
            const std::string chunk = chunktest::WriteChunk(Describe(clvalue(L->top - 1)->l.p));
            Write("chunk", stem + ".luac", chunk.data(), chunk.size());
        }
        // The state is closed on both paths whenever it was made.
        if (L) lua_close(L);
    }
}

// ---- Shader bytecode -----------------------------------------------------

const char* const kShaderTexts[] = {
    "vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\nmov oPos, v0\nmov oT0, v1\n",
    "ps_2_0\ndcl t0\ndcl_2d s0\ntexld r0, t0, s0\nmul r0, r0, c0\nmov oC0, r0\n",
    ("vs_3_0\ndcl_position v0\ndcl_normal v1\ndcl_position o0\ndcl_texcoord0 o1\ndp4 o0.x, v0, c0\n"
     "dp4 o0.y, v0, c1\ndp4 o0.z, v0, c2\ndp4 o0.w, v0, c3\nmov o1, v1\n"),
    "ps_3_0\ndcl_texcoord0 v0\ndcl_cube s1\ntexld r0, v0, s1\nadd r0, r0, c1\nmov oC0, r0\n",
};

// True when the assembler reports success; the tokens are then the shader's bytecode words.
bool Assemble(const std::string& text, std::vector<uint32_t>* tokens) {
    return platform::gpu::shader::AssembleShader(text.data(), text.size(), tokens).ok;
}

// Assembles the authored .vsa and .psa files of the effects folder plus the built-in texts, which
// are named made0 to made3.
void ShaderSeeds(const fs::path& source) {
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& e : fs::directory_iterator(source / "data/effects"))
        if (e.path().extension() == ".vsa" || e.path().extension() == ".psa")
            texts.emplace_back(e.path().stem().string(), ReadText(e.path()));
    // The built-in texts are appended after the authored files, so a name clash with an authored
    // file would be written twice.
    for (size_t i = 0; i < std::size(kShaderTexts); ++i) texts.emplace_back("made" + std::to_string(i), kShaderTexts[i]);
    for (const auto& [name, text] : texts) {
        std::vector<uint32_t> tokens;
        // Tokens are written as 4 bytes each in host order: 10 tokens give a 40-byte .bin file.
        if (!Assemble(text, &tokens)) Fail("cannot assemble " + name);
        else Write("shader", name + ".bin", tokens.data(), tokens.size() * 4);
    }
}

// ---- Effect files and archives -------------------------------------------

using ew::kRichPixelShader;
using ew::kRichVertexShader;
using ew::RichEffect;

// Counts a failed build through Fail and returns the result's bytes either way.
Bytes BuildEffect(const ew::Description& d, const std::string& name) {
    ew::Result r = ew::BuildEffect(d);
    if (!r.ok) Fail("cannot build effect " + name + ": " + r.error);
    return r.bytes;
}

// Writes effect seeds for the effect harness and archive seeds for the archive harness.
void EffectSeeds(const fs::path& source) {
    // The authored utility effect names its shader files from its own folder.
    const fs::path effects = source / "data/effects";
    ew::Description utility;
    std::string error;
    const fs::path back = fs::current_path();
    // The working folder is changed only for the parse and restored before anything else runs, so
    // later relative paths are not affected.
    fs::current_path(effects);
    const bool parsed = ew::ParseDescription(ReadText("utility.fxd"), &utility, &error);
    fs::current_path(back);
    if (!parsed) Fail("cannot read utility.fxd: " + error);
    else Write("effect", "utility.f3dx", BuildEffect(utility, "utility"));
    Bytes rich = BuildEffect(RichEffect(false), "rich");
    rich.push_back(0);  // the harness takes the last byte's low bit as the globals flag
    Write("effect", "rich.f3dx", rich);
    // The same bytes with the flag byte set to 1 give the globals variant of the same effect.
    rich.back() = 1;
    Write("effect", "rich-globals.f3dx", rich);

    const Bytes shared = BuildEffect(RichEffect(true), "shared");
    // An archive of two shader entries and three effects, where "a" and "c" hold the same bytes
    // and "b" is empty.
    ew::Result archive = ew::BuildArchive({{kRichVertexShader, 2, false, {}, 0}, {kRichPixelShader, 1, false, {}, 0}},
                                          {{"a", shared}, {"b", {}}, {"c", shared}});
    if (!archive.ok) Fail("cannot build the archive: " + archive.error);
    else Write("effectarchive", "rich.f3da", archive.bytes);
    // A second archive with no shader entries; it is written only when it builds, and a failure
    // here is not counted.
    ew::Result plain = ew::BuildArchive({}, {{"utility", BuildEffect(utility, "utility")}});
    if (plain.ok) Write("effectarchive", "utility.f3da", plain.bytes);
}

// ---- Textures and overlays -----------------------------------------------

struct TexSeed {
    // One texture seed: its format, size in pixels and mip level count, its kind, and the byte the
    // texture harness reads first.
    const char* name;
    uint8_t format;
    uint16_t width, height;
    uint8_t levels, kind, skip;
};

// Four textures covering an 8-bit luminance format, 8-bit RGBA with 5 levels, a block-compressed
// format and a cube.
const TexSeed kTextures[] = {
    {"l8", f3dFormat_L8un_In8, 2, 2, 1, kTextureKind2D, 0},
    {"rgba", f3dFormat_R8G8B8A8un_In8, 16, 8, 5, kTextureKind2D, 1},
    {"dxt5", f3dFormat_BC_DXT5, 8, 8, 4, kTextureKind2D, 3},
    {"cube", f3dFormat_B8G8R8A8un_In8, 4, 4, 3, kTextureKindCube, 0},
};

// The 16-byte header: byte 0 the format, byte 1 the level count in its low 4 bits and the kind
// above, and width and height as little-endian u16s at bytes 4 and 6. For 16x8 that is h[4]=16,
// h[5]=0, h[6]=8, h[7]=0.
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
        // Each level halves the size before the format's block shift; a width of 16 at level 5
        // shifts to 0, which the next lines lift to 1.
        uint32_t across = (uint32_t(t.width) >> level) >> info.blockShiftX, down = (uint32_t(t.height) >> level) >> info.blockShiftY;
        across = across ? across : 1;
        down = down ? down : 1;
        uint32_t row = across * info.bytesPerBlock;
        // Rows shorter than 4 bytes are padded up to 4, so a 1x1 L8 level still takes 4 bytes.
        row = row < 4 ? 4 : row;
        // Every byte gets a value from the level, face and index, so levels and faces differ from
        // one another.
        for (uint32_t face = 0; face < (t.kind == kTextureKindCube ? 6u : 1u); ++face)
            for (uint32_t i = 0; i < row * down; ++i) all.push_back(static_cast<uint8_t>(level * 37 + face * 11 + i * 7));
    }
    return all;
}

// Only the main part's bytes are written as the seed; a failed build is counted and nothing is
// written.
void WriteOverlaySeed(const std::string& harness, const std::string& name, const ovw::OverlayDesc& d) {
    ovw::Built built;
    std::string error;
    if (!ovw::BuildOverlay(d, built, error)) Fail("cannot build overlay " + name + ": " + error);
    else Write(harness, name + ".ovl", built.main);
}

// One Texture type under the extension "tex"; texture i becomes symbol t<i>, block b<i> holding
// its header, the link "t<i>:tex", and a stream with a single chunk of word i holding its pixels.
// All headers share one own group.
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
    // A block of n bytes counting up from first and wrapping past 255.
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
    // Two own blocks in main plus one block in a symbol group that carries alpha's key.
    main.groups = {{false, 16, {{"m0", bytes(64, 1), "", 0}, {"m1", bytes(32, 100), "", 0}}},
                   {true, 16, {{"s0", bytes(40, 50), "alpha:textureregion", 0}}}};
    main.links = {{"alpha:textureregion", "s0", 0}, {"zeta:fontauthored", "m1", 4}};
    // Local fixups make m0 and m1 point into each other.
    main.locals = {{"m0", 0, "m1", 8}, {"m1", 0, "m0", 64}};
    // Two imports from m0: beta, which only the extra part links, and alpha, linked in main
    // itself.
    main.imports = {{"m0", 8, "beta:textureregion"}, {"m0", 16, "alpha:textureregion"}};
    ovw::PartDesc extra;
    extra.name = "extra";
    extra.groups = {{false, 32, {{"e0", bytes(48, 7), "", 0}}}};
    extra.links = {{"beta:textureregion", "e0", 16}};
    d.parts = {main, extra};
    d.mainPart = "main";
    return d;
}

// Texture harness inputs, then overlay seeds of the textures and of the raw overlay in plain,
// byte-swapped and compressed forms.
void ResourceSeeds() {
    for (const TexSeed& t : kTextures) {
        // The texture harness input is the skip byte, then the 16-byte header, then the pixels.
        Bytes input = {t.skip};
        const Bytes header = TextureHeaderBlock(t), pixels = TexturePixels(t);
        input.insert(input.end(), header.begin(), header.end());
        input.insert(input.end(), pixels.begin(), pixels.end());
        Write("texture", std::string(t.name) + ".tex", input);
    }
    // The overlay seed takes three of the textures, leaving out the RGBA one.
    WriteOverlaySeed("overlay", "textures", TextureOverlay({kTextures[0], kTextures[2], kTextures[3]}));
    WriteOverlaySeed("overlay", "raw", RawOverlay(false, false));
    WriteOverlaySeed("overlay", "raw-swapped", RawOverlay(true, false));
    WriteOverlaySeed("overlay", "raw-compressed", RawOverlay(false, true));
}

// ---- Resources of one kind (FuzzKindInput.h) ------------------------------

void Put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

// Encodes the input with the same record format the kind harnesses parse, so the seed and the
// parser stay in step.
void WriteKind(const std::string& harness, const std::string& name, const fuzz::KindInput& in) {
    Write(harness, name, fuzz::EncodeKindInput(in));
}

// Two fonts, of one and of three pattern glyphs; the three-glyph one gets two extended entries and
// the other size argument.
void FontSeeds() {
    using namespace font_test;
    for (uint32_t n : {1u, 3u}) {
        std::vector<GlyphSpec> glyphs;
        for (uint32_t i = 0; i < n; ++i) glyphs.push_back(PatternGlyph(uint8_t(3 + i * 4), uint8_t(2 + i * 3), i + 1));
        FontSpec f = SimpleFont(glyphs, n == 1 ? 256 : 128);
        if (n == 3) f.extended = {{0x3042, 1}, {0x30A2, 2}};
        fuzz::KindInput in;
        // A 32-byte block with three floats at bytes 0, 4 and 8 and the font data's length as a
        // u32 at byte 28; the data itself is the only chunk, with word 0.
        in.block.assign(32, 0);
        const Bytes data = BuildFont(f);
        const float a = 1.0f, b = 0.5f, c = 2.0f;
        std::memcpy(&in.block[0], &a, 4), std::memcpy(&in.block[4], &b, 4), std::memcpy(&in.block[8], &c, 4);
        Put32(in.block, 28, uint32_t(data.size()));
        in.chunks = {{0, data}};
        WriteKind("font", "glyphs" + std::to_string(n), in);
    }
}

// Builds the full and the bare sample landscapes; one that fails to build is counted and skipped,
// and the other is still written.
void LandscapeSeeds() {
    const std::pair<const char*, lsw::LandscapeDesc> descs[] = {{"full", render_test::FullLandscape()},
                                                                {"bare", render_test::BareLandscape()}};
    for (const auto& [name, desc] : descs) {
        lsw::BuiltLandscape built;
        std::string error;
        if (!lsw::BuildLandscape(desc, built, error)) {
            Fail(std::string("cannot build landscape ") + name + ": " + error);
            continue;
        }
        fuzz::KindInput in;
        in.block = built.header;
        // The chunk words come from BlockId of a group and index: the base block is (0, 0), the
        // data chunks are (1, i) and the shape blocks are (2, i).
        in.chunks.push_back({lsw::BlockId(0, 0), built.base});
        for (size_t i = 0; i < built.chunks.size(); ++i) in.chunks.push_back({lsw::BlockId(1, uint32_t(i)), built.chunks[i]});
        for (size_t i = 0; i < built.shapeBlocks.size(); ++i)
            in.chunks.push_back({lsw::BlockId(2, uint32_t(i)), built.shapeBlocks[i]});
        WriteKind("landscape", name, in);
    }
}

// A material data block: section starts, values, texture entries, value
// entries, then the strings (effect name, second name, entry names).
Bytes MaterialData(bool entries) {
    Bytes values, texEntries, valueEntries, strings;
    // Returns the string's offset inside the strings section: "Stone" at 0, the second name at 6,
    // and with entries "t_diffuse" at 13, after "Second" and its terminator.
    auto str = [&](const std::string& t) {
        const uint32_t at = uint32_t(strings.size());
        strings.insert(strings.end(), t.begin(), t.end());
        strings.push_back(0);
        return at;
    };
    // Each entry is 12 bytes: the name's string offset, a type and a value, each a u32.
    auto entry = [](Bytes& list, uint32_t name, uint32_t type, uint32_t value) {
        const size_t at = list.size();
        list.resize(at + 12);
        Put32(list, at, name), Put32(list, at + 4, type), Put32(list, at + 8, value);
    };
    str("Stone");
    // Without entries the second name is empty and takes only its terminating zero byte.
    str(entries ? "Second" : "");
    if (entries) {
        entry(texEntries, str("t_diffuse"), 0, 0xFF808080u);
        entry(texEntries, str("t_detail"), 0, 0x80FF0010u);
        entry(valueEntries, str("passes"), 5, 0);
        entry(valueEntries, str("c_tint"), 3, 4);
        values.assign(20, 0);
        values[0] = 2;
    }
    Bytes d(16);
    const uint32_t s1 = 16 + uint32_t(values.size()), s2 = s1 + uint32_t(texEntries.size()),
                   s3 = s2 + uint32_t(valueEntries.size());
    Put32(d, 0, 16), Put32(d, 4, s1), Put32(d, 8, s2), Put32(d, 12, s3);
    for (const Bytes* part : {&values, &texEntries, &valueEntries, &strings}) d.insert(d.end(), part->begin(), part->end());
    return d;
}

// One material without entries and one with them; the data block goes in as the only chunk, with
// word 1.
void MaterialSeeds() {
    for (bool entries : {false, true}) {
        fuzz::KindInput in;
        in.block.assign(40, 0);
        // No texture references come with the material: its texture entries are colours.
        Put32(in.block, 0, entries ? 2 : 0);
        Put32(in.block, 4, entries ? 2 : 0);
        in.chunks = {{1, MaterialData(entries)}};
        WriteKind("material", entries ? "entries" : "plain", in);
    }
}

// The header is a u16 with the length in code units in its low bits and 0x8000 set for two bytes
// per unit. "some text" narrow gives 09 00 then 9 bytes; wide gives 09 80 then 18 bytes.
void TextSeeds() {
    const std::u16string texts[] = {u"some text", u"\u3042\u3044", u""};
    int n = 0;
    for (const std::u16string& t : texts)
        for (bool wide : {false, true}) {
            // Narrow is skipped only when the first unit does not fit a byte, so the three texts
            // give five seeds, text0 to text4.
            if (!wide && t.size() && t[0] > 0xFF) continue;
            fuzz::KindInput in;
            const uint16_t header = uint16_t(t.size() | (wide ? 0x8000u : 0u));
            in.block = {uint8_t(header), uint8_t(header >> 8)};
            for (char16_t u : t) {
                in.block.push_back(uint8_t(u));
                if (wide) in.block.push_back(uint8_t(u >> 8));
            }
            WriteKind("text", "text" + std::to_string(n++), in);
        }
}

// A sheet of two frames (hotpoints and a shape each), one animation of two
// directions, and two hotpoint names; the pointers as the overlay fixes them.
void SpriteSeeds() {
    fuzz::KindInput in;
    Bytes& b = in.block;
    // Pads to a 4-byte boundary, then appends size zero bytes and returns where they start.
    auto add = [&](uint32_t size) {
        while (b.size() % 4) b.push_back(0);
        const uint32_t at = uint32_t(b.size());
        b.resize(b.size() + size, 0);
        return at;
    };
    auto ref = [&](uint32_t slot, uint32_t target) { in.pointers.push_back({slot, target}); };
    // Appends the string and its zero byte with no padding; the next add realigns.
    auto name = [&](const std::string& t) {
        const uint32_t at = uint32_t(b.size());
        b.insert(b.end(), t.begin(), t.end());
        b.push_back(0);
        return at;
    };
    auto putF = [&](uint32_t at, float v) { std::memcpy(&b[at], &v, 4); };
    // Header at 0; the frames take 16 to 88; frame 0's hotpoints sit at 88 and its shape at 96;
    // frame 1's hotpoints at 116 and its shape at 124.
    const uint32_t header = add(16);
    Put32(b, header, 2u | 1u << 13 | 2u << 23);
    const uint32_t frames = add(72);
    ref(header + 4, frames);
    for (uint32_t i = 0; i < 2; ++i) {
        // Frames are 36 bytes each, with the hotpoints pointer at +16 and the shape pointer at
        // +32.
        const uint32_t f = frames + 36 * i;
        b[f + 6] = 16, b[f + 10] = 16, b[f + 12] = 8, b[f + 14] = 8;
        putF(f + 20, 1.0f), putF(f + 24, 1.0f);
        Put32(b, f + 28, 1);
        const uint32_t hot = add(8);
        b[hot] = 1, b[hot + 2] = 2, b[hot + 4] = 3, b[hot + 6] = 4;
        ref(f + 16, hot);
        const uint32_t shape = add(20);
        Put32(b, shape, 1);
        putF(shape + 12, 1.0f), putF(shape + 16, 1.0f);
        ref(f + 32, shape);
    }
    // The animation record at 144 holds the name pointer at +0, the direction count at +4 and the
    // directions pointer at +8; "run" follows it at 156.
    const uint32_t anim = add(12);
    ref(header + 8, anim);
    ref(anim, name("run"));
    const uint32_t dirs = add(40);
    Put32(b, anim + 4, 2);
    ref(anim + 8, dirs);
    for (uint32_t k = 0; k < 2; ++k) {
        // Directions are 20 bytes each, at 160 and 180; their steps go to 200 and 216, with the
        // steps pointer at +16.
        const uint32_t d = dirs + 20 * k;
        putF(d, 0.5f);
        Put32(b, d + 12, 2);
        const uint32_t steps = add(16);
        Put32(b, steps, k), putF(steps + 4, 0.25f), Put32(b, steps + 8, 1 - k), putF(steps + 12, 0.25f);
        ref(d + 16, steps);
    }
    // The names table at 232 holds two pointers, to "a" at 240 and "bb" at 242.
    const uint32_t names = add(8);
    ref(header + 12, names);
    ref(names, name("a"));
    ref(names + 4, name("bb"));
    WriteKind("sprite", "sheet", in);
    // The last fixup added is the one for "bb", so only that slot stays zero in the second seed.
    in.pointers.pop_back();  // a hotpoint name left unfixed
    WriteKind("sprite", "sheet-unfixed-name", in);
}

// The default mappings of the keyboard and mouse and of a known pad, as the
// control harness takes them: a device byte, then the file.
void ControlSeeds() {
    // For the keyboard-and-mouse device and for a pad, writes the file's lines from the default
    // bindings; the pad file also gets a GUID line.
    const ControlSlotTables tables;
    for (uint32_t type : {uint32_t(kControlDeviceKeyMouse), uint32_t(kControlDevicePad)}) {
        ControlDeviceConfig config(type, fString(type == kControlDevicePad ? GetKnownPadName(6) : ""), fString("Pad"));
        config.AddDefaults(kControlContextUndefined, tables);
        // The first byte is the device type, read by the harness before the text.
        std::string text(1, char(type));
        for (uint32_t i = 0; i < config.GetEntryCount(); ++i) {
            fString key, value;
            FormatBindingLine(type, config.GetEntry(i), tables, key, value);
            text += std::string(key.CStr()) + ": " + value.CStr() + "\r\n";
        }
        if (type == kControlDevicePad) text += "GUID: Pad\r\n";
        Write("control", type == kControlDevicePad ? "pad.cfg" : "keymouse.cfg", text.data(), text.size());
    }
}

// Sound records with their sample chunk (mono, looping stereo, a chunk cut
// short) and descriptions with their variant tables, as the sound overlay
// builder makes them.
void SoundSeeds() {
    // Three tones, each written as a sound record block with its samples as the single chunk, with
    // word 0.
    const soundtest::Tone tones[] = {
        {"mono", 22050, 1, 441},
        {"stereo", 44100, 2, 300, true},
        {"short", 11025, 1, 200, false, 441.0f, 8192, 0x800, -17},
    };
    for (const soundtest::Tone& t : tones) {
        fuzz::KindInput in;
        in.block = soundtest::ToneRecord(t);
        in.chunks = {{0, soundtest::ToneSamples(t)}};
        WriteKind("sounddata", t.name, in);
    }
    soundtest::Effect one{"one", 2.0f, 1.0f, 50.0f, true, false, 0, {{"", 0.5f, 1.0f, 0.9f, 1.1f}}};
    soundtest::Effect three{"three", 1.0f, 0.5f, 20.0f, false, true, 1,
                            {{"", 1.0f, 1.0f, 1.0f, 1.0f}, {"", 0.2f, 0.4f, 0.5f, 2.0f}, {"", 0.0f, 1.0f, 1.0f, 1.0f}}};
    // Two effect descriptions, one with a single variant and one with three, each as a block with
    // one fixup.
    for (const soundtest::Effect* e : {&one, &three}) {
        fuzz::KindInput in;
        in.block = soundtest::EffectBlock(*e);
        in.pointers = {{16, 20}};  // the variant table follows the record
        WriteKind("soundeffect", e->name, in);
    }
}

// Hitcheck2D blocks as the overlay writer builds them for levels: the
// record's table references as fixups.
void HitcheckSeeds() {
    using Outlines = std::vector<ovw::Hitcheck2DOutline>;
    // Two outline sets: a single outline, and two outlines with different flag values; each set
    // goes through the overlay writer's own block builder.
    const Outlines sets[] = {
        {{{{0, 0}, {65535, 0}, {65535, 65535}, {0, 65535}}, 1}},
        {{{{100, 100}, {900, 120}, {500, 800}}, 2},
         {{{20000, 20000}, {30000, 20000}, {30000, 40000}, {25000, 45000}}, 0x10}},
    };
    int n = 0;
    for (const Outlines& outlines : sets) {
        const ovw::Hitcheck2DBytes bytes = ovw::Hitcheck2DBlock(-50.0f, -20.0f, 50.0f, 30.0f, outlines);
        fuzz::KindInput in;
        in.block = bytes.data;
        // The writer's table references become the input's pointer fixups unchanged.
        in.pointers = bytes.refs;
        WriteKind("hitcheck2d", "outlines" + std::to_string(n++), in);
    }
}

// Level overlays as the level tests write them, for the level "fuzzl": its
// collision outlines and its landscape, or a seasonal pair of landscapes.
void LevelSeeds() {
    // One outline block shared by both level seeds.
    const ovw::Hitcheck2DBytes square = ovw::Hitcheck2DBlock(
        -10.0f, -10.0f, 10.0f, 10.0f, {{{{0, 0}, {65535, 0}, {65535, 65535}, {0, 65535}}, 1}});
    const std::vector<std::vector<std::string>> sets = {{"fuzzl"}, {"fuzzl_summer", "fuzzl_winter"}};
    for (const std::vector<std::string>& names : sets) {
        // Starts from the writer's hitcheck overlay for "fuzzl" and adds each landscape to its
        // first part, with all landscape blocks going into one extra own group.
        ovw::OverlayDesc d = ovw::Hitcheck2DOverlay({{"fuzzl", square}});
        ovw::PartDesc& part = d.parts[0];
        ovw::GroupDesc g{false, 16, {}};
        bool built = true;
        for (const std::string& name : names) {
            lsw::BuiltLandscape landscape;
            std::string error;
            if (!lsw::BuildLandscape(render_test::BareLandscape(), landscape, error)) {
                Fail("cannot build a level landscape: " + error);
                built = false;
                // A landscape that fails to build is counted and drops that whole seed, while the
                // next set is still tried.
                break;
            }
            lsw::AddToOverlay(landscape, name, d, part, g);
        }
        if (!built) continue;
        // The group is appended only after every landscape was added to it.
        part.groups.push_back(g);
        WriteOverlaySeed("level", names.size() == 1 ? "plain" : "seasonal", d);
    }
}

// Achievement files as the local client stores them, and one with Windows
// line ends.
void AchievementSeeds() {
    // The stored form with LF line ends, including a line with a count after a colon and a line
    // with non-ASCII bytes.
    const std::string stored = "FirstWin\nCollector:10\nGamma Ray\n\xC3\xA9t\xC3\xA9\n";
    Write("achievements", "stored.txt", stored.data(), stored.size());
    const std::string crlf = "FirstWin\r\nCollector:10\r\n";
    Write("achievements", "crlf.txt", crlf.data(), crlf.size());
}

// Save data files: a fresh snapshot and one with a slot played, made with
// the snapshot layout's own writers.
void SaveSeeds() {
    // The fresh seed is the reset snapshot; the played seed starts from the same bytes and changes
    // record 2 and the global flags.
    Bytes snapshot(kSnapshotSize);
    ResetSnapshot(snapshot.data());
    Write("save", "fresh", snapshot);
    namespace F = SnapshotField;
    uint8_t* r = GetSnapshotRecord(snapshot.data(), 2);
    ResetSnapshotState(r, true);
    SnapshotPutU32(snapshot.data(), 7);
    SnapshotPutU16(r + F::kCollectables, 321);
    SnapshotPutU32(r + F::kPlayTime, 98765);
    SnapshotPutF32(r + F::kNoloX, 12.5f);
    // The 8 bytes copy "Level02" with its terminating zero, and the 11 bytes in the next line copy
    // "Player One" with its zero.
    std::memcpy(r + F::kCurLevel, "Level02", 8);
    std::memcpy(r + F::kCreatorName, "Player One", 11);
    SnapshotSetFlag(r + F::kFlags, 17, true);
    SnapshotSetFlag(snapshot.data() + kSnapshotGlobalOffset + kSnapshotGlobalFlagsOffset, 1024, true);
    Write("save", "played", snapshot);
}

// Shader cache entries as the cache writes them, for the key the harness
// reads (its kFuzzShaderCacheKey).
void ShaderCacheSeeds() {
    // This must equal the harness's key, or the entries will not match what it looks up.
    const char* const key = "fuzz shader key: ps_3_0 mov oC0, c0; build fuzz";
    const fs::path folder = g_out / "shadercache-work";
    const std::string objects[] = {std::string("object"), std::string(300, '\x90') + "\xC3"};
    int n = 0;
    for (const std::string& object : objects) {
        // The work folder is emptied before each write, so its listing holds only the files of
        // that one entry, numbered on across both objects.
        fs::remove_all(folder);
        if (!platform::gpu::soft::WriteJitDiskEntry(folder.string(), key, object.data(), object.size(), 1 << 20)) {
            Fail("cannot write a shader cache entry");
            continue;
        }
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string bytes = ReadText(e.path());
            Write("shadercache", "entry" + std::to_string(n++), bytes.data(), bytes.size());
        }
    }
    // The work folder is removed at the end, so only the copied entries remain in the output.
    fs::remove_all(folder);
}

// Server replies in the forms the HTTP tests' server sends (counted
// bodies, statuses, repeated headers) and a chunked one.
void HttpReplySeeds() {
    // Written byte for byte: counted bodies, a 304 and a 404, a chunked body with an extension and
    // a trailer, and a 100 Continue before the final reply.
    const std::pair<const char*, std::string> replies[] = {
        {"ok", "HTTP/1.1 200 OK\r\nX-Trim: \t padded value \t\r\nX-Rep: first\r\nX-Rep: second\r\n"
               "Content-Length: 10\r\nConnection: close\r\n\r\nreply body"},
        {"notmodified", "HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
        {"notfound", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\nConnection: close\r\n\r\nnop"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                    "5\r\nabcde\r\n3;x=y\r\nfgh\r\n0\r\nTrailer: t\r\n\r\n"},
        {"continue", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nConnection: close\r\n\r\nuntil close"},
    };
    // Each reply is written as it stands, under its name.
    for (const auto& [name, reply] : replies) Write("httpreply", name, reply.data(), reply.size());
}

// Model sets as the model-set harness takes them: the record, then blocks
// 0, 1 and each part's block as chunks.
void ModelSetSeeds() {
    // A build failure is counted and no model set seed is written.
    mdw::BuiltSet built;
    std::string error;
    if (!mdw::BuildModelSet(model_test::FullSet(), built, error)) {
        Fail("cannot build the model set: " + error);
        return;
    }
    fuzz::KindInput in;
    in.block = built.record;
    // The names go in as chunk 0, the shared block as 1, and part i as 2 + i, so a set of three
    // parts uses words 2 to 4.
    in.chunks = {{0, built.names}, {1, built.shared}};
    for (size_t i = 0; i < built.parts.size(); ++i) in.chunks.push_back({uint32_t(2 + i), built.parts[i]});
    WriteKind("modelset", "full", in);
}

// Blend data: the entry, then blocks 0 and 1 as chunks.
void BlendSeeds() {
    // The hierarchy goes to the "hierarchy" harness and the mapping to "mapping", each as
    // "sample", with block0 and block1 as chunks 0 and 1.
    const anw::BuiltBlend blends[] = {anw::BuildHierarchy(animtest::SampleHierarchy()),
                                      anw::BuildMapping(animtest::SampleMapping())};
    for (size_t i = 0; i < 2; ++i) {
        fuzz::KindInput in;
        in.block = blends[i].entry;
        in.chunks = {{0, blends[i].block0}, {1, blends[i].block1}};
        WriteKind(i == 0 ? "hierarchy" : "mapping", "sample", in);
    }
}

// An animation set of three clips: channels of every kind, events, and a
// compressed clip.
void AnimSetSeeds() {
    // An animation set of three clips: walk with channels of every kind, idle with two events, and
    // run compressed.
    anw::ClipDesc walk;
    walk.name = "walk";
    walk.frames = 4;
    walk.translations = {{"Hips", 0}, {"Spine", 1}};
    walk.rotations = {{"Hips", 0}, {"Head", 2}};
    walk.scales = {{"Arm", 3}};
    walk.visibilities = {{"Hat", 0}};
    walk.floats = {{"Face", "Smile", 0, 0}};
    walk.pairs = {{"PairA", "PairB"}};
    walk.tracks = {"X Motion Track", "Extra"};
    walk.boneSlots = 4;
    walk.flagSlots = 1;
    walk.floatSlots = 1;
    walk.motionTranslation = 0;
    anw::ClipDesc idle;
    idle.name = "idle";
    idle.frames = 3;
    idle.rotations = {{"Head", 2}};
    idle.boneSlots = 3;
    idle.hasEvents = true;
    idle.events = {{"Step", "Left", 2, 1}, {"Blink", "Hat", 0, 0}};
    anw::ClipDesc run;
    run.name = "run";
    run.frames = 40;
    run.compressed = true;
    run.translations = {{"Hips", 0}, {"Spine", 1}};
    run.rotations = {{"Hips", 0}, {"Head", 2}};
    run.scales = {{"Arm", 3}};
    run.visibilities = {{"Hat", 0}};
    run.floats = {{"Face", "Smile", 0, 0}};
    run.tracks = {"Extra"};
    run.boneSlots = 4;
    run.flagSlots = 1;
    run.floatSlots = 1;
    std::string error;
    // The encoded tracks are made for 40 frames, the same count as run.frames; a failure returns
    // before any animation set seed is written.
    if (!anw::EncodeTracks(anw::MakeTracks(40, 2, 2, 1, 1, anw::TrackShape::RandomWalk, 0.5f, 7), {}, &run.encoded,
                           &error)) {
        Fail("cannot encode the clip's tracks: " + error);
        return;
    }
    anw::SetDesc d;
    d.clips = {walk, idle, run};
    const anw::BuiltSet built = anw::BuildSet(d);
    fuzz::KindInput in;
    in.block = built.entry;
    // The set's three blocks go in as chunks with words 0, 1 and 2.
    in.chunks = {{0, built.block0}, {1, built.block1}, {2, built.block2}};
    WriteKind("animset", "three-clips", in);
}

// Two short clips of the codecs and containers the game's movies use.
void MovieSeeds() {
    // Each clip is encoded straight into the movie folder as codec.container, e.g. "wmv2.asf"; a
    // non-empty error string counts as a failure.
    const std::pair<const char*, const char*> kinds[] = {{"wmv2", "asf"}, {"mpeg4", "avi"}};
    for (const auto& [codec, container] : kinds) {
        testclip::ClipSpec spec;
        spec.codec = codec;
        spec.container = container;
        spec.width = 32;
        spec.height = 16;
        spec.frames = 3;
        // Y is 32x16 and U and V are 16x8; the luma of frame i is 40 + 50 * i, so the three frames
        // get 40, 90 and 140.
        spec.fill = [](uint32_t i, uint8_t* y, uint8_t* u, uint8_t* v) {
            std::memset(y, int(40 + 50 * i), 32 * 16);
            std::memset(u, 100, 16 * 8);
            std::memset(v, 160, 16 * 8);
        };
        const fs::path dir = g_out / "movie";
        fs::create_directories(dir);
        const std::string error = testclip::EncodeClip((dir / (std::string(codec) + "." + container)).string(), spec);
        if (!error.empty()) Fail(std::string("cannot encode a ") + codec + " clip: " + error);
    }
}

}  // namespace

// The sample texts the run data is made of.
void SampleTextSeeds(const fs::path& source) {
    // Copies each .sample file of the overlays folder under its own file name.
    for (const auto& entry : fs::directory_iterator(source / "data" / "overlays")) {
        if (entry.path().extension() != ".sample") continue;
        const std::string text = ReadText(entry.path());
        Write("sampletext", entry.path().filename().string(), text.data(), text.size());
    }
}

int main(int argc, char** argv) {
    // Exactly two arguments; anything else prints the usage and returns 2, the same code the
    // replay program uses for usage errors.
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds SOURCE_DIR OUTPUT_DIR\n");
        return 2;
    }
    // Both paths are made absolute, so they stay valid whatever the working folder is later.
    const fs::path source = fs::absolute(argv[1]);
    g_out = fs::absolute(argv[2]);
    // Each writer runs on its own, and a failure in one only adds to the count checked in the
    // return.
    ScriptSeeds(source);
    ShaderSeeds(source);
    EffectSeeds(source);
    ResourceSeeds();
    FontSeeds();
    LandscapeSeeds();
    MaterialSeeds();
    TextSeeds();
    SpriteSeeds();
    ControlSeeds();
    ModelSetSeeds();
    BlendSeeds();
    AnimSetSeeds();
    MovieSeeds();
    SoundSeeds();
    HitcheckSeeds();
    AchievementSeeds();
    LevelSeeds();
    SaveSeeds();
    ShaderCacheSeeds();
    HttpReplySeeds();
    SampleTextSeeds(source);
    return g_failures ? 1 : 0;
}
