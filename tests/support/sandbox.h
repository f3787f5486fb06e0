#pragma once
// Puts a test process into a private mount namespace with a root file system
// of its own, as sim/zuv-sandbox's (sim/sandbox/privateroot.h): a tmpfs over
// every fixed path of the program (the list in sim/sandbox-paths), so tests can
// use "/opt/zuv/..." and friends without touching the host and in parallel, and
// whatever else they write outside the checkout and the build stays inside too.
//
// A test file that needs it says so once at file scope:
//     ZUV_TEST_NEEDS_SANDBOX();
// and the test main enters the namespace before any thread exists.
//
// A test file that listens on fixed ports of loopback also says
//     ZUV_TEST_NEEDS_PRIVATE_NETWORK();
// and runs in a network namespace of its own as well, with only loopback, up.

#include <string>
#include <vector>

namespace zuvtest {

// The directories of sim/sandbox-paths.
std::vector<std::string> sandboxPaths();

// Enters the namespace; returns an empty string or the reason it failed.
std::string enterPrivateNamespace();

bool registerSandboxNeed();
bool registerPrivateNetworkNeed();
bool registerPrivateProcessesNeed();
bool sandboxRequested();
// A test main's first step: gtest's options taken from the arguments, then the
// namespace when the program asked for it; false (said on stderr) when that fails.
bool initTestProgram(int *argc, char **argv);

// Inside the private namespace: empty directories NAME beside the program's
// directory, where the program reads data/, schemas/ and config/, each this
// process's own. The build tree is left as it was: where a NAME is missing,
// a tmpfs covers the parent and the program's directory is bound back into it.
// Returns an empty string or the reason it failed.
std::string privateDirectoriesBesideProgram(const std::vector<std::string> &names);

// Directory of the checkout and of the build, for fixtures and helper programs:
// where they were built, or ZUV_TEST_SOURCE_DIR and ZUV_TEST_BINARY_DIR when a
// test runs another from the same trees bound elsewhere.
std::string sourceDir();
std::string binaryDir();
// TEXT as one word of a shell command line (the checkout's path may hold a
// blank): in single quotes, each of its own as '\''.
std::string shellQuoted(const std::string &text);

} // namespace zuvtest

#define ZUV_TEST_NEEDS_SANDBOX() \
    static const bool zuvTestNeedsSandbox_ [[maybe_unused]] = ::zuvtest::registerSandboxNeed()
// A test file whose program looks for processes by name says
//     ZUV_TEST_NEEDS_PRIVATE_PROCESSES();
// and sees only its own.
#define ZUV_TEST_NEEDS_PRIVATE_PROCESSES() \
    static const bool zuvTestNeedsProcesses_ [[maybe_unused]] = ::zuvtest::registerPrivateProcessesNeed()
#define ZUV_TEST_NEEDS_PRIVATE_NETWORK() \
    static const bool zuvTestNeedsNetwork_ [[maybe_unused]] = ::zuvtest::registerPrivateNetworkNeed()
