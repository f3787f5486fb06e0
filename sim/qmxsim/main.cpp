// qmxsim: stands in for the management processor and its channel driver.
//
//   qmxsim [--mount DIR] [--ctl SOCKET] [--state DIR] [--nodes SPEC]
//          [--responder NAME] [--read-wait MS] [--no-poll]
//
// DIR of --state (default /var/vqz/qmxsim) keeps what survives a restart.
//   qmxsim ctl [--ctl SOCKET] COMMAND [ARG]...
//   qmxsim mirror SOURCE DIR [FSNAME]   (a user's FUSE mount of SOURCE's files)
//
// SPEC is a count ("4": nodes 0..3) or a list ("0,1,3", "0-2,5"); the default is
// nodes 0..7.
#define FUSE_USE_VERSION 31
#include "ctl.h"
#include "driver.h"
#include "mirror.h"
#include "processor.h"
#include "redfishhttps.h"
#include "redfishservice.h"
#include "responder.h"
#include "smbioswriter.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fuse.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kDefaultMount = "/vmfs/devices/char/vmkdriver";
constexpr const char *kDefaultCtl = "/var/vqz/qmxsim/ctl.sock";
constexpr const char *kDefaultState = "/var/vqz/qmxsim";
// Lets the ready command find the mount, since a handler receives just its own words. runDaemon
// sets it before the control server starts.
std::string g_mount = kDefaultMount;

struct Options
{
    std::string mount = kDefaultMount;
    std::string ctl = kDefaultCtl;
    std::string responder = "processor";
    std::string state = kDefaultState;
    qmxsim::DriverOptions driver;
    int httpsPort = 0; // the Redfish service over HTTPS on 127.0.0.1, when set
    std::string httpsCertificate;
    std::string httpsKey;
};

void usage()
{
    std::fprintf(stderr,
                 "usage: qmxsim [--mount DIR] [--ctl SOCKET] [--state DIR] [--nodes SPEC] [--responder NAME]\n"
                 "              [--read-wait MS] [--no-poll] [--https-port N --https-cert FILE --https-key FILE]\n"
                 "       qmxsim ctl [--ctl SOCKET] COMMAND [ARG]...   (qmxsim ctl help)\n"
                 "       qmxsim mirror SOURCE DIR [FSNAME]\n");
}

// Shared by the daemon and the client, so both meet at the same socket by default. An empty
// variable counts as unset, and --ctl overrides either source.
std::string defaultCtlPath()
{
    const char *env = std::getenv("QMXSIM_CTL");
    return env && *env ? env : kDefaultCtl;
}

bool parseOptions(int argc, char **argv, Options *options)
{
    options->ctl = defaultCtlPath();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last fails its test, falls through to the final
        // else and is refused like an unknown one.
        const bool hasValue = i + 1 < argc;
        long number = 0;
        if (arg == "--mount" && hasValue) {
            options->mount = argv[++i];
        } else if (arg == "--ctl" && hasValue) {
            options->ctl = argv[++i];
        } else if (arg == "--nodes" && hasValue) {
            // The list is cleared before parsing, so --nodes replaces the default nodes instead of
            // adding to them.
            if (!qmxsim::parseNodeList(argv[++i], &options->driver.nodes))
                return false;
        } else if (arg == "--state" && hasValue) {
            options->state = argv[++i];
        } else if (arg == "--responder" && hasValue) {
            options->responder = argv[++i];
        } else if (arg == "--read-wait" && hasValue) {
            if (!qmxsim::ctlNumber(argv[++i], 0, 600000, &number))
                return false;
            options->driver.readWaitMs = int(number);
        } else if (arg == "--https-port" && hasValue) {
            if (!qmxsim::ctlNumber(argv[++i], 1, 65535, &number))
                return false;
            options->httpsPort = int(number);
        } else if (arg == "--https-cert" && hasValue) {
            options->httpsCertificate = argv[++i];
        } else if (arg == "--https-key" && hasValue) {
            options->httpsKey = argv[++i];
        } else if (arg == "--no-poll") {
            options->driver.poll = false;
        } else {
            return false;
        }
    }
    return true;
}

void makeDirectories(const std::string &path)
{
    // Creates each parent in turn: "/var/vqz/qmxsim" makes "/var", "/var/vqz" and then the whole
    // path, where find returns npos. Starting at 1 skips the root slash. Results are ignored, as
    // existing directories are normal; a real failure shows up when the path is used.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
        if (slash == std::string::npos)
            break;
    }
}

// A simulator killed earlier leaves a dead mount that answers ENOTCONN.
void clearDeadMount(const std::string &path)
{
    struct stat st {};
    // Detaching takes the mount out of the tree even while some process still holds files on it,
    // where a plain unmount would fail as busy.
    if (stat(path.c_str(), &st) != 0 && errno == ENOTCONN)
        umount2(path.c_str(), MNT_DETACH);
}

