#pragma once
// Runs an operation that must never empty "/" or the working directory in a
// forked child chrooted into a fresh directory of canary files, with another
// directory of canaries as its working directory: a missing guard can only
// empty those. Needs root (the test's private namespace).
//
//     zuvtest::CanaryRoot root;
//     root.put("opt/zuv/vital/CZUVData.json", json);    // files the child reads
//     int code = root.run([] { return CGlobal::clearDirectory("/") ? 0 : 1; });
//     EXPECT_EQ(root.damage(), "");
#include "support/tempdir.h"

#include <functional>
#include <string>

namespace zuvtest {

class CanaryRoot
{
public:
    CanaryRoot();

    // A file below the root, relative to it.
    void put(const std::string &relativePath, const std::string &content);
    // The operation's result as the child's exit status (0-255), or -1 when
    // the child did not get to run it or did not exit.
    int run(const std::function<int()> &operation);
    // "" when every canary and every put file is where it was; else which are gone.
    std::string damage() const;
    std::string path() const { return m_dir.file("root"); }

private:
    TempDir m_dir;
    std::vector<std::string> m_files;
};

} // namespace zuvtest
