/*
 * Tests the string types that share one buffer between copies, in narrow and wide form, and the
 * text helpers around them. A copy shares the buffer and any write splits it first, so many tests
 * check SharesBufferWith and Capacity to see when a buffer is made, kept or left alone. Other
 * groups pin hashing, comparing, searching, resizing, formatting, packed-string reading, number
 * parsing, UTF-8 trimming and wide-to-narrow conversion, mostly as tables of rows with expected
 * results. Two tests run copies and temporary text buffers on several threads.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <thread>
#include "core/str/fString.h"
#include "core/str/fTextUtil.h"

// Null text, empty text and default construction all give a string with no buffer that compares
// equal to the others.
TEST(String, EmptyFromNullAndEmptyText) {
    fString a(nullptr), b(""), c;
    for (const fString* s : {&a, &b, &c}) {
        EXPECT_TRUE(s->IsEmpty());
        EXPECT_EQ(s->Length(), 0u);
        EXPECT_STREQ(s->CStr(), "");
        EXPECT_EQ(s->Capacity(), 0u);  // no buffer
    }
    EXPECT_EQ(a.Compare(b), 0);
    EXPECT_EQ(b.Compare(a), 0);
}

// The hash starts at 5381 and, for each byte, multiplies by 33 and adds the byte as a signed char:
// "a" gives 5381*33+97 = 177670, and a byte of 0x80 or above adds a negative amount.
TEST(String, HashTable) {
    struct Row { const char* text; uint32_t hash; } rows[] = {
        {"", 5381u},
        {"a", 177670u},
        {"ab", 177670u * 33 + 'b'},
        {"\xE9", 5381u * 33 - 23},  // byte 0xE9 adds -23
        {"A\x80", (5381u * 33 + 'A') * 33 - 128},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(fString(r.text).Hash(), r.hash) << r.text;
        EXPECT_EQ(HashString(r.text), r.hash);
    }
    // The case-blind hash equals the plain hash of the same text in lower case.
    EXPECT_EQ(HashStringNoCase("BoNe"), HashString("bone"));
}

// Compare orders by bytes and puts a prefix before the longer text; the NoCase forms ignore letter
// case, the plain form does not.
TEST(String, CompareRules) {
    fString abc("abc"), abd("abd"), ab("ab");
    fString share(abc);
    EXPECT_TRUE(share.SharesBufferWith(abc));
    EXPECT_EQ(share.Compare(abc), 0);
    EXPECT_LT(abc.Compare(abd), 0);
    EXPECT_LT(ab.Compare(abc), 0);
    EXPECT_GT(abc.Compare(ab), 0);
    EXPECT_TRUE(StringLess(ab, abc));
    EXPECT_EQ(fString("Data").CompareNoCase(fString("DATA")), 0);
    EXPECT_EQ(fString("Data").CompareCStrNoCase("DATA"), 0);
    EXPECT_NE(fString("Data").Compare(fString("DATA")), 0);
    EXPECT_TRUE(CStringLess("abc", abd));
    EXPECT_FALSE(CStringLess("abd", abd));
    EXPECT_TRUE(CStringLess("ab", abc));
    // CompareAt ignores case here; a start past the end compares as empty text, so it equals "".
    EXPECT_EQ(fString("Hello World").CompareAt(6, 5, "WORLD"), 0);
    EXPECT_EQ(fString("Hello").CompareAt(99, 5, ""), 0);
    EXPECT_NE(fString("Hello World").CompareAt(6, 99, "WOR"), 0);  // compares past the shorter text
}

// SubstringCopy clamps the length to the text and yields empty when the start is past the end or
// the length is zero.
TEST(String, SubstringAndFind) {
    fString s("hello world");
    EXPECT_TRUE(s.SubstringCopy(20, 3).IsEmpty());
    EXPECT_STREQ(s.SubstringCopy(6, 100).CStr(), "world");
    EXPECT_STREQ(s.SubstringCopy(0, 5).CStr(), "hello");
    EXPECT_TRUE(s.SubstringCopy(3, 0).IsEmpty());
    fString out("x");
    s.Substring(out, 4, 3);
    EXPECT_STREQ(out.CStr(), "o w");

    // Find returns the index of the first match at or after the start, or -1; an empty pattern
    // matches at the start itself.
    EXPECT_EQ(s.Find("o"), 4);
    EXPECT_EQ(s.Find("o", 5), 7);
    EXPECT_EQ(s.Find("xyz"), -1);
    EXPECT_EQ(s.Find("", 3), 3);
    EXPECT_EQ(s.Find("d", 100), -1);
    // A match at 3 ends at 6, within the limit of 6; with a limit of 5 it would end past it, and a
    // pattern longer than the range never matches.
    EXPECT_EQ(fString::FindBytes("abcabc", 1, 6, "abc", 3), 3);
    EXPECT_EQ(fString::FindBytes("abcabc", 1, 5, "abc", 3), -1);  // would end past "to"
    EXPECT_EQ(fString::FindBytes("ab", 0, 2, "abc", 3), -1);
}

// Each writing path (append, writable pointer, ReplaceChar, Resize) splits the shared buffer
// first, so the original keeps "base".
TEST(String, CopyOnWrite) {
    fString original("base");
    fString copy(original);
    EXPECT_TRUE(copy.SharesBufferWith(original));
    copy.AppendCStr("-more");
    EXPECT_FALSE(copy.SharesBufferWith(original));
    EXPECT_STREQ(original.CStr(), "base");
    EXPECT_STREQ(copy.CStr(), "base-more");

    fString third(original);
    *third.GetWritablePtr(0) = 'c';
    EXPECT_STREQ(original.CStr(), "base");
    EXPECT_STREQ(third.CStr(), "case");

    fString fourth(original);
    EXPECT_EQ(fourth.ReplaceChar('a', 'A', 0, 100), 1u);
    EXPECT_STREQ(original.CStr(), "base");
    EXPECT_STREQ(fourth.CStr(), "bAse");

    fString fifth(original);
    fifth.Resize(2);
    EXPECT_STREQ(original.CStr(), "base");
    EXPECT_STREQ(fifth.CStr(), "ba");
}

// The source of each assignment or append lies in the string's own buffer, so it must be read
// before that buffer is replaced.
TEST(String, SelfAssignmentAndSelfAppend) {
    fString s("abc");
    const fString& alias = s;
    s = alias;
    EXPECT_STREQ(s.CStr(), "abc");
    s.AssignCStr(s.CStr() + 1);
    EXPECT_STREQ(s.CStr(), "bc");
    s.Append(s);
    EXPECT_STREQ(s.CStr(), "bcbc");
    for (int i = 0; i < 6; ++i) s.AppendCStr(s.CStr());  // source inside the growing buffer
    // Each append doubles the text, so six rounds turn 4 bytes into 4 << 6 = 256.
    EXPECT_EQ(s.Length(), 4u << 6);
    // "bcbc" doubled stays alternating; a "cc" would mean a copy read the buffer after it had
    // begun to change.
    EXPECT_EQ(s.Find("cc"), -1);
}

// Shrinking keeps the capacity; growing takes the larger of the new length and capacity plus half:
// 6 gives max(6, 7) = 7, then 20 gives max(20, 7 + 3) = 20.
TEST(String, ResizeKeepsCapacityAndGrowsByHalf) {
    fString s("hello");
    s.Resize(2);
    EXPECT_STREQ(s.CStr(), "he");
    EXPECT_EQ(s.Capacity(), 5u);
    s.Resize(5);
    EXPECT_EQ(s.Capacity(), 5u);
    EXPECT_EQ(s.Length(), 5u);
    s.Resize(6);
    EXPECT_EQ(s.Capacity(), 7u);  // max(6, 5 + 5 / 2)
    s.Resize(20);
    EXPECT_EQ(s.Capacity(), 20u);

    fString grow;
    uint32_t reallocations = 0, lastCap = 0;
    for (int i = 0; i < 10000; ++i) {
        grow.AppendChar('x');
        if (grow.Capacity() != lastCap) ++reallocations, lastCap = grow.Capacity();
    }
    EXPECT_EQ(grow.Length(), 10000u);
    // Growing by half keeps reallocations few: 10000 single appends need fewer than 30.
    EXPECT_LT(reallocations, 30u);

    fString reserved;
    reserved.Reserve(64);
    EXPECT_EQ(reserved.Capacity(), 64u);
    EXPECT_TRUE(reserved.IsEmpty());
    fString other("abc");
    fString shared(other);
    // Reserve on a shared copy gives that copy its own buffer of 50; the original keeps its 3.
    shared.Reserve(50);
    EXPECT_EQ(shared.Capacity(), 50u);
    EXPECT_EQ(other.Capacity(), 3u);
    EXPECT_STREQ(shared.CStr(), "abc");
}

// Appending empty or null text leaves a string without a buffer.
TEST(String, AppendEmptyDoesNotAllocate) {
    fString s;
    s.AppendCStr("");
    s.AppendCStr(nullptr);
    s.Append(fString());
    EXPECT_EQ(s.Capacity(), 0u);
}

TEST(String, ConcatForms) {
    fString a("foo"), b("bar"), e;
    EXPECT_STREQ((a + b).CStr(), "foobar");
    EXPECT_STREQ(fString::ConcatCString(a, "!").CStr(), "foo!");
    EXPECT_STREQ(fString::ConcatToCString(">", b).CStr(), ">bar");
    EXPECT_STREQ(a.Concat(e).CStr(), "foo");
    EXPECT_TRUE((e + e).IsEmpty());
    EXPECT_EQ((e + e).Capacity(), 0u);
    // FromTwoRanges joins the first 2 bytes of "abc" with the first byte of "xyz"; FromBuffer
    // stops at the first NUL within the given length, and a null source or zero length gives an
    // empty string.
    EXPECT_STREQ(fString::FromTwoRanges("abc", 2, "xyz", 1).CStr(), "abx");
    EXPECT_STREQ(fString::FromBuffer("abc\0def", 7).CStr(), "abc");
    EXPECT_STREQ(fString::FromBuffer("abcdef", 4).CStr(), "abcd");
    EXPECT_TRUE(fString::FromBuffer("abc", 0).IsEmpty());
    EXPECT_TRUE(fString::FromBuffer(nullptr, 5).IsEmpty());
    fString n("n=");
    n.AppendInt(-42);
    n.AppendChar(',');
    n.AppendUInt(4294967295u);
    EXPECT_STREQ(n.CStr(), "n=-42,4294967295");
}

// Text that is already lower case comes back sharing the buffer; bytes above 0x7F are left as they
// are.
TEST(String, ToLowerSharesWhenAlreadyLower) {
    fString lower("abc1");
    EXPECT_TRUE(lower.ToLower().SharesBufferWith(lower));
    fString mixed("aBc\xC9");
    fString l = mixed.ToLower();
    EXPECT_FALSE(l.SharesBufferWith(mixed));
    EXPECT_STREQ(l.CStr(), "abc\xC9");
    EXPECT_STREQ(mixed.CStr(), "aBc\xC9");
}

TEST(String, FormatShortAndLong) {
    fString s("old");
    fString::Format(s, "%d-%s", 7, "x");
    EXPECT_STREQ(s.CStr(), "7-x");
    fString::Format(s, "%s", "");
    EXPECT_TRUE(s.IsEmpty());
    // Lengths on both sides of 1024 and 2048 check that the result's capacity equals its exact
    // length.
    for (size_t n : {1023u, 1024u, 2048u, 2049u, 5000u}) {
        std::string expect(n - 1, 'q');
        expect += '!';
        fString::Format(s, "%s", expect.c_str());
        ASSERT_EQ(s.Length(), n);
        EXPECT_EQ(std::string(s.CStr()), expect);
        EXPECT_EQ(s.Capacity(), n);
    }
    std::string big(4992, 'z');
    // 1 + 4992 + 1 + 5 + 1 bytes give the 5000 checked below.
    fString::Format(s, "<%s|%05d>", big.c_str(), 42);
    EXPECT_EQ(std::string(s.CStr()), "<" + big + "|00042>");
    EXPECT_EQ(s.Length(), 5000u);
}

TEST(String, PackedStrings) {
    struct Row { std::vector<uint8_t> bytes; const char* text; } rows[] = {
        {{0x03, 0x80, 'a', 0, 'b', 0, 'c', 0}, "abc"},
        {{0x05, 0x00, 'a', 'b', 0, 'c', 'd'}, "ab"},
        {{0x00, 0x00}, ""},
        {{0x00, 0x80}, ""},
        {{0x02, 0x80, 0xE9, 0x01, 'z', 0}, "\xE9z"},  // low 8 bits of each unit
        {{0x02, 0x00, 'h', 'i', 'X'}, "hi"},
    };
    // The unbounded and the bounded reader must turn each byte row into the same text and replace
    // the old contents.
    for (const Row& r : rows) {
        fString s("stale");
        fString::ReadPacked(r.bytes.data(), s);
        EXPECT_STREQ(s.CStr(), r.text);
        fString t("stale");
        EXPECT_TRUE(fString::ReadPacked(r.bytes.data(), (uint32_t)r.bytes.size(), t));
        EXPECT_STREQ(t.CStr(), r.text);
    }
    // The bounded form refuses a header whose text runs past the data.
    const uint8_t truncated[] = {0x05, 0x80, 'a', 0, 'b'};
    fString t("stale");
    // A failed read leaves the string empty; a size too small to hold the header fails too.
    EXPECT_FALSE(fString::ReadPacked(truncated, sizeof truncated, t));
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_FALSE(fString::ReadPacked(truncated, 1, t));
}

// Leading blanks and a sign are skipped; the digit that would overflow is not read, so
// "2147483648" gives 214748364 with 9 bytes consumed. A lone sign is consumed with value 0, while
// text without a sign or digit consumes nothing.
TEST(Parse, IntRows) {
    struct Row { const char* text; int32_t value; int consumed; } rows[] = {
        {"  -42x", -42, 5},
        {"2147483648", 214748364, 9},
        {"2147483647", 2147483647, 10},
        {"-2147483648", INT32_MIN, 11},
        {"-2147483649", -214748364, 10},
        {"\t+17 ", 17, 4},
        {"abc", 0, 0},
        {" -", 0, 2},
        {"", 0, 0},
        {"0009", 9, 4},
    };
    for (const Row& r : rows) {
        const char* end = nullptr;
        EXPECT_EQ(ParseInt(r.text, &end), r.value) << r.text;
        EXPECT_EQ(end - r.text, r.consumed) << r.text;
        EXPECT_EQ(ParseInt(r.text, nullptr), r.value);
    }
}

// The unsigned parser stops the same way before overflow and accepts no minus sign: "-5" consumes
// nothing.
TEST(Parse, UIntRows) {
    struct Row { const char* text; uint32_t value; int consumed; } rows[] = {
        {"4294967296", 429496729u, 9},
        {"4294967295", 4294967295u, 10},
        {" 12ab", 12u, 3},
        {"-5", 0u, 0},
    };
    for (const Row& r : rows) {
        const char* end = nullptr;
        EXPECT_EQ(ParseUInt(r.text, &end), r.value) << r.text;
        EXPECT_EQ(end - r.text, r.consumed) << r.text;
    }
}

TEST(Parse, FloatRows) {
    const char* end = nullptr;
    const char* t1 = " \t1.5e2rest";
    EXPECT_FLOAT_EQ(ParseFloat(t1, &end), 150.0f);
    EXPECT_STREQ(end, "rest");
    const char* t2 = "  x";
    EXPECT_EQ(ParseFloat(t2, &end), 0.0f);
    EXPECT_EQ(end, t2 + 2);  // strtod reports its own start
    EXPECT_FLOAT_EQ(ParseFloat("-0.25", nullptr), -0.25f);
}

// The wide compares return the difference of the first unequal units: 'l' - 'p' at index 3, and 0
// - 0x100 where the first text ends.
TEST(Text, CaseInsensitiveCompares) {
    EXPECT_EQ(StrICmp("Bone", "BONE"), 0);
    EXPECT_LT(StrICmp("abc", "ABD"), 0);
    EXPECT_EQ(StrNICmp("abcX", "ABCy", 3), 0);
    const fWChar a[] = u"Hello", b[] = u"HELLO", c[] = u"Help";
    EXPECT_NE(WStrNCmp(a, b, 5), 0);
    EXPECT_EQ(WStrNICmp(a, b, 5), 0);
    EXPECT_EQ(WStrNCmp(a, c, 3), 0);
    EXPECT_EQ(WStrNCmp(a, c, 4), u'l' - u'p');
    EXPECT_EQ(WStrNCmp(a, c, 0), 0);
    EXPECT_EQ(WStrNICmp(u"ab", u"AB\u0100", 10), -0x100);
}

// The length is the longest prefix within the maximum that ends on a whole character: with a
// maximum of 2, "a" plus a two-byte character gives 1, and a four-byte character with a maximum of
// 3 gives 0.
TEST(Text, Utf8PrefixStopsBeforeASplitCharacter) {
    struct Row {
        const char* text;
        uint32_t    maximum, length;
    } rows[] = {
        {"abc", 3, 3},
        {"abc", 2, 2},
        {"a\xC3\xA9", 2, 1},
        {"a\xC3\xA9", 3, 3},
        {"\xE2\x82\xAC\xE2\x82\xAC", 4, 3},
        {"\xF0\x9D\x84\x9E", 3, 0},
        {"ab\x80\x80\x80\x80\x80", 6, 3},  // not UTF-8: at most 3 bytes back
        {"", 0, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Utf8PrefixLength(r.text, uint32_t(std::strlen(r.text)), r.maximum), r.length) << r.text;
}

// Narrow to wide widens each byte unsigned, so 0xE9 becomes 0x00E9; FromCStrN stops at the count
// or at the first NUL, whichever comes first.
TEST(WString, ConversionByCodeUnit) {
    fWString w("caf\xE9");
    ASSERT_EQ(w.Length(), 4u);
    EXPECT_EQ(w[3], 0x00E9);
    const fWChar units[] = {u'A', 0x263A, 0x0141, 0};
    fWString wide = fWString::FromWide(units);
    fString narrow(wide);
    EXPECT_STREQ(narrow.CStr(), "A:A");  // 0x263A -> 0x3A, 0x0141 -> 0x41
    EXPECT_TRUE(fWString::FromWide(nullptr).IsEmpty());
    EXPECT_TRUE(fWString("").IsEmpty());
    EXPECT_EQ(fWString::FromCStrN("abcdef", 3).Length(), 3u);
    EXPECT_EQ(fWString::FromCStrN("ab", 10).Length(), 2u);
    EXPECT_EQ(fWString::FromBuffer(units, 2).Length(), 2u);
    EXPECT_TRUE(fWString::FromInt(-12) == fWString("-12"));
    EXPECT_TRUE(fWString::FromUInt(4000000000u) == fWString("4000000000"));
}

// Wide strings split a shared buffer on append, append to themselves correctly and format past
// 3000 units.
TEST(WString, CopyOnWriteAndFormat) {
    fWString a("abc");
    fWString b(a);
    EXPECT_TRUE(b.SharesBufferWith(a));
    b.AppendChar(u'd');
    EXPECT_EQ(a.Length(), 3u);
    EXPECT_TRUE(b == fWString("abcd"));
    EXPECT_TRUE(a.ConcatChar(u'!') == fWString("abc!"));
    EXPECT_TRUE((a + b) == fWString("abcabcd"));
    a.Append(a);
    EXPECT_TRUE(a == fWString("abcabc"));
    fWString f;
    std::string big(3000, 'w');
    fWString::Format(f, "%s%d", big.c_str(), 5);
    EXPECT_EQ(f.Length(), 3001u);
    EXPECT_EQ(f[3000], u'5');
    f.AssignCStr("z");
    EXPECT_TRUE(f == fWString("z"));
}

// TempCStr writes into a ring of ten buffers per thread, so an eleventh call reuses the first
// buffer.
TEST(WString, TempCStrRotatesTenPerThread) {
    const char* texts[11];
    fWString values[11];
    for (int i = 0; i < 11; ++i) values[i] = fWString::FromInt(i * 111);
    for (int i = 0; i < 11; ++i) texts[i] = values[i].TempCStr();
    // The eleventh call reused the first slot; the other ten are still valid.
    for (int i = 1; i < 11; ++i) EXPECT_EQ(std::string(texts[i]), std::to_string(i * 111));
    EXPECT_STREQ(fWString().TempCStr(), "");

    // Another thread's calls use their own slots and leave ours alone.
    const char* mine = fWString("mine").TempCStr();
    std::thread other([] {
        fWString w("theirs");
        for (int i = 0; i < 25; ++i) EXPECT_STREQ(w.TempCStr(), "theirs");
    });
    other.join();
    EXPECT_STREQ(mine, "mine");
}

// Four threads copy and drop the same buffer 20000 times each, changing its share count at the
// same time; afterwards a copy still splits on write and base keeps its text.
TEST(String, SharedAcrossThreads) {
    fString base("shared text");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&base] {
            for (int i = 0; i < 20000; ++i) {
                fString c(base);
                fString d = c;
                ASSERT_EQ(d.Length(), 11u);
            }
        });
    for (auto& th : threads) th.join();
    fString last(base);
    last.AppendChar('!');
    EXPECT_STREQ(base.CStr(), "shared text");
}
