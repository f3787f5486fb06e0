// labels: unit
// The tests' own system log replaces /dev by a directory of links to the real
// entries: a loop device the kernel makes after that (when none is free, as
// the simulator's virtual DVD asks for one while other tests hold theirs) is
// still reached through /dev, by the simulator that attaches it and the
// agent that mounts it. A real device, added and removed again through the
// kernel's loop control.
#include "support/sandbox.h"
#include "support/syslogcapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/loop.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

TEST(SyslogCaptureDevices, ALoopDeviceMadeLaterIsReachedThroughDev)
{
    ASSERT_EQ(zuvtest::SyslogCapture::install(), "");
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0)
        GTEST_SKIP() << "no loop control here: " << std::strerror(errno);
    // The first number the kernel has no device of (the others answer
    // EEXIST): made now, after the set-up.
    int number = -1;
    for (int candidate = 0; candidate < 256 && number < 0; ++candidate) {
        if (ioctl(control, LOOP_CTL_ADD, candidate) == candidate)
            number = candidate;
    }
    if (number < 0) {
        close(control);
        GTEST_SKIP() << "no loop device could be added";
    }
    const std::string path = "/dev/loop" + std::to_string(number);
    const int device = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int openError = errno;
    struct stat info {};
    const bool isBlock = device >= 0 && fstat(device, &info) == 0 && S_ISBLK(info.st_mode);
    if (device >= 0)
        close(device);
    // Unless another process took the new free device meanwhile, it goes again.
    ioctl(control, LOOP_CTL_REMOVE, number);
    close(control);
    EXPECT_GE(device, 0) << path << ": " << std::strerror(openError);
    EXPECT_TRUE(isBlock) << path;
    EXPECT_EQ(unsigned(number), minor(info.st_rdev)) << path;
}

} // namespace
