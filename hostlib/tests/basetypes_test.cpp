// labels: unit
// The library's string, buffer and wide-string types, result texts and small
// helpers.
#include "dwosrv/basetypes.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

using dwosrv::Buffer;
using dwosrv::String;
using dwosrv::WString;

namespace {

// --- String growth ---------------------------------------------------------

struct Growth
{
    // Characters asked for, without the terminator; capacity below does not count it either.
    uint32_t request;
    bool exact;
    uint32_t capacity;
};

void PrintTo(const Growth &g, std::ostream *os)
{
    *os << g.request << (g.exact ? " exact" : "") << " -> " << g.capacity;
}

class StringGrowth : public testing::TestWithParam<Growth> {};

TEST_P(StringGrowth, ReserveOnEmptyGivesBlockMinusOne)
{
    String s;
    s.Reserve(GetParam().request, GetParam().exact);
    EXPECT_EQ(s.Capacity(), GetParam().capacity);
    EXPECT_EQ(s.Length(), 0u);
    // A fresh block must read as an empty string, and the slot just past the capacity must hold a
    // NUL as well.
    EXPECT_EQ(s.CStr()[0], 0);
    EXPECT_EQ(s.CStr()[s.Capacity()], 0);
}

// One byte for the NUL is added, and a block is used only if it is larger than the sum: 14 needs
// 15 and gets 16, 15 needs 16 and gets 32. From 64 bytes on, exact takes the sum itself, so 63
// gives capacity 63, while the default goes to the next power of two and gives 127.
INSTANTIATE_TEST_SUITE_P(Table, StringGrowth,
                         testing::Values(Growth{1, false, 15}, Growth{14, false, 15},
                                         Growth{15, false, 31}, Growth{30, true, 31},
                                         Growth{31, false, 47}, Growth{47, false, 63},
                                         Growth{62, false, 63}, Growth{63, false, 127},
                                         Growth{63, true, 63}, Growth{100, true, 100},
                                         Growth{100, false, 127}, Growth{1000, false, 1023}));

TEST(String, ReserveZeroReleasesAndClearKeepsNothing)
{
    String s("some text that is long enough to need more than one block ......");
    EXPECT_GT(s.Capacity(), 0u);
    s.Clear();
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_STREQ(s.CStr(), "");
    s.Append("x");
    // Reserve(0) gives the block back. WString::Reserve differs: it returns at once when the
    // string already has a block.
    s.Reserve(0);
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_STREQ(s.CStr(), "");
}

TEST(String, GrowingKeepsContentAndTerminator)
{
    // Grows step by step through both Append forms, text and single character, so the content has
    // to survive several moves to a larger block.
    String s;
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        s.Append("ab");
        s.Append('c');
        expected += "abc";
    }
    EXPECT_EQ(s.Length(), expected.size());
    EXPECT_EQ(std::string(s.CStr()), expected);
    // 900 characters and a NUL need 901 bytes, which end up in a block of 1024.
    EXPECT_EQ(s.Capacity(), 1023u);
}

// --- Borrowing -------------------------------------------------------------

TEST(String, BorrowedTextIsCopiedOnChangeAndCallerTextUntouched)
{
    char caller[] = "borrowed";
    String s;
    s.Borrow(caller);
    EXPECT_TRUE(s.IsBorrowed());
    // Borrowing stores the caller's pointer without copying. The capacity stays 0 because the
    // string owns no block.
    EXPECT_EQ(s.CStr(), caller);
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_EQ(s.Length(), 8u);

    // The first change copies the text into an owned block, so the caller's array is not written
    // to.
    s.Append("!");
    EXPECT_FALSE(s.IsBorrowed());
    EXPECT_NE(s.CStr(), caller);
    EXPECT_GT(s.Capacity(), 0u);
    EXPECT_STREQ(s.CStr(), "borrowed!");
    EXPECT_STREQ(caller, "borrowed");
}

