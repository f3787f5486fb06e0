// The configure tasks Tarvel puts into the store and the BLOB pieces of
// their programs, and the keys the log upload finds in its BLOB listing.
// The task page, the BLOB listings and the pieces come from the input
// through the adapter's transport seam; gpg's answers through the runner's
// child seam (the signature check never passes, so no program runs).
// Whatever the answers: every piece is read by a listed key into the
// configure work directory and nowhere else, the directory then holds only
// the pieces and the joined program, and a program joined from its pieces is
// exactly their bytes in the order they were read. A staging run mounts the
// floppy image the task page names through the store's virtual media. The log upload deletes a
// piece only when its listing names it, and the count key only when the
// listing names it or could not be had.
//
// Input: one byte choosing the road and its flags (bit 0 the Redfish path
// set, bit 1 Tarvel's task page, bit 2 the log upload, bit 3 a staging run
// of the configure tasks, bits 3 and up the pieces of an upload), then records as support/answers.h reads them, one
// per store call and per child in the order they are made.
#include "configurecommandexecutor.h"
#include "constants.h"
#include "dwotoolsapplication.h"
#include "global.h"
#include "hintent.h"
#include "vsqadapter.h"
#include "vsqinterface.h"

#include "support/answers.h"
#include "support/fuzzroot.h"
#include "support/storeplay.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

using fuzzsupport::check;

const QString kCountKey = QStringLiteral("FWU_DWODRAVDETAILLOG_NCHUNKS");

fuzzsupport::CAnswers g_answers;

// The pieces read since the last listing, with the bytes each was given.
struct Piece
{
    QString file;
    QByteArray bytes;
    bool read;
};

class ConfigureTransport : public fuzzsupport::CAnswerTransport
{
public:
    ConfigureTransport() : CAnswerTransport(&g_answers) {}

    void start()
    {
        CAnswerTransport::start();
        m_pieces.clear();
        m_listed.clear();
    }

    int storeCall(const QString &op, const QString &path, const QString &body, const QString &ifMatch,
                  QByteArray *response, QString *etag) override
    {
        const bool blob = fuzzsupport::isOp(op, REST_OP_BLOB);
        const QString file = fileOf(op, path, body);
        if (blob && path.contains(QLatin1String("--list"))) {
            m_pieces.clear();
            m_listed.clear();
        }
        if (!file.isEmpty()) {
            // Into the work directory, by a key its listing gave.
            const QString directory = CConfigureCommandExecutor::workDirectory();
            check(file.startsWith(directory));
            check(m_listed.contains(file.mid(directory.size())));
        }
        const int code = CAnswerTransport::storeCall(op, path, body, ifMatch, response, etag);
        if (blob && path.contains(QLatin1String("--list"))) {
            m_lastListing = code == 0 ? QString::fromUtf8(*response).split(QLatin1Char('\n')) : QStringList();
            m_listedOnce = code == 0;
            for (const QString &line : m_lastListing)
                m_listed.insert(line);
        }
        if (!file.isEmpty()) {
            QFile written(file);
            m_pieces.append({file, written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray(), code == 0});
        }
        return code;
    }

    const QList<Piece> &pieces() const { return m_pieces; }
    // The last listing's lines; whether it was had at all.
    const QStringList &lastListing() const { return m_lastListing; }
    bool listedOnce() const { return m_listedOnce; }

private:
    QStringList m_lastListing;
    bool m_listedOnce = false;
    QList<Piece> m_pieces;
    QSet<QString> m_listed;
};

ConfigureTransport g_transport;

// gpg imports as the input says; no signature ever verifies.
int child(const QString &program, const QStringList &arguments, int outputFd)
{
    static const bool trace = std::getenv("ZUV_FUZZ_TRACE") != nullptr;
    if (trace)
        std::fprintf(stderr, "child: %s %s\n", qPrintable(program), qPrintable(arguments.join(QLatin1Char(' '))));
    fuzzsupport::Answer answer;
    if (!g_answers.next(&answer) || answer.status >= 1000)
        return CGlobal::kProcessNotStarted;
    if (outputFd >= 0 && !answer.body.isEmpty())
        check(::write(outputFd, answer.body.constData(), size_t(answer.body.size())) == answer.body.size());
    if (arguments.contains(QStringLiteral("--verify")))
        return answer.status == 0 ? 1 : answer.status % 256;
    return answer.status % 256;
}

void noSleep(int) {}

