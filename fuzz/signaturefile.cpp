// A package signature file from outside: its header and marker search must
// neither crash nor read out of bounds, whatever the bytes.
#include "global.h"

#include <QString>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Stores each input as a signature file beside a fixed key and a fixed content file, then has
// CGlobal verify the three paths. One static Files object makes the scratch directory on the first
// input and removes it at process exit. The signature file is overwritten every time, so inputs
// must run one after another within a process.
const char kPublicKey[] = "-----BEGIN PUBLIC KEY-----\n"
                          "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQC2jTYd96UrDZ223KHM+gCJc+Ss\n"
                          "Vq0DKWdCICcG3uX/pKw3lDI02zKxVIvAyxh6xg4TrZ5zB1fWuKefMu8SfqX8yPWq\n"
                          "28UWJyGVS+wdk+CfEuciW9QcyMyvEIEaO5igAkPWvDSaWhWuz44E4hmb/SMvPOM8\n"
                          "kAy4UTwjQZkyGoe9EQIDAQAB\n"
                          "-----END PUBLIC KEY-----\n";

bool writeAll(const std::string &path, const void *data, size_t size)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(data, 1, size, file) == size;
    // Closing comes first so the handle is released even after a short write, and a failed flush
    // counts as failure.
    return std::fclose(file) == 0 && ok;
}

struct Files
{
    std::string directory;
    bool ready = false;

    Files()
    {
        char templ[] = "/tmp/zuvfuzz.XXXXXX";
        if (!mkdtemp(templ) || CGlobal::loadOpenSSLLibrary() != 0)
            return;
        directory = templ;
        // The - 1 leaves the string's terminating NUL out of the key file.
        ready = writeAll(directory + "/key.pem", kPublicKey, sizeof kPublicKey - 1) &&
                writeAll(directory + "/content", "content", 7);
    }
    ~Files()
    {
        // With an empty directory the paths below would become /key.pem and the like, at the
        // filesystem root.
        if (directory.empty())
            return;
        // rmdir removes only an empty directory, so a new scratch file must be listed here too.
        for (const char *name : {"/key.pem", "/content", "/content.sig"})
            unlink((directory + name).c_str());
        rmdir(directory.c_str());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Files files;
    if (!files.ready)
        return 0;
    const std::string signature = files.directory + "/content.sig";
    if (!writeAll(signature, data, size))
        return 0;
    CGlobal::verifyHasSignature(QString::fromStdString(files.directory + "/content"),
                                QString::fromStdString(signature),
                                QString::fromStdString(files.directory + "/key.pem"), true);
    return 0;
}
