"""Drav's answers for the fake update manager: its reports in the forms the
agent's readers take, and a scenario with one section per operation."""
import os

from contents import xml_text
from dravfiles import write

PRODUCT = "Vantic Update Manager"
OWN_COMPONENT = "Vantic Update Tools"
SIGNATURE_FAILURE = "Signature validation failed"


def element(name, value):
    return "<%s>%s</%s>" % (name, xml_text(value), name)


def component(entry):
    parts = [element("filename", entry["filename"]), element("name", entry.get("name", ""))]
    for key, tag in (("version", "version"), ("installedVersion", "installedversion"),
                     ("type", "typeofcomponent"), ("reboot", "reboot_required")):
        if key in entry:
            parts.append(element(tag, entry[key]))
    return "<component>" + "".join(parts) + "</component>"


def agent_entries(description):
    spec = description.get("agentPackages", [])
    return [{"filename": "zuv-%s-%s.linux.x86_64.rpm" % (p["version"], p["build"]),
             "name": OWN_COMPONENT, "version": "%s-%s" % (p["version"], p["build"]),
             "type": "Software", "reboot": "No"} for p in spec]


def combined_report(answer, description):
    needs = list(answer.get("needs", []))
    if answer.get("agent", False):
        needs += agent_entries(description)[:1]
    failed = [dict(f, reason=f.get("reason", "Missing dependency")) for f in answer.get("failedDependencies", [])]
    failed += [dict(f, reason=SIGNATURE_FAILURE) for f in answer.get("signatureFailures", [])]
    system = [element("has_failed_dependencies", "true" if failed else "false"),
              element("has_omitted_components", "false")]
    if needs:
        system.append("<needs_install>" + "".join(component(n) for n in needs) + "</needs_install>")
    inventory = "".join("<component>%s%s</component>" % (element("filename", n["filename"]),
                                                          element("typeofcomponent", n["type"]))
                        for n in needs if "type" in n)
    text = ["<report>", "<updatetobeappliedreport><system>" + "".join(system) + "</system></updatetobeappliedreport>"]
    if inventory:
        text.append("<inventoryreport>" + inventory + "</inventoryreport>")
    if failed:
        entries = "".join(
            "<component>%s%s%s<failed_dependencies_list>%s</failed_dependencies_list></component>"
            % (element("filename", f["filename"]), element("name", f.get("name", "")),
               element("version", f.get("version", "")), element("failed_dependency", f["reason"]))
            for f in failed)
        text.append("<faileddependencyreport><system>" + entries + "</system></faileddependencyreport>")
    text.append("</report>")
    return "\n".join(text) + "\n"


def install_details(answer):
    results = answer.get("results", [])
    node = answer.get("nodeReturnCode", answer.get("exit", 0))
    parts = [element("IsInstallerSuccess", "true" if node in (0, 1, 3) else "false"),
             element("HasOmittedComponents", "false"),
             element("HasFailedDependencies", "false"),
             element("NodeReturnCode", node),
             element("ComponentCount", len(results))]
    entries = []
    for r in results:
        success = r.get("success", True)
        entries.append("<Component>" + "".join([
            element("ComponentName", r["filename"]),
            element("ComponentDescription", r.get("name", "")),
            element("InstalledVersion", r.get("installedVersion", "")),
            element("PreviousVersion", r.get("previousVersion", "")),
            element("ResultCode", r.get("resultCode", 0 if success else 255)),
            element("IsComponentSuccess", "true" if success else "false"),
            element("ComponentReturnCode", r.get("code", "Success" if success else "InstallFailed")),
            element("ComponentSize", r.get("size", 1024)),
            element("ComponentInstallTimeInSecs", r.get("seconds", 5)),
            element("ComponentStartTime", "10:00"), element("ComponentEndTime", "10:01")]) + "</Component>")
    if entries:
        parts.append("<ComponentResults>" + "".join(entries) + "</ComponentResults>")
    return "<InstallDetails>\n" + "".join(parts) + "\n</InstallDetails>\n"


def write_answers(directory, description):
    os.makedirs(directory, exist_ok=True)
    answers = description.get("answers", {})
    layout = description["layout"]
    report_name = ("DRAV" if layout == "new" else "DWODRAV") + "_Combined_Report_1.xml"
    version = answers.get("version", description["drav"]["version"])
    lines = ["# Drav's answers for this baseline, one section per operation.",
             "[-v]", "version-output %s %s" % (PRODUCT, version),
             "version-exit %d" % answers.get("versionExit", 0)]
    for operation in ("stage", "install", "verify"):
        answer = answers.get(operation, {})
        lines.append("[%s]" % operation)
        lines.append("exit %d" % answer.get("exit", 0))
        if operation == "install":
            path = os.path.join(directory, "install-details.xml")
            write(path, install_details(answer))
            lines.append("install-details " + path)
        else:
            path = os.path.join(directory, operation + "-report.xml")
            write(path, combined_report(answer, description))
            lines.append("combined-report %s %s" % (report_name, path))
        for extra in answer.get("lines", []):
            lines.append(extra)
    write(os.path.join(directory, "scenario"), "\n".join(lines) + "\n")
