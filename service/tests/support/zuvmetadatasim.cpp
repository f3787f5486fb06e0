/*
 * Puts the real metadata interface over the store interface and a set of documents on disk. SetUp
 * starts from an empty vital directory, lets the interface set up its namespaces in the store, and
 * then builds it anew, so tests begin with fresh objects over initialized data.
 */
#include "support/zuvmetadatasim.h"

#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFile>

namespace zuvtest {

std::string jqDocument(const std::string &docClass, const std::string &filter)
{
    std::string out;
    // Compact output with sorted keys makes the result comparable as a string. The filter stands
    // in single quotes, so it must not contain any.
    runShell("jq -cS '" + filter + "' /opt/zuv/vital/" + docClass + ".json", &out);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

void writeVital(const std::string &docClass, const std::string &json)
{
    writeFile("/opt/zuv/vital/" + docClass + ".json", json);
}

void ZuvMetadataSim::SetUp()
{
    VsqInterfaceSim::SetUp();
    ASSERT_TRUE(useWriteAnswer(s_sim, m_writeAnswer));
    installDataFiles();
    resetVital();
    makeMetadata();
    ASSERT_EQ(0, m_meta->initializeVSQNamespaces(false)) << s_sim.ctlOut({"redfish-log"});
    // Built again so that the test's object carries nothing over from the initialization.
    makeMetadata();
    clearRequestLog();
    m_log.clear();
}

void ZuvMetadataSim::TearDown()
{
    // m_meta points to m_json and m_vsq, so it goes before both; the base class releases m_vsq.
    m_meta.reset();
    m_json.reset();
    VsqInterfaceSim::TearDown();
}

void ZuvMetadataSim::installDataFiles()
{
    const QString source = QString::fromStdString(sourceDir()) + QStringLiteral("/data/");
    QDir().mkpath(QStringLiteral("/opt/zuv/bin"));
    QDir().mkpath(QStringLiteral("/opt/zuv/data"));
    QFile::remove(QStringLiteral("/opt/zuv/data/ZUVRegisterSequence.json"));
    for (const QString &name : QDir(source).entryList(QDir::Files)) {
        // QFile::copy does not overwrite, so without the removal an older file would stay.
        QFile::remove(QStringLiteral("/opt/zuv/data/") + name);
        QFile::copy(source + name, QStringLiteral("/opt/zuv/data/") + name);
    }
}

void ZuvMetadataSim::resetVital()
{
    ASSERT_EQ(0, runShell("rm -rf /opt/zuv/vital && mkdir -p /opt/zuv/vital"));
}

void ZuvMetadataSim::makeMetadata()
{
    m_meta.reset();
    m_json.reset(new CJsonInterface(0, true));
    // Replaces the adapter and the store interface too, which is why m_meta had to go first.
    makeInterface();
    m_meta.reset(new CZUVMetadataInterface(m_vsq.get(), m_json.get(), 0));
}

} // namespace zuvtest
