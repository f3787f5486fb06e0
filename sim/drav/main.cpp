// Stand-in for the maker's update manager. Installed under the name the agent
// runs ("drav_bin_x64", or "dwodrav_bin_x64" for the older layout) in the x64
// directory of a fixture, and as "drav_service_x64" / "dwodrav_service_x64"
// beside it, which is the helper process it keeps alive while it works.
//
// Written from the update manager's side: the input file is decrypted with
// libcrypto's own calls, never with the agent's classes.
//
// Scenario: $ZUV_SCENARIO_DIR/drav/scenario (ZUV_SCENARIO_DIR defaults to
// /var/vqz/scenario), one instruction per line, "#" starts a comment. Lines
// before the first section header apply to every run; a header "[OP]" or
// "[OP N]" starts lines for the runs of one operation (the N-th of them only),
// "[*]" lines for every run again. The operation of a run: "-v" for a version
// query, "stage" with "-overridedb", "install" for a decrypted input without
// "DRYRUN=YES", "verify" otherwise. A later line overrides an earlier one.
//   version-output TEXT       what "-v" prints ("\n" for a line break);
//                             default "Vantic Update Manager 8.1.0"
//   version-exit N            exit status of "-v" (default 0)
//   exit N                    exit status of an operation run (default 0)
//   bad-key-exit N            exit status when the input cannot be decrypted (254)
//   signal N                  end the run by raising signal N instead of exiting
//   service                   keep the service helper running during the run
//   delay MS                  wait before ending (after the steps)
//   hang                      start a helper child, then never end
// Steps, taken in file order:
//   progress MS NAME SOURCE   MS after the start, write SOURCE as
//                             /var/log/drav/NAME (whole, by rename)
//   combined-report NAME SOURCE   copy SOURCE to REPORTDIR/NAME
//   install-details SOURCE    copy SOURCE to the layout's install-details file
//   wait NAME                 create waiting/NAME in the scenario directory and
//                             block until release/NAME exists there
// A SOURCE is a file of the scenario directory, or an absolute path.
//
// Every call is recorded in $ZUV_SCENARIO_DIR/drav/runs/<n>/ (n = 1, 2, ...):
//   argv (one argument per line), cwd, environ (one NAME=VALUE per line),
//   operation ("-v", "stage", "install" or "verify") and its ordinal among the
//   runs of that operation (operation-run), stdin-line (the first line read,
//   without its line feed), stdin-lf ("yes" when a line feed ended it),
//   input.enc (a copy of the -inputfileenc file), input.txt (its decrypted
//   text), source (the names in its SOURCEPATH directory as the run found
//   it, sorted, one a line), decrypt ("ok" or the reason), pid, pgid,
//   children (pids of helpers started, one a line), exit (the status it ends
//   with).
#include <openssl/evp.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// One step of a run, taken in file order.
struct Step
{
    enum Kind { Progress, CombinedReport, InstallDetails, Wait };
    Kind kind = Progress;
    long delayMs = 0;
    std::string name;
    std::string source;
};

struct Scenario
{
    std::string versionOutput = "Vantic Update Manager 8.1.0";
    int versionExit = 0;
    int exitCode = 0;
    int badKeyExit = 254;
    int signal = 0;
    bool service = false;
    bool hang = false;
    long delayMs = 0;
    std::vector<Step> steps;
};

// A scenario line and the runs it is for: every run, or one operation's
// (its N-th run only when ordinal is set).
struct ScenarioLine
{
    std::string operation;  // empty: every run
    int ordinal = 0;        // 0: every run of the operation
    std::string text;
};

std::string scenarioDir()
{
    const char *dir = std::getenv("ZUV_SCENARIO_DIR");
    return std::string(dir && *dir ? dir : "/var/vqz/scenario") + "/drav";
}

std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dirName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool readWhole(const std::string &path, std::string *content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream out;
    out << in.rdbuf();
    *content = out.str();
    return true;
}

void writeWhole(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Readers never see half a file: it is written beside the target and renamed.
bool publish(const std::string &content, const std::string &target)
{
    const std::string temporary = dirName(target) + "/.drav-" + std::to_string(getpid()) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << content;
        if (!out.flush())
            return false;
    }
    return std::rename(temporary.c_str(), target.c_str()) == 0;
}

