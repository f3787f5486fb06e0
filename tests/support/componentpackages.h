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
};

// A zip of the entries, folders made for paths with "/" (without entries of
// their own unless folderEntries is set).
std::string zipOf(const std::vector<ZipEntry> &entries, bool folderEntries = false);

// A software depot bundle: "index.xml", "vendor-index.xml", "metadata.zip" and
// one VIB below "vib20".
std::string depotBundle();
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

} // namespace zuvtest
