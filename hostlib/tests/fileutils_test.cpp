// labels: unit
// File and path helpers: path-text tables, globbing a real directory, line
// reading, whole-file reads and their size cap, temporary files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "dwosrv/fileutils.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

// The last test remounts /tmp read-only, which must not reach the /tmp of the host.
ZUV_TEST_NEEDS_SANDBOX();

using namespace dwosrv;

namespace {

// Copies by stored length rather than up to a zero byte, so a wrong Length() shows up in the
// comparison.
std::string str(const String &s)
{
    return std::string(s.Data(), s.Length());
}

struct PathCase
{
    const char *input;
    const char *expected;
};
void PrintTo(const PathCase &c, std::ostream *os) { *os << '"' << c.input << '"'; }

class NormalizePathTest : public ::testing::TestWithParam<PathCase>
{
};

TEST_P(NormalizePathTest, Normalizes)
{
    EXPECT_EQ(GetParam().expected, str(NormalizePath(GetParam().input))) << GetParam().input;
}

// ".." at the root stays at the root, and repeated or trailing slashes vanish. Only whole
// components "." and ".." are special: "..b", "..." and ".hidden" are ordinary names. In
// "/a/b/c/../../d" the two ".." remove c and then b, leaving "/a/d".
INSTANTIATE_TEST_SUITE_P(Cases, NormalizePathTest,
                         ::testing::Values(PathCase{"/", "/"}, PathCase{"//", "/"}, PathCase{"/..", "/"},
                                           PathCase{"/.", "/"}, PathCase{"/a/..", "/"},
                                           PathCase{"/a/b/../c", "/a/c"}, PathCase{"///a//b/", "/a/b"},
                                           PathCase{"/abc/../def", "/def"}, PathCase{"/a/b/c/../../d", "/a/d"},
                                           PathCase{"/a/..b", "/a/..b"}, PathCase{"/a/./b/.", "/a/b"},
                                           PathCase{"/../../x", "/x"}, PathCase{"/a/b/../../..", "/"},
                                           PathCase{"/.hidden/...", "/.hidden/..."}));

TEST(NormalizePath, RelativePathGoesFromTheCurrentDirectory)
{
    zuvtest::TempDir dir;
    char saved[4096];
    // The current directory belongs to the whole process, so it is saved here and restored before
    // the checks and before the temporary directory is removed.
    ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    const std::string result = str(NormalizePath("x/../y/./z"));
    const std::string absolute = str(MakeAbsolutePath("q"));
    const std::string dotted = str(JoinCurrentDirectory("q"));
    ASSERT_EQ(0, chdir(saved));
    char real[4096];
    // The current directory is reported with its links resolved, so the expected path must be
    // resolved as well.
    ASSERT_NE(nullptr, realpath(dir.path().c_str(), real));
    EXPECT_EQ(std::string(real) + "/y/z", result);
    EXPECT_EQ(std::string(real) + "/q", absolute);
    // JoinCurrentDirectory merely puts "./" in front and does not look up the directory.
    EXPECT_EQ("./q", dotted);
    EXPECT_EQ("/abs", str(MakeAbsolutePath("/abs")));
}

struct JoinCase
{
    // Entries may be null; such parts are skipped, just like empty ones.
    std::vector<const char *> parts;
    const char *expected;
};
void PrintTo(const JoinCase &c, std::ostream *os)
{
    for (const char *part : c.parts)
        *os << '"' << (part ? part : "(null)") << "\" ";
    *os << "-> \"" << c.expected << '"';
}

class JoinPathTest : public ::testing::TestWithParam<JoinCase>
{
};

TEST_P(JoinPathTest, Joins)
{
    const auto &parts = GetParam().parts;
    // The count is passed separately because a null entry does not end the list. For the empty
    // case data() may itself be null, with a count of 0.
    EXPECT_EQ(GetParam().expected, str(JoinPath(uint32_t(parts.size()), parts.data())));
}

// A part that starts with a slash discards what came before, so "a", "/b", "c" gives "/b/c". A
// slash is inserted unless the text so far already ends in '/', '\\' or ':', as in "c:" and "d"
// giving "c:d". No usable parts give an empty string.
INSTANTIATE_TEST_SUITE_P(Cases, JoinPathTest,
                         ::testing::Values(JoinCase{{"/x", "y/", "z"}, "/x/y/z"},
                                           JoinCase{{"a", "/b", "c"}, "/b/c"},
                                           JoinCase{{"a", "", nullptr, "b"}, "a/b"},
                                           JoinCase{{"/a", "/b", "/c"}, "/c"},
                                           JoinCase{{"c:", "d"}, "c:d"},
                                           JoinCase{{"a\\", "b"}, "a\\b"},
                                           JoinCase{{"", ""}, ""},
                                           JoinCase{{}, ""}));

struct SplitCase
{
    const char *path;
    // Keeps its trailing slash, so directory and file put together give the path again.
    const char *directory;
    const char *file;
    const char *base;
    // Given without its dot.
    const char *extension;
    bool hasExtension;
};
void PrintTo(const SplitCase &c, std::ostream *os) { *os << '"' << c.path << '"'; }

class PathPartsTest : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(PathPartsTest, Splits)
{
    const SplitCase &c = GetParam();
    // Filled beforehand to show that both outputs are overwritten, also when the result is empty.
    String directory("junk"), file("junk");
    SplitPath(c.path, directory, file);
    EXPECT_EQ(c.directory, str(directory));
    EXPECT_EQ(c.file, str(file));
    // The single-part functions have to agree with what SplitPath returned.
    EXPECT_EQ(c.directory, str(GetDirectory(c.path)));
    EXPECT_EQ(c.file, str(GetFileName(c.path)));
    EXPECT_EQ(c.base, str(GetBaseName(c.path)));
    EXPECT_EQ(c.extension, str(GetExtension(c.path)));
    EXPECT_EQ(c.hasExtension, HasExtension(c.path));
}

// The last dot of the file name decides: "b.tar.gz" splits into "b.tar" and "gz", while the dot in
// "/a.d/" is ignored. ".bashrc" has an empty base and is all extension. A colon does not separate
// a directory here, unlike in JoinPath.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathPartsTest,
    ::testing::Values(SplitCase{"file.txt", "", "file.txt", "file", "txt", true},
                      SplitCase{"/dir/", "/dir/", "", "", "", false},
                      SplitCase{"/a/b.tar.gz", "/a/", "b.tar.gz", "b.tar", "gz", true},
                      SplitCase{"/a.d/noext", "/a.d/", "noext", "noext", "", false},
                      SplitCase{"/home/.bashrc", "/home/", ".bashrc", "", "bashrc", true},
                      SplitCase{"/", "/", "", "", "", false}, SplitCase{"", "", "", "", "", false},
                      SplitCase{"c:name", "", "c:name", "c:name", "", false}));