std::string unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<ScenarioLine> readScenarioLines()
{
    std::vector<ScenarioLine> lines;
    std::ifstream in(scenarioDir() + "/scenario");
    std::string line;
    ScenarioLine section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[' && line.back() == ']') {
            std::istringstream header(line.substr(1, line.size() - 2));
            section = ScenarioLine();
            header >> section.operation;
            if (section.operation == "*")
                section.operation.clear();
            header >> section.ordinal;
            continue;
        }
        section.text = line;
        lines.push_back(section);
    }
    return lines;
}

Scenario scenarioFor(const std::vector<ScenarioLine> &lines, const std::string &operation, int ordinal)
{
    Scenario scenario;
    for (const ScenarioLine &entry : lines) {
        if (!entry.operation.empty() && entry.operation != operation)
            continue;
        if (entry.ordinal != 0 && entry.ordinal != ordinal)
            continue;
        std::istringstream words(entry.text);
        std::string key;
        words >> key;
        if (key == "version-output") {
            std::string rest;
            std::getline(words, rest);
            scenario.versionOutput = unescape(rest.empty() ? rest : rest.substr(1));
        } else if (key == "version-exit") {
            words >> scenario.versionExit;
        } else if (key == "exit") {
            words >> scenario.exitCode;
        } else if (key == "bad-key-exit") {
            words >> scenario.badKeyExit;
        } else if (key == "signal") {
            words >> scenario.signal;
        } else if (key == "service") {
            scenario.service = true;
        } else if (key == "hang") {
            scenario.hang = true;
        } else if (key == "delay") {
            words >> scenario.delayMs;
        } else if (key == "progress") {
            Step step;
            step.kind = Step::Progress;
            words >> step.delayMs >> step.name >> step.source;
            scenario.steps.push_back(step);
        } else if (key == "combined-report") {
            Step step;
            step.kind = Step::CombinedReport;
            words >> step.name >> step.source;
            scenario.steps.push_back(step);
        } else if (key == "install-details") {
            Step step;
            step.kind = Step::InstallDetails;
            words >> step.source;
            scenario.steps.push_back(step);
        } else if (key == "wait") {
            Step step;
            step.kind = Step::Wait;
            words >> step.name;
            scenario.steps.push_back(step);
        }
    }
    return scenario;
}

// The next free runs/<n> directory; mkdir decides between concurrent runs.
std::string makeRunDirectory()
{
    const std::string runs = scenarioDir() + "/runs";
    mkdir(scenarioDir().c_str(), 0755);
    mkdir(runs.c_str(), 0755);
    for (int n = 1; n < 100000; ++n) {
        const std::string dir = runs + "/" + std::to_string(n);
        if (mkdir(dir.c_str(), 0755) == 0)
            return dir;
        if (errno != EEXIST)
            break;
    }
    return std::string();
}

void recordCall(const std::string &run, int argc, char **argv)
{
    std::string args;
    for (int i = 0; i < argc; ++i)
        args += std::string(argv[i]) + "\n";
    writeWhole(run + "/argv", args);
    char cwd[4096];
    writeWhole(run + "/cwd", getcwd(cwd, sizeof cwd) ? std::string(cwd) + "\n" : "?\n");
    std::string env;
    for (char **e = environ; *e; ++e)
        env += std::string(*e) + "\n";
    writeWhole(run + "/environ", env);
    writeWhole(run + "/pid", std::to_string(getpid()) + "\n");
    writeWhole(run + "/pgid", std::to_string(getpgrp()) + "\n");
}

// The key line: at most 256 bytes up to the first line feed, read byte by
// byte so nothing after it is consumed.
std::string readKeyLine(bool *lineFeed)
{
    std::string line;
    *lineFeed = false;
    char c;
    while (line.size() < 256) {
        const ssize_t n = read(0, &c, 1);
        if (n == 1 && c == '\n') {
            *lineFeed = true;
            break;
        }
        if (n != 1) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        line += c;
    }
    return line;
}

