"""The media a baseline arrives on: an image for the simulator's virtual DVD, the
offline boot medium at /mnt/boot, and the USB medium of the offline
high-security deploy. Mounts are made only where the path is a private mount
of a sandbox (a tmpfs of sim/sandbox-paths), never on the host."""
import json
import os

from anchor import mount_points, require_private, run
from dravfiles import write

BOOT = "/mnt/boot"
STAGING_PARENT = "/var/tmp/zuv"


def kernel_has(filesystem):
    with open("/proc/filesystems") as known:
        return any(line.split()[-1] == filesystem for line in known if line.strip())


def tree_bytes(root):
    total = 0
    for directory, _, files in os.walk(root):
        for name in files:
            total += os.lstat(os.path.join(directory, name)).st_blocks * 512
    return total


def image(build):
    """An ISO made with xorriso where the kernel mounts iso9660, else an ext2
    image of the same tree; either way named "baseline.iso" (the stage takes
    only URLs that end so)."""
    path = os.path.join(build, "image", "baseline.iso")
    if os.path.exists(path):
        return path
    os.makedirs(os.path.dirname(path), exist_ok=True)
    medium = os.path.join(build, "medium")
    partial = path + ".part"
    if kernel_has("iso9660"):
        run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", partial, medium])
    else:
        size_kib = tree_bytes(medium) * 13 // 10 // 1024 + 8192
        run(["mke2fs", "-q", "-F", "-t", "ext2", "-d", medium, partial, "%dk" % size_kib])
    os.rename(partial, path)
    return path


def _bind(source, target, read_only=True):
    os.makedirs(target, exist_ok=True)
    if target in mount_points():
        run(["umount", target])
    run(["mount", "--bind", source, target])
    if read_only:
        run(["mount", "-o", "remount,bind,ro", target])


def boot_medium(build):
    require_private("/mnt")
    _bind(os.path.join(build, "medium"), BOOT)
    return BOOT


def install_set_text(description):
    spec = description.get("usb", {})
    if "fileText" in spec:
        return spec["fileText"]
    return json.dumps({"Sequence": spec.get("items", [])}, indent=1) + "\n"


def write_usb(build, description):
    if "usb" in description:
        write(os.path.join(build, "usb", "installset.json"), install_set_text(description))


def usb_medium(build, description):
    """installset.json on an ext2 image loop-mounted at the description's mount
    point (a USB stick as the host mounts it: a file system on a block
    device), the packages on the boot medium and /var/tmp/zuv made."""
    spec = description.get("usb")
    if spec is None:
        raise SystemExit("baseline: the description has no usb medium")
    point = spec.get("mountPoint", "/media/usb0")
    require_private("/mnt", "/var/tmp", os.path.dirname(point) or "/")
    os.makedirs(point, exist_ok=True)
    if point in mount_points():
        run(["umount", point])
    source = os.path.join(build, "usb")
    size_kib = max(4096, tree_bytes(source) // 1024 * 2 + 1024)
    image = os.path.join(build, "usb.img")
    if os.path.exists(image):
        os.remove(image)  # a medium still mounted keeps its own
    run(["mke2fs", "-q", "-F", "-t", "ext2", "-d", source, image, "%dk" % size_kib])
    run(["mount", "-o", "loop", image, point])
    boot_medium(build)
    os.makedirs(STAGING_PARENT, exist_ok=True)
    return point
