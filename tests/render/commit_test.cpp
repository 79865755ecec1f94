// Effect commits: state objects and texture bindings built from effect
// data, the state program's device writes and branches, the constant
// programs and their uploads, the load-time program checks and lifetimes.
#include <cstring>
#include <string>
#include <vector>

#include "core/mem/fMemory.h"
#include "platform/gpu/Device.h"
#include "render/f3d/f3dObjectTable.h"
#include "render/f3d/f3dShader.h"
#include "render/f3d/f3dTexture.h"
#include "render/f3dx/f3dxProgram.h"
#include "render/support/EffectFixture.h"

namespace {

namespace record = platform::gpu::record;
using ew::L;
using ew::S;
using ew::W;

// A vertex shader that passes the position through and a pixel shader that outputs c0; the effects
// below only need something to bind.
constexpr const char* kVertexText = "vs_2_0\ndcl_position v0\nmov oPos, v0\n";
constexpr const char* kPixelText = "ps_2_0\nmov oC0, c0\n";

// A technique program with forward references to the constant programs
// that follow the state program. The one technique's program starts at
// position 2, after the technique table.
struct Program {
    // Tokens of one technique program; positions count from 2 because the technique table comes
    // first.
    std::vector<ew::Token> tokens;
    void Add(std::initializer_list<ew::Token> words) { tokens.insert(tokens.end(), words); }
    // Reserves a word, written as 0, for a forward reference, and returns its index for Here.
    size_t Mark() {
        tokens.push_back(W(0));
        return tokens.size() - 1;
    }
    // The marked word takes the position of the next word added.
    void Here(size_t mark) { tokens[mark] = W(static_cast<uint16_t>(2 + tokens.size())); }
    // The position the next added word will take: with nine tokens, 11. Here writes the same value
    // into a marked word.
    uint16_t Next() const { return static_cast<uint16_t>(2 + tokens.size()); }
};

// A one-by-one parameter of kind 2 set to value. Flags pass through unchanged; the tests put 0x800
// on those whose change rebuilds the effect's objects.
ew::Param Int(const std::string& name, uint32_t value, uint16_t flags = 0) {
    return ew::WithInit(ew::Leaf(name, 2, 1, 1, flags), {value});
}

class CommitTest : public EffectFixture {
protected:
    // Clears the stream, the shaders and every state object from the device before releasing the
    // buffer, format and textures this fixture made, then hands over to the base teardown.
    void TearDown() override {
        if (m_device) {
            m_device->SetStreamSource(0, nullptr, 0);
            m_device->SetVertexShader(nullptr);
            m_device->SetPixelShader(nullptr);
            m_device->SetBlendState(nullptr);
            m_device->SetDepthStencilState(nullptr);
            m_device->SetRasterState(nullptr);
        }
        if (m_buffer) m_buffer->Release();
        if (m_format) m_format->Release();
        for (f3dTexture* t : m_textures) t->Release();
        EffectFixture::TearDown();
    }
    f3dObjectTable& Table() { return m_device->GetObjectTable(); }
    bool Commit(f3dxEffect* e, uint32_t technique = 0) {
        // The pool's current effect and technique are set before Commit. The technique index is
        // not checked here, so an out-of-range one reaches the commit.
        m_pool->currentEffect = e;
        m_pool->currentTechnique = technique;
        return e->Commit(0);
    }
    f3dTexture* NewTexture() {
        // 4x4 with one level; the fixture keeps the creating reference and releases it in
        // TearDown.
        f3dTexture* t = m_device->CreateTexture(f3dFormat_B8G8R8A8un_In8, 4, 4, 1, 0);
        EXPECT_NE(t, nullptr);
        m_textures.push_back(t);
        return t;
    }
    // The location words of an object list's slots.
    static std::vector<uint16_t> Slots(f3dxEffect* e, f3dxObjectList list) {
        std::vector<uint16_t> slots;
        // Collects each slot's location word in the order the definition lists them; tests index
        // Typical's state objects as blend, depth-stencil, raster and sampler in that order.
        e->GetDefinition()->ForEachListSlot(list, [&](uint16_t at) { slots.push_back(at); });
        return slots;
    }
    template <class T>
    T* SlotObject(f3dxEffect* e, uint16_t location) {
        // Reads the handle stored at the location and looks it up in the object table. A handle
        // whose object is gone gives null, which tests assert before use.
        return static_cast<T*>(Table().Get(*e->GetWord(location)));
    }
    // One draw through whatever the commit bound; the state it read.
    const platform::gpu::record::StateSnapshot& Draw() {
        // The vertex buffer is made once, 16 bytes in a one-element float3 position format, and
        // kept for later draws. A frame is begun only when none is open.
        if (!m_buffer) {
            const f3dVertexElementDesc element = {f3dFormat_R32G32B32f_In32, "position", 0};
            m_format = m_device->GetStreamFormats().Create(&element, 1, 0, -1);
            m_buffer = m_device->CreateVertexBuffer(m_format, 16, 0);
        }
        if (!m_device->IsSceneOpen()) {
            EXPECT_TRUE(m_device->BeginFrame());
        }
        m_device->SetStreamSource(0, m_buffer, 0);
        // The log is cleared so that this draw is its only entry. The returned reference points
        // into the log and lasts until the log is next cleared.
        record::ClearDrawLog();
        m_device->Draw(kf3dPrimitiveTriangleList, 1, 0);
        EXPECT_EQ(record::GetDrawLog().size(), 1u);
        return record::GetDrawLog().back().state;
    }