int runDaemon(const Options &options)
{
    // Checked first, so a mistyped name ends the program before any directory or mount is touched.
    if (!qmxsim::selectResponder(options.responder)) {
        std::fprintf(stderr, "qmxsim: unknown responder %s\n", options.responder.c_str());
        return 2;
    }
    qmxsim::Driver::configure(options.driver);
    makeDirectories(options.state);
    qmxsim::setStateDirectory(options.state);
    g_mount = options.mount;
    // Must precede the next step and the mount itself, because a dead mount point answers ENOTCONN
    // to those as well.
    clearDeadMount(options.mount);
    makeDirectories(options.mount);

    char program[] = "qmxsim";
    // libfuse expects an argument vector that starts with a program name; no FUSE options are
    // passed in it.
    char *fuseArgv[] = {program, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, fuseArgv);
    fuse *fs = fuse_new(&args, qmxsim::Driver::operations(), sizeof(fuse_operations), nullptr);
    if (!fs) {
        std::fprintf(stderr, "qmxsim: fuse_new failed\n");
        fuse_opt_free_args(&args);
        return 1;
    }
    // Nothing is mounted if this fails, so the cleanup destroys the handle without unmounting;
    // later exits unmount first.
    if (fuse_mount(fs, options.mount.c_str()) != 0) {
        std::fprintf(stderr, "qmxsim: cannot mount on %s\n", options.mount.c_str());
        fuse_destroy(fs);
        fuse_opt_free_args(&args);
        return 1;
    }
    fuse_session *session = fuse_get_session(fs);
    // From here SIGTERM, SIGINT and SIGHUP end the loop below instead of killing the process, so
    // the mount is taken down properly. The shutdown command relies on this.
    fuse_set_signal_handlers(session);
    std::string error;
    // Written before the control socket answers "ready"; the channel still
    // works without a table (the host then sees none).
    const size_t slash = options.ctl.rfind('/');
    // The table goes beside the control socket: ".../qmxsim/ctl.sock" gives ".../qmxsim", and a
    // bare "ctl.sock" gives the current directory.
    if (!qmxsim::startSmbios(slash == std::string::npos ? "." : options.ctl.substr(0, slash), &error))
        std::fprintf(stderr, "qmxsim: smbios: %s\n", error.c_str());
    // A failure here or in the HTTPS service is reported and startup goes on, since the channel
    // nodes don't depend on them.
    if (!qmxsim::startRedfish(options.state, &error))
        std::fprintf(stderr, "qmxsim: redfish: %s\n", error.c_str());
    if (options.httpsPort && !qmxsim::startRedfishHttps(options.httpsPort, options.httpsCertificate, options.httpsKey, &error))
        std::fprintf(stderr, "qmxsim: redfish: %s\n", error.c_str());
    // Started last of the services, so a client that gets an answer finds the others already
    // tried. Failure ends the program, undoing the mount in reverse order.
    if (!qmxsim::startCtlServer(options.ctl, &error)) {
        std::fprintf(stderr, "qmxsim: %s\n", error.c_str());
        fuse_remove_signal_handlers(session);
        fuse_unmount(fs);
        fuse_destroy(fs);
        fuse_opt_free_args(&args);
        return 1;
    }
    std::fprintf(stderr, "qmxsim: serving %s, control %s\n", options.mount.c_str(),
                 options.ctl.c_str());
    // Several threads are essential: a read may block for the whole read wait, and the write that
    // brings its answer has to run beside it.
    const int result = fuse_loop_mt(fs, 0);
    // The servers stop before the file system is unmounted and destroyed, the reverse of the order
    // in which they were started.
    qmxsim::stopRedfishHttps();
    qmxsim::stopCtlServer();
    fuse_remove_signal_handlers(session);
    fuse_unmount(fs);
    fuse_destroy(fs);
    fuse_opt_free_args(&args);
    std::fprintf(stderr, "qmxsim: stopped\n");
    return result == 0 ? 0 : 1;
}

int runCtl(int argc, char **argv)
{
    std::string socket = defaultCtlPath();
    int first = 2;
    // Recognised directly after "ctl" and nowhere else; further on it would be passed along as a
    // word of the command. "qmxsim ctl --ctl S ready" has argc 5, so first becomes 4 and the
    // command is "ready".
    if (argc > 3 && std::strcmp(argv[2], "--ctl") == 0) {
        socket = argv[3];
        first = 4;
    }
    if (first >= argc) {
        usage();
        return 2;
    }
    return qmxsim::ctlClient(socket, qmxsim::CtlArgs(argv + first, argv + argc));
}

} // namespace

QMXSIM_CTL(ready, "ready", " - ok once the device nodes answer")
{
    struct stat st {};
    // The mount's root is answered by fsGetattr, so this tests the running loop and not just the
    // mount. A request made shortly before the loop starts waits until it is served.
    if (stat(g_mount.c_str(), &st) != 0)
        return qmxsim::CtlReply::fail(g_mount + ": " + std::strerror(errno));
    return qmxsim::CtlReply::ok();
}

QMXSIM_CTL(shutdown, "shutdown", " - stop the simulator")
{
    // Asks the FUSE loop to end through its signal handler; runDaemon then does the cleanup on its
    // own thread, while this handler returns its reply.
    kill(getpid(), SIGTERM);
    return qmxsim::CtlReply::ok();
}

int main(int argc, char **argv)
{
    // The mode word must come first; with anything else the arguments are read as daemon options.
    if (argc > 1 && std::strcmp(argv[1], "ctl") == 0)
        return runCtl(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "mirror") == 0)
        return qmxsim::runMirror(argc, argv);
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        usage();
        return 2;
    }
    return runDaemon(options);
}
