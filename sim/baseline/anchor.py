"""The throwaway trust anchor: key pairs made at run time, never committed.

An anchor directory holds
  anchor.key            RSA private key that signs the update manager's hash files
  NEWQMX5.pem           its public half, subject-public-key-info PEM
  QMX5.rsa              its public half, PKCS#1 RSA-public-key PEM
  other.key, other.pem  a second RSA pair ("signed by another key")
  gnupg/                an OpenPGP home with the package-signing key "Baseline Maker"
  maker.asc             that key's public half, ASCII-armoured
  maker.id              its rpm key package name, gpg-pubkey-<id>-<created>
The public halves are what an install places beside the program; the private
keys stay in the directory, which lives in a private namespace's tmpfs.
"""
import os
import shutil
import subprocess

ANCHOR_FILES = ("NEWQMX5.pem", "QMX5.rsa")
MAKER_UID = "Baseline Maker <maker@example.com>"
# The agent's own rpm database and the record of the keys an administrator accepted.
AGENT_RPMDB = "/opt/zuv/rpmdb"
IMPORTED_KEYS_RECORD = "/opt/zuv/.GPGimportkeys"


def default_dir():
    return os.environ.get("ZUV_ANCHOR_DIR") or "/var/vqz/anchor"


def mount_points():
    with open("/proc/self/mountinfo") as info:
        return {line.split()[4] for line in info}


def require_private(*paths):
    """The host's own directories are never written: each path must be a
    mount of its own here (a tmpfs of the sandbox or a test's namespace)."""
    points = mount_points()
    for path in paths:
        if path not in points:
            raise SystemExit("baseline: %s is not a private mount here; run inside sim/zuv-sandbox "
                             "or a test's namespace" % path)


def rpm_default_database():
    return run(["rpm", "--eval", "%{_dbpath}"]).stdout.decode().strip()


def run(args, **kwargs):
    kwargs.setdefault("check", True)
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    try:
        return subprocess.run(args, **kwargs)
    except subprocess.CalledProcessError as error:
        raise SystemExit("baseline: %s failed: %s" % (" ".join(args), error.stderr.decode(errors="replace")))


def _rsa_pair(directory, name):
    key = os.path.join(directory, name)
    if not os.path.exists(key):
        partial = key + ".part"
        old = os.umask(0o077)
        try:
            run(["openssl", "genrsa", "-out", partial, "2048"])
        finally:
            os.umask(old)
        os.rename(partial, key)
    return key


def ensure_keys(directory):
    """The RSA pairs; cheap, made on every sandbox start."""
    os.makedirs(directory, mode=0o700, exist_ok=True)
    key = _rsa_pair(directory, "anchor.key")
    other = _rsa_pair(directory, "other.key")
    if not os.path.exists(os.path.join(directory, "other.pem")):
        run(["openssl", "rsa", "-in", other, "-pubout", "-out", os.path.join(directory, "other.pem")])
    pem = os.path.join(directory, "NEWQMX5.pem")
    rsa = os.path.join(directory, "QMX5.rsa")
    if not os.path.exists(pem):
        run(["openssl", "rsa", "-in", key, "-pubout", "-out", pem])
    if not os.path.exists(rsa):
        run(["openssl", "rsa", "-in", key, "-RSAPublicKey_out", "-out", rsa])
    return directory


def gnupg_home(directory):
    return os.path.join(directory, "gnupg")


def gpg(directory):
    return ["gpg", "--homedir", gnupg_home(directory), "--batch", "--quiet"]


def ensure_maker(directory):
    """The package-signing OpenPGP key, made on first use (it takes longer)."""
    ensure_keys(directory)
    identity = os.path.join(directory, "maker.id")
    if os.path.exists(identity):
        return read_text(identity).strip()
    home = gnupg_home(directory)
    os.makedirs(home, mode=0o700, exist_ok=True)
    run(gpg(directory) + ["--passphrase", "", "--quick-gen-key", MAKER_UID, "rsa2048", "sign", "never"])
    colons = run(gpg(directory) + ["--with-colons", "--list-keys", MAKER_UID]).stdout.decode()
    fields = next(line for line in colons.splitlines() if line.startswith("pub:")).split(":")
    package = "gpg-pubkey-%s-%08x" % (fields[4][-8:].lower(), int(fields[5]))
    armoured = run(gpg(directory) + ["--armor", "--export", MAKER_UID]).stdout
    write_bytes(os.path.join(directory, "maker.asc"), armoured)
    write_bytes(identity, (package + "\n").encode())
    return package


def stop_agent(directory):
    if os.path.isdir(gnupg_home(directory)):
        subprocess.run(["gpgconf", "--homedir", gnupg_home(directory), "--kill", "all"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


def install(directory, data_dir):
    """The public halves beside the program, as an install places them."""
    ensure_keys(directory)
    os.makedirs(data_dir, exist_ok=True)
    for name in ANCHOR_FILES:
        shutil.copyfile(os.path.join(directory, name), os.path.join(data_dir, name))


def accept_maker(directory):
    """What IMPORTKEYS leaves behind for the maker's key: the key in the
    agent's rpm database and its package name in the accepted-keys record."""
    require_private("/opt/zuv")
    package = ensure_maker(directory)
    os.makedirs(AGENT_RPMDB, exist_ok=True)
    installed = run(["rpm", "--dbpath", AGENT_RPMDB, "-q", package], check=False)
    if installed.returncode != 0:
        run(["rpm", "--dbpath", AGENT_RPMDB, "--import", os.path.join(directory, "maker.asc")])
    record = read_text(IMPORTED_KEYS_RECORD) if os.path.exists(IMPORTED_KEYS_RECORD) else ""
    if package not in record.split(";"):
        with open(IMPORTED_KEYS_RECORD, "a") as out:
            out.write(package + ";")
    return package


def read_text(path):
    with open(path) as source:
        return source.read()


def write_bytes(path, content):
    with open(path, "wb") as out:
        out.write(content)