void checkWorkDirectory()
{
    const QString directory = CConfigureCommandExecutor::workDirectory();
    const QList<Piece> &pieces = g_transport.pieces();
    QSet<QString> expected{QStringLiteral("biosActuatorZIP"), QStringLiteral("localStorageActuatorZIP")};
    bool allRead = !pieces.isEmpty();
    for (const Piece &piece : pieces) {
        expected.insert(piece.file.mid(directory.size()));
        allRead = allRead && piece.read;
    }
    for (const QString &name : QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        check(expected.contains(name));
    if (!allRead || pieces.size() < 2)
        return;
    // The joined program: every piece's bytes, in order.
    QByteArray joined;
    for (const Piece &piece : pieces)
        joined += piece.bytes;
    bool found = false;
    for (const QString &target : {QStringLiteral("biosActuatorZIP"), QStringLiteral("localStorageActuatorZIP")}) {
        QFile file(directory + target);
        if (pieces.first().file.mid(directory.size()).startsWith(target) && file.open(QIODevice::ReadOnly)) {
            check(file.readAll() == joined);
            found = true;
        }
    }
    check(found);
}

void configure(uint8_t flags)
{
    CVSQAdapter adapter(QString(), true, (flags & 1) != 0);
    CVSQInterface store(&adapter, true);
    QList<QSharedPointer<CHIntent> > parameters;
    QSharedPointer<CHIntent> parameter(new CHIntent());
    // A staging run brings the floppy image named in the task page.
    parameter->setString(QStringLiteral("parameter_name"),
                         (flags & 8) != 0 ? QStringLiteral("STAGE") : QStringLiteral("CONFIGURE"));
    parameter->setString(QStringLiteral("parameter_value"), QStringLiteral("BIOS,LOCALSTORAGE"));
    parameters << parameter;
    CConfigureCommandExecutor configure(false, true, parameters, nullptr, &store, &adapter, true, (flags & 2) != 0);
    CGlobal::removeDirectoryRecursively(CConfigureCommandExecutor::workDirectory());
    try {
        configure.execute();
    } catch (const std::runtime_error &) {
        // A task page field of another kind.
    }
    checkWorkDirectory();
}

void logUpload(uint8_t flags)
{
    CVSQAdapter adapter(QString(), true, (flags & 1) != 0);
    CVSQInterface store(&adapter, true);
    // The listing the pieces are judged by, as the upload reads it.
    fuzzsupport::Answer listing;
    const bool listed = g_answers.next(&listing);
    QStringList keys;
    if (listed) {
        QByteArray text = listing.body;
        const int nul = text.indexOf('\0');
        if (nul >= 0)
            text.truncate(nul);
        keys = QString::fromUtf8(text).split(QLatin1Char('\n'));
    }
    const QString archive = g_tempDirectory.filePath(QStringLiteral("upload.zip"));
    QFile file(archive);
    const int pieceCount = 1 + (flags >> 3) % 4;
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
          file.write(QByteArray(15280 * (pieceCount - 1) + 7, 'z')) > 0);
    file.close();
    store.writeLogChunksToBlob(pieceCount, QString(), archive, keys);
    for (const fuzzsupport::CAnswerTransport::Call &call : g_transport.calls()) {
        if (!call.path.startsWith(QLatin1String("--delete")))
            continue;
        const QString key = call.path.section(QLatin1Char(' '), 2, 2);
        if (key == kCountKey)
            continue;
        check(keys.contains(key, Qt::CaseInsensitive));
    }
    // The revert lists again: the count key goes only when it may be there.
    const int before = g_transport.calls().size();
    store.revertBlobLogChunks();
    const QList<fuzzsupport::CAnswerTransport::Call> &calls = g_transport.calls();
    bool deleted = false;
    for (int i = before; i < calls.size(); ++i)
        deleted = deleted || calls.at(i).path.startsWith(QLatin1String("--delete --key ") + kCountKey);
    check(calls.size() > before && calls.at(before).path.startsWith(QLatin1String("--list")));
    check(deleted == (!g_transport.listedOnce() || g_transport.lastListing().contains(kCountKey, Qt::CaseInsensitive)));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzsupport::enterPrivateRoot(*argc, *argv);
    if (!CGlobal::initLogAndTempDirectories() || !QDir().mkpath(g_tempDirectory.path()))
        std::abort();
    // A staged key, so that the signature check asks gpg.
    QDir().mkpath(QLatin1String(CConfigureCommandExecutor::kSignatureDirectory));
    QFile key(QLatin1String(CConfigureCommandExecutor::kSignatureDirectory) + QStringLiteral("staged.pub"));
    if (!key.open(QIODevice::WriteOnly) || key.write("key") != 3)
        std::abort();
    key.close();
    fuzzsupport::playStore(&g_transport, noSleep);
    CDWOTOOLSApplication::setWaitFunction(noSleep);
    CGlobal::setChildFunction(child);
    fuzzsupport::silenceConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t flags = 0;
    if (!fuzzsupport::startInput(data, size, &g_answers, &g_transport, &flags))
        return 0;
    if (flags & 4)
        logUpload(flags);
    else
        configure(flags);
    return 0;
}