TEST(String, BorrowedTextSurvivesErase)
{
    char caller[] = "abcdef";
    String s;
    s.Borrow(caller);
    // Erasing shifts the tail down, which would overwrite the caller's array if the string did not
    // copy first. Removing two characters at index 1 leaves "adef".
    s.Erase(1, 2);
    EXPECT_STREQ(s.CStr(), "adef");
    EXPECT_STREQ(caller, "abcdef");
}

TEST(String, BorrowEmptyOrNullGivesSharedEmpty)
{
    String a, b;
    a.Borrow("");
    b.Borrow(nullptr);
    EXPECT_FALSE(a.IsBorrowed());
    EXPECT_FALSE(b.IsBorrowed());
    // Empty strings share one static terminator, so even the pointers are equal.
    EXPECT_EQ(a.CStr(), String().CStr());
    EXPECT_EQ(b.Length(), 0u);
}

TEST(String, CopyOfBorrowedOwnsItsText)
{
    char caller[] = "xyz";
    String s;
    s.Borrow(caller);
    String copy(s);
    // The borrowing string sees this change and the copy does not. A borrowed text must therefore
    // stay alive and unchanged for as long as the string uses it.
    caller[0] = 'Q';
    EXPECT_STREQ(copy.CStr(), "xyz");
    EXPECT_STREQ(s.CStr(), "Qyz");
}

// --- Searching and editing -------------------------------------------------

TEST(String, FindFamily)
{
    EXPECT_EQ(String().Find('a'), String::npos);
    // The not-found value is the largest signed 32-bit number, not the largest unsigned one.
    EXPECT_EQ(String::npos, 0x7fffffffu);
    const String s("a/b/c");
    EXPECT_EQ(s.Find('/'), 1u);
    EXPECT_EQ(s.Find('/', 2), 3u);
    EXPECT_EQ(s.Find('/', 99), String::npos);
    EXPECT_EQ(s.ReverseFind('/'), 3u);
    // The second argument is where the backward search starts, so the slash at index 3 is passed
    // over.
    EXPECT_EQ(s.ReverseFind('/', 2), 1u);
    EXPECT_EQ(s.ReverseFind('a', 0), 0u);
    EXPECT_EQ(String().ReverseFind('a'), String::npos);
    EXPECT_EQ(s.FindText("b/c"), 2u);
    // The arguments after the text are its length and the start index. Here one byte is sought
    // from index 4, the last character.
    EXPECT_EQ(s.FindText("c", 1, 4), 4u);
    EXPECT_EQ(s.FindText("c/", 2, 4), String::npos); // fewer bytes remain than sought
    // An empty search text is never found, not even at index 0.
    EXPECT_EQ(s.FindText("a", 0, 0), String::npos);
    EXPECT_EQ(s.FindText(nullptr, 1, 0), String::npos);
    EXPECT_EQ(s.FindText("a", 1, 5), String::npos);
}

struct NoCase
{
    const char *string;
    const char *text;
    // Only the sign is part of the contract; the size of the result may vary.
    int sign;
};

void PrintTo(const NoCase &c, std::ostream *os)
{
    *os << c.string << " vs " << (c.text ? c.text : "(null)");
}

class StringCompareNoCase : public testing::TestWithParam<NoCase> {};

TEST_P(StringCompareNoCase, Sign)
{
    const int result = String(GetParam().string).CompareNoCase(GetParam().text);
    // Reduces the result to -1, 0 or 1 for the comparison with the table.
    EXPECT_EQ((result > 0) - (result < 0), GetParam().sign);
}

// A null text compares like an empty one, and when one string is a prefix of the other, the longer
// one is greater.
INSTANTIATE_TEST_SUITE_P(Table, StringCompareNoCase,
                         testing::Values(NoCase{"ABCD", "abc", 1}, NoCase{"ab", "abc", -1},
                                         NoCase{"ABC", "abc", 0}, NoCase{"abd", "ABC", 1},
                                         NoCase{"", "", 0}, NoCase{"", nullptr, 0},
                                         NoCase{"a", nullptr, 1}));

