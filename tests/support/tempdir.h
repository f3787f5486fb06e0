#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace zuvtest {

// A fresh directory removed with everything in it when the object goes away.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Whole-file helpers for fixtures.
std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &content);

// Names in a directory without "." and "..", sorted (a part file left behind
// shows here); empty when it cannot be read.
std::vector<std::string> directoryEntries(const std::string &directory);

// size bytes that every seed makes different and every run the same.
std::string bytePattern(std::size_t size, unsigned seed);

// Runs a shell command line (fixture set-up with real tools); returns its exit status,
// or -1 when it did not exit normally. Output goes to *output when given.
int runShell(const std::string &command, std::string *output = nullptr);

} // namespace zuvtest
