/*
 * Holds a parsed tree together with its arena and parser. Loading first drops the old tree, then
 * skips leading white space and feeds the rest to the parser as one final buffer. Leading white
 * space is still reported after the parse. The destructor frees the tree before releasing the
 * arena.
 */
#include "core/xml/XmlDocument.h"

#include "core/xml/XmlArena.h"
#include "core/xml/XmlParser.h"

#include "core/file/fFile.h"
#include "core/mem/fMemory.h"

#include <cstdio>
#include <new>

XmlDocument::XmlDocument(bool noRoot, bool noArena) {
    // With noArena, m_arena stays null and every node and array comes from the heap.
    if (!noArena) m_arena = XmlArena::Create();
    // If this allocation fails, m_parser stays null and every later load returns false.
    if (void* mem = MemAlloc(sizeof(XmlParser))) m_parser = new (mem) XmlParser(this);
    if (!noRoot) m_root = XmlElement::Create(m_arena);
}

XmlDocument::~XmlDocument() {
    // The tree goes first, so its nodes drop their arena references. The arena's Release then
    // frees it only if nothing else still holds nodes from it.
    DeleteRoot();
    if (m_parser) {
        m_parser->~XmlParser();
        MemFree(m_parser);
    }
    if (m_arena) m_arena->Release();
}

void XmlDocument::OnStartElement(uint32_t, XmlElement*) {}
void XmlDocument::OnEndElement(uint32_t, XmlElement*) {}

bool XmlDocument::GetRoot(XmlElement** out) const {
    if (m_root && out) *out = m_root;
    return m_root != nullptr;
}

void XmlDocument::SetRoot(XmlElement* root) {
    if (m_root == root) return;
    // The old tree is destroyed before the new root is stored; passing the current root does
    // nothing.
    XmlElement::Destroy(m_root);
    m_root = root;
}

bool XmlDocument::LoadBuffer(const char* data, uint32_t size, fString* error, int32_t whitespaceMode,
                             const char* name) {
    DeleteRoot();
    // A size of 0xFFFFFFFF is refused along with empty input.
    if (!data || size == 0 || size == 0xFFFFFFFFu || !m_parser) return false;

    // Leading white space is skipped (the runtime library's isspace set);
    // line numbers count from the first byte after it.
    uint32_t skip = 0;
    // For example, "  <a/>" gives skip 2, and the parser sees the 4 bytes "<a/>". Input that is
    // all white space is never parsed, so the load returns false.
    while (skip < size) {
        const char c = data[skip];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') break;
        ++skip;
    }
    const bool leadingWhitespace = skip > 0;

    bool ok = false;
    if (skip < size && m_parser->Begin(whitespaceMode)) {
        // The whole document is one buffer, so it is the final one: an
        // unclosed or truncated document is an error.
        ok = m_parser->Parse(data + skip, size - skip, error, true);
        m_parser->End();
    }

    // The white-space note is added even when the parse succeeded. It goes into the error text if
    // one is given, and to standard output otherwise.
    if (leadingWhitespace) {
        if (error) {
            error->AppendCStr("\nError : File contains leading whitespace not allowed by specification.");
        } else {
            fString message = fString::ConcatToCString("Error : File '", fString(name));
            message.AppendCStr("' contains leading whitespace not allowed by specification.\n");
            std::printf("%s", message.CStr());
            std::fflush(stdout);
        }
    }
    return ok;
}

bool XmlDocument::LoadFile(fFile& file, fString* error, int32_t, int32_t whitespaceMode) {
    DeleteRoot();
    if (!file.IsOpen()) return false;
    const uint64_t size = file.GetSize();
    // Sizes of 2^32-1 and more are refused, so size+1 still fits the 32-bit allocation below.
    if (size == 0 || size >= 0xFFFFFFFFu) return false;
    char* buffer = static_cast<char*>(MemAlloc(uint32_t(size) + 1));
    if (!buffer) return false;
    const int64_t got = file.Read(buffer, size);
    // A short read parses only what arrived. A failed read gives 0 bytes, which LoadBuffer
    // rejects.
    const uint32_t count = got > 0 ? uint32_t(got) : 0;
    buffer[count] = '\0';
    const bool ok = LoadBuffer(buffer, count, error, whitespaceMode, file.GetPath().CStr());
    MemFree(buffer);
    return ok;
}
