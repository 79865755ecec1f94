// The Expat front end: builds the element tree, applies the whitespace
// rules and interns names and short texts.
#include "core/mem/fMemory.h"
#include "core/xml/XmlParser.h"
#include "core/xml/XmlArena.h"
#include "core/xml/XmlDocument.h"

#include <climits>
#include <expat.h>

namespace {

// Expat allocates through the kit's memory functions.
void* ExpatMalloc(size_t size) { return size > 0xFFFF0000u ? nullptr : MemAlloc(uint32_t(size)); }

// A null pointer goes to ExpatMalloc, so Expat's realloc of null gets a fresh block. Sizes above
// the limit give null rather than being cut down to 32 bits.
void* ExpatRealloc(void* p, size_t size) {
    if (!p) return ExpatMalloc(size);  // MemRealloc of null gives null by design
    return size > 0xFFFF0000u ? nullptr : MemRealloc(p, 16, uint32_t(size), 0);
}

void ExpatFree(void* p) { MemFree(p); }

// Passed to XML_ParserCreate_MM in Begin, so every Expat allocation goes through the three
// wrappers above.
const XML_Memory_Handling_Suite kExpatMemory = {ExpatMalloc, ExpatRealloc, ExpatFree};

XML_Parser Expat(void* p) { return static_cast<XML_Parser>(p); }

// Both intern tables take their nodes from the one pool passed as the user pointer. The size is
// ignored because the constructor set the pool's block size to a node.
void* InternNodeAlloc(uint32_t, void* pool) { return PoolAlloc(static_cast<fBlockPool*>(pool)); }
void InternNodeFree(void* node, void* pool) { PoolFree(static_cast<fBlockPool*>(pool), node); }

// Equal strings share the table's stored copy. Null or empty text gives an empty fString without
// touching the table. Find comes first, so a hit builds no string. If FindOrInsert fails, the new
// string is returned unshared, so the text is still equal.
fString Intern(fStringHashTable<>& table, const char* text) {
    if (!text || !*text) return fString();
    if (auto* n = table.Find(text)) return n->key;
    fString s(text);
    auto* n = table.FindOrInsert(s);
    return n ? n->key : s;
}

// Whitespace states of the character-data rule.
enum : uint32_t {
    // States 0 to 2 serve collapse mode, 3 to 6 lines mode and 7 preserve mode. Begin picks the
    // start state, and each stack entry carries its element's current state.
    kCollapseStart = 0,   // nothing yet
    kCollapseBlank = 1,   // blank pending
    kCollapseText = 2,    // in text
    kLinesStart = 3,      // nothing yet
    kLinesBlank = 4,      // space pending
    kLinesBreak = 5,      // line break pending
    kLinesText = 6,       // in text
    kPreserve = 7,
};

}  // namespace

XmlParser::XmlParser(XmlDocument* document) : m_document(document) {
    // Both tables draw from this one pool, so their nodes must go back to it before it is cleared.
    PoolInit(&m_internNodes, &m_allocator, sizeof(fStringHashTable<>::Node), kInternBlockBytes);
    m_names.SetNodeAllocator(InternNodeAlloc, InternNodeFree, &m_internNodes);
    m_values.SetNodeAllocator(InternNodeAlloc, InternNodeFree, &m_internNodes);
    m_names.Rehash(kInternBuckets);
    m_values.Rehash(kInternBuckets);
    // If this fails the capacity stays 0, and PushEntry allocates kStackReserve entries on the
    // first push.
    m_stack = static_cast<StackEntry*>(MemAlloc(kStackReserve * sizeof(StackEntry)));
    if (m_stack) m_stackCapacity = kStackReserve;
}

XmlParser::~XmlParser() {
    // The tables give their nodes back through InternNodeFree into m_internNodes, which is why
    // PoolClear comes last.
    End();
    MemFree(m_stack);
    MemFree(m_text);
    m_names.Free();
    m_values.Free();
    PoolClear(&m_internNodes);
}

fString XmlParser::InternName(const char* text) { return Intern(m_names, text); }
fString XmlParser::InternValue(const char* text) { return Intern(m_values, text); }

bool XmlParser::Begin(int32_t whitespaceMode) {
    // End drops any previous parser and element stack, so Begin can restart a document. m_failed
    // is reset here and not in End.
    End();
    XML_Parser p = XML_ParserCreate_MM(nullptr, &kExpatMemory, nullptr);
    if (!p) return false;
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, OnStart, OnEnd);
    XML_SetCharacterDataHandler(p, OnCharacters);
    XML_SetCdataSectionHandler(p, OnCdataStart, OnCdataEnd);
    m_expat = p;
    m_failed = false;
    m_inCdata = false;
    // Lines and preserve are matched explicitly; any other value selects collapsing.
    m_initialState = whitespaceMode == kXmlWhitespaceLines      ? kLinesStart
                     : whitespaceMode == kXmlWhitespacePreserve ? kPreserve
                                                                : kCollapseStart;
    return true;
}

void XmlParser::End() {
    if (m_expat) XML_ParserFree(Expat(m_expat));
    m_expat = nullptr;
    m_stackCount = 0;
    m_inCdata = false;
}