bool hexBytes(const std::string &hex, std::string *bytes)
{
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2 != 0)
        return false;
    bytes->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = value(hex[i]);
        const int low = value(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes->push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The agent's 128-bit container: hex text of AES-128-CBC with a zero IV and no
// cipher padding over one block filled with the pad count, the text, and the
// pad count repeated that many times (0..15).
std::string decryptInput(const std::string &hexCipher, const std::string &hexKey, std::string *plain)
{
    std::string key, cipher;
    if (hexKey.size() != 32 || !hexBytes(hexKey, &key))
        return "key is not 32 hex digits";
    for (char c : hexKey) {
        if (c >= 'A' && c <= 'F')
            return "key is not lower-case hex";
    }
    if (!hexBytes(trimmed(hexCipher), &cipher))
        return "input file is not hex text";
    if (cipher.size() < 16 || cipher.size() % 16 != 0)
        return "input file is not whole blocks";
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    if (!context)
        return "no cipher context";
    const unsigned char iv[16] = {};
    std::string out(cipher.size() + 16, '\0');
    int produced = 0;
    int final = 0;
    const bool ok =
        EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr,
                           reinterpret_cast<const unsigned char *>(key.data()), iv) == 1 &&
        EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
        EVP_DecryptUpdate(context, reinterpret_cast<unsigned char *>(&out[0]), &produced,
                          reinterpret_cast<const unsigned char *>(cipher.data()),
                          static_cast<int>(cipher.size())) == 1 &&
        EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char *>(&out[produced]), &final) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok)
        return "decryption failed";
    out.resize(static_cast<size_t>(produced + final));
    const unsigned char pad = static_cast<unsigned char>(out[0]);
    if (pad > 15 || out.size() < 16u + pad)
        return "bad container header";
    for (size_t i = 0; i < 16; ++i) {
        if (static_cast<unsigned char>(out[i]) != pad)
            return "bad container header";
    }
    for (size_t i = out.size() - pad; i < out.size(); ++i) {
        if (static_cast<unsigned char>(out[i]) != pad)
            return "bad container padding";
    }
    *plain = out.substr(16, out.size() - 16 - pad);
    return "ok";
}

std::string inputValue(const std::string &text, const std::string &key)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            return line.substr(key.size() + 1);
    }
    return std::string();
}

// The names in a directory, sorted, one a line ("" when it cannot be read).
std::string directoryListing(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(path.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string &name : names)
        text += name + "\n";
    return text;
}

void sleepMs(long ms)
{
    if (ms <= 0)
        return;
    struct timespec request = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}

