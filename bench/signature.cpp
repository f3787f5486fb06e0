// Package signature check of a 32 MiB file against the plain baseline: the
// same libcrypto functions fed the whole file from one read(2).
#include "global.h"
#include "opensslfunctions.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <dlfcn.h>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Times CGlobal::verifyHasSignature on a file of random bytes, and beside it a bare SHA-512 over
// the same bytes. Both benchmarks share one fixture, built by the first to ask for it, which loads
// OpenSSL and writes the content, the key pair and the signature file to a temporary directory.
// The baseline calls OpenSSL through global pointers, so it must get the fixture before its loop.
// If a setup step fails, ready stays false and both benchmarks skip.
constexpr size_t kContentSize = 32u << 20;

struct Fixture
{
    std::string directory;
    // The length is given because of the embedded NUL: 8 + 1 + 7 = 16 bytes, where a plain C
    // string would end after 8.
    std::string signedPart = std::string("DWOIMAGE\0payload", 16);
    bool ready = false;

    Fixture()
    {
        char templ[] = "/tmp/zuvbench.XXXXXX";
        if (!mkdtemp(templ) || CGlobal::loadOpenSSLLibrary() != 0)
            return;
        directory = templ;
        const std::string d = directory;
        FILE *part = std::fopen((d + "/part").c_str(), "wb");
        if (!part)
            return;
        std::fwrite(signedPart.data(), 1, signedPart.size(), part);
        std::fclose(part);
        // The signature covers part followed by content. content.sig carries it in base64 wrapped
        // at 64 characters (256 bytes give 344 characters, so six lines), then the length line and
        // the raw part.
        const std::string script =
            "cd " + d + " && head -c " + std::to_string(kContentSize) + " /dev/urandom > content" +
            " && openssl genrsa -out key.pem 2048 2>/dev/null" +
            " && openssl rsa -in key.pem -pubout -out pub.pem 2>/dev/null" +
            " && cat part content > message" +
            " && openssl dgst -sha512 -sign key.pem -out sig message" +
            " && { printf 'Signature: '; base64 -w 64 sig; printf 'Fingerprint Length: 64\\n'; cat part; } > content.sig";
        ready = std::system(script.c_str()) == 0;
    }
    ~Fixture()
    {
        // Empty when the constructor gave up early; then there is no path to remove.
        if (!directory.empty())
            std::system(("rm -rf " + directory).c_str());
    }
};

Fixture &fixture()
{
    static Fixture instance;
    return instance;
}

void BM_verifyHasSignature(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ready) {
        state.SkipWithError("fixture failed");
        return;
    }
    const QString content = QString::fromStdString(f.directory + "/content");
    const QString signature = QString::fromStdString(f.directory + "/content.sig");
    const QString key = QString::fromStdString(f.directory + "/pub.pem");
    for (auto _ : state) {
        if (!CGlobal::verifyHasSignature(content, signature, key, true))
            state.SkipWithError("did not verify");
    }
    // Counts the content without the 16 bytes of signedPart, in both benchmarks alike, so their
    // byte rates compare.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kContentSize);
}

// Hashes what the check hashes, with no pieces and no parsing; the signature is
// not checked, so this is the floor the real check can approach.
void BM_baselineWholeFileDigest(benchmark::State &state)
{
    Fixture &f = fixture();
    if (!f.ready) {
        state.SkipWithError("fixture failed");
        return;
    }
    std::vector<char> buffer(kContentSize);
    for (auto _ : state) {
        const int fd = open((f.directory + "/content").c_str(), O_RDONLY);
        size_t got = 0;
        // read may return fewer bytes than asked, so it repeats until the buffer is full, the file
        // ends or an error comes; got is what gets hashed.
        while (got < kContentSize) {
            const ssize_t n = read(fd, buffer.data() + got, kContentSize - got);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        close(fd);
        evp_md_ctx_st *context = g_OpenSSL_fptr_EVP_MD_CTX_create();
        // EVP_DigestVerifyInit needs a key; a plain digest of the same bytes is the floor.
        static auto init = reinterpret_cast<int (*)(evp_md_ctx_st *, const evp_md_st *, engine_st *)>(
            dlsym(g_cryptoLibraryHandle, "EVP_DigestInit_ex"));
        init(context, g_OpenSSL_fptr_EVP_sha512(), nullptr);
        // signedPart goes in first, the order in which the script joined the signed message.
        g_OpenSSL_fptr_EVP_DigestUpdate(context, f.signedPart.data(), f.signedPart.size());
        g_OpenSSL_fptr_EVP_DigestUpdate(context, buffer.data(), got);
        benchmark::DoNotOptimize(context);
        g_OpenSSL_fptr_EVP_MD_CTX_destroy(context);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kContentSize);
}

} // namespace

BENCHMARK(BM_baselineWholeFileDigest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_verifyHasSignature)->Unit(benchmark::kMillisecond);
