// The host's side of the processor's virtual DVD. A real processor streams
// the image and the host sees a new USB CD-ROM drive; here the image is
// fetched into the state directory, attached read-only to a loop device with
// auto-clear (a killed simulator leaves no device behind once nothing holds
// it), and the loop device is listed as a drive of the processor's vendor and
// model. The host's listing is made private first: a tmpfs over /sys/block,
// a file of our own bound over /proc/sys/dev/cdrom/info. That happens only in
// the sandbox's private mount namespace, so a simulator started on a host by
// hand never touches the host's view.
#include "virtualdvd.h"

#include "ctl.h"
#include "dwosrv/implementationchoices.h"
#include "processor.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/loop.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qmxsim {

namespace {

constexpr const char *kCdromInfo = "/proc/sys/dev/cdrom/info";
constexpr const char *kSysBlock = "/sys/block";
constexpr const char *kMarker = "/sys/block/.qmxsim-vdvd";
constexpr long kImageLimit = 256L * 1024 * 1024;
constexpr int kFetchTimeoutMs = 10000;

struct Dvd
{
    std::mutex mutex;
    bool enabled = false;
    bool appear = true;  // off: inserts succeed but no drive shows
    std::string vendor = "FYX";
    std::string model = "Virtual DVD-ROM";
    std::string automount;  // the OS mounts the new drive here itself
    std::string directory;  // where fetched images and our cdrom info live
    // The inserted image as the host sees it.
    std::string url;
    std::string image;
    std::string drive;  // "loop7"
    int loopFd = -1;
    bool mounted = false;
    bool cdrom = true;  // listed as a CD-ROM drive; the floppy shows only as a block device
    std::string lastError;
};

Dvd &dvd()
{
    static Dvd d;
    return d;
}

// The virtual floppy as the host sees it: the image loop-mounted at a
// directory whose path names usb, the loop device shown as a block device of
// the processor's vendor and its virtual floppy's model.
constexpr const char *kFloppyMountPoint = "/media/qmxsim-usb-floppy";

Dvd &floppy()
{
    static Dvd f;
    static std::once_flag made;
    std::call_once(made, [] {
        f.cdrom = false;
        f.model = dwosrv::choices::kVirtualFloppyModel;
        f.automount = kFloppyMountPoint;
    });
    return f;
}

// The sandbox's namespace, as the test support and zuv-sandbox make it: "/"
// propagates nothing back to the host, and /var/vqz is a tmpfs of its own.
bool inSandbox()
{
    std::ifstream mountinfo("/proc/self/mountinfo");
    bool rootPrivate = false;
    bool ownVqz = false;
    for (std::string line; std::getline(mountinfo, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point, options, word;
        fields >> id >> parent >> numbers >> root >> point >> options;
        bool shared = false;
        while (fields >> word && word != "-")
            shared = shared || word.compare(0, 7, "shared:") == 0;
        std::string type;
        fields >> type;
        if (point == "/")
            rootPrivate = !shared;  // the last mount on "/" is the one seen
        if (point == "/var/vqz")
            ownVqz = type == "tmpfs";
    }
    return rootPrivate && ownVqz;
}

bool writeText(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    return bool(out.flush());
}

std::string cdromInfo(const std::string &drive)
{
    std::string text = "CD-ROM information, Id: cdrom.c 3.20 2003/12/17\n\n";
    if (drive.empty())
        return text;
    return text + "drive name:\t\t" + drive + "\ndrive speed:\t\t1\ndrive # of slots:\t1\n";
}

// The block devices as the host lists them: empty, and ours from now on
// (the DVD and the floppy share one cover).
bool coverBlockDevices(std::string *why)
{
    if (access(kMarker, F_OK) != 0) {
        if (mount("tmpfs", kSysBlock, "tmpfs", 0, "mode=0755") != 0 || !writeText(kMarker, "")) {
            *why = std::string("cannot cover /sys/block: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// The private listing: empty, and ours from now on.
bool takeOverListing(Dvd &d, std::string *why)
{
    if (!coverBlockDevices(why))
        return false;
    if (access(kCdromInfo, F_OK) != 0) {
        // No CD-ROM support in this kernel: a directory of our own in its place.
        if (mount("tmpfs", "/proc/sys/dev", "tmpfs", 0, "mode=0755") != 0 ||
            mkdir("/proc/sys/dev/cdrom", 0755) != 0 || !writeText(kCdromInfo, "")) {
            *why = std::string("cannot make ") + kCdromInfo + ": " + std::strerror(errno);
            return false;
        }
    }
    // A listing bound by an earlier simulator of this namespace goes first:
    // its file may be gone with that simulator's state.
    while (umount2(kCdromInfo, MNT_DETACH) == 0) {
    }
    const std::string info = d.directory + "/cdrom-info";
    if (!writeText(info, cdromInfo("")) || mount(info.c_str(), kCdromInfo, nullptr, MS_BIND, nullptr) != 0) {
        *why = std::string("cannot bind the drive listing: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool copyFile(const std::string &from, const std::string &to, std::string *why)
{
    std::ifstream in(from, std::ios::binary);
    if (!in) {
        *why = "cannot read " + from;
        return false;
    }
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    if (!out.flush()) {
        *why = "cannot write " + to;
        return false;
    }
    return true;
}

// http://127.0.0.1:PORT/PATH or http://localhost:PORT/PATH only: the image
// server of a test. The whole answer is read, its body kept when it is 200.
bool fetchHttp(const std::string &url, const std::string &to, std::string *why)
{
    const std::string rest = url.substr(7);
    const size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    const size_t colon = authority.rfind(':');
    const std::string host = authority.substr(0, colon);
    const long port = colon == std::string::npos ? 80 : std::strtol(authority.c_str() + colon + 1, nullptr, 10);
    if ((host != "127.0.0.1" && host != "localhost") || port <= 0 || port > 65535) {
        *why = "only loopback image servers are reachable: " + url;
        return false;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        *why = "cannot reach " + url + ": " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + authority + "\r\n\r\n";
    bool ok = write(fd, request.data(), request.size()) == ssize_t(request.size());
    std::string answer;
    char buffer[65536];
    while (ok) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kFetchTimeoutMs) != 1) {
            ok = false;
            break;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        answer.append(buffer, size_t(n));
        ok = long(answer.size()) <= kImageLimit;
    }
    close(fd);
    const size_t body = answer.find("\r\n\r\n");
    const bool answered = answer.compare(0, 9, "HTTP/1.0 ") == 0 || answer.compare(0, 9, "HTTP/1.1 ") == 0;
    if (!ok || body == std::string::npos || !answered || answer.compare(9, 3, "200") != 0) {
        *why = "no image at " + url;
        return false;
    }
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(answer.data() + body + 4, std::streamsize(answer.size() - body - 4));
    if (!out.flush()) {
        *why = "cannot write " + to;
        return false;
    }
    return true;
}

bool fetch(const std::string &url, const std::string &to, std::string *why)
{
    if (url.compare(0, 8, "file:///") == 0)
        return copyFile(url.substr(7), to, why);
    if (url.compare(0, 7, "http://") == 0)
        return fetchHttp(url, to, why);
    *why = "cannot fetch " + url;
    return false;
}

// A free loop device on the image, read-only and cleared with its last user.
// Another process may take the free device first: then the next one is asked.
bool attachLoop(Dvd &d, std::string *why)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int number = control < 0 ? -1 : ioctl(control, LOOP_CTL_GET_FREE);
        if (control >= 0)
            close(control);
        if (number < 0) {
            *why = std::string("no free loop device: ") + std::strerror(errno);
            return false;
        }
        const std::string device = "/dev/loop" + std::to_string(number);
        const int image = open(d.image.c_str(), O_RDONLY | O_CLOEXEC);
        const int loop = open(device.c_str(), O_RDONLY | O_CLOEXEC);
        bool attached = image >= 0 && loop >= 0 && ioctl(loop, LOOP_SET_FD, image) == 0;
        const bool taken = !attached && errno == EBUSY;
        if (attached) {
            loop_info64 info{};
            info.lo_flags = LO_FLAGS_AUTOCLEAR | LO_FLAGS_READ_ONLY;
            std::strncpy(reinterpret_cast<char *>(info.lo_file_name), d.image.c_str(), LO_NAME_SIZE - 1);
            if (ioctl(loop, LOOP_SET_STATUS64, &info) != 0) {
                ioctl(loop, LOOP_CLR_FD, 0);
                attached = false;
            }
        }
        if (!attached)
            *why = "cannot attach " + device + ": " + std::strerror(errno);
        if (image >= 0)
            close(image);
        if (attached) {
            d.loopFd = loop;
            d.drive = "loop" + std::to_string(number);
            return true;
        }
        if (loop >= 0)
            close(loop);
        if (!taken)
            return false;
    }
    return false;
}

bool listDrive(Dvd &d, std::string *why)
{
    const std::string base = std::string(kSysBlock) + "/" + d.drive;
    mkdir(base.c_str(), 0755);
    mkdir((base + "/device").c_str(), 0755);
    if (!writeText(base + "/device/vendor", d.vendor + "\n") || !writeText(base + "/device/model", d.model + "\n") ||
        (d.cdrom && !writeText(d.directory + "/cdrom-info", cdromInfo(d.drive)))) {
        *why = "cannot list drive " + d.drive;
        return false;
    }
    return true;
}

void automount(Dvd &d)
{
    if (d.automount.empty())
        return;
    mkdir(d.automount.c_str(), 0755);
    const std::string device = "/dev/" + d.drive;
    for (const char *type : {"iso9660", "ext2", "ext4"}) {
        if (mount(device.c_str(), d.automount.c_str(), type, MS_RDONLY, nullptr) == 0) {
            d.mounted = true;
            return;
        }
    }
    d.lastError = "automount of " + device + " failed: " + std::strerror(errno);
}

void eject(Dvd &d)
{
    if (d.mounted && umount2(d.automount.c_str(), MNT_DETACH) != 0)
        d.lastError = "cannot unmount " + d.automount + ": " + std::strerror(errno);
    d.mounted = false;
    if (!d.drive.empty()) {
        const std::string base = std::string(kSysBlock) + "/" + d.drive;
        unlink((base + "/device/vendor").c_str());
        unlink((base + "/device/model").c_str());
        rmdir((base + "/device").c_str());
        rmdir(base.c_str());
        if (d.cdrom)
            writeText(d.directory + "/cdrom-info", cdromInfo(""));
    }
    if (d.loopFd >= 0) {
        // Detaches now, or with its last user (a mount the agent still holds).
        ioctl(d.loopFd, LOOP_CLR_FD, 0);
        close(d.loopFd);
    }
    d.loopFd = -1;
    d.drive.clear();
    if (!d.image.empty())
        unlink(d.image.c_str());
    d.image.clear();
    d.url.clear();
}

void insert(Dvd &d, const std::string &url)
{
    static unsigned long sequence = 0;
    d.url = url;
    d.image = d.directory + "/image-" + std::to_string(++sequence);
    std::string why;
    if (!fetch(url, d.image, &why) || !d.appear || !attachLoop(d, &why) || !listDrive(d, &why)) {
        d.lastError = d.appear ? why : "drive hidden";
        const std::string keptUrl = d.url;
        eject(d);
        d.url = keptUrl;  // inserted for the processor, no drive for the host
        return;
    }
    d.lastError.clear();
    automount(d);
}

bool serves(const Json::Value &device, const char *first, const char *second)
{
    for (const Json::Value &type : device["MediaTypes"]) {
        if (type.isString() && (type.asString() == first || type.asString() == second))
            return true;
    }
    return false;
}

// Ejected when the simulator ends normally; a killed one is cleared by the
// kernel once the namespace (and with it any mount) is gone.
struct EjectAtExit
{
    // The states are made first, so they are destroyed after this.
    EjectAtExit()
    {
        dvd();
        floppy();
    }
    ~EjectAtExit()
    {
        for (Dvd *d : {&dvd(), &floppy()}) {
            std::lock_guard<std::mutex> lock(d->mutex);
            if (d->enabled)
                eject(*d);
        }
    }
} g_ejectAtExit;

std::string status(const Dvd &d)
{
    std::ostringstream out;
    out << "{\"enabled\": " << (d.enabled ? "true" : "false") << ", \"url\": \"" << d.url << "\", \"drive\": \""
        << d.drive << "\", \"device\": \"" << (d.drive.empty() ? "" : "/dev/" + d.drive) << "\", \"mounted\": "
        << (d.mounted ? "true" : "false") << ", \"error\": \"" << d.lastError << "\"}\n";
    return out.str();
}

} // namespace

void hostMediaChanged(const Json::Value &device)
{
    const bool isDvd = serves(device, "DVD", "CD");
    if (!isDvd && !serves(device, "Floppy", "USBStick"))
        return;
    Dvd &d = isDvd ? dvd() : floppy();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.enabled)
        return;
    const bool inserted = device["Inserted"].asBool() && device["Image"].isString();
    const std::string url = inserted ? device["Image"].asString() : std::string();
    if (url == d.url)
        return;
    eject(d);
    if (!url.empty())
        insert(d, url);
}

} // namespace qmxsim

using qmxsim::CtlReply;

QMXSIM_CTL(virtualDvd, "vdvd",
           "on | off | status | appear on|off | vendor TEXT | model TEXT | automount DIR|off"
           "  - the host's view of the virtual DVD (private mount namespaces only): a loop device listed as a "
           "CD-ROM drive while an image is inserted; a drive that never appears, another vendor or model, or the "
           "OS mounting it itself")
{
    qmxsim::Dvd &d = qmxsim::dvd();
    const std::string what = args.size() > 1 ? args[1] : "";
    const std::string directory = qmxsim::stateDirectory() + "/vdvd";
    std::lock_guard<std::mutex> lock(d.mutex);
    if (what == "on" && args.size() == 2) {
        if (!qmxsim::inSandbox())
            return CtlReply::fail("the host's drive listing is taken over only in the sandbox's namespace");
        if (d.enabled)
            return CtlReply::ok();
        d.directory = directory;
        mkdir(d.directory.c_str(), 0700);
        std::string why;
        if (!qmxsim::takeOverListing(d, &why))
            return CtlReply::fail(why);
        d.enabled = true;
        return CtlReply::ok();
    }
    if (what == "off" && args.size() == 2) {
        if (d.enabled)
            qmxsim::eject(d);
        d.enabled = false;
        return CtlReply::ok();
    }
    if (what == "status" && args.size() == 2)
        return CtlReply::ok(qmxsim::status(d));
    if (what == "appear" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
        d.appear = args[2] == "on";
        return CtlReply::ok();
    }
    if ((what == "vendor" || what == "model") && args.size() == 3) {
        (what == "vendor" ? d.vendor : d.model) = args[2];
        return CtlReply::ok();
    }
    if (what == "automount" && args.size() == 3) {
        if (args[2] != "off" && args[2].compare(0, 1, "/") != 0)
            return CtlReply::fail("automount needs an absolute directory or off");
        d.automount = args[2] == "off" ? std::string() : args[2];
        return CtlReply::ok();
    }
    return CtlReply::fail("usage: vdvd on | off | status | appear on|off | vendor TEXT | model TEXT | automount DIR|off");
}

QMXSIM_CTL(virtualFloppy, "vfloppy",
           "on | off | status | appear on|off"
           "  - the host's view of the virtual floppy (private mount namespaces only): an inserted image "
           "(file:// or a loopback http:// URL) loop-mounted at /media/qmxsim-usb-floppy, its loop device listed "
           "as a block device of the processor's vendor and virtual floppy model; an insert that never reaches "
           "the host")
{
    qmxsim::Dvd &d = qmxsim::floppy();
    const std::string what = args.size() > 1 ? args[1] : "";
    std::lock_guard<std::mutex> lock(d.mutex);
    if (what == "on" && args.size() == 2) {
        if (!qmxsim::inSandbox())
            return CtlReply::fail("the host's mounts are changed only in the sandbox's namespace");
        std::string why;
        if (!qmxsim::coverBlockDevices(&why))
            return CtlReply::fail(why);
        d.directory = qmxsim::stateDirectory() + "/vfloppy";
        mkdir(d.directory.c_str(), 0700);
        d.enabled = true;
        return CtlReply::ok();
    }
    if (what == "off" && args.size() == 2) {
        if (d.enabled)
            qmxsim::eject(d);
        d.enabled = false;
        return CtlReply::ok();
    }
    if (what == "status" && args.size() == 2)
        return CtlReply::ok(qmxsim::status(d));
    if (what == "appear" && args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
        d.appear = args[2] == "on";
        return CtlReply::ok();
    }
    return CtlReply::fail("usage: vfloppy on | off | status | appear on|off");
}