long elapsedMs(const struct timespec &start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// The helper: lives while its parent does.
int serviceMain()
{
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    while (getppid() == parent)
        sleepMs(100);
    return 0;
}

pid_t startService(const std::string &programDirectory, bool newLayout)
{
    const std::string path =
        programDirectory + (newLayout ? "/drav_service_x64" : "/dwodrav_service_x64");
    const pid_t child = fork();
    if (child == 0) {
        execl(path.c_str(), baseName(path).c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return child;
}

pid_t startSleeper()
{
    const pid_t child = fork();
    if (child == 0) {
        for (;;)
            pause();
    }
    return child;
}

void makePath(const std::string &path)
{
    for (size_t at = path.find('/', 1); ; at = path.find('/', at + 1)) {
        mkdir(path.substr(0, at).c_str(), 0755);
        if (at == std::string::npos)
            break;
    }
}

int finish(const std::string &run, int code)
{
    if (!run.empty())
        writeWhole(run + "/exit", std::to_string(code) + "\n");
    return code;
}

std::string sourcePath(const std::string &source)
{
    return !source.empty() && source[0] == '/' ? source : scenarioDir() + "/" + source;
}

// The ordinal of this run among the recorded runs of its operation, which it
// records itself.
int recordOperation(const std::string &run, const std::string &operation)
{
    int ordinal = 1;
    const std::string runs = scenarioDir() + "/runs";
    for (int n = 1; n < 100000; ++n) {
        const std::string dir = runs + "/" + std::to_string(n);
        if (dir == run)
            break;
        std::string recorded;
        if (readWhole(dir + "/operation", &recorded) && trimmed(recorded) == operation)
            ++ordinal;
    }
    writeWhole(run + "/operation", operation + "\n");
    writeWhole(run + "/operation-run", std::to_string(ordinal) + "\n");
    return ordinal;
}

// A named wait point: the test sees waiting/NAME and lets the run go on with
// release/NAME.
void waitPoint(const std::string &name)
{
    const std::string waiting = scenarioDir() + "/waiting";
    const std::string release = scenarioDir() + "/release";
    mkdir(waiting.c_str(), 0755);
    writeWhole(waiting + "/" + name, std::to_string(getpid()) + "\n");
    struct stat info;
    while (stat((release + "/" + name).c_str(), &info) != 0)
        sleepMs(20);
}

void runSteps(const Scenario &scenario, const struct timespec &start, const std::string &reportDir,
              bool newLayout)
{
    for (const Step &step : scenario.steps) {
        std::string content;
        switch (step.kind) {
        case Step::Progress:
            sleepMs(step.delayMs - elapsedMs(start));
            if (readWhole(sourcePath(step.source), &content))
                publish(content, "/var/log/drav/" + step.name);
            break;
        case Step::CombinedReport:
            if (readWhole(sourcePath(step.source), &content))
                publish(content, reportDir + "/" + step.name);
            break;
        case Step::InstallDetails: {
            const std::string dir = newLayout ? "/var/log/drav/localhost" : "/var/dwo/log/localhost";
            const std::string name = newLayout ? "DRAV_InstallDetails.xml" : "DWODRAV_InstallDetails.xml";
            makePath(dir);
            if (readWhole(sourcePath(step.source), &content))
                publish(content, dir + "/" + name);
            break;
        }
        case Step::Wait:
            waitPoint(step.name);
            break;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    const std::string self = baseName(argv[0]);
    if (self.find("service") != std::string::npos)
        return serviceMain();
    const bool newLayout = self.compare(0, 3, "dwo") != 0;
    const std::vector<ScenarioLine> lines = readScenarioLines();
    const std::string run = makeRunDirectory();
    if (run.empty()) {
        std::fprintf(stderr, "drav: cannot record the call under %s\n", scenarioDir().c_str());
        return 255;
    }
    recordCall(run, argc, argv);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const std::string programDirectory = dirName(std::string(argv[0]));

    if (argc == 2 && std::string(argv[1]) == "-v") {
        const Scenario scenario = scenarioFor(lines, "-v", recordOperation(run, "-v"));
        runSteps(scenario, start, dirName(programDirectory), newLayout);
        sleepMs(scenario.delayMs);
        std::printf("%s\n", scenario.versionOutput.c_str());
        return finish(run, scenario.versionExit);
    }
    bool stage = false;
    std::string inputFile;
    for (int i = 1; i < argc; ++i) {
        stage = stage || std::string(argv[i]) == "-overridedb";
        if (std::string(argv[i]) == "-inputfileenc" && i + 1 < argc)
            inputFile = argv[i + 1];
    }

    bool lineFeed = false;
    const std::string key = readKeyLine(&lineFeed);
    writeWhole(run + "/stdin-line", key);
    writeWhole(run + "/stdin-lf", lineFeed ? "yes\n" : "no\n");
    std::string cipher, plain;
    const bool haveFile = !inputFile.empty() && readWhole(inputFile, &cipher);
    if (haveFile)
        writeWhole(run + "/input.enc", cipher);
    const std::string verdict = haveFile ? decryptInput(cipher, key, &plain) : "no input file";
    writeWhole(run + "/decrypt", verdict + "\n");
    const bool dryRun = inputValue(plain, "DRYRUN") == "YES";
    const std::string operation =
        stage ? "stage" : (verdict == "ok" && !dryRun ? "install" : "verify");
    const Scenario scenario = scenarioFor(lines, operation, recordOperation(run, operation));
    if (verdict != "ok")
        return finish(run, scenario.badKeyExit);
    writeWhole(run + "/input.txt", plain);
    writeWhole(run + "/source", directoryListing(inputValue(plain, "SOURCEPATH")));

    std::string children;
    pid_t service = -1;
    if (scenario.service) {
        service = startService(programDirectory, newLayout);
        children += std::to_string(service) + "\n";
        writeWhole(run + "/children", children);
    }
    std::string reportDir = inputValue(plain, "REPORTDIR");
    if (reportDir.empty())
        reportDir = dirName(programDirectory);
    runSteps(scenario, start, reportDir, newLayout);
    if (scenario.hang) {
        children += std::to_string(startSleeper()) + "\n";
        writeWhole(run + "/children", children);
        for (;;)
            pause();
    }
    sleepMs(scenario.delayMs);
    if (service > 0) {
        kill(service, SIGTERM);
        waitpid(service, nullptr, 0);
    }
    if (scenario.signal > 0) {
        finish(run, 128 + scenario.signal);
        signal(scenario.signal, SIG_DFL);
        raise(scenario.signal);
    }
    return finish(run, scenario.exitCode);
}
