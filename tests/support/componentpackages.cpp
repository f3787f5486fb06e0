#include "support/componentpackages.h"

#include "support/tempdir.h"

#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>

namespace zuvtest {

namespace {

void makeParents(const std::string &root, const std::string &name)
{
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        const std::string folder = root + "/" + name.substr(0, slash);
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot make " + folder);
    }
}

std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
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
    }
    // The names never reach the command line: zip takes the whole tree.
    const std::string command = "cd '" + tree + "' && zip -q -X -r " + (folderEntries ? "" : "-D ") +
                                "'" + stage.file("out.zip") + "' . 2>&1";
    std::string output;
    if (runShell(command, &output) != 0)
        throw std::runtime_error("zip failed: " + output);
    return readFile(stage.file("out.zip"));
}

std::string depotBundle()
{
    const std::string metadata = zipOf({
        {"vmware.xml", "<metadataResponse><version>3.0</version></metadataResponse>\n"},
        {"vibs/fyx-nic.xml", "<vib><name>fyx-nic</name><version>1.2.3-1OEM.700.1.0.15843807</version></vib>\n"},
    });
    return zipOf({
        {"index.xml", "<vendorList><vendor><name>Fyx</name><relativePath>fyx/</relativePath></vendor></vendorList>\n"},
        {"vendor-index.xml", "<vendor><name>Fyx</name><metadata><url>metadata.zip</url></metadata></vendor>\n"},
        {"metadata.zip", metadata},
        {"vib20/fyx-nic/Fyx_bootbank_fyx-nic_1.2.3-1OEM.700.1.0.15843807.vib", "!<arch>\nfyx-nic payload\n"},
    });
}

std::string plainZip(const std::vector<ZipEntry> &entries) { return zipOf(entries); }

std::string packageWithBundle(const std::string &bundleName)
{
    return zipOf({{bundleName, depotBundle()}, {"readme.txt", "Fyx network driver\n"}});
}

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
    const std::string third = plainZip({{"readme.txt", "not a bundle either\n"}});
    const std::string second = plainZip({{"level3.zip", third}});
    return zipOf({{"level1.zip", plainZip({{"level2.zip", second}})}});
}

std::string packageWithExecutables()
{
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

std::string packageClimbingOut()
{
    // zip will not store a name that climbs out, so the name is put in afterwards
    // (same length; no checksum covers names).
    return replaceAll(zipOf({{"zz/x.zip", packageWithBundle()}}), "zz/x.zip", "../x.zip");
}

} // namespace zuvtest
