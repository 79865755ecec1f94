/*
 * Builds and shares vertex stream layouts. The registry's Create checks a description and returns
 * an equal existing format with one more reference; otherwise it allocates a new format whose
 * semantics are interned as names. A format's Release drops one reference, and the last one
 * removes the format from its registry before freeing its elements. Removing it from the registry
 * also makes the object table forget it. The registry brackets the name table's lifetime, so
 * formats that outlive it are detached and have their names released before the table shuts down.
 */
#include "render/f3d/f3dVertexStreamFormat.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <strings.h>

#include "core/debug/fReport.h"
#include "render/f3d/f3dObjectTable.h"

namespace {

// Starts at 1, so no created format gets the id 0 that a fresh object carries, and fetch_add keeps
// ids distinct across threads.
std::atomic<uint32_t> g_nextId{1};

// The longest semantic accepted; the combined-name buffer adds 8 bytes for the index digits and
// the terminator.
constexpr uint32_t kMaxSemanticLength = 200;

// The semantic as stored: "colour" is spelt "color".
const char* StoredSemantic(const char* semantic) { return strcasecmp(semantic, "colour") == 0 ? "color" : semantic; }

// Reports the reason as an error and yields null, so each refusal in Create is a single return
// statement.
f3dVertexStreamFormat* Fail(const char* why) {
    ReportMessage(kReportError, nullptr, TempFormat("Vertex stream format refused: %s", why), "f3dDevice", 0, __FILE__,
                  __LINE__, "f3dVertexStreamFormatRegistry::Create");
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------

f3dVertexStreamFormat::~f3dVertexStreamFormat() {
    ReleaseNames();
    MemFree(m_elements);
}

// Each name is reset to an empty fName after its release, so a second pass over the same format
// does not release the interned names again. The registry's destructor runs one pass and the
// format's destructor runs the other.
void f3dVertexStreamFormat::ReleaseNames() {
    for (uint32_t i = 0; i < m_elementCount; ++i) {
        m_elements[i].semantic.Release();
        m_elements[i].combinedName.Release();
        m_elements[i].semantic = fName();
        m_elements[i].combinedName = fName();
    }
}

void f3dVertexStreamFormat::Release() {
    // A count already at zero returns without freeing; otherwise only the decrement that reaches
    // zero goes on.
    if (m_refs == 0 || --m_refs != 0) return;
    // The pointer is null once the registry has been destroyed, and then the format is freed
    // without touching it.
    if (m_registry) m_registry->Remove(this);
    delete this;
}

// ---------------------------------------------------------------------------

f3dVertexStreamFormatRegistry::f3dVertexStreamFormatRegistry() { fName::Init(); }

f3dVertexStreamFormatRegistry::~f3dVertexStreamFormatRegistry() {
    for (f3dVertexStreamFormat* f : m_formats) {
        f->m_registry = nullptr;
        f->ReleaseNames();
    }
    m_formats.Clear();
    // The names were released in the loop above because they belong to the table shut down here.
    fName::Shutdown();
}

void f3dVertexStreamFormatRegistry::Remove(f3dVertexStreamFormat* format) {
    if (m_table) m_table->Forget(format);
    for (uint32_t i = 0; i < m_formats.Count(); ++i) {
        if (m_formats[i] == format) {
            m_formats.Erase(i);
            return;
        }
    }
}

f3dVertexStreamFormat* f3dVertexStreamFormatRegistry::Create(const f3dVertexElementDesc* elements, uint32_t count,
                                                             uint8_t streamClass, int32_t stride) {
    if (!elements || count == 0 || count > 255) return Fail("no elements or more than 255");
    if (streamClass >= kf3dStreamClassCount) return Fail("stream class above 2");
    if (stride < -1 || stride > 0xFFFF) return Fail("stride out of range");
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const char* semantic = elements[i].semantic;
        if (!semantic || !*semantic || std::strlen(semantic) > kMaxSemanticLength)
            return Fail("empty or overlong semantic");
        sum += f3dFormatBytesPerBlock(elements[i].format);
    }
    if (sum > 0xFFFF) return Fail("elements larger than a stride can hold");
    // A stride of -1 takes the element sum: two elements of 12 and 8 bytes give a stride of 20.
    const uint16_t wantStride = static_cast<uint16_t>(stride == -1 ? sum : static_cast<uint32_t>(stride));

    // An equal description: count, stride, class and every element's format,
    // semantic (names compare without regard to case) and index.
    for (f3dVertexStreamFormat* f : m_formats) {
        if (f->m_elementCount != count || f->m_stride != wantStride || f->m_streamClass != streamClass) continue;
        bool equal = true;
        for (uint32_t i = 0; i < count && equal; ++i) {
            const f3dVertexElement& e = f->m_elements[i];
            // Matching uses the stored spelling. A description "Colour" with index 0 maps to
            // "color" and matches a stored "color" regardless of case.
            equal = e.format == elements[i].format && e.semanticIndex == elements[i].semanticIndex &&
                    strcasecmp(e.semantic.Text(), StoredSemantic(elements[i].semantic)) == 0;
        }
        if (equal) {
            f->AddRef();
            return f;
        }
    }

    auto* f = new (std::nothrow) f3dVertexStreamFormat;
    auto* stored = static_cast<f3dVertexElement*>(MemAlloc(count * sizeof(f3dVertexElement)));
    // The short-circuit skips PushBack when either allocation failed, and whatever was allocated
    // is freed before the refusal.
    if (!f || !stored || !m_formats.PushBack(f)) {
        MemFree(stored);
        delete f;
        return Fail("out of memory");
    }
    for (uint32_t i = 0; i < count; ++i) {
        const char* semantic = StoredSemantic(elements[i].semantic);
        char combined[kMaxSemanticLength + 8];
        // The semantic "texcoord" with index 1 gives "texcoord1"; 200 characters plus three digits
        // and the terminator fit the buffer.
        std::snprintf(combined, sizeof(combined), "%s%u", semantic, unsigned(elements[i].semanticIndex));
        new (&stored[i]) f3dVertexElement{elements[i].format, fName::Intern(semantic), elements[i].semanticIndex,
                                          fName::Intern(combined)};
    }
    f->m_registry = this;
    f->m_id = g_nextId.fetch_add(1);
    f->m_stride = wantStride;
    f->m_elementCount = static_cast<uint8_t>(count);
    f->m_streamClass = streamClass;
    f->m_elements = stored;
    return f;
}