TEST(String, SubstringAndEraseClamp)
{
    const String s("hello world");
    // The count is cut to what is left: from index 6 of 11 characters only 5 remain. A start
    // beyond the end gives an empty string instead of an error.
    EXPECT_STREQ(String(s, 6, 100).CStr(), "world");
    EXPECT_STREQ(String(s, 100, 3).CStr(), "");
    EXPECT_STREQ(String(s, 0, 5).CStr(), "hello");
    String e(s);
    e.Erase(5, 100);
    EXPECT_STREQ(e.CStr(), "hello");
    e.Erase(100, 1);
    EXPECT_STREQ(e.CStr(), "hello");
    e.Erase(0, 1);
    EXPECT_STREQ(e.CStr(), "ello");
}

TEST(String, ReplaceAllContinuesAfterReplacement)
{
    String s("aaa");
    // The search goes on behind the inserted text. If it looked at the replacement again, "a" to
    // "aa" would never end.
    EXPECT_EQ(s.ReplaceAll("a", "aa"), 3u);
    EXPECT_STREQ(s.CStr(), "aaaaaa");
    String t("x--y--z");
    EXPECT_EQ(t.ReplaceAll("--", ""), 2u);
    EXPECT_STREQ(t.CStr(), "xyz");
    // An empty search text matches nothing, so the string stays as it is and the count is 0.
    EXPECT_EQ(t.ReplaceAll("", "q"), 0u);
    EXPECT_EQ(t.ReplaceAll("nothing", "q"), 0u);
    EXPECT_STREQ(t.CStr(), "xyz");
}

TEST(String, FormatGrowsUntilItFits)
{
    String s;
    const std::string longText(500, 'k');
    // 500 characters, "=" and "42" make 503, the value returned. The text is far longer than the
    // smallest blocks, so the string has to grow to hold it.
    EXPECT_EQ(s.Format("%s=%d", longText.c_str(), 42), 503);
    EXPECT_EQ(std::string(s.CStr()), longText + "=42");
    EXPECT_EQ(s.Length(), 503u);
    s.AppendFormat(" %u", 7u);
    EXPECT_EQ(std::string(s.CStr()), longText + "=42 7");
    EXPECT_STREQ(String::FromFormat("%05d", 12).CStr(), "00012");
}

TEST(String, AppendAndAssignFromOwnText)
{
    String s("abc");
    // The source lies in the block that may move as it grows, so Append has to keep the old text
    // readable until it is copied. The next two calls do the same from the middle of the text.
    s.Append(s);
    EXPECT_STREQ(s.CStr(), "abcabc");
    s.Append(s.CStr() + 1, 2);
    EXPECT_STREQ(s.CStr(), "abcabcbc");
    s.Assign(s.CStr() + 3, 3);
    EXPECT_STREQ(s.CStr(), "abc");
    // The cast selects the overload for C strings. A null text empties the string and frees its
    // block.
    s.Assign(static_cast<const char *>(nullptr));
    EXPECT_EQ(s.Capacity(), 0u);
}

TEST(String, ResizeAndSetLength)
{
    String s("abcdef");
    s.Resize(3);
    EXPECT_STREQ(s.CStr(), "abc");
    // Setting the length to 0 releases the block, as Clear does.
    s.SetLength(0);
    EXPECT_EQ(s.Capacity(), 0u);
    String fresh;
    fresh.SetLength(0);
    EXPECT_EQ(fresh.Capacity(), 0u);
    fresh.Resize(20, true);
    EXPECT_EQ(fresh.Length(), 20u);
    EXPECT_EQ(fresh.Capacity(), 31u); // small sizes still round to a block
}

// --- Buffer ----------------------------------------------------------------

struct BufferGrowth
{
    // Plain bytes; unlike String, no room for a terminator is taken off the capacity below.
    uint64_t request;
    bool exact;
    uint64_t capacity;
};

void PrintTo(const BufferGrowth &g, std::ostream *os)
{
    *os << g.request << (g.exact ? " exact" : "") << " -> " << g.capacity;
}

