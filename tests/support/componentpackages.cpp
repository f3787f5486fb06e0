/*
 * Builds component packages as zip bytes, writes the installer scripts some of them carry, and
 * reads back what those scripts recorded. The packages come from zipOf, which stages the entries
 * as real files and runs the zip tool on them. Nesting works from the inside out: an inner zip's
 * bytes are simply the content of an outer entry. installerScript and installerRuns share one
 * record format, a line with the working directory and then the arguments, each ended by NUL, so a
 * change to one needs the other changed too.
 */
#include "support/componentpackages.h"

#include "support/tempdir.h"

#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>

namespace zuvtest {

namespace {

// For "a/b/c.txt" this makes root/a and then root/a/b; the last part is left for the file itself.
// An existing folder is fine, as entries may share one.
void makeParents(const std::string &root, const std::string &name)
{
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        const std::string folder = root + "/" + name.substr(0, slash);
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot make " + folder);
    }
}

// The search goes on behind the inserted text, so a replacement that contains the searched text,
// as the quote in shellWord does, is not replaced again.
std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A text as one single-quoted shell word.
std::string shellWord(const std::string &text) { return "'" + replaceAll(text, "'", "'\\''") + "'"; }

// NUL ends a part rather than separating two: "a\0\0b\0" gives "a", "" and "b". Empty arguments
// survive, and bytes after the last NUL are dropped.
std::vector<std::string> splitAtNul(const std::string &text)
{
    std::vector<std::string> parts;
    for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    return parts;
}

} // namespace

