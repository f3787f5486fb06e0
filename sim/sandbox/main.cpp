// Runs COMMAND as the first process of new mount and process namespaces whose
// root file system is private (PrivateRoot): sim/zuv-sandbox's way in.
//
//     privateroot [--tmpfs PATH]... [--keep DIR]... -- COMMAND...
//
// COMMAND and everything it leaves running die with this program, which exits
// with COMMAND's status (128 + the signal's number when a signal ended it).
#include "privateroot.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: privateroot [--tmpfs PATH]... [--keep DIR]... -- COMMAND...\n");
    return 2;
}

[[noreturn]] void runCommand(sandbox::PrivateRoot &root, char **command)
{
    // Should this program go, the namespace's first process takes everything with it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        _exit(127);
    const std::string error = root.enter();
    if (!error.empty()) {
        std::fprintf(stderr, "privateroot: %s\n", error.c_str());
        _exit(127);
    }
    execvp(command[0], command);
    std::fprintf(stderr, "privateroot: %s: %s\n", command[0], std::strerror(errno));
    _exit(127);
}

} // namespace

int main(int argc, char **argv)
{
    sandbox::PrivateRoot root;
    int i = 1;
    for (; i < argc && std::string(argv[i]) != "--"; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return usage();
        if (option == "--tmpfs")
            root.addTmpfs(argv[i + 1]);
        else if (option == "--keep")
            root.keep(argv[i + 1]);
        else
            return usage();
    }
    if (i + 1 >= argc)
        return usage();
    if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) {
        std::fprintf(stderr, "privateroot: mount and process namespaces are not available here: %s\n",
                     std::strerror(errno));
        return 1;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("privateroot: fork");
        return 1;
    }
    if (child == 0)
        runCommand(root, argv + i + 1);
    // Left with _exit: a leak check at exit would start a process in the
    // namespace, which is gone with COMMAND.
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            _exit(1);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}