    // Two shaders, blend, depth-stencil, raster and sampler objects, two
    // texture bindings, a 4x4 matrix and four float constants.
    static ew::Description Typical() {
        // The parameters are a 4x4 matrix, four floats, an array of two textures, and integers
        // that fill the state objects' fields; blendOn, cull and filter carry 0x800.
        ew::Description d;
        d.params = {ew::Leaf("c_world", 3, 4, 4),
                    ew::WithInit(ew::Leaf("c_colour", 3, 1, 4),
                                 {ew::FloatWord(0.25f), ew::FloatWord(0.5f), ew::FloatWord(0.75f), ew::FloatWord(1)}),
                    ew::Array("t_maps", 2, ew::Texture("map", 0x2000)),
                    Int("blendOn", 1, 0x800),
                    Int("srcBlend", kf3dBlendSrcAlpha),
                    Int("depthOn", 1),
                    Int("cull", kf3dCullClockwise, 0x800),
                    Int("filter", kf3dFilterLinear, 0x800)};
        d.shaders = {{kVertexText, 2, false, {"position0"}, 0}, {kPixelText, 1, false, {}, 0}};
        // Four state objects of kinds 1 to 4, each field taken from an integer parameter: blend
        // fields 3 and 7, depth field 0, raster field 1 and sampler field 0. The first test reads
        // these back from the objects' keys.
        d.stateObjects = {{ew::kEffect, 1, {{3, L("blendOn")}, {7, L("srcBlend")}}},
                          {ew::kEffect, 2, {{0, L("depthOn")}}},
                          {ew::kEffect, 3, {{1, L("cull")}}},
                          {ew::kEffect, 4, {{0, L("filter")}}}};
        // Both bindings pair a texture with the fourth state object, the sampler, so rebuilding
        // the sampler must rebuild both.
        d.bindings = {{ew::kEffect, L("t_maps.0"), S(0, 3)}, {ew::kEffect, L("t_maps.1"), S(0, 3)}};
        Program p;
        // As the first test checks, 7 binds shaders 1 and 2 as vertex and pixel shaders, then 0, 1
        // and 2 set the blend, depth-stencil and raster objects from slots 0 to 2.
        p.Add({W(7), W(1), W(2), W(0), S(0, 0), W(1), S(0, 1), W(2), S(0, 2)});
        // 9 binds pixel texture stages 0 and 1 to the two binding slots.
        p.Add({W(9), W(2), W(0), S(2, 0), W(1), S(2, 1)});
        // Four vertex float registers from register 0, filled by the constant program whose
        // position the next mark receives. 15 does the same for one pixel register, and 18 ends
        // the state program.
        p.Add({W(12), W(0), W(4)});
        const size_t matrix = p.Mark();
        p.Add({W(15), W(0), W(1)});
        const size_t colour = p.Mark();
        p.Add({W(18)});
        p.Here(matrix);
        // The constant programs follow: 9 copies all sixteen words of c_world and 6 the four of
        // c_colour, each ended by 0xFFFF.
        p.Add({W(9), L("c_world"), W(0xFFFF)});
        p.Here(colour);
        p.Add({W(6), L("c_colour"), W(0xFFFF)});
        d.techniques = {{"main", p.tokens}};
        return d;
    }
    // Loads the typical effect with two textures and a matrix written.
    f3dxEffect* LoadTypical() {
        // Returns null only when loading failed; otherwise two new textures go into t_maps in
        // order and c_world gets kMatrix.
        f3dxEffect* e = Load(Typical());
        EXPECT_NE(e, nullptr);
        if (!e) return nullptr;
        const uint32_t handles[2] = {Table().GetHandle(NewTexture(), kf3dObjectTexture),
                                     Table().GetHandle(NewTexture(), kf3dObjectTexture)};
        e->SetObjects(e->FindParameter(nullptr, "t_maps", false), handles, 2);
        e->SetMatrix(e->FindParameter(nullptr, "c_world", false), kMatrix);
        return e;
    }

