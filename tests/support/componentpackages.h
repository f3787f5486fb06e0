#pragma once
// Component packages as the processor's repository hands them to the agent,
// built with the zip tool (nothing binary is kept in the checkout). A
// package is the bytes of a zip; write it with writeFile under the name a case
// needs. The fake esxcli takes a zip for a software depot bundle when it holds
// both "index.xml" and "metadata.zip".
//
//     writeFile(staging.file("pkg.zip"), zuvtest::zipOf({{"bundle.zip", zuvtest::depotBundle()}}));

#include <string>
#include <vector>

namespace zuvtest {

struct ZipEntry
{
    std::string name;     // the stored path ("a/b.txt"); a name may hold any character but "/"
    std::string content;  // the file's bytes (another zip's, for a nested package)
    bool executable = false;  // stored with mode 0755 (else 0644)
};

// A zip of the entries, folders made for paths with "/" (without entries of
// their own unless folderEntries is set).
std::string zipOf(const std::vector<ZipEntry> &entries, bool folderEntries = false);

// A software depot bundle: "index.xml", "vendor-index.xml", "metadata.zip" and
// one VIB below "vib20"; its entries alone.
std::string depotBundle();
std::vector<ZipEntry> depotEntries();
// A zip the fake refuses as a bundle (no depot files), holding the entries.
std::string plainZip(const std::vector<ZipEntry> &entries);

// The packages of the unpacking cases:
// a depot bundle named bundleName inside the package;
std::string packageWithBundle(const std::string &bundleName = "bundle.zip");
// a firmware bundle ("<name>_VMw.zip", itself a depot bundle when depot) beside "metadata.zip";
std::string packageWithFirmwareBundle(const std::string &bundleName, bool depot);
// a zip the fake refuses at level 1 whose single inner zip is a depot bundle;
std::string packageWithNestedBundle();
// three nested zips, none a bundle;
std::string packageWithThreeRefusedLevels();
// ".vmexe64" beside ".vmexe", a text file and a folder holding a helper;
std::string packageWithExecutables();
// a single zip named in capitals ("BUNDLE.ZIP") at level 1, or at level 2 inside a refused zip;
std::string packageWithUpperCaseZip(int level);
// one entry whose stored name is "../x.zip".
std::string packageClimbingOut();

// ---- Component installers ----
// A component's own installer ("Execute_Component", ".vmexe", ".vmexe64") as a
// shell script: it records its run in recordDir, appends componentLog to
// "/var/vqz/Component.log", prints output and then exits with exitCode, or
// kills itself with signal when that is not 0.
struct Installer
{
    std::string recordDir;
    int exitCode = 0;
    int signal = 0;
    std::string componentLog = "installer: flashing\ninstaller: done\n";
    std::string output = "installer console output\n";
};
std::string installerScript(const Installer &installer);

// One recorded run: its working directory (links resolved) and its argument
// vector, the program as it was started first.
struct InstallerRun
{
    std::string directory;
    std::vector<std::string> argv;
};
// The runs recorded in recordDir, in order.
std::vector<InstallerRun> installerRuns(const std::string &recordDir);

// A firmware bundle (a depot bundle whose "payload" folder holds
// "Execute_Component", executable, and a data file) named bundleName beside
// "metadata.zip".
std::string packageWithFirmwarePayload(const std::string &bundleName, const std::string &installer);
// A package holding the executable component fileName (".vmexe" or ".vmexe64").
std::string packageWithExecutable(const std::string &fileName, const std::string &installer);
// A package holding a depot bundle named bundleName alone.
std::string packageWithSoftwareBundle(const std::string &bundleName);

} // namespace zuvtest
