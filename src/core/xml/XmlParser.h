// The parser of a document, over Expat: builds the element tree, applies
// the whitespace rules and interns names and short texts.
#pragma once
#include <cstdint>

#include "core/cont/fStringHashTable.h"
#include "core/pool/fAllocator.h"
#include "core/pool/fBlockPool.h"
#include "core/str/fString.h"

class XmlDocument;
class XmlElement;

// The Expat front end of a document.
class XmlParser {
public:
    explicit XmlParser(XmlDocument* document);
    ~XmlParser();
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    bool Begin(int32_t whitespaceMode);
    // Parses a piece of the document; final marks the last one. On failure
    // the error text (when given) becomes "parsing XML, line N: message".
    bool Parse(const char* data, uint32_t length, fString* error, bool final);
    void End();
    bool IsActive() const { return m_expat != nullptr; }

    // Interning: the stored string equal to the text.
    fString InternName(const char* text);
    fString InternValue(const char* text);

private:
    struct StackEntry {
        XmlElement* element;
        uint32_t state;
        uint32_t textStart;
        uint32_t textEnd;
    };
    static void OnStart(void* user, const char* name, const char** attributes);
    static void OnEnd(void* user, const char* name);
    static void OnCharacters(void* user, const char* text, int length);
    static void OnCdataStart(void* user);
    static void OnCdataEnd(void* user);

    bool GrowText(uint64_t needed);
    bool PushEntry(const StackEntry& entry);
    void HandleStart(const char* name, const char** attributes);
    void HandleEnd();
    void HandleCharacters(const char* text, uint32_t length);

    static constexpr uint32_t kInternBuckets = 1031;
    static constexpr uint32_t kInternBlockBytes = 8192;
    static constexpr uint32_t kStackReserve = 32;
    static constexpr uint32_t kSharedTextMax = 24;  // longer texts get a string of their own

    void* m_expat = nullptr;
    bool m_failed = false;
    XmlDocument* m_document;
    StackEntry* m_stack = nullptr;
    uint32_t m_stackCount = 0;
    uint32_t m_stackCapacity = 0;
    char* m_text = nullptr;
    uint32_t m_textCapacity = 0;
    bool m_inCdata = false;
    uint32_t m_initialState = 0;
    fDefaultAllocator m_allocator;
    fBlockPool m_internNodes;
    fStringHashTable<> m_names;   // element and attribute names
    fStringHashTable<> m_values;  // attribute values and short texts
};