class BufferGrowthTable : public testing::TestWithParam<BufferGrowth> {};

TEST_P(BufferGrowthTable, Reserve)
{
    Buffer b;
    b.Reserve(GetParam().request, GetParam().exact);
    EXPECT_EQ(b.Capacity(), GetParam().capacity);
}

// The capacity is the whole block. With exact, 15 bytes fit in 16 but 16 bytes already take 32;
// without it, 8 bytes are enough to move up to 32. From 64 bytes on, exact gives just the size
// asked for.
INSTANTIATE_TEST_SUITE_P(Table, BufferGrowthTable,
                         testing::Values(BufferGrowth{1, true, 16}, BufferGrowth{15, true, 16},
                                         BufferGrowth{16, true, 32}, BufferGrowth{7, false, 16},
                                         BufferGrowth{8, false, 32}, BufferGrowth{40, true, 48},
                                         BufferGrowth{63, true, 64}, BufferGrowth{64, true, 64},
                                         BufferGrowth{100, true, 100},
                                         BufferGrowth{100, false, 128}));

TEST(Buffer, CapacityZeroOwnsNothing)
{
    Buffer b;
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_EQ(b.Capacity(), 0u);
    b.Assign("abc", 3);
    EXPECT_EQ(b.Length(), 3u);
    // Clear only sets the length to 0 and keeps the block for reuse, unlike String::Clear. Free is
    // the call that gives it back.
    b.Clear();
    EXPECT_EQ(b.Length(), 0u);
    EXPECT_GT(b.Capacity(), 0u);
    b.Free();
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_EQ(b.Capacity(), 0u);
}

TEST(Buffer, InsertGapAndEraseMoveTheTail)
{
    Buffer b("0123456789", 10);
    // InsertGap returns an offset instead of a pointer, because growing may move the block. Data()
    // is therefore read again afterwards.
    const uint64_t at = b.InsertGap(3, 4);
    EXPECT_EQ(at, 3u);
    EXPECT_EQ(b.Length(), 14u);
    std::memcpy(b.Data() + at, "abcd", 4);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b.Data()), 14), "012abcd3456789");
    // Takes out "12abc", the five bytes from index 1, and returns the index where the tail now
    // begins.
    EXPECT_EQ(b.Erase(1, 5), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b.Data()), b.Length()), "0d3456789");
    // Only four bytes follow index 5, so the count is cut to 4.
    b.Erase(5, 100);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b.Data()), b.Length()), "0d345");
    b.InsertGap(100, 2); // clamped to the end
    EXPECT_EQ(b.Length(), 7u);
}

TEST(Buffer, AttachShrinkAndBorrow)
{
    Buffer b;
    void *block = dwosrv::MallocOrThrow(5);
    std::memcpy(block, "hello", 5);
    // The buffer takes over the block without copying or rounding, so the test does not free it.
    // The block has to come from the library's allocator.
    b.Attach(block, 5);
    EXPECT_EQ(b.Capacity(), 5u);
    EXPECT_EQ(b.Data(), block);
    // A null block with a size is treated as a failed allocation.
    EXPECT_THROW(b.Attach(nullptr, 3), std::bad_alloc);

    b.Resize(100);
    // Making the buffer shorter does not reduce its capacity. Only ShrinkToFit does, and it goes
    // to exactly 2 bytes without rounding up to a block.
    b.Resize(2);
    b.ShrinkToFit();
    EXPECT_EQ(b.Capacity(), 2u);
    b.Resize(0);
    b.ShrinkToFit();
    EXPECT_EQ(b.Data(), nullptr);

    const char caller[] = "abc";
    b.Borrow(caller, 3);
    EXPECT_EQ(b.Capacity(), 0u);
    // Appending to borrowed bytes copies them into an owned block first, as String does.
    b.Append("d", 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b.Data()), 4), "abcd");
    EXPECT_STREQ(caller, "abc");
}

