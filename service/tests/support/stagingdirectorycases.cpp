/*
 * Holds the table of staging directory values with the refusal each one must get. The values come
 * in pairs around the edges of the rule: dots inside a name against whole dot components, 4096
 * bytes against 4097, a system directory against one below it. Cases of one kind share a message
 * constant.
 */
#include "support/stagingdirectorycases.h"

namespace zuvtest {

namespace {

const char kControl[] = "Invalid options: Staging directory path cannot contain control characters";
// "./stage" breaks this rule and the one on dot components, and the table expects this message, so
// the check for an absolute path has to win.
const char kRelative[] = "Invalid options: Staging directory path must be an absolute path";
const char kRoot[] = "Invalid options: Staging directory cannot be the root directory";
const char kDots[] = "Invalid options: Staging directory path cannot contain . or .. components";
const char kLength[] = "Invalid options: Maximum allowed length for stagingdirectory is 4096 bytes";
const char kSystem[] = "Invalid options: Staging directory cannot be a system directory";

// The string constructor repeats a single char only; this repeats a piece of several bytes, such
// as a letter of two bytes in UTF-8.
std::string repeated(const std::string &piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

const std::vector<StagingDirectoryCase> &stagingDirectoryCases()
{
    // Built on the first call and kept to the end of the program, so the returned reference stays
    // valid. The "Nul" value passes its length, 11 + 1 + 3 = 15, because the constructor would
    // otherwise stop at the zero byte. The "Delete" literal is split because the "a" of "age"
    // would be read as another hex digit of the escape.
    static const std::vector<StagingDirectoryCase> cases{
        {"Normal", "/var/tmp/stage", ""},
        {"TrailingSlash", "/var/tmp/stage/", ""},
        {"DoubledSlash", "/var//stage", ""},
        {"DotsInsideAName", "/var/tmp/..stage./x.y", ""},
        {"Exactly4096Bytes", "/" + std::string(4095, 'a'), ""},
        {"Empty", "", "Invalid options: Staging directory path cannot be empty"},
        {"LineFeed", "/var/tmp/stage\nDOWNGRADE=YES", kControl},
        {"CarriageReturn", "/var/tmp/stage\rTPMBYPASS=YES", kControl},
        {"Tab", "/var/tmp/st\tage", kControl},
        {"Nul", std::string("/var/tmp/st\0age", 15), kControl},
        {"Delete", "/var/tmp/st\x7f" "age", kControl},
        {"Relative", "var/tmp/stage", kRelative},
        {"DotRelative", "./stage", kRelative},
        {"Root", "/", kRoot},
        {"RootDoubled", "//", kRoot},
        {"DotDot", "/var/tmp/../../etc", kDots},
        {"DotDotAtTheEnd", "/var/tmp/..", kDots},
        {"Dot", "/var/./tmp", kDots},
        {"Bytes4097", "/" + std::string(4096, 'a'), kLength},
        // 2049 characters, but 4097 bytes: the bound is on bytes.
        {"Bytes4097InTwoByteLetters", "/" + repeated("\xc3\xa9", 2048), kLength},
        // The system's and the agent's own directories, each itself.
        {"Etc", "/etc", kSystem},
        {"EtcWithSlash", "/etc/", kSystem},
        {"BootDoubled", "//boot", kSystem},
        {"Usr", "/usr", kSystem},
        {"Var", "/var", kSystem},
        {"RootsHome", "/root", kSystem},
        {"AgentsInstallTree", "/opt/zuv", kSystem},
        {"AgentsLocalTree", "/usr/local/zuv", kSystem},
        {"BelowEtc", "/etc/stage", ""},
        {"BelowTheInstallTree", "/opt/zuv/tmp/stagingdirectory", ""},
    };
    return cases;
}

} // namespace zuvtest
