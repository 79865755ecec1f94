/*
 * Tests the XML layer by loading text through XmlDocument::LoadBuffer and checking the resulting
 * trees. The main test runs six data files in three whitespace modes and compares each tree
 * against readings that a Python oracle script prints in one run. Dump and Hex turn a tree into
 * that same text format, hex-encoding every name and text so any byte compares exactly. Smaller
 * tests pin whitespace modes, sharing of short strings, navigation, attribute lookup and
 * conversion, error messages, element callbacks, arena reference counts and the raw arena
 * allocator. A last test feeds truncated, randomly corrupted and very deeply nested input.
 */
#include "core/xml/XmlDocument.h"
#include "core/xml/XmlArena.h"
#include "core/xml/XmlParser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// An empty result makes the oracle test skip.
std::string SourceDir() {
    const char* dir = std::getenv("FE_SOURCE_DIR");
    return dir ? dir : "";
}

// Reads the file as raw bytes; a missing file gives an empty string, which the caller's ASSERT
// catches.
std::string ReadWhole(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Two lowercase digits per byte, so a byte 0x0a becomes "0a". An empty string gives "-" so every
// field of a dump line stays non-empty and space-separated.
std::string Hex(const fString& s) {
    if (s.IsEmpty()) return "-";
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint32_t i = 0; i < s.Length(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The tree in the oracle's format (pre-order, without recursion).
std::string Dump(XmlElement* root) {
    // Each element gives a line "E depth startLine endLine name text", followed by one "A name
    // value" line per attribute.
    std::string out;
    std::vector<std::pair<XmlElement*, int>> todo{{root, 0}};
    while (!todo.empty()) {
        auto [e, depth] = todo.back();
        todo.pop_back();
        out += "E " + std::to_string(depth) + " " + std::to_string(e->GetStartLine()) + " " +
               std::to_string(e->GetEndLine()) + " " + Hex(e->GetName()) + " " + Hex(e->GetElementText()) + "\n";
        for (uint32_t i = 0; i < e->GetAttributes().Count(); ++i) {
            XmlAttribute* a = e->GetAttributes().At(i);
            out += "A " + Hex(a->GetName()) + " " + Hex(a->GetValue()) + "\n";
        }
        // Children are pushed last to first, so popping yields them first to last and keeps the
        // pre-order.
        for (uint32_t i = e->GetChildren().Count(); i-- > 0;) todo.push_back({e->GetChildren().At(i), depth + 1});
    }
    return out;
}

// The oracle's readings of each (mode, file) pair, in order, from one run
// (an interpreter start is the slow part).
std::vector<std::string> RunOracle(const std::vector<std::pair<int, std::string>>& pairs) {
    std::string cmd = "python3 '" + SourceDir() + "/tools/xml_oracle.py'";
    // Every pair adds a mode and a single-quoted path to the one command line.
    for (const auto& [mode, file] : pairs) cmd += " " + std::to_string(mode) + " '" + file + "'";
    std::vector<std::string> readings;
    FILE* p = popen(cmd.c_str(), "r");
    // If popen fails the result is empty, and the caller's size ASSERT reports it.
    if (!p) return readings;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    // Each reading ends with a line "END" when several were asked for.
    for (size_t at = 0, end; pairs.size() > 1 && (end = out.find("END\n", at)) != std::string::npos; at = end + 4)
        readings.push_back(out.substr(at, end - at));
    if (pairs.size() == 1) readings.push_back(out);
    return readings;
}

// Whitespace collapse is the default mode. The fixed name "test.xml" is the one that appears in
// file-naming messages.
bool Load(XmlDocument& doc, const std::string& text, int mode = kXmlWhitespaceCollapse, fString* error = nullptr) {
    return doc.LoadBuffer(text.data(), uint32_t(text.size()), error, mode, "test.xml");
}

TEST(XmlOracle, TreesMatchExpat) {
    if (SourceDir().empty()) GTEST_SKIP() << "FE_SOURCE_DIR not set";
    const char* files[] = {"basic.xml", "crlf.xml", "mixed.xml", "unclosed.xml", "mismatch.xml", "truncated.xml"};
    std::vector<std::pair<int, std::string>> pairs;
    for (const char* name : files)
        for (int mode : {1, 2, 3}) pairs.push_back({mode, SourceDir() + "/tests/core/data/xml/" + name});
    const std::vector<std::string> readings = RunOracle(pairs);
    ASSERT_EQ(readings.size(), pairs.size());
    size_t next = 0;
    for (const char* name : files) {
        std::string path = SourceDir() + "/tests/core/data/xml/" + name;
        std::string text = ReadWhole(path);
        ASSERT_FALSE(text.empty()) << path;
        for (int mode : {1, 2, 3}) {
            SCOPED_TRACE(std::string(name) + " mode " + std::to_string(mode));
            std::string expected = readings[next++];
            ASSERT_FALSE(expected.empty());
            XmlDocument doc;
            fString error;
            bool ok = Load(doc, text, mode, &error);
            if (expected.rfind("ERROR ", 0) == 0) {
                EXPECT_FALSE(ok);
                // "ERROR <line> <message>" against "parsing XML, line <line>: <message>"
                std::string rest = expected.substr(6);
                rest.pop_back();
                size_t sp = rest.find(' ');
                std::string want = "parsing XML, line " + rest.substr(0, sp) + ": " + rest.substr(sp + 1);
                EXPECT_EQ(std::string(error.CStr()).substr(0, want.size()), want);
            } else {
                EXPECT_TRUE(ok) << error.CStr();
                ASSERT_NE(doc.GetRoot(), nullptr);
                EXPECT_EQ(Dump(doc.GetRoot()), expected);
            }
        }
    }
}

TEST(XmlWhitespace, ModesOfThePart) {
    struct Row {
        int mode;
        const char* body;
        const char* text;
    };
    // Mode 1 trims and collapses every whitespace run to one space. Mode 2 drops spaces around
    // line breaks, merges repeated breaks and collapses other runs to one space. Mode 3 keeps text
    // as written. CDATA is left alone in modes 1 and 2, and mode 7 behaves like mode 1.
    const Row rows[] = {
        {1, "\n   alpha  \t beta \n", "alpha beta"},
        {2, "one \n\n two\n", "one\ntwo\n"},
        {2, "one  two", "one two"},
        {2, "one \n", "one\n"},
        {3, "\n a \t b \n", "\n a \t b \n"},
        {1, "<![CDATA[ x   y ]]>", " x   y "},
        {2, "<![CDATA[ x \n\n y ]]>", " x \n\n y "},
        {7, "  a   b  ", "a b"},  // unknown modes collapse
    };
    for (const Row& row : rows) {
        XmlDocument doc;
        ASSERT_TRUE(Load(doc, std::string("<r>") + row.body + "</r>", row.mode)) << row.body;
        EXPECT_STREQ(doc.GetRoot()->GetElementText().CStr(), row.text) << row.mode << " " << row.body;
    }
}

// Texts of 24 bytes, attribute values included, are interned and share one buffer. A 25-byte text
// is equal but owned separately. Element names share the parser's interned buffer.
TEST(XmlDocumentTest, ShortTextsAreSharedLongOnesOwned) {
    XmlDocument doc;
    const std::string t24(24, 'q'), t25(25, 'q');
    ASSERT_TRUE(Load(doc, "<r><a>" + t24 + "</a><b>" + t24 + "</b><c>" + t25 + "</c><d>" + t25 +
                              "</d><e v='" + t24 + "'/></r>"));
    XmlElement* r = doc.GetRoot();
    XmlElement *a, *b, *c, *d, *e;
    ASSERT_TRUE(r->ChildAt(0, &a) && r->ChildAt(1, &b) && r->ChildAt(2, &c) && r->ChildAt(3, &d) &&
                r->ChildAt(4, &e));
    EXPECT_TRUE(a->GetElementText().SharesBufferWith(b->GetElementText()));
    EXPECT_TRUE(a->GetElementText().SharesBufferWith(e->GetAttributes().At(0)->GetValue()));
    EXPECT_EQ(c->GetElementText(), d->GetElementText());
    EXPECT_FALSE(c->GetElementText().SharesBufferWith(d->GetElementText()));
    EXPECT_TRUE(a->GetName().SharesBufferWith(doc.GetParser()->InternName("a")));
}

TEST(XmlDocumentTest, Navigation) {
    XmlDocument doc;
    ASSERT_TRUE(Load(doc, "<r><a/><b/><c/></r>"));
    XmlElement* root = nullptr;
    ASSERT_TRUE(doc.GetRoot(&root));
    XmlElement* e = nullptr;
    // A failed step sets the out-parameter to null; that is why the loop below ends with e null.
    EXPECT_FALSE(root->NextSibling(&e));
    EXPECT_EQ(e, nullptr);
    ASSERT_TRUE(root->FirstChild(&e));
    std::string names;
    do names += e->GetName().CStr();
    while (e->NextSibling(&e));
    EXPECT_EQ(names, "abc");
    EXPECT_EQ(e, nullptr);
    EXPECT_FALSE(root->ChildAt(3, &e));
    XmlElement* c = nullptr;
    ASSERT_TRUE(root->ChildAt(2, &c));
    EXPECT_FALSE(c->FirstChild(&e));
    EXPECT_EQ(c->GetParent(), root);

    // Built with true, the document has no root; default-built, it starts with one.
    XmlDocument noRoot(true);
    EXPECT_FALSE(noRoot.GetRoot(&e));
    XmlDocument withRoot;
    EXPECT_TRUE(withRoot.GetRoot(&e));
}

TEST(XmlDocumentTest, FindAttribute) {
    XmlDocument doc;
    ASSERT_TRUE(Load(doc, "<r width='5' on='1'/>"));
    XmlElement* r = doc.GetRoot();
    XmlAttribute* a = nullptr;
    // From these calls, the third argument creates a missing attribute with an empty value and the
    // fourth makes the name match case-sensitive. The count of 3 shows the created attribute is
    // appended.
    EXPECT_TRUE(r->FindAttribute("WIDTH", &a, false, false));
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->GetValue().CStr(), "5");
    EXPECT_FALSE(r->FindAttribute("WIDTH", &a, false, true));
    EXPECT_TRUE(r->FindAttribute("on", &a, false, true));
    EXPECT_FALSE(r->FindAttribute("height", &a, false, false));
    EXPECT_TRUE(r->FindAttribute("height", &a, true, false));
    EXPECT_STREQ(a->GetName().CStr(), "height");
    EXPECT_TRUE(a->GetValue().IsEmpty());
    EXPECT_EQ(r->GetAttributes().Count(), 3u);
}

TEST(XmlAttributeTest, Conversions) {
    struct Row {
        const char* value;
        uint32_t uintPlain;
        uint32_t uintChecked;
        bool uintOk;
        bool boolValue;
        bool boolOk;
    };
    // The plain ToUInt returns the parsed leading number ("12abc" gives 12) and 0xFFFFFFFF for
    // negatives and overflow. The checked form returns 0 with ok false unless the whole string is
    // in range, and rejects "0X10". Both read a 0x prefix as hex and a leading 0 as octal ("010"
    // gives 8). ToBool accepts "1", "0", and true or false in any case.
    const Row rows[] = {
        {"100", 100, 100, true, false, false},
        {"0x500", 0x500, 0x500, true, false, false},
        {"0xfF", 255, 255, true, false, false},
        {"010", 8, 8, true, false, false},
        {"0100", 64, 64, true, false, false},
        {"abc", 0, 0, false, false, false},
        {"12abc", 12, 0, false, false, false},
        {"-5", 0xFFFFFFFF, 0, false, false, false},
        {"4294967295", 0xFFFFFFFF, 0xFFFFFFFF, true, false, false},
        {"4294967296", 0xFFFFFFFF, 0, false, false, false},
        {"99999999999999999999999", 0xFFFFFFFF, 0, false, false, false},
        {"", 0, 0, true, false, false},
        {"1", 1, 1, true, true, true},
        {"0", 0, 0, true, false, true},
        {"TRUE", 0, 0, false, true, true},
        {"true", 0, 0, false, true, true},
        {"False", 0, 0, false, false, true},
        {"yes", 0, 0, false, false, false},
        {"0X10", 0x10, 0, false, false, false},
    };
    XmlDocument doc;
    XmlElement* root = doc.GetRoot();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        // Each row appends another "v" attribute to the default document's root.
        XmlAttribute* a = root->GetAttributes().Append(fString("v"), fString(row.value));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->ToUInt(), row.uintPlain);
        // ok is preset to the opposite of the expected value, so the check proves the call wrote
        // it.
        bool ok = !row.uintOk;
        EXPECT_EQ(a->ToUInt(&ok), row.uintChecked);
        EXPECT_EQ(ok, row.uintOk);
        ok = !row.boolOk;
        EXPECT_EQ(a->ToBool(&ok), row.boolValue);
        EXPECT_EQ(ok, row.boolOk);
        EXPECT_EQ(a->ToBool(), row.boolValue);
    }
}

