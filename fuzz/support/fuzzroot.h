#pragma once
// For the targets whose roads touch the program's fixed paths (the vital
// documents, its temporary directory, the pass lock, the staging directory):
// the process enters a mount namespace with a root of its own, as the tests
// do, with a fresh tmpfs over each path of sim/sandbox-paths. The working
// directory and every directory named on the command line (the corpus, where
// libFuzzer adds inputs) are bound back, so what the fuzzer writes reaches
// the host and nothing the program writes does. Needs root; run one process
// per target (no -jobs): a nested namespace is not entered again.
//
// enterPrivateProcesses then gives the target a process namespace of its
// own, where the program's process checks see only the target: the process
// that called it waits for the target and ends with its status (a signal's
// as 128 plus its number).
#include "privateroot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fuzzsupport {

inline bool isDirectory(const char *path)
{
    struct stat info {};
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

inline void enterPrivateRoot(int argc, char **argv)
{
    // Already inside one (a replay run from a sandboxed test, say).
    if (access(sandbox::PrivateRoot::kModeRecord, F_OK) == 0)
        return;
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) {
        std::fprintf(stderr, "this target needs root for its private namespace: %s\n", std::strerror(errno));
        std::exit(1);
    }
    sandbox::PrivateRoot root;
    std::ifstream paths(ZUV_SANDBOX_PATHS);
    for (std::string line; std::getline(paths, line);) {
        if (!line.empty() && line[0] == '/')
            root.addTmpfs(line);
    }
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd))
        root.keep(cwd);
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-' && isDirectory(argv[i])) {
            char resolved[4096];
            if (realpath(argv[i], resolved))
                root.keep(resolved);
        }
    }
    const std::string error = root.enter();
    if (!error.empty()) {
        std::fprintf(stderr, "cannot enter the private root: %s\n", error.c_str());
        std::exit(1);
    }
}

// The calling process waits for the child it forks and ends as the child did.
inline void continueInChild()
{
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "fork: %s\n", std::strerror(errno));
        std::exit(1);
    }
    if (child == 0)
        return;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

inline void enterPrivateProcesses()
{
    if (unshare(CLONE_NEWPID) != 0) {
        std::fprintf(stderr, "cannot enter a process namespace: %s\n", std::strerror(errno));
        std::exit(1);
    }
    // The first process of the namespace is its init, which no signal without
    // a handler ends (an abort of the target would not end it): it only waits
    // for the target, the process after it.
    continueInChild();
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        std::fprintf(stderr, "mount /proc: %s\n", std::strerror(errno));
        std::exit(1);
    }
    continueInChild();
}

} // namespace fuzzsupport
