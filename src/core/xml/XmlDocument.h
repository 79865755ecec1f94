// A small document-object layer over Expat. A file is read whole and parsed
// into a tree of elements, each with its name, attributes, own text (after
// one of three whitespace rules) and the source lines where it starts and
// ends. Names, attribute values and short texts are interned per parser, so
// equal strings share one buffer. Nodes and node arrays come from an arena
// owned by the document.
#pragma once
#include <cstdint>

#include "core/cont/fStringHashTable.h"
#include "core/pool/fAllocator.h"
#include "core/pool/fBlockPool.h"
#include "core/str/fString.h"

class fFile;
class XmlArena;
class XmlElement;
class XmlDocument;

// Whitespace modes of XmlDocument::LoadFile / LoadBuffer.
enum XmlWhitespace : int32_t {
    kXmlWhitespaceCollapse = 1,  // runs of blanks and line breaks become one space; ends trimmed
    kXmlWhitespaceLines = 2,     // like collapse, but a line break among the blanks is kept as one line feed
    kXmlWhitespacePreserve = 3,  // bytes kept as they are
};

// Base of nodes: one string, an element's name or an attribute's value.
class XmlNode {
public:
    const fString& GetText() const { return m_text; }
    fString& GetText() { return m_text; }

protected:
    fString m_text;
};

class XmlValue : public XmlNode {
public:
    const fString& GetValue() const { return m_text; }
    void SetValue(const fString& value) { m_text = value; }
};

class XmlAttribute : public XmlValue {
public:
    explicit XmlAttribute(XmlArena* arena) : m_arena(arena) {}
    const fString& GetName() const { return m_name; }
    void SetName(const fString& name) { m_name = name; }

    // "true" or "1" give true, "false" or "0" false (any case); any other
    // value gives false and sets ok false. ok is set true first.
    bool ToBool(bool* ok = nullptr) const;
    // The value as an unsigned number in base-prefix notation (0x hex, 0
    // octal); reading stops at the first character not of the number and
    // values of 2^32 or more give 0xFFFFFFFF. With ok given the text is
    // checked: overflow or any character that is not a digit (or the x at
    // index 1 and, after it, a hex letter) gives ok false and 0.
    uint32_t ToUInt(bool* ok = nullptr) const;

    XmlArena* GetArena() const { return m_arena; }

private:
    XmlArena* m_arena;
    fString m_name;
};

// The child elements of an element, in document order; owns them.
class XmlNodeList {
public:
    explicit XmlNodeList(XmlArena* arena) : m_arena(arena) {}
    ~XmlNodeList() { Clear(); }
    XmlNodeList(const XmlNodeList&) = delete;
    XmlNodeList& operator=(const XmlNodeList&) = delete;

    void Clear();
    bool Append(XmlElement* element);
    uint32_t Count() const { return m_count; }
    XmlElement* At(uint32_t i) const { return i < m_count ? m_items[i] : nullptr; }
    int32_t IndexOf(const XmlElement* element) const;
    // Takes the last element out of the list without deleting it.
    XmlElement* PopLast();

private:
    XmlArena* m_arena;
    XmlElement** m_items = nullptr;
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
};

// The attributes of an element, in document order; owns them.
class XmlAttributeList {
public:
    explicit XmlAttributeList(XmlArena* arena) : m_arena(arena) {}
    ~XmlAttributeList() { Clear(); }
    XmlAttributeList(const XmlAttributeList&) = delete;
    XmlAttributeList& operator=(const XmlAttributeList&) = delete;

    void Clear();
    bool Reserve(uint32_t count);
    // A new attribute with that name and value at the end; null when out of memory.
    XmlAttribute* Append(const fString& name, const fString& value);
    uint32_t Count() const { return m_count; }
    XmlAttribute* At(uint32_t i) const { return i < m_count ? m_items[i] : nullptr; }

private:
    XmlArena* m_arena;
    XmlAttribute** m_items = nullptr;
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
};

class XmlElement : public XmlNode {
public:
    explicit XmlElement(XmlArena* arena) : m_arena(arena), m_children(arena), m_attributes(arena) {}

    // A new element from the arena's pool (or the heap without an arena);
    // null when out of memory.
    static XmlElement* Create(XmlArena* arena);
    // Deletes the element with its whole subtree.
    static void Destroy(XmlElement* element);