    // The values 1 to 16 are all distinct, so a transposed upload can be told from a straight one.
    static constexpr float kMatrix[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::vector<f3dTexture*> m_textures;
    f3dVertexStreamFormat* m_format = nullptr;
    f3dVertexBuffer* m_buffer = nullptr;
};

TEST_F(CommitTest, FirstCommitBuildsEverythingASecondOnlyUploadsConstants) {
    f3dxEffect* e = LoadTypical();
    ASSERT_NE(e, nullptr);
    const std::vector<uint16_t> states = Slots(e, kf3dxEffectStateObjects);
    const std::vector<uint16_t> bindings = Slots(e, kf3dxEffectBindings);
    ASSERT_EQ(states.size(), 4u);
    ASSERT_EQ(bindings.size(), 2u);
    // A register past the matrix: only four are uploaded, so the device never sees it.
    float* shadow = reinterpret_cast<float*>(m_device->GetConstantShadow(kf3dVertexConstantsF));
    // Register 4 starts at float 16, four floats a register.
    shadow[16] = 99.0f;

    ASSERT_TRUE(Commit(e));
    // The slots follow Typical's list order.
    auto* blend = SlotObject<f3dBlendState>(e, states[0]);
    auto* depth = SlotObject<f3dDepthStencilState>(e, states[1]);
    auto* raster = SlotObject<f3dRasterState>(e, states[2]);
    auto* sampler = SlotObject<f3dSamplerState>(e, states[3]);
    ASSERT_TRUE(blend && depth && raster && sampler);
    EXPECT_EQ(f3dKeyBits(blend->GetKey().word, 4, 4), 1u);  // target 0 blends
    EXPECT_EQ(f3dKeyBits(blend->GetKey().word, 11, 4), kf3dBlendSrcAlpha);
    EXPECT_EQ(f3dKeyBits(raster->GetKey().mode, 2, 2), kf3dCullClockwise);
    EXPECT_EQ(f3dKeyBits(sampler->GetKey().word, 0, 4), kf3dFilterLinear);
    EXPECT_EQ(f3dKeyBits(sampler->GetKey().word, 18, 4), 12u);  // the default highest mip level
    EXPECT_EQ(m_device->GetBlendState(), blend);
    EXPECT_EQ(m_device->GetDepthStencilState(), depth);
    EXPECT_EQ(m_device->GetRasterState(), raster);
    EXPECT_EQ(m_device->GetVertexShader(), e->GetDefinition()->GetShader(1));
    EXPECT_EQ(m_device->GetPixelShader(), e->GetDefinition()->GetShader(2));
    for (uint32_t i = 0; i < 2; ++i) {
        auto* binding = SlotObject<f3dTextureBinding>(e, bindings[i]);
        ASSERT_NE(binding, nullptr);
        EXPECT_EQ(binding->GetTexture(), m_textures[i]);
        EXPECT_EQ(binding->GetSamplerState(), sampler);
        EXPECT_EQ(m_device->GetTextureBinding(i), binding);
    }
    // The matrix fills four float registers, transposed; the colour one.
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(shadow[4 * r + c], kMatrix[4 * c + r]);
    // The fourth float of pixel register 0 is c_colour's 1.0.
    EXPECT_EQ(m_device->GetConstantShadow(kf3dPixelConstantsF)[3], ew::FloatWord(1));
    EXPECT_EQ(m_device->GetLastUploadFirst(kf3dVertexConstantsF), 0u);
    const auto& drawn = Draw();
    // Register 3's third float is kMatrix[4 * 2 + 3] = 12, which shows the transpose. Register 4
    // reads 0 at the device though the shadow holds 99.
    EXPECT_EQ(drawn.FloatConstant(kf3dVertexConstantsF, 3)[2], 12.0f);
    EXPECT_EQ(drawn.FloatConstant(kf3dVertexConstantsF, 4)[0], 0.0f);
    EXPECT_EQ(drawn.FloatConstant(kf3dPixelConstantsF, 0)[1], 0.5f);

    // Counts and handles are taken before the second commit, so any new object, rebuilt slot or
    // extra device call would show.
    const uint32_t live = Table().GetLiveCount();
    const uint32_t blends = m_device->GetBlendStateCount(), samplers = m_device->GetSamplerStateCount();
    std::vector<uint32_t> handles;
    for (uint16_t at : states) handles.push_back(*e->GetWord(at));
    for (uint16_t at : bindings) handles.push_back(*e->GetWord(at));
    record::ClearCallLog();
    ASSERT_EQ(m_device->GetStateDirty(), 0u);
    ASSERT_TRUE(Commit(e));
    EXPECT_EQ(m_device->GetStateDirty(), 0u);  // no slot was set again
    std::vector<uint32_t> after;
    for (uint16_t at : states) after.push_back(*e->GetWord(at));
    for (uint16_t at : bindings) after.push_back(*e->GetWord(at));
    EXPECT_EQ(after, handles);
    EXPECT_EQ(Table().GetLiveCount(), live);
    EXPECT_EQ(m_device->GetBlendStateCount(), blends);
    EXPECT_EQ(m_device->GetSamplerStateCount(), samplers);
    EXPECT_EQ(record::CountCalls("SetVertexShaderConstantF"), 1u);  // uploads have no comparison
    EXPECT_EQ(record::CountCalls("SetPixelShaderConstantF"), 1u);
    e->Release();
}

TEST_F(CommitTest, ThousandUnchangedCommitsAllocateNothing) {
    f3dxEffect* e = LoadTypical();
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(Commit(e));
    // Recording is turned off so the call log does not allocate while allocations are counted.
    record::SetRecording(false);
    const uint32_t live = Table().GetLiveCount();
    const uint32_t counts[4] = {m_device->GetBlendStateCount(), m_device->GetDepthStencilStateCount(),
                                m_device->GetRasterStateCount(), m_device->GetSamplerStateCount()};
    const uint32_t texture = m_textures[0]->GetRefCount();
    const uint32_t track = MemTrackBegin();
    bool all = true;
    // Commit(e) stands first so it runs on every pass; written the other way round, one false
    // result would stop the calls.
    for (int i = 0; i < 1000; ++i) all = Commit(e) && all;
    EXPECT_EQ(MemTrackEnd(track), 0u);
    record::SetRecording(true);
    EXPECT_TRUE(all);
    EXPECT_EQ(Table().GetLiveCount(), live);
    const uint32_t now[4] = {m_device->GetBlendStateCount(), m_device->GetDepthStencilStateCount(),
                             m_device->GetRasterStateCount(), m_device->GetSamplerStateCount()};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(now[i], counts[i]);
    EXPECT_EQ(m_textures[0]->GetRefCount(), texture);  // the binding count did not grow
    e->Release();
}

TEST_F(CommitTest, SamplerRebuildKeepsBindingsWhenUnchangedAndRebuildsThemWhenChanged) {
    f3dxEffect* e = LoadTypical();
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(Commit(e));
    const uint16_t samplerSlot = Slots(e, kf3dxEffectStateObjects)[3];
    const uint16_t bindingSlot = Slots(e, kf3dxEffectBindings)[0];
    const uint32_t samplerHandle = *e->GetWord(samplerSlot);
    const uint32_t bindingHandle = *e->GetWord(bindingSlot);
    auto* binding = SlotObject<f3dTextureBinding>(e, bindingSlot);
    const f3dxParameter* filter = e->FindParameter(nullptr, "filter", false);
    // Only the first of the sixteen words is set; the rest are zero.
    const uint32_t same[16] = {kf3dFilterLinear};
    e->SetValue(filter, same);  // flag 0x800: the effect's objects are rebuilt, equal
    ASSERT_TRUE(Commit(e));
    EXPECT_EQ(*e->GetWord(samplerSlot), samplerHandle);
    EXPECT_EQ(*e->GetWord(bindingSlot), bindingHandle);
    // The equal rebuild kept the same binding and did not add a reference to it.
    EXPECT_EQ(binding->GetRefCount(), 1u);

    const uint32_t point[16] = {kf3dFilterPoint};
    e->SetValue(filter, point);
    ASSERT_TRUE(Commit(e));
    auto* sampler = SlotObject<f3dSamplerState>(e, samplerSlot);
    ASSERT_NE(sampler, nullptr);
    EXPECT_EQ(f3dKeyBits(sampler->GetKey().word, 0, 4), kf3dFilterPoint);
    EXPECT_EQ(Table().Get(samplerHandle), nullptr);  // the old sampler went with its last reference
    auto* rebuilt = SlotObject<f3dTextureBinding>(e, bindingSlot);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->GetSamplerState(), sampler);
    EXPECT_EQ(m_device->GetTextureBinding(0), rebuilt);
    // The second binding is rebuilt onto the same new sampler.
    EXPECT_EQ(SlotObject<f3dTextureBinding>(e, Slots(e, kf3dxEffectBindings)[1])->GetSamplerState(), sampler);
    e->Release();
}

TEST_F(CommitTest, BranchKeysMatchExactlyOrFailKeepingEarlierState) {
    ew::Description d;
    d.params = {Int("a", 0), Int("b", 0), Int("tag0", 10), Int("tag1", 11), Int("tag2", 12), Int("on", 1)};
    d.stateObjects = {{ew::kEffect, 1, {{3, L("on")}}}};
    // Entries at key positions 0, 4, 2 hold (1, 0), (1, 5), (3, 2): ascending.
    d.keys = {1, 0, 3, 2, 1, 5};
    Program p;
    // 0 sets the blend object first. 17 then branches on two keys, read from a and b, over three
    // entries whose key positions are 0, 4 and 2, with one target each, filled in by the marks
    // that follow.
    p.Add({W(0), S(0, 0), W(17), W(2), W(3), L("a"), L("b"), W(0), W(4), W(2)});
    const size_t targets[3] = {p.Mark(), p.Mark(), p.Mark()};
    for (int i = 0; i < 3; ++i) {
        p.Here(targets[i]);
        // Each target uploads one pixel float register from its own constant program, which copies
        // tag0, tag1 or tag2, and then ends the state program.
        p.Add({W(15), W(0), W(1)});
        const size_t constants = p.Mark();
        p.Add({W(18)});
        p.Here(constants);
        p.Add({W(4), L("tag" + std::to_string(i)), W(0xFFFF)});
    }
    d.techniques = {{"branch", p.tokens}};
    f3dxEffect* e = Load(d);
    ASSERT_NE(e, nullptr);
    const f3dxParameter* a = e->FindParameter(nullptr, "a", false);
    const f3dxParameter* b = e->FindParameter(nullptr, "b", false);
    struct Case {
        int32_t a, b;
        bool ok;
        uint32_t tag;
    };
    // Only exact pairs choose tags 10 to 12. (1, 3) matches the first key of two entries but no
    // second key, and (1, -1) holds a value no key has, so both fail like wholly unknown pairs.
    const Case cases[] = {{1, 0, true, 10}, {1, 5, true, 11}, {3, 2, true, 12},
                          {1, 3, false, 0}, {9, 9, false, 0}, {0, 0, false, 0}, {1, -1, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + "," + std::to_string(c.b));
        const uint32_t va[16] = {static_cast<uint32_t>(c.a)}, vb[16] = {static_cast<uint32_t>(c.b)};
        e->SetValue(a, va);
        e->SetValue(b, vb);
        // The blend and pixel register 0 are reset before each case, so a failing case must leave
        // the register at 0, while the blend object, set before the branch, is set again.
        m_device->SetBlendState(nullptr);
        m_device->GetConstantShadow(kf3dPixelConstantsF)[0] = 0;
        EXPECT_EQ(Commit(e), c.ok);
        EXPECT_EQ(m_device->GetConstantShadow(kf3dPixelConstantsF)[0], c.tag);
        // The blend object set before the branch stays set either way.
        EXPECT_EQ(m_device->GetBlendState(), SlotObject<f3dBlendState>(e, Slots(e, kf3dxEffectStateObjects)[0]));
    }
    EXPECT_FALSE(Commit(e, 1));  // a technique index out of range
    e->Release();
}

TEST_F(CommitTest, ConstantProgramOpcodes) {
    ew::Description d;
    d.params = {Int("i", 3), ew::WithInit(ew::Leaf("f", 3, 1, 2), {ew::FloatWord(-2.75f), ew::FloatWord(7.5f)}),
                ew::WithInit(ew::Leaf("ints", 2, 1, 2), {static_cast<uint32_t>(-4), 9}),
                ew::WithInit(ew::Leaf("v", 3, 4, 4), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})};
    struct Case {
        std::vector<ew::Token> program;
        std::vector<uint32_t> expected;  // 0xAAAAAAAA: left alone
    };
    const uint32_t one = ew::FloatWord(1), zero = 0;
    // Each case is a constant program and the words it should write. 11 turns -2.75 into -2,
    // toward zero. 13 turns the integer 3 into the float 3. The leading 0 with 8 advances eight
    // bytes, two words left as they were, before 4 copies i.
    const std::vector<Case> cases = {
        {{W(0), W(8), W(4), L("i")}, {0xAAAAAAAA, 0xAAAAAAAA, 3}},
        {{W(1), L("i"), W(2), W(1), L("i"), W(3)}, {1, 0}},
        {{W(1), L("i"), W(0xFFFF)}, {1}},  // k = -1
        {{W(2), L("i"), W(1), W(4)}, {1, 1, 0, 0}},
        {{W(3), L("i"), W(2), W(3), L("i"), W(5)}, {one, zero}},
        {{W(5), L("v")}, {1, 2}},
        {{W(6), L("v")}, {1, 2, 3, 4}},
        {{W(7), L("v")}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {{W(8), L("v")}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {{W(9), L("v")}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {{W(10), W(3), L("v")}, {1, 2, 3}},
        {{W(11), L("f")}, {static_cast<uint32_t>(-2)}},
        {{W(12), W(2), L("f")}, {static_cast<uint32_t>(-2), 7}},
        {{W(13), L("i")}, {ew::FloatWord(3)}},
        {{W(14), W(2), L("ints")}, {ew::FloatWord(-4), ew::FloatWord(9)}},
    };
    Program p;
    // A lone 18 gives an empty state program, so each case's program starts at the position Next
    // recorded; one 15 follows each case.
    p.Add({W(18)});
    std::vector<uint16_t> positions;
    for (const Case& c : cases) {
        positions.push_back(p.Next());
        p.tokens.insert(p.tokens.end(), c.program.begin(), c.program.end());
        p.Add({W(15)});
    }
    d.techniques = {{"t", p.tokens}};
    f3dxEffect* e = Load(d);
    ASSERT_NE(e, nullptr);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        uint32_t buffer[20];
        // The buffer is filled with 0xAAAAAAAA so that skipped words, and the word after the last
        // one written, can be checked as untouched.
        for (uint32_t& w : buffer) w = 0xAAAAAAAAu;
        uint8_t* out = reinterpret_cast<uint8_t*>(buffer);
        // RunConstantProgram writes through out and advances it; the result is the position just
        // past the 15 that follows the case.
        const uint32_t end = e->RunConstantProgram(&out, positions[i]);
        EXPECT_EQ(end, positions[i] + cases[i].program.size() + 1);  // after the end code
        const std::vector<uint32_t>& x = cases[i].expected;
        EXPECT_EQ(out, reinterpret_cast<uint8_t*>(buffer + x.size()));
        EXPECT_EQ(std::vector<uint32_t>(buffer, buffer + x.size()), x);
        EXPECT_EQ(buffer[x.size()], 0xAAAAAAAAu);
    }
    e->Release();
}

TEST_F(CommitTest, PixelBoolsUploadWhatTheProgramWrote) {
    ew::Description d;
    d.params = {Int("level", 2)};
    d.shaders = {{kVertexText, 2, false, {"position0"}, 0}};
    Program p;
    // Only a vertex shader is bound. 13 asks for pixel bools from register 2 with a stated count
    // of 99, and 10 for one vertex bool at register 1.
    p.Add({W(7), W(1), W(0), W(13), W(2), W(99)});
    const size_t bools = p.Mark();
    p.Add({W(10), W(1), W(1)});  // vertex bools upload their count
    const size_t vertex = p.Mark();
    p.Add({W(18)});
    p.Here(bools);
    // With level 2 this program writes 1, 1, 0.
    p.Add({W(2), L("level"), W(0), W(2), W(0xFFFF)});  // three registers: 1 1 0
    p.Here(vertex);
    p.Add({W(1), L("level"), W(0), W(0xFFFF)});
    d.techniques = {{"t", p.tokens}};
    f3dxEffect* e = Load(d);
    ASSERT_NE(e, nullptr);
    uint32_t* pb = m_device->GetConstantShadow(kf3dPixelConstantsB);
    pb[5] = 1;  // past the three written: never uploaded
    ASSERT_TRUE(Commit(e));
    // Each upload starts at its program's first register.
    EXPECT_EQ(m_device->GetLastUploadFirst(kf3dPixelConstantsB), 2u);
    EXPECT_EQ(m_device->GetLastUploadFirst(kf3dVertexConstantsB), 1u);
    const auto& drawn = Draw();
    const std::vector<uint32_t>& words = drawn.constants[kf3dPixelConstantsB]->words;
    // Registers 2 to 4 hold 1, 1, 0; register 5 stays 0 at the device, though the shadow holds 1.
    EXPECT_EQ(std::vector<uint32_t>(words.begin() + 2, words.begin() + 6), (std::vector<uint32_t>{1, 1, 0, 0}));
    EXPECT_EQ(drawn.constants[kf3dVertexConstantsB]->words[1], 1u);
    e->Release();
}

TEST_F(CommitTest, ReferenceValuesAndTableChecksReachTheDevice) {
    ew::Description d;
    // Alpha and stencil references are the low bytes of their words.
    d.params = {Int("alphaRef", 0x1280), Int("stencilRef", 0x37), Int("factor", 0x80402010)};
    d.shaders = {{kVertexText, 2, false, {"position0"}, 0}};
    // The state program writes the three reference values from their parameters, then ends with
    // 18.
    d.techniques = {{"t", {W(7), W(1), W(0), W(16), L("factor"), W(3), L("alphaRef"), W(4), L("stencilRef"), W(6),
                           L("factor"), W(18)}}};
    f3dxEffect* e = Load(d);
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(Commit(e));
    const auto& drawn = Draw();
    namespace gpu = platform::gpu;
    EXPECT_EQ(drawn.renderStates->values[gpu::kRsAlphaRef], 0x80u);
    EXPECT_EQ(drawn.renderStates->values[gpu::kRsStencilRef], 0x37u);
    EXPECT_EQ(drawn.renderStates->values[gpu::kRsBlendFactor], 0x80402010u);
    // Cached: an unchanged value is not sent again.
    record::ClearCallLog();
    ASSERT_TRUE(Commit(e));
    EXPECT_EQ(record::CountCalls("SetRenderState"), 0u);
    e->Release();
}

TEST_F(CommitTest, AnEmptySlotMakesTheDefaultObjectCurrent) {
    ew::Description d;
    d.params = {Int("x", 1)};
    // State objects of kinds 7 and 3, both fed from x. The program sets blend, depth-stencil and
    // raster, each from slot 0.
    d.stateObjects = {{ew::kEffect, 7, {{0, L("x")}}}, {ew::kEffect, 3, {{1, L("x")}}}};
    d.techniques = {{"t", {W(0), S(0, 0), W(1), S(0, 0), W(2), S(0, 0), W(18)}}};
    f3dxEffect* e = Load(d);
    ASSERT_NE(e, nullptr);
    f3dBlendDesc other;
    other.writeMask[0] = 1;
    // Non-default blend and raster states are bound first, so the commit has to replace them
    // rather than leave them.
    f3dBlendState* current = m_device->CreateBlendState(other);
    m_device->SetBlendState(current);
    f3dRasterState* raster = m_device->CreateRasterState(f3dRasterDesc{kf3dFillWireframe});
    m_device->SetRasterState(raster);
    ASSERT_TRUE(Commit(e));
    // Slot 0 holds no object after the commit, and each of the three set operations makes the
    // device's default current.
    EXPECT_EQ(*e->GetWord(Slots(e, kf3dxEffectStateObjects)[0]), 0u);
    EXPECT_EQ(m_device->GetBlendState(), m_device->GetDefaultBlendState());
    EXPECT_EQ(m_device->GetDepthStencilState(), m_device->GetDefaultDepthStencilState());
    EXPECT_EQ(m_device->GetRasterState(), m_device->GetDefaultRasterState());
    // These two are the test's own references, released after the device has moved to defaults.
    current->Release();
    raster->Release();
    e->Release();
}

TEST_F(CommitTest, DestroyingCommittedEffectAndDefinitionLeavesTheDeviceOnDefaults) {
    f3dxEffect* e = LoadTypical();
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(Commit(e));
    Draw();
    ASSERT_NE(m_device->GetBlendState(), m_device->GetDefaultBlendState());
    ASSERT_NE(m_device->GetVertexShader(), nullptr);
    // The stream is unbound first, so what the release must clear from the device is only what the
    // effect set.
    m_device->SetStreamSource(0, nullptr, 0);
    e->Release();  // the effect and, with its last reference, the definition
    EXPECT_EQ(m_device->GetBlendState(), m_device->GetDefaultBlendState());
    EXPECT_EQ(m_device->GetDepthStencilState(), m_device->GetDefaultDepthStencilState());
    EXPECT_EQ(m_device->GetRasterState(), m_device->GetDefaultRasterState());
    EXPECT_EQ(m_device->GetVertexShader(), nullptr);
    EXPECT_EQ(m_device->GetPixelShader(), nullptr);
    // The dirty bits are set, so the next draw sends the defaults.
    EXPECT_NE(m_device->GetStateDirty() & kf3dDirtyBlend, 0u);
    EXPECT_NE(m_device->GetStateDirty() & kf3dDirtyVertex, 0u);
    EXPECT_EQ(m_device->GetTextureBinding(0), nullptr);
    EXPECT_EQ(m_device->GetTextureBinding(1), nullptr);
    // Only the two textures, which the test still holds, keep handles.
    EXPECT_EQ(Table().GetLiveCount(), 2u);
}

TEST_F(CommitTest, FilesWhoseProgramsReachOutsideTheirTablesAreRefused) {
    struct Case {
        const char* name;
        std::vector<ew::Token> program;  // the one technique; "v" is 32 bytes before the table's end
        bool loads;
    };
    // Each case is one technique program in an otherwise equal effect. v is two registers of four
    // floats, 32 bytes, so a four-word copy fits while a 16-word (64-byte) or 9-word (36-byte)
    // copy runs past. 222 plus two registers fits the file and 223 plus two does not. Vertex
    // stages run 0 to 3 and pixel stages 0 to 15.
    const std::vector<Case> cases = {
        {"valid", {W(15), W(0), W(1), W(7), W(18), W(6), L("v"), W(0xFFFF)}, true},
        {"copy16 near the end", {W(15), W(0), W(1), W(7), W(18), W(9), L("v"), W(0xFFFF)}, false},
        {"copy n near the end", {W(15), W(0), W(1), W(7), W(18), W(10), W(9), L("v"), W(0xFFFF)}, false},
        {"no end code", {W(3), L("x")}, false},
        {"operand past the table", {W(3)}, false},
        {"constant program without end", {W(15), W(0), W(1), W(7), W(18), W(4), L("v")}, false},
        {"shader 5 of 3", {W(7), W(5), W(0), W(18)}, false},
        {"pixel shader as vertex", {W(7), W(3), W(0), W(18)}, false},
        {"vertex texture stage 4", {W(8), W(1), W(4), S(3, 0), W(18)}, false},
        {"vertex texture stage 3", {W(8), W(1), W(3), S(3, 0), W(18)}, true},
        {"pixel texture stage 16", {W(9), W(1), W(16), S(3, 0), W(18)}, false},
        {"blend from a value", {W(0), L("x"), W(18)}, false},
        {"unknown opcode", {W(5), L("x"), W(18)}, false},
        {"writes past the register file", {W(15), W(223), W(1), W(7), W(18), W(6), L("v"), W(6), L("v"), W(0xFFFF)}, false},
        {"fills the register file", {W(15), W(222), W(2), W(7), W(18), W(6), L("v"), W(6), L("v"), W(0xFFFF)}, true},
        {"branch key past the key values", {W(17), W(1), W(1), L("x"), W(2), W(8), W(18)}, false},
        {"branch key at the end", {W(17), W(1), W(1), L("x"), W(1), W(8), W(18)}, true},
        {"branch into itself", {W(17), W(1), W(1), L("x"), W(0), W(2)}, false},
        {"branch past the program", {W(17), W(1), W(1), L("x"), W(0), W(999)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ew::Description d;
        // tex is placed in the definition's table. Three shaders are given, and the third is the
        // only pixel shader.
        d.params = {Int("x", 1), ew::Leaf("w", 3, 1, 4), ew::Leaf("v", 3, 2, 4),
                    ew::InTable(ew::Texture("tex"), ew::kDefinition)};
        d.shaders = {{kVertexText, 2, false, {"position0"}, 0}, {kVertexText, 2, false, {"position0"}, 7},
                     {kPixelText, 1, false, {}, 0}};
        // Two key values, so a branch may read key positions 0 and 1 only.
        d.keys = {1, 2};
        d.stateObjects = {{ew::kDefinition, 4, {}}};
        d.bindings = {{ew::kDefinition, L("tex"), S(1, 0)}};
        d.techniques = {{"t", c.program}};
        ew::Result built = ew::BuildEffect(d);
        ASSERT_TRUE(built.ok) << built.error;
        const std::vector<uint8_t>& bytes = built.bytes;
        // "v" ends the effect's data: 32 bytes before its end.
        uint16_t total, location;
        // The total size is the 16-bit word at byte 56 of the built file, and v's location is the
        // word at offset 2 of the third parameter record, records being 8 bytes apart. The assert
        // guards the premise of the near-the-end cases.
        std::memcpy(&total, bytes.data() + 56, 2);
        std::memcpy(&location, bytes.data() + built.layout.records + 2 * 8, 2);
        ASSERT_EQ(f3dxLocationOffset(location) + 32u, total);
        f3dxEffect* e = Load(bytes);
        EXPECT_EQ(e != nullptr, c.loads);
        if (e) e->Release();
    }
}

}  // namespace

namespace {

TEST_F(CommitTest, AnObjectSlotInsideAParameterValueIsRefused) {
    ew::Description d;
    d.params = {Int("x", 1), ew::Leaf("v", 3, 1, 4)};
    d.stateObjects = {{ew::kEffect, 1, {}}};
    d.techniques = {{"t", {W(0), S(0, 0), W(18)}}};
    ew::Result built = ew::BuildEffect(d);
    ASSERT_TRUE(built.ok) << built.error;
    // The unaltered bytes load, so the later refusal comes only from the rewritten word.
    ASSERT_NE(Load(built.bytes), nullptr);  // released with the pool
    // Point the state object's slot (the list's first word) at the second word of "v".
    uint16_t position, v;
    // The list's position is read from byte 46 and v's location from the second parameter record;
    // v + 4 is v's second word.
    std::memcpy(&position, built.bytes.data() + 46, 2);
    std::memcpy(&v, built.bytes.data() + built.layout.records + 8, 2);
    const uint16_t inside = static_cast<uint16_t>(v + 4);
    // Program words are two bytes, so the slot word at that list position sits at program + 2 *
    // position.
    std::memcpy(built.bytes.data() + built.layout.program + 2 * position, &inside, 2);
    const int before = m_reports.count;
    EXPECT_EQ(Load(built.bytes), nullptr);
    // A refusal also files a report.
    EXPECT_GT(m_reports.count, before);
}

}  // namespace

namespace {

// The state-object lists are checked again once the globals are placed: a
// relocation may have rewritten one of their words after the file's own
// check, and a commit walks them without bounds.
TEST(ProgramCheck, StateListsAreCheckedOnTheirFinalWords) {
    // Offset 4 lies inside a table of size 16; the third case's 64 does not.
    const uint16_t source = 4 | kf3dxTableEffect;  // offset 4 of table 0
    struct Case {
        const char* name;
        std::vector<uint16_t> program;  // one entry: slot, kind, field count, (field, source) pairs
        bool ok;
    };
    // A field count of 0x4002 asks for far more (field, source) pairs than the five-word program
    // holds.
    const Case cases[] = {
        {"one field", {0, 1, 1, 0, source}, true},
        {"field count past the program", {0, 1, 0x4002, 0, source}, false},
        {"source outside its table", {0, 1, 1, 0, 64 | kf3dxTableEffect}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f3dxProgramInfo info;
        info.program = c.program.data();
        info.programLength = uint32_t(c.program.size());
        // Every table has size 16, there is one object slot at 0, and the list counts give the
        // first list one entry at program position 0.
        info.tableSizes[0] = info.tableSizes[1] = info.tableSizes[2] = 16;
        info.objectSlots = {0};
        const uint16_t listCount[4] = {1, 0, 0, 0}, listPosition[4] = {0, 0, 0, 0};
        const char* why = nullptr;
        // why names the check that failed and is printed with a failure.
        EXPECT_EQ(f3dxCheckPrograms(info, listCount, listPosition, &why), c.ok) << (why ? why : "");
    }
}

}  // namespace