TEST(XmlDocumentTest, LeadingWhitespaceMessage) {
    {
        XmlDocument doc;
        fString error;
        // With an error string, leading whitespace only stores a warning and the load succeeds.
        // Line numbers then start at the first tag, not the first byte.
        EXPECT_TRUE(Load(doc, "\n\n<r>\n<a/></r>", 1, &error));
        EXPECT_STREQ(error.CStr(), "\nError : File contains leading whitespace not allowed by specification.");
        XmlElement* a;
        ASSERT_TRUE(doc.GetRoot()->FirstChild(&a));
        EXPECT_EQ(doc.GetRoot()->GetStartLine(), 1u);  // lines count from the first tag
        EXPECT_EQ(a->GetStartLine(), 2u);
    }
    {
        XmlDocument doc;
        testing::internal::CaptureStdout();
        // Without an error string, the warning goes to stdout instead, naming the file.
        EXPECT_TRUE(Load(doc, " <r/>"));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Error : File 'test.xml' contains leading whitespace not allowed by specification.\n");
    }
}

TEST(XmlDocumentTest, FailuresAndReload) {
    XmlDocument doc;
    fString error;
    // Empty and whitespace-only input both fail and leave no root.
    EXPECT_FALSE(Load(doc, "", 1, &error));
    EXPECT_FALSE(Load(doc, "  \n\t ", 1, &error));
    EXPECT_EQ(doc.GetRoot(), nullptr);
    error = "";
    EXPECT_FALSE(Load(doc, "<config>\n  <display width='1'/>\n", 1, &error));  // unclosed
    EXPECT_STREQ(error.CStr(), "parsing XML, line 3: no element found");
    // The partial tree stays; a later load replaces it.
    ASSERT_NE(doc.GetRoot(), nullptr);
    EXPECT_STREQ(doc.GetRoot()->GetName().CStr(), "config");
    EXPECT_TRUE(Load(doc, "<other/>"));
    EXPECT_STREQ(doc.GetRoot()->GetName().CStr(), "other");
    EXPECT_FALSE(Load(doc, "<a><b></a>", 1, nullptr));  // no error text: no crash
}

