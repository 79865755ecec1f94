/*
 * Tests vertex stream formats and the vertex declarations built from them against the inputs a
 * vertex shader declares. The fixture starts fName, then owns a format registry, and records every
 * non-null format it makes so TearDown can release it. TearDown then releases the shader inputs,
 * deletes the registry and shuts fName down last. Inputs assembles a small vs_1_1 shader and reads
 * back its inputs. Build and the declaration cache match those inputs against a null-terminated
 * list of formats, which gives the elements, the stream order and the stream slots that the tests
 * check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/name/fName.h"
#include "platform/gpu/Device.h"
#include "platform/gpu/shader/ShaderAssembler.h"
#include "render/f3d/f3dVertexDeclaration.h"
#include "render/f3d/f3dVertexStreamFormat.h"

namespace gpu = platform::gpu;

namespace {

class VertexFormats : public ::testing::Test {
protected:
    void SetUp() override {
        fName::Init();
        m_registry = new f3dVertexStreamFormatRegistry;
    }
    void TearDown() override {
        // Each format made through Make holds one reference. Tests that release a format
        // themselves erase it from m_made first, so it is not released twice here.
        for (f3dVertexStreamFormat* f : m_made) f->Release();
        // The inputs carry fName values in their name field, so they are released while fName is
        // still initialised.
        f3dReleaseVertexShaderInputs(m_inputs.data(), static_cast<uint32_t>(m_inputs.size()));
        delete m_registry;
        fName::Shutdown();
    }

    // A stride of -1 asks for the sum of the element sizes. Only non-null results are recorded, so
    // TearDown never releases a null pointer.
    f3dVertexStreamFormat* Make(std::initializer_list<f3dVertexElementDesc> elements, uint8_t streamClass = 0,
                                int32_t stride = -1) {
        f3dVertexStreamFormat* f =
            m_registry->Create(elements.begin(), static_cast<uint32_t>(elements.size()), streamClass, stride);
        if (f) m_made.push_back(f);
        return f;
    }

    // The shader's inputs, as a vertex shader reads them from its bytecode.
    void Inputs(const std::string& declarations) {
        // The final mov gives the shader a body; only the dcl lines define the inputs. For
        // example, "dcl_position v0\ndcl_color v1" yields two inputs, and the second is named
        // color0.
        const std::string text = "vs_1_1\n" + declarations + "\nmov oPos, v0";
        std::vector<uint32_t> code;
        ASSERT_TRUE(gpu::shader::AssembleShader(text.data(), text.size(), &code).ok) << text;
        // Any earlier set of inputs is released before it is overwritten, so a test may call
        // Inputs more than once.
        f3dReleaseVertexShaderInputs(m_inputs.data(), static_cast<uint32_t>(m_inputs.size()));
        // Room for at most 16 inputs. The reader returns how many it wrote, and the vector shrinks
        // to that count. The byte length is passed as words times 4.
        m_inputs.resize(16);
        m_inputs.resize(f3dReadVertexShaderInputs(code.data(), code.size() * 4, m_inputs.data(), 16));
    }

    f3dVertexDeclaration* Build(std::vector<f3dVertexStreamFormat*> formats) {
        // The builder expects the format list to end with a null, like the arrays in the cache
        // test.
        formats.push_back(nullptr);
        return f3dBuildVertexDeclaration(m_inputs.data(), static_cast<uint32_t>(m_inputs.size()), formats.data());
    }

    // Every element the builder emits is checked to use the default declaration method.
    static void ExpectElement(const gpu::VertexElement& e, uint16_t stream, uint16_t offset, uint8_t type,
                              uint8_t usage, uint8_t index) {
        EXPECT_EQ(e.stream, stream);
        EXPECT_EQ(e.offset, offset);
        EXPECT_EQ(e.type, type);
        EXPECT_EQ(e.method, gpu::kDeclMethodDefault);
        EXPECT_EQ(e.usage, usage);
        EXPECT_EQ(e.usageIndex, index);
    }

    f3dVertexStreamFormatRegistry* m_registry = nullptr;
    std::vector<f3dVertexStreamFormat*> m_made;
    std::vector<f3dVertexShaderInput> m_inputs;
};

constexpr uint32_t kFloat3 = f3dFormat_R32G32B32f_In32;
constexpr uint32_t kFloat2 = f3dFormat_R32G32f_In32;
constexpr uint32_t kColor = f3dFormat_B8G8R8A8un_In32;

}  // namespace

TEST_F(VertexFormats, EqualDescriptionsShareOneFormat) {
    f3dVertexStreamFormat* a = Make({{kFloat3, "position", 0}, {kColor, "colour", 0}});
    f3dVertexStreamFormat* b = Make({{kFloat3, "POSITION", 0}, {kColor, "color", 0}});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->GetRefCount(), 2);
    EXPECT_EQ(a->GetStride(), 16);  // -1: the sum of the element sizes
    EXPECT_STREQ(a->GetElement(1).semantic.Text(), "color");
    // The combined name is the semantic followed by its index, so "color" with index 0 gives
    // "color0".
    EXPECT_STREQ(a->GetElement(1).combinedName.Text(), "color0");
    EXPECT_EQ(m_registry->GetCount(), 1u);

    // Any difference in stride, class, format, semantic or index is another format.
    EXPECT_NE(Make({{kFloat3, "position", 0}, {kColor, "color", 0}}, 0, 32), a);
    EXPECT_NE(Make({{kFloat3, "position", 0}, {kColor, "color", 0}}, 2), a);
    EXPECT_NE(Make({{kFloat3, "position", 0}, {kColor, "color", 1}}), a);
    EXPECT_NE(Make({{kFloat3, "position", 0}, {kColor, "normal", 0}}), a);
    EXPECT_NE(Make({{kFloat3, "position", 0}}), a);
    // The five formats above each differ from a, so together with a the registry holds six.
    EXPECT_EQ(m_registry->GetCount(), 6u);

    // The last release leaves the registry; a new equal format has a new identity.
    const uint32_t id = a->GetId();
    // a and b are the same object with two references, so two releases drop it from the registry.
    // The first two entries of m_made are a and b, and they are erased so TearDown does not
    // release them again.
    a->Release();
    a->Release();
    m_made.erase(m_made.begin(), m_made.begin() + 2);
    EXPECT_EQ(m_registry->GetCount(), 5u);
    f3dVertexStreamFormat* again = Make({{kFloat3, "position", 0}, {kColor, "color", 0}});
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->GetId(), id);
}

TEST_F(VertexFormats, BadDescriptionsAreRefused) {
    const f3dVertexElementDesc ok = {kFloat3, "position", 0};
    const f3dVertexElementDesc empty = {kFloat3, "", 0};
    const f3dVertexElementDesc none = {kFloat3, nullptr, 0};
    EXPECT_EQ(m_registry->Create(nullptr, 1, 0, -1), nullptr);
    EXPECT_EQ(m_registry->Create(&ok, 0, 0, -1), nullptr);
    // Class 3 is refused while class 2 was accepted above. A stride of 0x10000 is refused while 32
    // was accepted. Empty and null semantics are refused as well.
    EXPECT_EQ(m_registry->Create(&ok, 1, 3, -1), nullptr);
    EXPECT_EQ(m_registry->Create(&ok, 1, 0, -2), nullptr);
    EXPECT_EQ(m_registry->Create(&ok, 1, 0, 0x10000), nullptr);
    EXPECT_EQ(m_registry->Create(&empty, 1, 0, -1), nullptr);
    EXPECT_EQ(m_registry->Create(&none, 1, 0, -1), nullptr);
    // None of the refused calls left a format in the registry.
    EXPECT_EQ(m_registry->GetCount(), 0u);
}

TEST_F(VertexFormats, FormatsOutliveTheirRegistry) {
    f3dVertexStreamFormat* f = Make({{kFloat3, "position", 0}});
    ASSERT_NE(f, nullptr);
    // The registry is deleted while f still holds a reference. Setting the pointer to null turns
    // TearDown's delete into a no-op.
    delete m_registry;
    m_registry = nullptr;
    EXPECT_EQ(f->GetStride(), 12);
    f->Release();  // frees it without a registry
    // Cleared because f is already released, so TearDown must not release it again.
    m_made.clear();
}

TEST_F(VertexFormats, InputsNoElementSuppliesReadTheDefaultStream) {
    Inputs("dcl_position v0\ndcl_color v1");
    ASSERT_EQ(m_inputs.size(), 2u);
    EXPECT_STREQ(m_inputs[1].name.Text(), "color0");

    // The format supplies position and texcoord; the shader reads position and color. The texcoord
    // goes unused. Color has no supplying element, so it is read at offset 0 of a second stream,
    // the default one.
    f3dVertexDeclaration* d = Build({Make({{kFloat3, "position", 0}, {kFloat2, "texcoord", 0}})});
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->GetElementCount(), 2u);
    ExpectElement(d->GetElements()[0], 0, 0, gpu::kDeclFloat3, gpu::shader::kUsagePosition, 0);
    ExpectElement(d->GetElements()[1], 1, 0, gpu::kDeclColor, gpu::shader::kUsageColor, 0);
    EXPECT_TRUE(gpu::IsVertexElementEnd(d->GetElements()[2]));
    EXPECT_EQ(d->GetStreamCount(), 2u);
    // The default stream is a stream but not a per-vertex one, and its slot is
    // kf3dDefaultStreamSlot rather than an index into the list.
    EXPECT_EQ(d->GetPerVertexStreamCount(), 1u);
    EXPECT_EQ(d->GetStreamSlot(0), 0);
    EXPECT_EQ(d->GetStreamSlot(1), kf3dDefaultStreamSlot);
    delete d;
}

TEST_F(VertexFormats, StreamsByClassThenSlotWithOffsets) {
    // The formats are passed in the order instance (class 2), mesh (class 0), colours (class 1).
    // Streams are ordered by class, so mesh becomes stream 0, colours stream 1 and instance stream
    // 2.
    Inputs("dcl_position v0\ndcl_texcoord1 v1\ndcl_texcoord2 v2\ndcl_color v3");
    f3dVertexStreamFormat* instance = Make({{f3dFormat_R32G32B32A32f_In32, "texcoord", 2}}, 2);
    f3dVertexStreamFormat* mesh =
        Make({{kFloat3, "position", 0}, {kFloat3, "normal", 0}, {kFloat2, "texcoord", 1}}, 0);
    f3dVertexStreamFormat* colours = Make({{kColor, "colour", 0}}, 1);
    f3dVertexDeclaration* d = Build({instance, mesh, colours});
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->GetElementCount(), 4u);
    ExpectElement(d->GetElements()[0], 0, 0, gpu::kDeclFloat3, gpu::shader::kUsagePosition, 0);
    // Offset 24 is 12 bytes of position plus 12 bytes of the normal, which the shader never reads.
    ExpectElement(d->GetElements()[1], 0, 24, gpu::kDeclFloat2, gpu::shader::kUsageTexCoord, 1);  // after the unread normal
    ExpectElement(d->GetElements()[2], 1, 0, gpu::kDeclColor, gpu::shader::kUsageColor, 0);
    ExpectElement(d->GetElements()[3], 2, 0, gpu::kDeclFloat4, gpu::shader::kUsageTexCoord, 2);
    // texcoord2 comes from the per-instance stream: no default stream, which
    // would declare it twice.
    EXPECT_EQ(d->GetStreamCount(), 3u);
    // Class 0 and class 1 streams count as per-vertex; the class 2 instance stream does not. Each
    // stream slot is the index of its format in the list passed to Build: stream 0 maps to mesh at
    // 1, stream 1 to colours at 2, and stream 2 to instance at 0.
    EXPECT_EQ(d->GetPerVertexStreamCount(), 2u);
    EXPECT_EQ(d->GetStreamSlot(0), 1);
    EXPECT_EQ(d->GetStreamSlot(1), 2);
    EXPECT_EQ(d->GetStreamSlot(2), 0);
    delete d;
}

TEST_F(VertexFormats, AnInvalidElementTypeGivesNoDeclaration) {
    Inputs("dcl_position v0\ndcl_color v1");
    // The colour element's format is one that the build rejects when the shader reads that
    // element.
    f3dVertexStreamFormat* bad = Make({{kFloat3, "position", 0}, {f3dFormat_R8G8B8A8un_In32, "color", 0}});
    EXPECT_EQ(Build({bad}), nullptr);
    // Not read by the shader, the same element is no obstacle.
    Inputs("dcl_position v0");
    f3dVertexDeclaration* d = Build({bad});
    ASSERT_NE(d, nullptr);
    // Only position is read, so the rejected element is skipped.
    EXPECT_EQ(d->GetElementCount(), 1u);
    delete d;
}

TEST_F(VertexFormats, CacheFindsEqualKeysAndSortsPrefixesFirst) {
    Inputs("dcl_position v0\ndcl_texcoord0 v1");
    f3dVertexStreamFormat* a = Make({{kFloat3, "position", 0}});
    f3dVertexStreamFormat* b = Make({{kFloat2, "texcoord", 0}});
    f3dVertexDeclarationCache cache;
    const uint32_t n = static_cast<uint32_t>(m_inputs.size());
    f3dVertexStreamFormat* ab[] = {a, b, nullptr};
    f3dVertexStreamFormat* ba[] = {b, a, nullptr};
    f3dVertexStreamFormat* justA[] = {a, nullptr};

    // The key holds the format list in the order given, so {a, b} and {b, a} build two separate
    // declarations.
    f3dVertexDeclaration* dab = cache.Find(m_inputs.data(), n, ab);
    f3dVertexDeclaration* dba = cache.Find(m_inputs.data(), n, ba);
    ASSERT_NE(dab, nullptr);
    ASSERT_NE(dba, nullptr);
    EXPECT_NE(dab, dba);  // another order is another declaration
    ExpectElement(dab->GetElements()[0], 0, 0, gpu::kDeclFloat3, gpu::shader::kUsagePosition, 0);
    ExpectElement(dba->GetElements()[0], 0, 0, gpu::kDeclFloat2, gpu::shader::kUsageTexCoord, 0);
    // In dba, stream 0 is fed by b, which sits at list index 0, and stream 1 by a at index 1.
    EXPECT_EQ(dba->GetStreamSlot(0), 0);
    EXPECT_EQ(dba->GetStreamSlot(1), 1);
    EXPECT_EQ(cache.Find(m_inputs.data(), n, ab), dab);  // an equal key finds the cached one
    EXPECT_EQ(cache.GetCount(), 2u);

    f3dVertexDeclaration* da = cache.Find(m_inputs.data(), n, justA);
    ASSERT_NE(da, nullptr);
    EXPECT_EQ(da->GetStreamCount(), 2u);  // texcoord0 from the default stream
    ASSERT_EQ(cache.GetCount(), 3u);
    // Sorted: {a} before {a, b} (a prefix first), and both keys in order of identity.
    for (uint32_t i = 0; i + 1 < cache.GetCount(); ++i) {
        const f3dVertexDeclaration* x = cache.GetDeclaration(i);
        const f3dVertexDeclaration* y = cache.GetDeclaration(i + 1);
        EXPECT_TRUE(std::lexicographical_compare(x->GetKey(), x->GetKey() + x->GetKeyLength(), y->GetKey(),
                                                 y->GetKey() + y->GetKeyLength()));
    }
    // {a} is a prefix of {a, b}, so it sorts first.
    EXPECT_EQ(cache.GetDeclaration(0), da);
    EXPECT_EQ(cache.Find(m_inputs.data(), n, justA), da);

    // A key that cannot be built is not cached.
    f3dVertexStreamFormat* bad = Make({{f3dFormat_Unknown, "texcoord", 0}});
    f3dVertexStreamFormat* withBad[] = {a, bad, nullptr};
    EXPECT_EQ(cache.Find(m_inputs.data(), n, withBad), nullptr);
    // The failed lookup left the count at three.
    EXPECT_EQ(cache.GetCount(), 3u);
}

TEST_F(VertexFormats, BuiltOnTheDeviceItMakesTheDevicesDeclaration) {
    gpu::Driver* driver = gpu::CreateDriver("record");
    ASSERT_NE(driver, nullptr);
    gpu::PresentParameters p;
    p.backBufferWidth = p.backBufferHeight = 8;
    p.backBufferFormat = gpu::kFmtA8R8G8B8;
    p.windowed = true;
    gpu::Device* device = nullptr;
    ASSERT_EQ(driver->CreateDevice(0, nullptr, 0, &p, &device), gpu::kOk);

    Inputs("dcl_position v0\ndcl_color v1");
    f3dVertexStreamFormat* formats[] = {Make({{kFloat3, "position", 0}}), nullptr};
    f3dVertexDeclarationCache cache;
    // Passing a device makes the cache also create a native declaration on it.
    f3dVertexDeclaration* d = cache.Find(m_inputs.data(), static_cast<uint32_t>(m_inputs.size()), formats, device);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->GetNative(), nullptr);
    gpu::VertexElement native[4];
    uint32_t count = 4;
    ASSERT_EQ(d->GetNative()->GetDeclaration(native, &count), gpu::kOk);
    // The native count includes the end marker, hence one more than the element count.
    ASSERT_EQ(count, d->GetElementCount() + 1);
    // The comparison covers the end marker as well, so the native declaration matches the built
    // one exactly.
    EXPECT_EQ(std::memcmp(native, d->GetElements(), count * sizeof(gpu::VertexElement)), 0);

    device->Release();  // the declaration holds the device until the cache goes
    driver->Release();
}
