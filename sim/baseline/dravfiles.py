"""The update manager's files in a package root, their hash files and signatures."""
import hashlib
import os
import shutil

from anchor import run
from signing import sign_compsig

# Above this a hash file is no hash file the agent reads.
OVERSIZE_BYTES = 16 * 1024 * 1024 + 4096

FURTHER_FILES = ("ketla_cn.qm", "ketla_en.qm", "ketla_ja.qm", "masterdependency.xml",
                 "platformdependency.xml")
REST_FILES = ("qmxrest_kvar.so", "qmxrest", "qmxrest.conf", "redfish.conf")
KVAR_FILES = ("kvar.ko", "install/kvarload.sh")


def prefix(layout):
    return "drav" if layout == "new" else "dwodrav"


def verified_list(build):
    """The files the signed hashes cover, in hashing order: the newer builds'
    names from build 800 on, the older builds' below."""
    p = "drav" if build >= 800 else "dwodrav"
    return ["gatherlogs.sh", "x64/dwooncfg", "x64/%s_bin_x64" % p, "x64/%s_service_x64" % p,
            "x64/%s_drop_table_x64" % p, "x64/libdwooncfg64.so", "x64/%s_migration_x64" % p]


def seeded(name, size=3000):
    block = hashlib.sha512(name.encode()).digest()
    return (block * (size // len(block) + 1))[:size]


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(content if isinstance(content, bytes) else content.encode())


def build_info_name(layout, build):
    return "%s%03d_b1.txt" % (prefix(layout), build)


def lay_out(root, description, tools):
    layout = description["layout"]
    build = description["drav"]["build"]
    p = prefix(layout)
    shutil.copyfile(tools["gatherlogs"], os.path.join(root, "gatherlogs.sh"))
    os.chmod(os.path.join(root, "gatherlogs.sh"), 0o755)
    write(os.path.join(root, build_info_name(layout, build)), "build %d\n" % build)
    x64 = os.path.join(root, "x64")
    os.makedirs(x64, exist_ok=True)
    for program in ("%s_bin_x64" % p, "%s_service_x64" % p):
        shutil.copyfile(tools["drav"], os.path.join(x64, program))
        os.chmod(os.path.join(x64, program), 0o755)
    for name in ("dwooncfg", "libdwooncfg64.so", "%s_drop_table_x64" % p, "%s_migration_x64" % p):
        write(os.path.join(x64, name), seeded(name))
    if layout == "new":
        for name in REST_FILES:
            write(os.path.join(x64, "rest", name), seeded("rest/" + name))
        for name in KVAR_FILES:
            write(os.path.join(x64, "kvardriver", name), seeded("kvar/" + name))
    for name in FURTHER_FILES:
        write(os.path.join(root, name), seeded(name, 200))
    registry = description.get("registry") or {
        "DRAV.0.1.Success": {"Message": "The operation completed.", "Resolution": "None."}}
    import json
    write(os.path.join(root, "assets", "DRAVRegistryEN.json"),
          json.dumps({"Messages": registry}, indent=1) + "\n")


def sha512_lines(root, names):
    return run(["sha512sum", "--"] + names, cwd=root).stdout


def hash_files(root, description, anchor_dir):
    layout = description["layout"]
    build = description["drav"]["build"]
    faults = set(description.get("faults", []))
    signature = os.path.join(root, "assets", "signature")
    os.makedirs(signature, exist_ok=True)
    names = verified_list(build)
    made = []
    if layout == "new":
        # The aggregated check always reads the newer builds' names; every
        # further file the stage copies has its line as well.
        covered = (verified_list(800) + ["x64/rest/" + n for n in REST_FILES] +
                   ["x64/kvardriver/" + n for n in KVAR_FILES] + list(FURTHER_FILES))
        aggregated = os.path.join(signature, "drav_aggr_linux64.hash")
        write(aggregated, sha512_lines(root, covered))
        made.append(("drav_aggr_linux64.hash", "drav_aggr_linux64.compsig"))
    # The hash of hashes, where the build's own list names files of this tree
    # (a new-layout tree with build 799 has none of the older names).
    if all(os.path.exists(os.path.join(root, name)) for name in names):
        listing = sha512_lines(root, names)
        digest = run(["sha512sum"], input=listing).stdout
        write(os.path.join(signature, "drav_linux64.hash"), digest)
        made.append(("drav_linux64.hash", "drav_linux64.compsig"))
    if "hash-oversize" in faults:
        for hashed, _ in made:
            with open(os.path.join(signature, hashed), "ab") as out:
                out.write(b"\n" * OVERSIZE_BYTES)
    key = os.path.join(anchor_dir, "other.key" if "other-key" in faults else "anchor.key")
    for hashed, signed in made:
        sign_compsig(os.path.join(signature, hashed), os.path.join(signature, signed), key)
    if "hash-missing" in faults:
        for hashed, _ in made:
            os.remove(os.path.join(signature, hashed))
    if "aggregated-stripped" in faults and layout == "new":
        # The signed hash of hashes stays: it covers the seven programs only.
        for name in ("drav_aggr_linux64.hash", "drav_aggr_linux64.compsig"):
            os.remove(os.path.join(signature, name))


def flip_byte(path):
    with open(path, "r+b") as f:
        f.seek(100)
        byte = f.read(1)
        f.seek(100)
        f.write(bytes([byte[0] ^ 0x01]))


def tamper(root, description):
    p = prefix(description["layout"])
    faults = set(description.get("faults", []))
    targets = {"program-byte": "x64/%s_migration_x64" % p,
               "rest-byte": "x64/rest/qmxrest.conf",
               "kvar-byte": "x64/kvardriver/kvar.ko"}
    for fault, target in targets.items():
        if fault in faults:
            flip_byte(os.path.join(root, target))
    if "kvar-script-byte" in faults:
        flip_byte(os.path.join(root, "x64/kvardriver/install/kvarload.sh"))
    if "rest-program-byte" in faults:
        flip_byte(os.path.join(root, "x64/rest/qmxrest"))
    if "rest-unlisted" in faults:
        # Below the REST tool, under a name its copy takes, named by no line.
        write(os.path.join(root, "x64/rest/plugins/qmxrest.conf"), seeded("rest/plugins/qmxrest.conf"))


def sign_staged(directory, key):
    """The signed aggregated list of a staged tree: the seven programs of the
    newer builds, then every file below x64/rest and x64/kvardriver and the
    further files at the top, as far as they are there."""
    names = verified_list(800)
    missing = [n for n in names if not os.path.isfile(os.path.join(directory, n))]
    if missing:
        raise SystemExit("baseline: the staged tree lacks " + ", ".join(missing))
    for tree in ("x64/rest", "x64/kvardriver"):
        for top, _, files in sorted(os.walk(os.path.join(directory, tree))):
            names += sorted(os.path.relpath(os.path.join(top, f), directory) for f in files)
    names += [n for n in FURTHER_FILES if os.path.isfile(os.path.join(directory, n))]
    listed = os.path.join(directory, "drav_aggr_linux64.hash")
    write(listed, sha512_lines(directory, names))
    sign_compsig(listed, os.path.join(directory, "drav_aggr_linux64.compsig"), key)
