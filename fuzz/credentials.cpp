// The credential file reader and the credential-switch parser over arbitrary
// input: the bytes as a credential file, and split at zero bytes as argv.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "dwosrv/credentials.h"
#include "dwosrv/memory.h"

namespace {

void LoadAsFile(const uint8_t *data, size_t size)
{
    const int fd = memfd_create("credentials", 0);
    if (fd < 0)
        return;
    if (write(fd, data, size) == ssize_t(size)) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        dwosrv::Credentials record{};
        LoadCredentialsFromFile(&record, path);
        dwosrv::ReleaseCredentials(record);
    }
    close(fd);
}

void ParseAsArguments(const uint8_t *data, size_t size)
{
    if (size < 4)
        return;
    // The first four bytes are the flags.
    const uint32_t flags = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                           uint32_t(data[3]) << 24;
    std::vector<std::string> storage = {"prog"};
    std::string current;
    for (size_t i = 4; i < size; ++i) {
        if (data[i] == 0) {
            storage.push_back(current);
            current.clear();
        } else {
            current += char(data[i]);
        }
    }
    storage.push_back(current);
    std::vector<char *> argv;
    for (std::string &s : storage)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    int argc = int(storage.size());
    char **vector = argv.data();
    dwosrv::Credentials record{};
    // A credential-file switch must not reach the host's files.
    for (std::string &s : storage) {
        if (s.find('/') != std::string::npos)
            return;
    }
    if (ParseCredentials(&record, &argc, &vector, flags) == 0)
        dwosrv::FreeMemory(vector);
    dwosrv::ReleaseCredentials(record);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    LoadAsFile(data, size);
    ParseAsArguments(data, size);
    return 0;
}