std::string zipOf(const std::vector<ZipEntry> &entries, bool folderEntries)
{
    TempDir stage;
    const std::string tree = stage.file("tree");
    if (::mkdir(tree.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make " + tree);
    for (const ZipEntry &entry : entries) {
        makeParents(tree, entry.name);
        writeFile(tree + "/" + entry.name, entry.content);
        // The mode is set explicitly because zip stores it with the entry, and chmod, unlike file
        // creation, is not cut by the umask.
        if (::chmod((tree + "/" + entry.name).c_str(), entry.executable ? 0755 : 0644) != 0)
            throw std::runtime_error("cannot set the mode of " + entry.name);
    }
    // The names never reach the command line: zip takes the whole tree.
    const std::string command = "cd '" + tree + "' && zip -q -X -r " + (folderEntries ? "" : "-D ") +
                                "'" + stage.file("out.zip") + "' . 2>&1";
    std::string output;
    if (runShell(command, &output) != 0)
        throw std::runtime_error("zip failed: " + output);
    return readFile(stage.file("out.zip"));
}

// The files of a software depot bundle.
std::vector<ZipEntry> depotEntries()
{
    const std::string metadata = zipOf({
        {"vmware.xml", "<metadataResponse><version>3.0</version></metadataResponse>\n"},
        {"vibs/fyx-nic.xml", "<vib><name>fyx-nic</name><version>1.2.3-1OEM.700.1.0.15843807</version></vib>\n"},
    });
    return {
        {"index.xml", "<vendorList><vendor><name>Fyx</name><relativePath>fyx/</relativePath></vendor></vendorList>\n"},
        {"vendor-index.xml", "<vendor><name>Fyx</name><metadata><url>metadata.zip</url></metadata></vendor>\n"},
        {"metadata.zip", metadata},
        {"vib20/fyx-nic/Fyx_bootbank_fyx-nic_1.2.3-1OEM.700.1.0.15843807.vib", "!<arch>\nfyx-nic payload\n"},
    };
}

std::string depotBundle() { return zipOf(depotEntries()); }

std::string plainZip(const std::vector<ZipEntry> &entries) { return zipOf(entries); }

std::string packageWithBundle(const std::string &bundleName)
{
    return zipOf({{bundleName, depotBundle()}, {"readme.txt", "Fyx network driver\n"}});
}

// The package has a "metadata.zip" but no "index.xml", so the package itself does not count as a
// depot bundle; only the inner zip can, and only when depot is set.
std::string packageWithFirmwareBundle(const std::string &bundleName, bool depot)
{
    const std::string bundle =
        depot ? depotBundle() : plainZip({{"payload/Execute_Component", "#!/bin/sh\nexit 0\n"}});
    return zipOf({{bundleName, bundle}, {"metadata.zip", plainZip({{"vmware.xml", "<metadata/>\n"}})}});
}

std::string packageWithNestedBundle()
{
    return zipOf({{"outer.zip", plainZip({{"bundle.zip", depotBundle()}})}});
}

std::string packageWithThreeRefusedLevels()
{
    // Innermost first: the finished package holds level1.zip, that holds level2.zip, that holds
    // level3.zip, and only there is the text file.
    const std::string third = plainZip({{"readme.txt", "not a bundle either\n"}});
    const std::string second = plainZip({{"level3.zip", third}});
    return zipOf({{"level1.zip", plainZip({{"level2.zip", second}})}});
}

std::string packageWithExecutables()
{
    // The entries leave executable unset, so even the scripts are stored with 0644. The final true
    // gives "tools/" an entry of its own.
    return zipOf({{"fyx-fw.vmexe", "#!/bin/sh\necho 32-bit\n"},
                  {"fyx-fw.vmexe64", "#!/bin/sh\necho 64-bit\n"},
                  {"readme.txt", "Fyx firmware\n"},
                  {"tools/helper.sh", "#!/bin/sh\n"}},
                 true);
}

std::string packageWithUpperCaseZip(int level)
{
    const std::string bundle = plainZip({{"payload.bin", "firmware image\n"}});
    if (level == 1)
        return zipOf({{"BUNDLE.ZIP", bundle}});
    return zipOf({{"outer.zip", plainZip({{"BUNDLE.ZIP", bundle}})}});
}

// A zip stores each name twice, in the local header and in the central directory, and replaceAll
// changes both. As both names have 8 characters, the offsets kept in the archive still fit.
std::string packageClimbingOut()
{
    // zip will not store a name that climbs out, so the name is put in afterwards
    // (same length; no checksum covers names).
    return replaceAll(zipOf({{"zz/x.zip", packageWithBundle()}}), "zz/x.zip", "../x.zip");
}

std::string installerScript(const Installer &installer)
{
    // The record's name joins the time in nanoseconds and the shell's pid, so runs get separate
    // files. Texts are passed to printf as arguments of '%s', which keeps any percent sign or
    // backslash in them as it is.
    std::string script = "#!/bin/sh\n"
                         "run=" + shellWord(installer.recordDir) + "/$(date +%s%N)-$$\n"
                         "{ pwd -P; printf '%s\\0' \"$0\" \"$@\"; } > \"$run\"\n"
                         "printf '%s' " + shellWord(installer.componentLog) + " >> /var/vqz/Component.log\n"
                         "printf '%s' " + shellWord(installer.output) + "\n";
    // A shell cannot undo a disposition it was started with (a run under nohup ignores
    // SIGHUP), so the installer's last step restores the default before it signals itself.
    if (installer.signal != 0)
        script += "exec python3 -c 'import os, signal; n = " + std::to_string(installer.signal) +
                  "; signal.signal(n, signal.SIG_DFL); os.kill(os.getpid(), n)'\n";
    // Reached only without a signal, since exec has replaced the shell otherwise.
    script += "exit " + std::to_string(installer.exitCode) + "\n";
    return script;
}

std::vector<InstallerRun> installerRuns(const std::string &recordDir)
{
    std::vector<InstallerRun> runs;
    for (const std::string &name : directoryEntries(recordDir)) {
        const std::string text = readFile(recordDir + "/" + name);
        const size_t line = text.find('\n');
        // Without a line end the working directory was not fully recorded, so the run is left out.
        if (line == std::string::npos)
            continue;
        // Only the first line end counts; later ones belong to the arguments, which are split at
        // NUL.
        runs.push_back({text.substr(0, line), splitAtNul(text.substr(line + 1))});
    }
    return runs;
}

std::string packageWithFirmwarePayload(const std::string &bundleName, const std::string &installer)
{
    std::vector<ZipEntry> bundle = depotEntries();
    // Added to the depot's own entries, so the bundle still has its index and metadata. The true
    // stores the installer with 0755.
    bundle.push_back({"payload/Execute_Component", installer, true});
    bundle.push_back({"payload/firmware/image.bin", "firmware image\n"});
    return zipOf({{bundleName, zipOf(bundle)}, {"metadata.zip", plainZip({{"vmware.xml", "<metadata/>\n"}})}});
}

std::string packageWithExecutable(const std::string &fileName, const std::string &installer)
{
    return zipOf({{fileName, installer, true}, {"readme.txt", "Fyx firmware\n"}});
}

std::string packageWithSoftwareBundle(const std::string &bundleName)
{
    return zipOf({{bundleName, depotBundle()}});
}

} // namespace zuvtest