// Records each element as it opens and closes, with its depth counted from 0 at the root.
struct Recorder : XmlDocument {
    std::string log;
    void OnStartElement(uint32_t depth, XmlElement* e) override {
        log += "+" + std::string(e->GetName().CStr()) + std::to_string(depth);
    }
    void OnEndElement(uint32_t depth, XmlElement* e) override {
        log += "-" + std::string(e->GetName().CStr()) + std::to_string(depth);
    }
};

TEST(XmlDocumentTest, ElementCallbacksAndArenaReferences) {
    Recorder doc;
    ASSERT_TRUE(Load(doc, "<a><b><c/></b><d/></a>"));
    EXPECT_EQ(doc.log, "+a0+b1+c2-c2-b1+d1-d1-a0");
    XmlArena* arena = doc.GetArena();
    ASSERT_NE(arena, nullptr);
    // The document's own reference plus one for each of the four elements; DeleteRoot gives back
    // all four.
    EXPECT_EQ(arena->GetRefCount(), 1u + 4u);
    doc.DeleteRoot();
    EXPECT_EQ(arena->GetRefCount(), 1u);

    // With true as the second argument the document has no arena and still loads normally.
    XmlDocument plain(false, true);  // without an arena: nodes on the heap
    EXPECT_EQ(plain.GetArena(), nullptr);
    ASSERT_TRUE(Load(plain, "<a x='1'><b/></a>"));
    EXPECT_EQ(plain.GetRoot()->GetChildren().Count(), 1u);
}

