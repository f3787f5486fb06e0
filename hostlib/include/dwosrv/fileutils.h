#pragma once
// File-system and path-text helpers of the host library.

#include <cstdint>

#include "dwosrv/buffer.h"
#include "dwosrv/string.h"
#include "dwosrv/debuglog.h" // StringList

namespace dwosrv {

// Whole-file reads are refused above this size.
constexpr uint64_t kMaxWholeFileSize = 0x4000000;

// A whole text file held in memory and handed out line by line.
class TextFileReader
{
public:
    TextFileReader() = default;
    TextFileReader(const TextFileReader &) = delete;
    TextFileReader &operator=(const TextFileReader &) = delete;
    ~TextFileReader() { Release(); }
    void Release();

    char *m_data = nullptr; // owned, zero-terminated copy of the file
    char *m_end = nullptr;  // m_data + bytes read
    char *m_cursor = nullptr;
};

bool FileExists(const char *path);
bool PathExists(const char *path);
bool IsFile(const char *path);
bool IsDirectory(const char *path);

bool ReadTextFile(TextFileReader &reader, const char *path);
// The next line (its CR and LF replaced by zero bytes in place), or null.
char *NextLine(TextFileReader &reader);
// Splits "name SEP value" in place; both outputs point into the line.
bool SplitNameValue(char *line, char *&name, char *&value, char separator);

// Two zero bytes follow the data; they are not counted in the length.
bool ReadFileToBuffer(Buffer &buffer, const char *mode, const char *path);
bool AppendFileToBuffer(Buffer &buffer, const char *mode, const char *path);

// Names in the directory of the pattern whose file name matches it
// (case-insensitive); a pattern without a directory matches nothing.
StringList Glob(const char *pattern);
String GlobFirst(const char *pattern);

// A new, empty file under /tmp with an unpredictable name; empty when none
// could be created.
String MakeTempFileName();

bool IsAbsolutePath(const char *path);
void SplitPath(const char *path, String &directory, String &file);
String GetDirectory(const char *path);
String GetFileName(const char *path);
String GetBaseName(const char *path);
String GetExtension(const char *path);
bool HasExtension(const char *path);
String ReplaceExtension(const char *path, const char *extension);
String JoinPath(uint32_t count, const char *const *parts);
String MakeAbsolutePath(const char *path);
String JoinCurrentDirectory(const char *path);
String NormalizePath(const char *path);

} // namespace dwosrv
