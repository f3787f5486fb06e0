#pragma once
// Baseline fixtures from a description, laid out by the builder sim/baseline
// (its header documents the description's JSON). Each description is built
// once per test process, into the private /var/vqz of the test's namespace;
// tests read a build and copy what they change. Test files that use it need
// ZUV_TEST_NEEDS_SANDBOX().
#include <string>
#include <vector>

namespace zuvtest {

class BuiltBaseline
{
public:
    explicit BuiltBaseline(const std::string &directory = std::string()) : m_directory(directory) {}

    bool isValid() const { return !m_directory.empty(); }
    const std::string &directory() const { return m_directory; }
    // The medium's root (what an image or boot medium holds).
    std::string medium() const { return m_directory + "/medium"; }
    // A package root of the medium: "packages" or "dwo/swpackages".
    std::string packageRoot(const std::string &name = "packages") const { return medium() + "/" + name; }
    // Drav's answers: "scenario", "stage-report.xml", "install-details.xml", "verify-report.xml".
    std::string answer(const std::string &name) const { return m_directory + "/answers/" + name; }

private:
    std::string m_directory;
};

// Builds the description (JSON text); an invalid result and a test failure
// when the builder fails.
BuiltBaseline buildBaseline(const std::string &description);

// The process's throwaway trust anchor (made on first use) and its public
// halves ("NEWQMX5.pem", "QMX5.rsa") placed in dataDirectory.
std::string anchorDirectory();
void installAnchor(const std::string &dataDirectory);
// The anchor's package-signing key in the agent's rpm database and in the
// accepted-keys record, as IMPORTKEYS leaves it; its rpm key package name.
std::string acceptMakerKey();
// The maker's signed-hash form of file in signature; key "anchor" or "other".
void signCompsig(const std::string &file, const std::string &signature,
                 const std::string &key = "anchor");
// An installed "zuv" of that version and release in rpm's default database.
void installAgent(const std::string &version, const std::string &release);

// ---- Media (in the test's namespace only) ----

// The medium as an image ("baseline.iso": an ISO where the kernel mounts
// iso9660, else ext2); its path.
std::string baselineImage(const BuiltBaseline &baseline);
// The medium at /mnt/boot, read-only.
void mountBootMedium(const BuiltBaseline &baseline);
// The description's USB medium: installset.json at its mount point, a USB
// line for sim/bin/mount's listing, the boot medium and /var/tmp/zuv; the
// mount point.
std::string mountUsbMedium(const BuiltBaseline &baseline);

// A loopback HTTP server over a directory while the object lives.
class ImageServer
{
public:
    explicit ImageServer(const std::string &directory);
    ~ImageServer();
    ImageServer(const ImageServer &) = delete;
    ImageServer &operator=(const ImageServer &) = delete;

    bool isRunning() const { return m_port > 0; }
    std::string url(const std::string &name) const;

private:
    int m_pid = -1;
    int m_port = 0;
};

// Runs the builder with these arguments; its exit status, output in *output.
int runBuilder(const std::vector<std::string> &arguments, std::string *output = nullptr);
// Runs a program without a shell; its exit status (-1 when it did not exit).
int runProgram(const std::vector<std::string> &argv, std::string *output = nullptr,
               const std::string &input = std::string());
// A copy of a tree (links copied as links) for a test that changes it.
void copyTree(const std::string &from, const std::string &to);

} // namespace zuvtest
