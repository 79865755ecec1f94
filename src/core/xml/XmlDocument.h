// A small document-object layer over Expat. A file is read whole and parsed
// into a tree of elements, each with its name, attributes, own text (after
// one of three whitespace rules) and the source lines where it starts and
// ends. Names, attribute values and short texts are interned per parser, so
// equal strings share one buffer. Nodes and node arrays come from an arena
// owned by the document.
#pragma once
#include <cstdint>

#include "core/str/fString.h"
#include "core/xml/XmlElement.h"

class fFile;
class XmlArena;
class XmlParser;

// Whitespace modes of XmlDocument::LoadFile / LoadBuffer.
enum XmlWhitespace : int32_t {
    kXmlWhitespaceCollapse = 1,  // runs of blanks and line breaks become one space; ends trimmed
    kXmlWhitespaceLines = 2,     // like collapse, but a line break among the blanks is kept as one line feed
    kXmlWhitespacePreserve = 3,  // bytes kept as they are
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