bool XmlParser::Parse(const char* data, uint32_t length, fString* error, bool final) {
    if (!m_expat) {
        if (error) *error = "parsing XML: no parser";
        return false;
    }
    XML_Parser p = Expat(m_expat);
    // Expat takes int lengths: very large inputs go in pieces.
    constexpr uint32_t kPiece = 1u << 30;
    bool ok = true;
    // Example: a length of 2^30 + 10 is fed as 2^30 bytes marked not final, then 10 bytes with the
    // caller's final. A zero length still makes one call, so an empty final piece finishes the
    // document.
    do {
        uint32_t n = length > kPiece ? kPiece : length;
        bool last = n == length;
        if (XML_Parse(p, data, int(n), (final && last) ? 1 : 0) != XML_STATUS_OK) {
            ok = false;
            break;
        }
        data += n;
        length -= n;
    } while (length > 0);
    if (ok) return true;
    if (error) {
        const XML_LChar* message =
            m_failed ? "out of memory" : XML_ErrorString(XML_GetErrorCode(p));
        fString::Format(*error, "parsing XML, line %lu: %s",
                        static_cast<unsigned long>(XML_GetCurrentLineNumber(p)), message ? message : "");
    }
    return false;
}

bool XmlParser::GrowText(uint64_t needed) {
    const uint64_t want = needed + 1;  // one byte stays spare for a terminator
    if (want <= m_textCapacity) return true;
    uint64_t capacity;
    // Example: the first growth for a want of 5000 gives (5000/4096+1)*4096 = 8192. A later want
    // of 20000 doubles 8192 to 16384 and then 32768.
    if (m_textCapacity == 0) {
        capacity = (want / 4096 + 1) * 4096;
    } else {
        capacity = m_textCapacity;
        while (capacity < want) capacity *= 2;
    }
    // On failure the old buffer and capacity stay, so the offsets held by the stack entries remain
    // valid.
    if (capacity > 0x7FFF0000u) return false;
    char* fresh = static_cast<char*>(m_text ? MemRealloc(m_text, 16, uint32_t(capacity), 0)
                                            : MemAlloc(uint32_t(capacity)));
    if (!fresh) return false;
    m_text = fresh;
    m_textCapacity = uint32_t(capacity);
    return true;
}

bool XmlParser::PushEntry(const StackEntry& entry) {
    if (m_stackCount == m_stackCapacity) {
        // The 64-bit product catches a byte size that would not fit the 32-bit allocator argument.
        uint64_t capacity = m_stackCapacity ? uint64_t(m_stackCapacity) * 2 : kStackReserve;
        if (capacity * sizeof(StackEntry) > 0x7FFF0000u) return false;
        auto* fresh = static_cast<StackEntry*>(
            m_stack ? MemRealloc(m_stack, 16, uint32_t(capacity * sizeof(StackEntry)), 0)
                    : MemAlloc(uint32_t(capacity * sizeof(StackEntry))));
        if (!fresh) return false;
        m_stack = fresh;
        m_stackCapacity = uint32_t(capacity);
    }
    m_stack[m_stackCount++] = entry;
    return true;
}

void XmlParser::OnStart(void* user, const char* name, const char** attributes) {
    static_cast<XmlParser*>(user)->HandleStart(name, attributes);
}
void XmlParser::OnEnd(void* user, const char*) { static_cast<XmlParser*>(user)->HandleEnd(); }
void XmlParser::OnCharacters(void* user, const char* text, int length) {
    // Expat lengths are int; non-positive ones are dropped, so the conversion never sees a
    // negative value.
    if (length > 0) static_cast<XmlParser*>(user)->HandleCharacters(text, uint32_t(length));
}
// CDATA is only a flag: HandleCharacters copies text inside it without applying the whitespace
// rule.
void XmlParser::OnCdataStart(void* user) { static_cast<XmlParser*>(user)->m_inCdata = true; }
void XmlParser::OnCdataEnd(void* user) { static_cast<XmlParser*>(user)->m_inCdata = false; }

// Out of memory while building the tree: the parse stops with an error
// rather than leaving parts of the document out silently.
#define XML_FAIL()                                       \
    do {                                                 \
        m_failed = true;                                 \
        XML_StopParser(Expat(m_expat), XML_FALSE);       \
        return;                                          \
    } while (0)

