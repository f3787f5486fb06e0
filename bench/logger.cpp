// Entries per second through the global-style logger (format, wrap, one write and
// a flush per entry, under the mutex) against a raw write(2) of the same bytes to
// the same file, for a one-line entry and a 1 KB multi-line entry.
#include "global.h"
#include "logger.h"

#include <benchmark/benchmark.h>
#include <QByteArray>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Passed as the source file with every entry, in entryBytes and loggerEntries alike, so both sides
// deal with the same entry.
const QByteArray kSource("/src/zuv/service/src/executor.cpp");

QString oneLine() { return QStringLiteral("Stage of component cp054321.zip finished with result 0"); }

// Sixteen lines of 63 characters: 1024 bytes with their newlines.
QString multiLine()
{
    QString text;
    // Sixteen runs of 63 letters, 'a' to 'p', make 1008 characters, and a newline after all but
    // the last adds 15. The closing '!' brings the total to 1024, and the text ends without a
    // newline.
    for (int i = 0; i < 16; ++i)
        text += QString(63, QLatin1Char('a' + i)) + (i < 15 ? QStringLiteral("\n") : QString());
    return text + QLatin1Char('!');
}

// Owns a private temporary directory and the log path inside it. The constructor only makes the
// directory; the file appears when a logger or open() creates it. The destructor unlinks the file
// first because rmdir() removes only empty directories.
class LogFile
{
public:
    LogFile()
    {
        // A writable array, because mkdtemp() replaces the X characters in place.
        char dir[] = "/tmp/zuvbench.XXXXXX";
        if (!mkdtemp(dir))
            std::abort();
        m_dir = dir;
        m_path = m_dir + "/zuv_1.log";
    }
    ~LogFile()
    {
        ::unlink(m_path.c_str());
        ::rmdir(m_dir.c_str());
    }
    const std::string &path() const { return m_path; }
    // Needs the file to exist already: truncate(2) does not create one, and a failure aborts the
    // run. Callers therefore add the log file or open it with O_CREAT first.
    void truncate() const
    {
        if (::truncate(m_path.c_str(), 0) != 0)
            std::abort();
    }

private:
    std::string m_dir;
    std::string m_path;
};

// Shared by all four benchmarks and created on first use, which is why each run empties it before
// timing.
LogFile &logFile()
{
    static LogFile file;
    return file;
}

// The exact bytes the logger writes for the text: logged once, read back.
std::string entryBytes(const QString &text)
{
    LogFile scratch;
    {
        // The inner scope destroys the logger before the file is read back.
        CLogger logger(QStringLiteral("Global"), true, 3);
        logger.initialize();
        const QString key = QString::fromStdString(scratch.path());
        logger.addLogFile(key, QStringLiteral("ZUV Log"));
        // Drops anything written while the log file was being added, leaving just the one entry to
        // be read.
        scratch.truncate();
        logger.log(key, 0, kSource, 321, text, 0);
    }
    std::string bytes;
    if (FILE *f = std::fopen(scratch.path().c_str(), "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

void loggerEntries(benchmark::State &state, const QString &text)
{
    // Logger set-up and truncation stay outside the timed loop, so the rate covers log() calls
    // alone.
    CLogger logger(QStringLiteral("Global"), true, 3);
    logger.initialize();
    const QString key = QString::fromStdString(logFile().path());
    logger.addLogFile(key, QStringLiteral("ZUV Log"));
    logFile().truncate();
    for (auto _ : state)
        logger.log(key, 0, kSource, 321, text, 0);
    state.SetItemsProcessed(state.iterations());
}

void rawWrites(benchmark::State &state, const QString &text)
{
    // Captured through a scratch file of its own, before the shared file is opened, so the timed
    // loop only repeats a finished buffer.
    const std::string bytes = entryBytes(text);
    const int fd = ::open(logFile().path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        std::abort();
    logFile().truncate();
    for (auto _ : state) {
        // A short write counts as failure too, since the byte rate below assumes that every entry
        // was written whole.
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::abort();
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_LoggerOneLine(benchmark::State &state) { loggerEntries(state, oneLine()); }
void BM_RawWriteOneLine(benchmark::State &state) { rawWrites(state, oneLine()); }
void BM_LoggerMultiLine1K(benchmark::State &state) { loggerEntries(state, multiLine()); }
void BM_RawWriteMultiLine1K(benchmark::State &state) { rawWrites(state, multiLine()); }

// Without UseRealTime the rates are per second of CPU time, so time spent blocked in a write is
// not counted on either side.
BENCHMARK(BM_LoggerOneLine);
BENCHMARK(BM_RawWriteOneLine);
BENCHMARK(BM_LoggerMultiLine1K);
BENCHMARK(BM_RawWriteMultiLine1K);

} // namespace