TEST(Buffer, ListOfStringsDestroysEntries)
{
    // The entries are too long for the smallest block, and the list grows while it holds them, so
    // each must keep its own text through the moves. Their destruction when the list ends is
    // exercised but not checked by an assertion.
    dwosrv::BufferOf<String> list;
    for (int i = 0; i < 50; ++i)
        list.Append(String::FromFormat("entry number %d with some length", i));
    EXPECT_EQ(list.Count(), 50u);
    EXPECT_STREQ(list[49].CStr(), "entry number 49 with some length");
    EXPECT_STREQ(list[0].CStr(), "entry number 0 with some length");
}

// --- WString and Guid ------------------------------------------------------

TEST(WString, GrowthAndAssign)
{
    // The wide counterpart of the String table, with 4 bytes per character. n = 3 needs 16 bytes,
    // which is not below 16, so it gets 32 and a capacity of (32 - 1) / 4 = 7. n = 15 needs 64:
    // exact keeps that and gives 15, the default takes 128 and gives 31.
    const struct {
        uint32_t n;
        bool exact;
        uint32_t capacity;
    } table[] = {{1, false, 3}, {2, false, 3}, {3, false, 7}, {6, false, 7}, {10, false, 11},
                 {14, false, 15}, {15, true, 15}, {15, false, 31}, {40, true, 40}};
    for (const auto &row : table) {
        WString w;
        // Resize sends the request through Reserve, and a new object makes sure that no earlier
        // block is reused.
        w.Resize(row.n, row.exact);
        EXPECT_EQ(w.Capacity(), row.capacity) << row.n;
        EXPECT_EQ(w.Data()[w.Capacity()], 0);
    }
    WString w;
    const wchar_t text[] = L"wide";
    w.Assign(text, 4);
    EXPECT_EQ(std::wstring(w.Data()), L"wide");
    // A NUL as the first character counts as empty text whatever the count says, and the block is
    // released.
    w.Assign(L"\0x", 2);
    EXPECT_EQ(w.Length(), 0u);
    EXPECT_EQ(w.Capacity(), 0u);
    w.Assign(nullptr, 3);
    EXPECT_EQ(w.Length(), 0u);
}