void XmlParser::HandleStart(const char* name, const char** attributes) {
    // Once m_failed is set every handler returns at once, so nothing more is added to the tree
    // after a stop.
    if (m_failed) return;
    XmlElement* element = XmlElement::Create(m_document->GetArena());
    if (!element) XML_FAIL();
    element->SetName(InternName(name));
    const uint32_t line = uint32_t(XML_GetCurrentLineNumber(Expat(m_expat)));
    // The end line stays 0 until HandleEnd sets it.
    element->SetLines(line, 0);

    uint32_t pairs = 0;
    while (attributes[pairs * 2]) ++pairs;
    XmlAttributeList& list = element->GetAttributes();
    bool ok = list.Reserve(pairs);
    for (uint32_t i = 0; ok && i < pairs; ++i)
        ok = list.Append(InternName(attributes[i * 2]), InternValue(attributes[i * 2 + 1])) != nullptr;

    // A new element starts in the mode's initial state, not its parent's. Its text begins at the
    // parent's current text end, so the shared buffer acts as a stack: the child's text lies above
    // the parent's and is overwritten by the parent's later text.
    StackEntry entry{element, m_initialState, 0, 0};
    if (m_stackCount == 0) {
        m_document->SetRoot(element);
    } else {
        StackEntry& top = m_stack[m_stackCount - 1];
        if (ok) ok = top.element->AppendChild(element);
        entry.textStart = entry.textEnd = top.textEnd;
    }
    if (!ok) {
        // The root was already handed to the document, so it is withdrawn through SetRoot. A child
        // that was not appended is destroyed here.
        if (m_stackCount == 0) m_document->SetRoot(nullptr);
        else XmlElement::Destroy(element);
        XML_FAIL();
    }
    if (!PushEntry(entry)) XML_FAIL();
    m_document->OnStartElement(m_stackCount - 1, element);
}

void XmlParser::HandleCharacters(const char* text, uint32_t length) {
    if (m_failed || m_stackCount == 0) return;
    StackEntry& top = m_stack[m_stackCount - 1];
    // At most one extra byte is written per input byte.
    if (!GrowText(uint64_t(top.textEnd) + length + 1)) XML_FAIL();
    // out is taken only after GrowText, because growing can move m_text.
    char* out = m_text;
    uint32_t end = top.textEnd;
    if (m_inCdata) {
        // CDATA text is copied as is and leaves top.state alone, so the rule resumes where it
        // stopped after the section.
        for (uint32_t i = 0; i < length; ++i) out[end++] = text[i];
        top.textEnd = end;
        return;
    }
    uint32_t state = top.state;
    for (uint32_t i = 0; i < length; ++i) {
        const char c = text[i];
        const bool blank = c == ' ' || c == '\t';
        const bool lineBreak = c == '\n' || c == '\r';
        switch (state) {
        // Collapse example: "  a \n b " gives "a b". The leading blanks are skipped, the run " \n
        // " becomes one blank written only before b, and the trailing blank is never written.
        case kCollapseStart:
            if (blank || lineBreak) continue;
            state = kCollapseText;
            break;
        case kCollapseBlank:
            if (blank || lineBreak) continue;
            out[end++] = ' ';
            state = kCollapseText;
            break;
        case kCollapseText:
            if (blank || lineBreak) {
                state = kCollapseBlank;
                continue;
            }
            break;
        case kLinesStart:
            if (blank || lineBreak) continue;
            state = kLinesText;
            break;
        case kLinesBlank:
            // Lines example: "a \n b\n" gives a, a line break, b and a line break. A break
            // overrides a pending space, blanks after a break are dropped, and HandleEnd writes
            // the last pending break.
            if (blank) continue;
            if (lineBreak) {
                state = kLinesBreak;
                continue;
            }
            out[end++] = ' ';
            state = kLinesText;
            break;
        case kLinesBreak:
            if (blank || lineBreak) continue;
            out[end++] = '\n';
            state = kLinesText;
            break;
        case kLinesText:
            if (blank) {
                state = kLinesBlank;
                continue;
            }
            if (lineBreak) {
                state = kLinesBreak;
                continue;
            }
            break;
        default:  // preserve
            break;
        }
        out[end++] = c;
    }
    // The state is kept per element, so a pending blank carries across child elements. Parent text
    // "a ", then a child, then " c" gives "a c" in the parent.
    top.state = state;
    top.textEnd = end;
}

void XmlParser::HandleEnd() {
    if (m_failed || m_stackCount == 0) return;
    StackEntry& top = m_stack[m_stackCount - 1];
    XmlElement* element = top.element;
    element->SetEndLine(uint32_t(XML_GetCurrentLineNumber(Expat(m_expat))));
    // Only a pending line break survives the element's end; a pending blank is dropped.
    if (top.state == kLinesBreak) {
        if (!GrowText(uint64_t(top.textEnd) + 1)) XML_FAIL();
        m_text[top.textEnd++] = '\n';
    }
    const uint32_t length = top.textEnd - top.textStart;
    if (length > 0) {
        const char* start = m_text + top.textStart;
        // Texts up to kSharedTextMax bytes share the values table with attribute values. A 30-byte
        // text gets its own string, built from the length without a terminator.
        if (length > kSharedTextMax) {
            element->GetTextValue().SetValue(fString::FromBuffer(start, length));
        } else {
            // Every GrowText call kept one byte past the written text, so the terminator always
            // fits.
            m_text[top.textEnd] = '\0';  // the spare byte
            element->GetTextValue().SetValue(InternValue(start));
        }
    }
    // The parent's textEnd was never moved, so the child's bytes become free space for the
    // parent's later text.
    --m_stackCount;
    // After the pop, the depth passed equals the depth OnStartElement got for this element.
    m_document->OnEndElement(m_stackCount, element);
}
