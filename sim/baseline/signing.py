"""Signatures in the maker's forms, made with the openssl and gpg command lines.

Signed-hash form (".compsig"): a text header holding the base64 RSA/SHA-512
signature between "Signature: " and the line "Fingerprint Length", then the
marker "DWOIMAGE\\0" and a payload. The signature covers the marker, the
payload and then the signed file's content.
"""
import base64
import os
import subprocess
import tempfile

from anchor import gpg, run

MARKER = b"DWOIMAGE\0"
PAYLOAD = b"update manager hashes\n"


def sign_compsig(path, signature_path, key_file):
    signed_part = MARKER + PAYLOAD
    with open(path, "rb") as source:
        content = source.read()
    with tempfile.TemporaryDirectory() as work:
        message = os.path.join(work, "message")
        with open(message, "wb") as out:
            out.write(signed_part + content)
        raw = run(["openssl", "dgst", "-sha512", "-sign", key_file, message]).stdout
    text = base64.b64encode(raw).decode()
    lines = "".join(text[i:i + 64] + "\n" for i in range(0, len(text), 64))
    with open(signature_path, "wb") as out:
        out.write(b"Component: drav\nSignature: " + lines.encode() + b"Fingerprint Length: 64\n" + signed_part)


def sign_detached(path, anchor_dir):
    """An OpenPGP detached signature beside the file (path + ".sig")."""
    run(gpg(anchor_dir) + ["--yes", "--local-user", "Baseline Maker", "--detach-sign",
                           "-o", path + ".sig", path])


def sign_rpm(path, anchor_dir):
    env = dict(os.environ, GNUPGHOME=os.path.join(anchor_dir, "gnupg"))
    run(["rpmsign", "--define", "__gpg /usr/bin/gpg", "--define", "_gpg_name Baseline Maker",
         "--addsign", path], env=env, stdin=subprocess.DEVNULL)
