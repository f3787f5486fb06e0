/*
 * Helpers for testing and reading files, cutting text into lines and fields, and building paths.
 * Ordinary failures come back as false, null or an empty result. A TextFileReader holds the whole
 * file in one block; NextLine and SplitNameValue cut it up in place, so their pointers last only
 * until the reader is released or loaded again. Most of the path functions rest on SplitPath and
 * JoinPath and look only at the text, not the disk.
 */
#include "dwosrv/fileutils.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dwosrv/memory.h"

namespace dwosrv {

namespace {

constexpr uint32_t kMaxWorkingDirectory = 4096;
// A dot starts an extension only when it is the last of these characters in the path.
constexpr const char *kPathMarks = ".:/\\";

// The size of an open file, or -1 when it cannot be told.
long FileSize(FILE *file)
{
    // Seeks to the end and back, leaving the position at the start for the read that follows. A
    // pipe cannot seek and so gives -1.
    if (std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    const long size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0)
        return -1;
    return size;
}

// Appends the whole file to the buffer when the total stays within the cap;
// two zero bytes follow the data without being counted.
bool ReadWholeFile(Buffer &buffer, const char *mode, const char *path)
{
    if (!path || !mode)
        return false;
    FILE *file = std::fopen(path, mode);
    if (!file)
        return false;
    const uint64_t start = buffer.Length();
    const long size = FileSize(file);
    // Testing start against the cap first keeps the subtraction from wrapping below zero.
    bool ok = size >= 0 && start <= kMaxWholeFileSize && uint64_t(size) <= kMaxWholeFileSize - start;
    if (ok) {
        buffer.Resize(start + uint64_t(size) + 2, true);
        const size_t got = std::fread(buffer.Data() + start, 1, size_t(size), file);
        ok = !std::ferror(file);
        buffer.Data()[start + got] = 0;
        buffer.Data()[start + got + 1] = 0;
        // The count comes from what was read, which may be less than the measured size. After a
        // read error the length returns to what it was before the call.
        buffer.Resize(ok ? start + got : start);
    }
    std::fclose(file);
    return ok;
}

uint32_t LastOf(const char *path, const char *set)
{
    String text;
    text.Borrow(path);
    return text.FindLastOf(set);
}

} // namespace

// Ends the life of every line handed out by NextLine, since they point into this block.
void TextFileReader::Release()
{
    FreeMemory(m_data);
    m_data = m_end = m_cursor = nullptr;
}

// True for directories too. Links are followed, so a link whose target is gone counts as missing.
bool FileExists(const char *path)
{
    return path && access(path, F_OK) == 0;
}

bool PathExists(const char *path)
{
    struct stat info;
    return path && stat(path, &info) == 0;
}

bool IsFile(const char *path)
{
    struct stat info;
    return path && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

bool IsDirectory(const char *path)
{
    struct stat info;
    return path && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool ReadTextFile(TextFileReader &reader, const char *path)
{
    // The old contents go first, so after a failed read the reader is empty instead of holding the
    // previous file.
    reader.Release();
    if (!path)
        return false;
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    const long size = FileSize(file);
    bool ok = size >= 0 && uint64_t(size) <= kMaxWholeFileSize;
    if (ok) {
        // The extra byte holds a zero at m_end, which ends a last line that has no newline.
        char *data = static_cast<char *>(MallocOrThrow(size_t(size) + 1));
        const size_t got = std::fread(data, 1, size_t(size), file);
        ok = !std::ferror(file);
        if (ok) {
            data[got] = 0;
            reader.m_data = reader.m_cursor = data;
            reader.m_end = data + got;
        } else {
            FreeMemory(data);
        }
    }
    std::fclose(file);
    return ok;
}

// Returns the next line, or null at the end. Newlines and carriage returns become zeros, so
// "a\r\nb" gives "a" and then "b". Blank lines come back as empty strings, but a newline at the
// end of the file does not add one more.
char *NextLine(TextFileReader &reader)
{
    if (!reader.m_data || reader.m_cursor >= reader.m_end)
        return nullptr;
    char *line = reader.m_cursor;
    char *p = line;
    for (; p < reader.m_end && *p != '\n'; ++p) {
        if (*p == '\r')
            *p = 0;
    }
    if (p < reader.m_end) {
        *p = 0;
        ++p;
    }
    reader.m_cursor = p;
    return line;
}

// Cuts the line at the first separator and trims blanks around both halves: " a = b=c " with '='
// gives "a" and "b=c". The name may be empty. On failure the line and both outputs are unchanged.
bool SplitNameValue(char *line, char *&name, char *&value, char separator)
{
    if (!line)
        return false;
    while (*line && std::isspace(static_cast<unsigned char>(*line)))
        ++line;
    char *mark = *line ? std::strchr(line, separator) : nullptr;
    // A zero separator is refused because strchr would find the string's own end and the value
    // would start beyond it.
    if (!mark || separator == 0)
        return false;
    *mark = 0;
    for (char *end = mark; end > line && std::isspace(static_cast<unsigned char>(end[-1]));)
        *--end = 0;
    char *v = mark + 1;
    while (*v && std::isspace(static_cast<unsigned char>(*v)))
        ++v;
    for (char *end = v + std::strlen(v); end > v && std::isspace(static_cast<unsigned char>(end[-1]));)
        *--end = 0;
    name = line;
    value = v;
    return true;
}

bool ReadFileToBuffer(Buffer &buffer, const char *mode, const char *path)
{
    // Clearing first is the only difference from AppendFileToBuffer; after a failure the buffer
    // holds no data.
    buffer.Clear();
    return ReadWholeFile(buffer, mode, path);
}

bool AppendFileToBuffer(Buffer &buffer, const char *mode, const char *path)
{
    return ReadWholeFile(buffer, mode, path);
}

StringList Glob(const char *pattern)
{
    StringList list;
    String directory, file;
    SplitPath(pattern, directory, file);
    if (directory.IsEmpty())
        return list;
    DIR *dir = opendir(directory.CStr());
    if (!dir)
        return list;
    while (const dirent *entry = readdir(dir)) {
        if (fnmatch(file.CStr(), entry->d_name, FNM_CASEFOLD) == 0) {
            const char *parts[2] = {directory.CStr(), entry->d_name};
            list.Append(JoinPath(2, parts));
        }
    }
    closedir(dir);
    return list;
}

String GlobFirst(const char *pattern)
{
    StringList list = Glob(pattern);
    return list.Count() ? String(list[0]) : String();
}

// Creates an empty file and returns its name. The file stays on disk, so the caller has to delete
// it.
String MakeTempFileName()
{
    // Only mkstemp: a made-up name could be taken over by another user first.
    char name[] = "/tmp/fyxXXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return String();
    close(fd);
    return String(name);
}

bool IsAbsolutePath(const char *path)
{
    return path && path[0] == '/';
}

// Splits after the last slash and leaves that slash on the directory: "/a/b.c" gives "/a/" and
// "b.c", and "/a/" gives an empty file name. Without a slash the directory is empty.
void SplitPath(const char *path, String &directory, String &file)
{
    const char *text = path ? path : "";
    const char *slash = std::strrchr(text, '/');
    if (!slash) {
        directory.Assign("");
        file.Assign(text);
        return;
    }
    directory.Assign(text, uint32_t(slash + 1 - text));
    file.Assign(slash + 1);
}

String GetDirectory(const char *path)
{
    String directory, file;
    SplitPath(path, directory, file);
    return directory;
}

String GetFileName(const char *path)
{
    String directory, file;
    SplitPath(path, directory, file);
    return file;
}

// Drops only the last extension: "a.tar.gz" gives "a.tar". A name whose only dot comes first, such
// as ".profile", gives an empty string.
String GetBaseName(const char *path)
{
    String file = GetFileName(path);
    const uint32_t dot = file.ReverseFind('.');
    return dot == String::npos ? file : String(file, 0, dot);
}

String GetExtension(const char *path)
{
    String file = GetFileName(path);
    const uint32_t dot = file.ReverseFind('.');
    return dot == String::npos ? String() : String(file, dot + 1, String::npos);
}

// The last mark has to be a dot, so "/a.b/c" has no extension although its directory name contains
// one.
bool HasExtension(const char *path)
{
    const uint32_t at = LastOf(path, kPathMarks);
    return at != String::npos && path[at] == '.';
}

// Accepts the new extension with or without its dot: "a/b.txt" with "log" or ".log" gives
// "a/b.log". A null or empty one just removes the old extension.
String ReplaceExtension(const char *path, const char *extension)
{
    String result(path);
    if (HasExtension(path))
        result.SetLength(LastOf(path, kPathMarks));
    if (extension && *extension) {
        result.Append(".");
        result.Append(extension[0] == '.' ? extension + 1 : extension);
    }
    return result;
}

// Joins the parts with single slashes, skipping null and empty ones. The last absolute part
// discards all before it: "/a", "b", "/c", "d" gives "/c/d".
String JoinPath(uint32_t count, const char *const *parts)
{
    uint32_t start = 0;
    for (uint32_t i = count; i-- > 0;) {
        if (parts[i] && parts[i][0] == '/') {
            start = i;
            break;
        }
    }
    // An upper bound: each part's length plus one separator, whether or not that separator is
    // needed.
    uint32_t total = 0;
    for (uint32_t i = start; i < count; ++i)
        total += parts[i] ? uint32_t(std::strlen(parts[i])) + 1 : 0;
    String result(total, true);
    for (uint32_t i = start; i < count; ++i) {
        if (!parts[i] || !parts[i][0])
            continue;
        const uint32_t length = result.Length();
        if (length > 0 && !std::strchr("/:\\", result[length - 1]))
            result.Append("/");
        result.Append(parts[i]);
    }
    return result;
}

// Puts the current directory in front of a relative path. If that directory cannot be read, the
// path is returned as it was, still relative.
String MakeAbsolutePath(const char *path)
{
    if (IsAbsolutePath(path))
        return String(path);
    char cwd[kMaxWorkingDirectory];
    if (!getcwd(cwd, sizeof cwd))
        return String(path);
    const char *parts[2] = {cwd, path};
    return JoinPath(2, parts);
}

String JoinCurrentDirectory(const char *path)
{
    const char *parts[2] = {".", path};
    return JoinPath(2, parts);
}

// Makes the path absolute, then removes empty, "." and ".." segments: "/a/./b/../c//" becomes
// "/a/c". Links are not resolved, so ".." simply drops the segment written before it.
String NormalizePath(const char *path)
{
    String result = MakeAbsolutePath(path);
    const uint32_t n = result.Length();
    if (n == 0)
        return result;
    char *d = result.MutableData();
    uint32_t read = 0, write = 0;
    if (d[0] == '/') {
        write = 1;
        while (read < n && d[read] == '/')
            ++read;
    }
    // The point ".." cannot back past, which keeps the leading slash: "/.." gives "/".
    const uint32_t root = write;
    while (read < n) {
        uint32_t end = read;
        while (end < n && d[end] != '/')
            ++end;
        const uint32_t length = end - read;
        if (length == 2 && d[read] == '.' && d[read + 1] == '.') {
            // Back over the previous kept segment and its slash.
            if (write > root) {
                --write;
                while (write > root && d[write - 1] != '/')
                    --write;
            }
        } else if (length > 0 && !(length == 1 && d[read] == '.')) {
            // The write position does not pass the read position, so the text can be packed in
            // place. The two ranges may overlap, hence memmove.
            std::memmove(d + write, d + read, length);
            write += length;
            if (end < n)
                d[write++] = '/';
        }
        read = end + 1;
    }
    if (write > root && d[write - 1] == '/')
        --write;
    result.Resize(write);
    return result;
}

} // namespace dwosrv