TEST(Guid, FormatForms)
{
    // The last eight bytes are printed in array order: the first two form the fourth group and the
    // other six the fifth.
    const dwosrv::Guid g{0x1b4e28ba, 0x2fa1, 0x11d2, {0x88, 0x3f, 0x00, 0x16, 0xd3, 0xcc, 0xa4, 0x27}};
    char text[64];
    g.Format(text, sizeof text, true);
    EXPECT_STREQ(text, "{1b4e28ba-2fa1-11d2-883f-0016d3cca427}");
    // 32 hex digits and 4 dashes make 36 characters, and the braces make 38.
    EXPECT_EQ(std::strlen(text), 38u);
    g.Format(text, sizeof text, false);
    EXPECT_EQ(std::strlen(text), 36u);
    // The size includes the NUL, so 9 leaves room for 8 characters and the rest is cut.
    g.Format(text, 9, false);
    EXPECT_STREQ(text, "1b4e28ba");
    EXPECT_STREQ(String(g).CStr(), "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    EXPECT_EQ(std::wstring(WString(g, true).Data()), L"{1b4e28ba-2fa1-11d2-883f-0016d3cca427}");
}

// --- Results and helpers ---------------------------------------------------

TEST(Result, GetErrorTextBounds)
{
    EXPECT_STREQ(dwosrv::GetErrorText(0), "No error.");
    EXPECT_STREQ(dwosrv::GetErrorText(-13), "I/O error.");
    // -34 is the last code with a text; the next lines test both sides of the range and the
    // extreme values, where a careless negation would overflow.
    EXPECT_STREQ(dwosrv::GetErrorText(-34), "End of file.");
    EXPECT_STREQ(dwosrv::GetErrorText(-35), "UNKNOWN");
    EXPECT_STREQ(dwosrv::GetErrorText(1), "UNKNOWN");
    EXPECT_STREQ(dwosrv::GetErrorText(INT32_MIN), "UNKNOWN");
    EXPECT_STREQ(dwosrv::GetErrorText(INT32_MAX), "UNKNOWN");
}

TEST(Result, ErrnoMapping)
{
    // Several errors share a result: five of them map to -13, the code whose text is "I/O error.",
    // although EIO itself maps to -7. The unknown value -1 also gives -7.
    const struct {
        int error;
        int32_t result;
    } table[] = {{0, 0},        {ENOEXEC, -13}, {EAGAIN, -13}, {EACCES, -8},    {EBUSY, -13},
                 {ENODEV, -5},  {EINVAL, -2},   {EPIPE, -13},  {ERANGE, -2},    {EPROTO, -3},
                 {EOPNOTSUPP, -4}, {ETIMEDOUT, -13}, {EIO, -7}, {-1, -7}};
    for (const auto &row : table)
        EXPECT_EQ(dwosrv::ErrnoToResult(row.error), row.result) << row.error;
}

TEST(TextUtil, NextPowerOfTwo)
{
    EXPECT_EQ(dwosrv::NextPowerOfTwo(0), 2u);
    EXPECT_EQ(dwosrv::NextPowerOfTwo(1), 2u);
    // The result is greater than the argument even when that is already a power of two. WString
    // depends on this: 64 bytes become 128.
    EXPECT_EQ(dwosrv::NextPowerOfTwo(16), 32u);
    EXPECT_EQ(dwosrv::NextPowerOfTwo(31), 32u);
    EXPECT_EQ(dwosrv::NextPowerOfTwo(0x7fffffff), 0x80000000u);
    // The next power would need 33 bits, so the result stops at the largest 32-bit value.
    EXPECT_EQ(dwosrv::NextPowerOfTwo(0x80000000u), 0xFFFFFFFFu);
}

TEST(TextUtil, BitStringsRoundTripFromTheEnd)
{
    // Filled with a pattern so that bits left over from before would show up in the result.
    uint32_t words[2] = {0xdeadbeef, 0xdeadbeef};
    // 34 characters: the last 32 fill word 0, with "x" at bit 31 and "101" as the value 5, and the
    // two ones in front go to word 1.
    const std::string text = "11x" + std::string(28, '0') + "101";
    dwosrv::ParseBitString(String(text.c_str()), words, 2);
    EXPECT_EQ(words[0], 0x80000005u); // "x" counts as set; bit 31 is the 32nd from the end
    EXPECT_EQ(words[1], 0x3u);        // the text ran out after two bits of word 1

    String out;
    // The length set here decides how many bits are written. 36 digits show two leading zeros for
    // bits 35 and 34, and the "x" comes back as "1".
    out.Resize(36);
    const uint32_t back[2] = {0x80000005u, 0x3u};
    dwosrv::FormatBitString(back, 2, out);
    EXPECT_EQ(std::string(out.CStr()), "00111" + std::string(28, '0') + "101");
}

TEST(TextUtil, CaseConversionInPlace)
{
    // Arrays and not literals, because the conversion writes into the text it is given. Digits and
    // blanks stay as they are.
    char narrow[] = "MiXeD 1";
    EXPECT_STREQ(dwosrv::StrToUpper(narrow), "MIXED 1");
    EXPECT_STREQ(dwosrv::StrToLower(narrow), "mixed 1");
    wchar_t wide[] = L"MiXeD";
    EXPECT_EQ(std::wstring(dwosrv::WcsToUpper(wide)), L"MIXED");
    EXPECT_EQ(std::wstring(dwosrv::WcsToLower(wide)), L"mixed");
}

TEST(Memory, RunOnceRunsOnce)
{
    // Static, so the lambda can count without capturing anything.
    static int calls = 0;
    static dwosrv::OnceFlag flag = DWOSRV_ONCE_INIT;
    // The later calls must return 0 as well, although they do not run the function again.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(dwosrv::RunOnce(&flag, [] { ++calls; }), 0);
    EXPECT_EQ(calls, 1);
}

} // namespace