TEST(XmlArenaTest, RawBlocks) {
    XmlArena* arena = XmlArena::Create();
    ASSERT_NE(arena, nullptr);
    void* a = arena->AllocRaw(100);
    void* b = arena->AllocRaw(100);
    ASSERT_NE(a, nullptr);
    // Two 100-byte blocks lie 112 bytes apart, the next multiple of 16 above 100.
    EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 112);
    arena->FreeRaw(b);  // the last allocation: the top moves back
    EXPECT_EQ(arena->AllocRaw(16), b);
    arena->FreeRaw(a);  // not the last: kept until the arena dies
    EXPECT_NE(arena->AllocRaw(16), a);
    void* big = arena->AllocRaw(40000);  // a block of its own, rounded to 16384 multiples
    EXPECT_NE(big, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 16, 0u);
    // A request for zero bytes returns null.
    EXPECT_EQ(arena->AllocRaw(0), nullptr);
    arena->Release();
}

TEST(XmlRobustness, GarbageTruncationAndDepth) {
    std::string base = "<config a='1' b=\"&amp;\"><display width='0x500'>text<![CDATA[x]]></display><!-- c --></config>";
    for (size_t n = 0; n <= base.size(); ++n) {
        XmlDocument doc;
        fString error;
        bool ok = Load(doc, base.substr(0, n), 2, &error);
        // Every proper prefix of base must fail and only the whole text may load.
        EXPECT_EQ(ok, n == base.size()) << n;
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        std::string s = base;
        // The fixed seed makes the same four byte changes per round on every run. These loads only
        // need to return, so their results are ignored.
        for (int k = 0; k < 4; ++k) s[rng() % s.size()] = char(rng());
        XmlDocument doc;
        fString error;
        Load(doc, s, 1 + i % 3, &error);
    }
#ifdef FE_SANITIZE
    // The nesting is shallower under sanitizers; either depth must load.
    const int depth = 20000;
#else
    const int depth = 100000;
#endif
    std::string deep;
    for (int i = 0; i < depth; ++i) deep += "<a>";
    for (int i = 0; i < depth; ++i) deep += "</a>";
    XmlDocument doc;
    EXPECT_TRUE(Load(doc, deep));
}

}  // namespace
