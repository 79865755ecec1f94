/*
 * Checks text decoding, parameter substitution and name lookup. DecodeTextEntry turns a stored
 * entry, wide or narrow, into an fWString and stops at the bytes it is given.
 * SubstituteTextParameters replaces [[key]] markers through a provider such as
 * NumberTextParameters. The GetText family looks names up in an overlay that the fixture's Load
 * makes current, and a leading backtick marks literal text instead of a symbol name. The Text
 * resource type is registered only around its memory-usage checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/res/fResHandle.h"
#include "gui/text/LocalisedText.h"
#include "gui/text/Text.h"
#include "gui/text/TextEntry.h"
#include "gui/text/TextParameters.h"
#include "support/GuiOverlayFixture.h"

namespace {

using guitest::TextEntryBytes;
using guitest::TextSymbol;

// Copies exactly Length units, so a decoded text that contains a zero would still be compared in
// full.
std::u16string U(const fWString& s) { return std::u16string(s.CStr(), s.Length()); }
// The count passed is the size plus one, so the terminating zero of the u16string is part of the
// buffer.
fWString W(const std::u16string& s) { return fWString::FromBuffer(s.c_str(), (uint32_t)s.size() + 1); }

std::u16string Decode(const std::vector<uint8_t>& bytes, uint32_t available) {
    // Starts as "stale" so each check also shows that decoding replaces what the output held
    // instead of appending to it.
    fWString out("stale");
    DecodeTextEntry(reinterpret_cast<const TextEntry*>(bytes.data()), available, out);
    return U(out);
}

TEST(TextEntryTest, BothEncodingsDecodeAlike) {
    const std::vector<uint8_t> wide = TextEntryBytes(u"abc", true);
    const std::vector<uint8_t> narrow = TextEntryBytes(u"abc", false);
    EXPECT_EQ(Decode(wide, (uint32_t)wide.size()), u"abc");
    EXPECT_EQ(Decode(narrow, (uint32_t)narrow.size()), u"abc");
    Text::RegisterType();
    // Both fields start at 9 so the checks show that GetMemoryUsage writes each of them, including
    // other as 0.
    fResMemoryUsage usage{9, 9};
    ASSERT_TRUE(Text::GetResType()->GetMemoryUsage(&usage, wide.data()));
    // The sizes fit a two-byte header plus the units: 2 + 3 * 2 = 8 for wide "abc" and 2 + 3 = 5
    // for narrow. The available counts below follow the same rule.
    EXPECT_EQ(usage.main, 8u);
    EXPECT_EQ(usage.other, 0u);
    ASSERT_TRUE(Text::GetResType()->GetMemoryUsage(&usage, narrow.data()));
    EXPECT_EQ(usage.main, 5u);
    EXPECT_STREQ(Text::GetResType()->GetNamespace().CStr(), "OMBR");
    EXPECT_STREQ(Text::GetResType()->GetExtension().CStr(), "txt");
    EXPECT_EQ(Text::GetResType()->GetVersion(), 1u);
    Text::UnregisterType();

    // Units beyond 8 bits are kept; bytes widen without a code page.
    EXPECT_EQ(Decode(TextEntryBytes(u"\u00e9\u4e2d", true), 6), u"\u00e9\u4e2d");
    // Narrow byte E9 comes back as unit U+00E9: 2 header bytes plus 1 byte gives 3 available.
    EXPECT_EQ(Decode(TextEntryBytes(u"\u00e9", false), 3), u"\u00e9");
    // A zero character ends the text.
    EXPECT_EQ(Decode(TextEntryBytes(std::u16string(u"ab\0cd", 5), true), 12), u"ab");
    // Narrow entry with five units: 2 + 5 = 7 bytes. Decoding still ends at the zero after "ab".
    EXPECT_EQ(Decode(TextEntryBytes(std::u16string(u"ab\0cd", 5), false), 7), u"ab");
    // A length past the data is decoded as far as the data goes.
    EXPECT_EQ(Decode(TextEntryBytes(u"abc", true, 0x7FFF), 8), u"abc");
    // Seven bytes leave 5 after the header, which is two and a half wide units, so only "ab" is
    // decoded.
    EXPECT_EQ(Decode(TextEntryBytes(u"abc", true, 9), 7), u"ab");  // half a unit is not read
    // Four bytes leave 2 narrow units, whatever the stored length says.
    EXPECT_EQ(Decode(TextEntryBytes(u"abc", false, 40), 4), u"ab");
    // One byte does not even cover the header, so the output is empty.
    EXPECT_EQ(Decode(TextEntryBytes(u"abc", false), 1), u"");
    fWString out("x");
    // A null entry must still clear the previous contents "x".
    DecodeTextEntryOrEmpty(nullptr, 100, out);
    EXPECT_TRUE(out.IsEmpty());
}

struct SubstitutionRow {
    std::u16string source;
    float number;
    std::u16string expected;
};

TEST(TextParametersTest, Substitution) {
    // Each row gives a source, the number the provider formats, and the expected result. Unclosed,
    // malformed or unknown markers are copied as they stand. Numbers are cut toward zero, the
    // minus sign survives for -0.5, 1e20f prints every digit of its float value, and infinity and
    // NaN both print as 0.
    const SubstitutionRow rows[] = {
        {u"[[%s]]", 42, u"42"},
        {u"You have [[%S]] coins left.", 42, u"You have 42 coins left."},
        {u"Press [[cross]] to go on", 42, u"Press [[cross]] to go on"},
        {u"Two [[%s]] and [[%s]]!", 42, u"Two 42 and 42!"},
        {u"Unclosed at the end [[%s", 42, u"Unclosed at the end [[%s"},
        {u"Unclosed [[%s] here", 42, u"Unclosed [[%s] here"},
        {u"Brackets in a key [[a]b]] stay", 42, u"Brackets in a key [[a]b]] stay"},
        {u"single [ bracket", 42, u"single [ bracket"},
        {u"ends abcd[xyz", 42, u"ends abcd[xyz"},
        {u"ab[[%s]]", 42, u"ab42"},
        {u"abc[[%s", 42, u"abc[[%s"},
        {u"a[%s]]]", 42, u"a[%s]]]"},
        {u"[[%s", 42, u"[[%s"},  // under 5 units: copied
        {u"[[x]", 42, u"[[x]"},
        {u"Marker in the last four[[%s]", 42, u"Marker in the last four[[%s]"},
        {u"[[%s]]", -0.5f, u"-0"},
        {u"[[%s]]", 3.9f, u"3"},
        {u"[[%s]]", -1234567.0f, u"-1234567"},
        {u"[[%s]]", 1e20f, u"100000002004087734272"},
        {u"[[%s]]", std::numeric_limits<float>::infinity(), u"0"},
        {u"[[%s]]", std::nanf(""), u"0"},
    };
    for (const SubstitutionRow& r : rows) {
        NumberTextParameters p(r.number);
        fWString out;
        SubstituteTextParameters(W(r.source), &p, out);
        // The failure message narrows each unit to a char; every source in the table is ASCII.
        EXPECT_EQ(U(out), r.expected) << std::string(r.source.begin(), r.source.end()) << " " << r.number;
    }
    // Without a provider every marker stays.
    fWString out;
    SubstituteTextParameters(W(u"keep [[%s]] here"), nullptr, out);
    EXPECT_EQ(U(out), u"keep [[%s]] here");
    // Only "%s" is known.
    NumberTextParameters p(1.0f);
    fWString value;
    // Lookup matches the whole key: a trailing space or a lone percent sign is refused, while both
    // letter cases of "%s" are accepted.
    EXPECT_FALSE(p.Lookup(W(u"%s "), value));
    EXPECT_FALSE(p.Lookup(W(u"%"), value));
    EXPECT_TRUE(p.Lookup(W(u"%S"), value));
    EXPECT_EQ(U(value), u"1");
}

using LocalisedTextTest = guitest::GuiOverlayTest;

TEST_F(LocalisedTextTest, LookupsOverALoadedOverlay) {
    // 300 characters, so the joined name looked up below is 15 + 300 = 315 characters long.
    const std::string longName(300, 'n');
    ASSERT_TRUE(Load(guitest::SymbolsOverlay({
        TextSymbol("Greeting", TextEntryBytes(u"Hello [[%s]]!", false)),
        TextSymbol("Wide", TextEntryBytes(u"\u4e2d\u6587", true)),
        TextSymbol("`Literal", TextEntryBytes(u"from the table", false)),
        TextSymbol("ControlContext_" + longName, TextEntryBytes(u"joined", false)),
        TextSymbol("Overlong", TextEntryBytes(u"cut", false, 200)),
    })));
    fWString out;
    GetText(out, "Greeting");
    EXPECT_EQ(U(out), u"Hello [[%s]]!");
    NumberTextParameters seven(7.0f);
    // The name is matched without regard to letter case, and the provider fills the marker that
    // plain GetText left in place.
    GetText(out, "greeting", &seven);  // another letter case finds it
    EXPECT_EQ(U(out), u"Hello 7!");
    // A backtick makes the rest of the name the text itself, so the "`Literal" symbol stored in
    // the table is never used.
    GetText(out, "`Literal");
    EXPECT_EQ(U(out), u"Literal");
    // Literal texts go through the same [[%s]] substitution.
    GetText(out, "`A [[%s]] B", &seven);
    EXPECT_EQ(U(out), u"A 7 B");
    GetText(out, "Missing");
    // An unknown name gives a placeholder, not an empty string. It is 15 + 7 + 1 = 23 units, which
    // is the length GetTextLength reports below.
    EXPECT_EQ(U(out), u"<missing text: Missing>");
    // Literal texts widened into a buffer: what GetText gives, any length up
    // to one unit short of the buffer.
    fWChar buffer[40];
    // Texts of 0, 7, 34 and 39 units. The 33 E9 bytes each widen to one unit, so the longest
    // literal plus its terminator fills all 40 units.
    for (const std::string& literal : {std::string("`"), std::string("`Literal"), "`" + std::string(33, '\xE9') + "z",
                                      "`" + std::string(39, 'q')}) {
        ASSERT_TRUE(GetLiteralText(literal.c_str(), buffer, 40)) << literal.size();
        GetText(out, literal.c_str());
        EXPECT_EQ(std::u16string(buffer), U(out));
    }
    // Forty units leave no room for the terminator, so the call fails.
    EXPECT_FALSE(GetLiteralText(("`" + std::string(40, 'q')).c_str(), buffer, 40));
    // Only backtick names count as literal texts.
    EXPECT_FALSE(GetLiteralText("Greeting", buffer, 40));
    EXPECT_FALSE(GetLiteralText(nullptr, buffer, 40));
    // A null name yields empty text even with a provider.
    GetText(out, nullptr, &seven);
    EXPECT_TRUE(out.IsEmpty());
    // Unlike GetText, the by-name lookup leaves the output empty when the name is not found.
    GetTextByName(out, fString("Missing"));
    EXPECT_TRUE(out.IsEmpty());
    GetTextByName(out, fString("WIDE"));
    EXPECT_EQ(U(out), u"\u4e2d\u6587");
    GetTextByCName(out, "Overlong");
    // The entry claims 200 units but holds "cut". Only the first three units are compared, because
    // decoding is limited to the entry's block.
    EXPECT_EQ(U(out).substr(0, 3), u"cut");  // no further than its block

    uint32_t length = 0;
    GetTextLength(&length, "Wide");
    EXPECT_EQ(length, 2u);
    GetTextLength(&length, "Missing");
    EXPECT_EQ(length, 23u);
    GetTextLength(&length, nullptr);
    EXPECT_EQ(length, 0u);

    // The prefix and the name are joined into one lookup name, so the 315-unit name is still
    // found.
    GetJoinedText(out, "ControlContext_", longName.c_str());
    EXPECT_EQ(U(out), u"joined");
    GetJoinedText(out, "ControlContext_", "none");
    EXPECT_TRUE(out.IsEmpty());

    fResHandle handle;
    // The name is matched without regard to letter case. A failed search leaves the handle
    // unloaded, even though it was loaded by the previous call.
    FindTextResource("greeting", &handle);
    EXPECT_TRUE(handle.IsLoaded());
    FindTextResource("Missing", &handle);
    EXPECT_FALSE(handle.IsLoaded());
}

}  // namespace
