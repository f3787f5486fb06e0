/*
 * Builds the application object over argument storage that outlives it, and makes the directories
 * the agent expects.
 */
#include "support/testapplication.h"

#include "global.h"

#include <QString>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace zuvtest {

std::unique_ptr<CDWOTOOLSApplication> makeTestApplication(const std::vector<std::string> &arguments)
{
    // Static because the application keeps the arguments; a second call overwrites what the first
    // application points to.
    static std::vector<std::string> texts;
    static std::vector<char *> vector;
    static int count = 0;
    texts.assign(1, "zuvapp");
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    vector.clear();
    // Pointers are taken only once texts is complete, since growing it could move the strings.
    for (std::string &text : texts)
        vector.push_back(&text[0]);
    vector.push_back(nullptr);
    count = static_cast<int>(texts.size());
    return std::make_unique<CDWOTOOLSApplication>(count, vector.data(), false, true);
}

bool makeAgentDirectories()
{
    // Parents stand before children because mkdir makes one level only; an existing directory is
    // fine.
    for (const char *path : {"/opt", "/opt/zuv", "/opt/zuv/tmp", "/opt/zuv/vital", "/usr/local", "/usr/local/zuv"}) {
        if (mkdir(path, 0755) != 0 && errno != EEXIST) {
            std::perror(path);
            return false;
        }
    }
    g_logDirectory.setPath(QStringLiteral("/opt/zuv/tmp"));
    return true;
}

} // namespace zuvtest