    const fString& GetName() const { return m_text; }
    void SetName(const fString& name) { m_text = name; }
    XmlElement* GetParent() const { return m_parent; }
    // The element's own character data after the whitespace rule.
    const fString& GetElementText() const { return m_value.GetValue(); }
    XmlValue& GetTextValue() { return m_value; }
    uint32_t GetStartLine() const { return m_startLine; }
    uint32_t GetEndLine() const { return m_endLine; }
    XmlNodeList& GetChildren() { return m_children; }
    const XmlNodeList& GetChildren() const { return m_children; }
    XmlAttributeList& GetAttributes() { return m_attributes; }
    const XmlAttributeList& GetAttributes() const { return m_attributes; }

    bool FirstChild(XmlElement** out) const;
    bool NextSibling(XmlElement** out) const;
    bool ChildAt(uint32_t index, XmlElement** out) const;
    // Searches the attributes in order (ignoring case unless caseSensitive);
    // when none matches and create is set, appends an empty one of that name.
    bool FindAttribute(const char* name, XmlAttribute** out, bool create, bool caseSensitive) const;

    // Tree building (used by the parser).
    bool AppendChild(XmlElement* child);
    void SetParent(XmlElement* parent) { m_parent = parent; }
    void SetLines(uint32_t start, uint32_t end) { m_startLine = start; m_endLine = end; }
    void SetEndLine(uint32_t end) { m_endLine = end; }

private:
    XmlArena* m_arena;
    XmlElement* m_parent = nullptr;
    XmlNodeList m_children;
    XmlValue m_value;
    XmlAttributeList m_attributes;
    uint32_t m_startLine = 0;
    uint32_t m_endLine = 0;
};

// Pools of element and attribute nodes plus raw blocks for node arrays. It
// is reference counted: the document holds one reference and every node
// taken from it another, so it outlives the document while nodes exist.
class XmlArena {
public:
    static constexpr uint32_t kElementBlockBytes = 65536;
    static constexpr uint32_t kAttributeBlockBytes = 19264;
    static constexpr uint32_t kRawBlockUnit = 16384;

    // A new arena with one reference; null when out of memory.
    static XmlArena* Create();
    void AddRef() { ++m_refs; }
    void Release();
    uint32_t GetRefCount() const { return m_refs; }

    void* AllocElement();
    void FreeElement(void* node);
    void* AllocAttribute();
    void FreeAttribute(void* node);
    // Node arrays: taken from the top of the current raw block; freeing the
    // last allocation moves the top back, anything else waits for the arena.
    void* AllocRaw(uint32_t bytes);
    void FreeRaw(void* p);

private:
    XmlArena();
    ~XmlArena();

    struct RawBlock {
        RawBlock* next;
        uint32_t size;
    };

    fDefaultAllocator m_allocator;
    fBlockPool m_elements;
    fBlockPool m_attributes;
    RawBlock* m_blocks = nullptr;
    char* m_top = nullptr;
    void* m_last = nullptr;
    uint32_t m_free = 0;
    uint32_t m_refs = 1;
};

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

class XmlDocument {
public:
    explicit XmlDocument(bool noRoot = false, bool noArena = false);
    virtual ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Called for every element as the parser opens and closes it.
    virtual void OnStartElement(uint32_t depth, XmlElement* element);
    virtual void OnEndElement(uint32_t depth, XmlElement* element);

    // Reads the open file whole and parses it. The third argument is not
    // used; callers pass 0.
    bool LoadFile(fFile& file, fString* error, int32_t unused, int32_t whitespaceMode);
    // The same over a buffer in memory; name is used in the leading-white-
    // space message when no error text is given.
    bool LoadBuffer(const char* data, uint32_t size, fString* error, int32_t whitespaceMode,
                    const char* name = "");

    bool GetRoot(XmlElement** out) const;
    XmlElement* GetRoot() const { return m_root; }
    XmlArena* GetArena() const { return m_arena; }
    XmlParser* GetParser() const { return m_parser; }

    // Replaces the root (the old tree is deleted).
    void SetRoot(XmlElement* root);
    void DeleteRoot() { SetRoot(nullptr); }

private:
    XmlElement* m_root = nullptr;
    XmlParser* m_parser = nullptr;
    XmlArena* m_arena = nullptr;
};
