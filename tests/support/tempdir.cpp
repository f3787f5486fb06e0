/*
 * File, directory and shell helpers for test fixtures. TempDir ties a directory's life to an
 * object, while the rest are free functions without shared state. readFile() and writeFile() throw
 * on failure; runShell() and directoryEntries() report through their return value instead.
 */
#include "support/tempdir.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace zuvtest {

namespace {
// remove() takes both files and empty directories; a non-zero result stops the walk.
int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return ::remove(path);
}
} // namespace

TempDir::TempDir()
{
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/zuvtest.XXXXXX";
    // mkdtemp() writes the chosen name over the X's, so it needs the string's own buffer.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed for " + templ);
    m_path = templ;
}

TempDir::~TempDir()
{
    // FTW_PHYS: a symlink made by a test is removed, never followed.
    nftw(m_path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Flushing before the check makes a full disk show up here; the destructor would swallow the
    // error.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

int runShell(const std::string &command, std::string *output)
{
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    for (;;) {
        const size_t n = fread(buffer, 1, sizeof buffer, pipe);
        // Appends, so text already in *output stays in front.
        if (output)
            output->append(buffer, n);
        // A full buffer says nothing about the end, so reading goes on; only a short read is
        // examined.
        if (n == sizeof buffer)
            continue;
        // A signal (a subreaper's orphan ending, say) cuts a read short; the
        // rest of the output is still to come.
        if (!ferror(pipe) || errno != EINTR)
            break;
        clearerr(pipe);
    }
    // pclose() also waits for the shell. A command that ends with "exit 3" gives 3, one killed by
    // a signal -1.
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> directoryEntries(const std::string &directory)
{
    std::vector<std::string> names;
    DIR *dir = opendir(directory.c_str());
    if (!dir)
        return names;
    while (const dirent *entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    // readdir() promises no order, so sorting makes results comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string bytePattern(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    unsigned state = seed * 2654435761u + 1;
    for (char &byte : bytes) {
        // Unsigned arithmetic wraps by definition, so the sequence is repeatable. The byte comes
        // from bits 16 to 23, as the lowest bits of such a generator repeat soonest; seed 0 starts
        // with state 1 and gives 0xC6 first.
        state = state * 1103515245u + 12345u;
        byte = char(state >> 16);
    }
    return bytes;
}

} // namespace zuvtest
