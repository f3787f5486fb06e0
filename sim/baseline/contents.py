"""The baseline's bundle file, catalogue database and component packages."""
import os
import re
import shutil
import tempfile

from anchor import require_private, rpm_default_database, run
from dravfiles import OVERSIZE_BYTES, seeded, write
from signing import sign_compsig, sign_detached, sign_rpm

CHECKSUM_LIST = "vrkUnsignedComponents.sha512"


def bundle(root, description):
    spec = description.get("bundle", {})
    fault = spec.get("fault", "none")
    if fault == "missing":
        return
    text = ('<?xml version="1.0" encoding="UTF-8"?>\n<bundle>\n'
            ' <name>Vrk baseline</name>\n <version value="%s" revision="%s"/>\n</bundle>\n'
            % (xml_text(spec.get("version", "2026.09.0")), xml_text(spec.get("revision", "1"))))
    if fault == "oversize":
        text = text.replace("</bundle>", " " * OVERSIZE_BYTES + "</bundle>")
    write(os.path.join(root, spec.get("name", "bp012345.xml")), text)


def xml_text(value):
    return (str(value).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def sql_text(value):
    return "'" + str(value).replace("'", "''") + "'"


def catalogue(root, description):
    spec = description.get("catalogue")
    if spec is None:
        return
    path = os.path.join(root, "db", "BaselineDB.pdb")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fault = spec.get("fault", "none")
    if fault == "not-a-database":
        write(path, "this is no database\n" * 64)
        return
    statements = ["BEGIN;"]
    if fault != "no-tables":
        statements.append(
            "CREATE TABLE CComponent (h_id_h_LONGLONG INTEGER PRIMARY KEY, attachable_id_h_LONGLONG INTEGER,"
            " attachable_type_h_STRING TEXT, created_at_h_STRING TEXT, update_at_h_STRING TEXT,"
            " component_file_name_h_STRING TEXT);")
        if fault != "no-swkey-table":
            statements.append(
                "CREATE TABLE CSWKey (h_id_h_LONGLONG INTEGER PRIMARY KEY, attachable_id_h_LONGLONG INTEGER,"
                " attachable_type_h_STRING TEXT, created_at_h_STRING TEXT, update_at_h_STRING TEXT,"
                " sw_key_expected_path_h_STRING TEXT);")
        key_id = 1
        for component_id, row in enumerate(spec.get("rows", []), start=1):
            statements.append(
                "INSERT INTO CComponent VALUES (%d, 0, '', '20260901000000', '20260901000000', %s);"
                % (component_id, sql_text(row["file"])))
            if fault == "no-swkey-table":
                continue
            for key in row.get("keys", []):
                statements.append(
                    "INSERT INTO CSWKey VALUES (%d, %d, 'CComponent', '20260901000000', '20260901000000', %s);"
                    % (key_id, component_id, sql_text(key)))
                key_id += 1
    statements.append("COMMIT;")
    run(["sqlite3", path], input="\n".join(statements).encode())


def rpm_build(work, name, version, release, description="a component"):
    top = os.path.join(work, "rpmbuild-%s-%s-%s" % (name, version, release))
    os.makedirs(os.path.join(top, "SPECS"), exist_ok=True)
    spec = os.path.join(top, "SPECS", "p.spec")
    write(spec, "Name: %s\nVersion: %s\nRelease: %s\nSummary: baseline fixture\nLicense: none\n"
                "BuildArch: noarch\n%%description\n%s\n%%files\n" % (name, version, release, description))
    run(["rpmbuild", "--define", "_topdir " + top, "--define", "_tmppath " + work,
         "--define", "_dbpath " + os.path.join(work, "rpmdb"), "--nodeps", "-bb", spec])
    return os.path.join(top, "RPMS", "noarch", "%s-%s-%s.noarch.rpm" % (name, version, release))


def package_name(file_name, index):
    stem = re.sub(r"[^A-Za-z0-9_+]", "", file_name.split(".")[0]) or "component"
    return "%s%d" % (stem, index)


def sparse_to(path, size):
    if size and os.path.getsize(path) < size:
        with open(path, "r+b") as f:
            f.truncate(size)


def components(root, description, anchor_dir, work):
    listed = []
    for index, spec in enumerate(description.get("components", []), start=1):
        name = spec["file"]
        target = os.path.join(root, name)
        kind = spec.get("kind", "vnpak" if name.lower().endswith(".vnpak") else "rpm")
        if kind == "rpm":
            built = rpm_build(work, package_name(name, index), "1.0", "1")
            if spec.get("signed", True):
                sign_rpm(built, anchor_dir)
            shutil.copyfile(built, target)
            if spec.get("compsig", True):
                stem = name[:-4] if name.lower().endswith(".rpm") else name
                sign_compsig(target, os.path.join(root, stem + ".compsig"),
                             os.path.join(anchor_dir, "anchor.key"))
        else:
            write(target, seeded(name, 4000))
        if spec.get("listed", kind == "vnpak"):
            listed.append(name)
        sparse_to(target, spec.get("size", 0))
        if spec.get("conf", False):
            folder = re.sub(r"\.rpm", "", name, flags=re.IGNORECASE) + "_conf"
            write(os.path.join(root, folder, "settings.cfg"), "component=%s\n" % name)
    for spec in description.get("agentPackages", []):
        version, build = spec["version"], str(spec["build"])
        built = rpm_build(work, "zuv", version, build, "the agent")
        sign_rpm(built, anchor_dir)
        shutil.copyfile(built, os.path.join(root, "zuv-%s-%s.linux.x86_64.rpm" % (version, build)))
    if listed:
        lines = run(["sha512sum", "--"] + listed, cwd=root).stdout
        write(os.path.join(root, CHECKSUM_LIST), lines)
        if "list-unsigned" not in description.get("faults", []):
            sign_detached(os.path.join(root, CHECKSUM_LIST), anchor_dir)


def install_agent(version, release, work):
    """Registers an installed "zuv" in rpm's default database, files left out."""
    require_private(rpm_default_database())
    built = rpm_build(work, "zuv", version, release, "the agent")
    run(["rpm", "-i", "--justdb", "--nodeps", "--nosignature", built])
