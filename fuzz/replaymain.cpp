// Replays every file of a corpus directory through the fuzz entry point, so the
// corpus (and every crash input kept in it) runs with the ordinary tests.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// A target's own start, where it has one (libFuzzer calls it the same way).
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

static bool readAll(const std::string &path, std::vector<uint8_t> &out)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS-DIRECTORY\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    DIR *dir = opendir(argv[1]);
    if (!dir) {
        std::fprintf(stderr, "no corpus directory %s\n", argv[1]);
        return 1;
    }
    int count = 0;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::vector<uint8_t> data;
        const std::string path = std::string(argv[1]) + "/" + entry->d_name;
        if (!readAll(path, data)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            closedir(dir);
            return 1;
        }
        LLVMFuzzerTestOneInput(data.data(), data.size());
        ++count;
    }
    closedir(dir);
    std::printf("replayed %d inputs\n", count);
    return count > 0 ? 0 : 1;
}
