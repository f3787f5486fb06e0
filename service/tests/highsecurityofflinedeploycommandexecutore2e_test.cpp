// labels: e2e
// DEPLOY with offlinehighsecurity run by zuv in the sandbox: without VELTRAX
// one INFO line and 1, nothing on the console; with it, no USB medium, a USB
// medium without the install set and an unparsable install set each end with
// their ERROR line and 1. A baseline's USB medium (the builder's, listed by
// sim/bin/mount) with packages under both package roots of the boot medium:
// only the listed packages of "/mnt/boot/packages" reach the staging
// directory, each component is logged with its parameters, a missing one is
// reported and skipped, and the run ends with 1; a second run meets the
// copies and ends with "Unable to copy folder" and 1.
#include "support/host.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const char kScript[] = R"SH(
. "$ZUV_E2E_SOURCE/tests/support/prelude.sh"
log=/opt/zuv/tmp/zuv_1.log
deploy() { # NAME [VELTRAX]
  : > $log
  VELTRAX=$2 /opt/zuv/bin/zuv -deploy offlinehighsecurity > /var/vqz/out 2>&1; echo "$1 status $? [$(cat /var/vqz/out)]"
}
# The executor's own ERROR lines (the exit's log gathering adds others).
errors() { grep '\[ERROR\].*\[highsecurityofflinedeploycommandexecutor' $log | sed 's/^.*\] :: //'; }
deploy without-veltrax
grep -c "This command is not supported; it is supported only in offline mode" $log
deploy no-usb 1; errors
stick() { # POINT: an empty stick as the host mounts it
  mkdir -p $1 /var/vqz/stick && mke2fs -q -F -t ext2 -d /var/vqz/stick /var/vqz/$(basename $1).img 4M > /dev/null 2>&1 && mount -o loop /var/vqz/$(basename $1).img $1
}
stick /media/usbempty
deploy no-file 1; errors
umount /media/usbempty
stick /media/usbbad; printf 'not json {' > /media/usbbad/installset.json
deploy unparsable 1; errors
umount /media/usbbad
build=$(ZUV_DRAV_PROGRAM="$ZUV_E2E_BUILD/sim/drav" "$ZUV_E2E_SOURCE/sim/baseline/baseline" build - <<'JSON'
{"packageRoot": "both",
 "components": [{"file": "a.vnpak"}, {"file": "b.vnpak"}, {"file": "c.vnpak"}],
 "usb": {"mountPoint": "/media/usb0", "items": [
   {"UpdatableBy": ["RuntimeAgent"], "Command": "ApplyUpdate", "Filename": "a.vnpak", "ExecutionParameters": "-s  -f", "WaitTimeSeconds": 0},
   {"UpdatableBy": ["RuntimeAgent"], "Command": "ApplyUpdate", "Filename": "missing.vnpak", "ExecutionParameters": "-x", "WaitTimeSeconds": 0},
   {"UpdatableBy": ["RuntimeAgent", "Uefi"], "Command": "ApplyUpdate", "Filename": "c.vnpak", "ExecutionParameters": "", "WaitTimeSeconds": 0},
   {"UpdatableBy": ["RuntimeAgent"], "Command": "ApplyUpdate", "Filename": "b.vnpak", "ExecutionParameters": "", "WaitTimeSeconds": 1}]}}
JSON
)
"$ZUV_E2E_SOURCE/sim/baseline/baseline" usb "$build" > /dev/null
ls /mnt/boot/dwo/swpackages/a.vnpak /mnt/boot/packages/a.vnpak > /dev/null && echo "both roots hold a.vnpak"
deploy first 1
echo "staged [$(ls /var/tmp/zuv/stagingdirectory | tr '\n' ' ')]"
grep -o 'copying file: .*' $log
grep -o 'Deploying component.*' $log
errors
deploy second 1; errors
)SH";

TEST(OfflineDeployRun, StagesOnlyTheListedPackagesAndEndsWithOne)
{
    std::string out;
    const int rc = zuvtest::runInSandbox("", kScript, &out);
    ASSERT_EQ(0, rc) << out;
    const std::string expected =
        "without-veltrax status 1 []\n1\n"
        "no-usb status 1 []\nUnable to detect floppy mount location\n"
        "no-file status 1 []\nCould not find the installset.json file in all available mount paths\n"
        "unparsable status 1 []\n"
        "No component found in installset.json or error while parsing file; file content: not json {\n"
        "both roots hold a.vnpak\n"
        "first status 1 []\n"
        "staged [a.vnpak b.vnpak ]\n"
        "copying file: /mnt/boot/packages/a.vnpak\n"
        "copying file: /mnt/boot/packages/b.vnpak\n"
        "Deploying component (a.vnpak) with parameters (-s  -f)\n"
        "Deploying component (b.vnpak) with parameters ()\n"
        "Component missing.vnpak do not exist in the staging directory\n"
        "second status 1 []\nUnable to copy folder\n";
    EXPECT_EQ(out, expected);
}

} // namespace