TEST(ReplaceExtension, ReplacesOrAppends)
{
    // The new extension may come with or without its dot. An empty or null one removes the old
    // extension together with the dot.
    EXPECT_EQ("/a/b.log", str(ReplaceExtension("/a/b.txt", "log")));
    EXPECT_EQ("/a/b.log", str(ReplaceExtension("/a/b.txt", ".log")));
    EXPECT_EQ("/a/b", str(ReplaceExtension("/a/b.txt", "")));
    EXPECT_EQ("/a/b", str(ReplaceExtension("/a/b.txt", nullptr)));
    EXPECT_EQ("/a.d/b.log", str(ReplaceExtension("/a.d/b", "log")));
    EXPECT_TRUE(IsAbsolutePath("/x"));
    EXPECT_FALSE(IsAbsolutePath("x/"));
    EXPECT_FALSE(IsAbsolutePath(nullptr));
}

std::vector<std::string> names(const StringList &list)
{
    std::vector<std::string> out;
    for (uint64_t i = 0; i < list.Count(); ++i)
        out.push_back(str(list[i]));
    // Directory order is arbitrary, so the names are sorted by byte value: '.' before 'X' before
    // 'a'. The expected lists below are written in that order.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Glob, MatchesNamesOfTheDirectoryIgnoringCase)
{
    zuvtest::TempDir dir;
    // "log" lacks the dot and must not match "*.log", whereas "X.LOG" must.
    for (const char *name : {"a.log", "X.LOG", ".hidden.log", "b.txt", "log"})
        zuvtest::writeFile(dir.file(name), "x");
    // A directory whose name matches is listed too, but deep.log inside it is not, as the search
    // does not descend.
    ASSERT_EQ(0, mkdir(dir.file("sub.log").c_str(), 0755));
    zuvtest::writeFile(dir.file("sub.log") + "/deep.log", "x");

    const std::string d = dir.path() + "/";
    EXPECT_EQ((std::vector<std::string>{d + ".hidden.log", d + "X.LOG", d + "a.log", d + "sub.log"}),
              names(Glob((d + "*.log").c_str())));
    // A lone star has no rule for leading dots.
    EXPECT_EQ((std::vector<std::string>{d + ".", d + "..", d + ".hidden.log", d + "X.LOG", d + "a.log",
                                        d + "b.txt", d + "log", d + "sub.log"}),
              names(Glob((d + "*").c_str())));
    EXPECT_EQ(0u, Glob("*.log").Count());
    // A directory that does not exist gives an empty list rather than an error.
    EXPECT_EQ(0u, Glob((d + "missing/*").c_str()).Count());
    // '?' stands for one character, and the result has the spelling found on disk, not that of the
    // pattern.
    EXPECT_EQ(d + "b.txt", str(GlobFirst((d + "B.T?T").c_str())));
    EXPECT_EQ("", str(GlobFirst((d + "*.none").c_str())));
}

TEST(FileTests, KindsOfPath)
{
    zuvtest::TempDir dir;
    zuvtest::writeFile(dir.file("f"), "");
    // The target does not exist. PathExists follows the link and therefore answers false, although
    // the link itself is there.
    ASSERT_EQ(0, symlink("missing", dir.file("dangling").c_str()));
    EXPECT_TRUE(FileExists(dir.file("f").c_str()));
    EXPECT_TRUE(IsFile(dir.file("f").c_str()));
    EXPECT_FALSE(IsDirectory(dir.file("f").c_str()));
    EXPECT_TRUE(IsDirectory(dir.path().c_str()));
    EXPECT_FALSE(IsFile(dir.path().c_str()));
    EXPECT_TRUE(PathExists(dir.path().c_str()));
    EXPECT_FALSE(PathExists(dir.file("dangling").c_str()));
    EXPECT_FALSE(FileExists(dir.file("none").c_str()));
    EXPECT_FALSE(FileExists(nullptr));
}

TEST(TextFile, LinesWithoutLineEnds)
{
    zuvtest::TempDir dir;
    // Mixes the cases: "\r\n" and "\n" both end a line, an empty line is kept, text between a lone
    // '\r' and the next '\n' is dropped, and the last line needs no line end.
    zuvtest::writeFile(dir.file("t"), "one\r\ntwo\n\nthree\rjunk\nlast");
    TextFileReader reader;
    ASSERT_TRUE(ReadTextFile(reader, dir.file("t").c_str()));
    std::vector<std::string> lines;
    while (char *line = NextLine(reader))
        lines.push_back(line);
    EXPECT_EQ((std::vector<std::string>{"one", "two", "", "three", "last"}), lines);
    // After the end, further calls keep returning null.
    EXPECT_EQ(nullptr, NextLine(reader));

    // A failed read leaves the reader without its former data, so NextLine cannot hand out lines
    // of the previous file.
    EXPECT_FALSE(ReadTextFile(reader, dir.file("none").c_str()));
    EXPECT_EQ(nullptr, reader.m_data);
    EXPECT_EQ(nullptr, NextLine(reader));
    zuvtest::writeFile(dir.file("empty"), "");
    // An empty file is a success without lines, in contrast to the missing file above.
    ASSERT_TRUE(ReadTextFile(reader, dir.file("empty").c_str()));
    EXPECT_EQ(nullptr, NextLine(reader));
}

struct NameValueCase
{
    const char *line;
    bool ok;
    const char *name;
    const char *value;
};
void PrintTo(const NameValueCase &c, std::ostream *os) { *os << '"' << c.line << '"'; }

class SplitNameValueTest : public ::testing::TestWithParam<NameValueCase>
{
};

TEST_P(SplitNameValueTest, Splits)
{
    // SplitNameValue takes a writable line, so each case works on a copy of its literal.
    std::string line = GetParam().line;
    char *name = nullptr, *value = nullptr;
    ASSERT_EQ(GetParam().ok, SplitNameValue(line.data(), name, value, '='));
    // After a failure name and value are not looked at; the empty strings in those rows are
    // placeholders.
    if (GetParam().ok) {
        EXPECT_STREQ(GetParam().name, name);
        EXPECT_STREQ(GetParam().value, value);
    }
}

// The first '=' separates and later ones belong to the value, so "password==x=" gives "=x=".
// Blanks and tabs around both halves are trimmed while inner ones stay. An empty name or value is
// accepted; a line without '=' is not.
INSTANTIATE_TEST_SUITE_P(Cases, SplitNameValueTest,
                         ::testing::Values(NameValueCase{"user=admin", true, "user", "admin"},
                                           NameValueCase{"  user \t=  a b c \t", true, "user", "a b c"},
                                           NameValueCase{"password==x=", true, "password", "=x="},
                                           NameValueCase{"name=", true, "name", ""},
                                           NameValueCase{"=v", true, "", "v"},
                                           NameValueCase{"no separator", false, "", ""},
                                           NameValueCase{"   ", false, "", ""},
                                           NameValueCase{"", false, "", ""}));

TEST(ReadFileToBuffer, WholeFileWithTwoZeroBytesBehind)
{
    zuvtest::TempDir dir;
    // The explicit length keeps the zero byte and the 'c' after it.
    zuvtest::writeFile(dir.file("a"), std::string("ab\0c", 4));
    zuvtest::writeFile(dir.file("b"), "XYZ");
    Buffer buffer;
    // Old content shows that reading replaces the buffer, where appending extends it.
    buffer.Assign("old", 3);
    ASSERT_TRUE(ReadFileToBuffer(buffer, "rb", dir.file("a").c_str()));
    ASSERT_EQ(4u, buffer.Length());
    // Six bytes: the four of the file and two zero bytes, which Length() does not count.
    EXPECT_EQ(0, std::memcmp(buffer.Data(), "ab\0c\0\0", 6));
    ASSERT_TRUE(AppendFileToBuffer(buffer, "rb", dir.file("b").c_str()));
    ASSERT_EQ(7u, buffer.Length());
    // The appended text starts where the earlier zero bytes stood, and two new ones follow the
    // seven bytes.
    EXPECT_EQ(0, std::memcmp(buffer.Data(), "ab\0cXYZ\0\0", 9));
    // A failed read leaves the buffer empty, not with its former content.
    EXPECT_FALSE(ReadFileToBuffer(buffer, "rb", dir.file("none").c_str()));
    EXPECT_EQ(0u, buffer.Length());
}

TEST(ReadFileToBuffer, SizeCapOf64MiB)
{
    zuvtest::TempDir dir;
    const std::string big = dir.file("big");
    // Sparse files: no disk is used.
    zuvtest::writeFile(big, "");
    // Extends the file to one byte above the cap.
    ASSERT_EQ(0, truncate(big.c_str(), off_t(kMaxWholeFileSize) + 1));
    Buffer buffer;
    EXPECT_FALSE(ReadFileToBuffer(buffer, "rb", big.c_str()));
    TextFileReader reader;
    EXPECT_FALSE(ReadTextFile(reader, big.c_str()));

    const std::string limit = dir.file("limit");
    zuvtest::writeFile(limit, "");
    // Four bytes below the cap, so the outcome depends on what the buffer holds already: 5 + (cap
    // - 4) is one too many, 4 + (cap - 4) fits exactly.
    ASSERT_EQ(0, truncate(limit.c_str(), off_t(kMaxWholeFileSize) - 4));
    zuvtest::writeFile(dir.file("five"), "12345");
    zuvtest::writeFile(dir.file("four"), "1234");
    ASSERT_TRUE(ReadFileToBuffer(buffer, "rb", dir.file("five").c_str()));
    EXPECT_FALSE(AppendFileToBuffer(buffer, "rb", limit.c_str()));
    // Unlike a failed read, a refused append keeps the existing five bytes.
    EXPECT_EQ(5u, buffer.Length());
    ASSERT_TRUE(ReadFileToBuffer(buffer, "rb", dir.file("four").c_str()));
    ASSERT_TRUE(AppendFileToBuffer(buffer, "rb", limit.c_str()));
    EXPECT_EQ(kMaxWholeFileSize, buffer.Length());
}

TEST(MakeTempFileName, CreatesPrivateFilesWithFreshNames)
{
    const std::string first = str(MakeTempFileName());
    const std::string second = str(MakeTempFileName());
    ASSERT_EQ(0u, first.rfind("/tmp/fyx", 0)) << first;
    // Eight characters of "/tmp/fyx" and six that vary.
    EXPECT_EQ(14u, first.size());
    EXPECT_NE(first, second);
    struct stat info;
    // The call creates the file as well as naming it, so the name is already taken when the caller
    // gets it.
    ASSERT_EQ(0, stat(first.c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(0600u, info.st_mode & 0777);
    EXPECT_EQ(0, info.st_size);
}

TEST(MakeTempFileName, NoNameWhenTmpIsNotWritable)
{
    // The test runs in its own namespace with a private /tmp.
    ASSERT_EQ(0, mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_RDONLY, nullptr));
    // Both names are fetched while /tmp is read-only, and it is made writable again before the
    // checks.
    const std::string name = str(MakeTempFileName());
    const std::string again = str(MakeTempFileName());
    ASSERT_EQ(0, mount(nullptr, "/tmp", nullptr, MS_REMOUNT, nullptr));
    // A guessable fallback name would let another user plant the file first.
    EXPECT_EQ("", name);
    EXPECT_EQ("", again);
}

} // namespace
