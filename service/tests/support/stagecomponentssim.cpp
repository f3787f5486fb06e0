/*
 * Builds a stage executor over the simulated store with emptied package and staging directories,
 * and gives tests short texts to compare for the files and the stored state a stage leaves. SetUp
 * prepares the directories and settings first, then the clock and the executor. The request log
 * and the captured log are emptied last, so they hold only what the test itself causes.
 */
#include "support/stagecomponentssim.h"

#include "commandexecutorfactory.h"
#include "global.h"

#include "support/tempdir.h"

#include <gtest/gtest.h>

namespace zuvtest {

void StageComponentsSim::SetUp()
{
    ZuvMetadataSim::SetUp();
    g_supportedQmxPresent = true;
    ASSERT_TRUE(CGlobal::initLogAndTempDirectories());
    // The update manager's execution details of an earlier case would name its error code.
    ASSERT_EQ(0, runShell(std::string("rm -rf ") + kPackageDirectory + " " + kStagingDirectory +
                          " /var/log/drav/DRAV_Execution_Details*.xml && mkdir -p " + kPackageDirectory + " " +
                          kStagingDirectory + " && touch " + kStagingDirectory + "/.zuv-staging"));
    m_meta->setString("DWOZUV", "StagingDirectory", kStagingDirectory);
    m_meta->setString("Settings", "RequestStatus", "Staging");
    m_clock = std::make_unique<FakeClock>();
    // Comes after the test clock is in place, so the timer is restarted under that clock.
    CGlobal::restartStageTimer();
    CGlobal::resetComponentBuildCheck();
    CCommandExecutorFactory factory(m_meta.get(), m_adapter.get(), m_vsq.get(), false, false, false, false);
    m_stage = factory.createStageExecutor(false, false);
    clearRequestLog();
    m_log.clear();
}

void StageComponentsSim::TearDown()
{
    // The executor was built from raw pointers to the fixture's objects, so it goes before the
    // base class's teardown.
    m_stage.reset();
    m_clock.reset();
    // This state belongs to the process, not the fixture, so it is reset here too and does not
    // reach a later test.
    CGlobal::resetComponentBuildCheck();
    ZuvMetadataSim::TearDown();
}

// A name ending in "/" makes a directory; any other makes a file that holds its own name, parents
// included: "a/b.rpm" gives the directory a and a file with the text "a/b.rpm". A name must not be
// empty, as back() needs a character, nor hold a single quote, which would end the shell's
// quoting.
void StageComponentsSim::makeFiles(const std::string &directory, const std::vector<std::string> &names)
{
    for (const std::string &name : names) {
        const std::string path = directory + "/" + name;
        if (name.back() == '/') {
            ASSERT_EQ(0, runShell("mkdir -p '" + path + "'"));
            continue;
        }
        ASSERT_EQ(0, runShell("mkdir -p \"$(dirname '" + path + "')\""));
        writeFile(path, name);
    }
}

std::string StageComponentsSim::tree(const std::string &directory)
{
    std::string out;
    // The agent's marker of its own staging directory is not the stage's output.
    runShell("cd '" + directory + "' && find . -mindepth 1 ! -path ./.zuv-staging | sed 's|^\\./||' | LC_ALL=C sort",
             &out);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::string StageComponentsSim::storeState()
{
    const Json::Value page = pageBody(kSettings);
    // A missing member reads as an empty text and the blank stays, so "Staging " is the result
    // without a MessageID.
    return page["RequestStatus"].asString() + " " + page["MessageID"].asString();
}

std::string StageComponentsSim::storeMessages()
{
    const Json::Value page = pageBody(kSettings);
    std::string out;
    for (const Json::Value &entry : page["AdditionalMessageIDs"]) {
        const std::string id = entry["MessageID"].asString();
        if (id.empty())
            continue;
        std::string args;
        for (const Json::Value &arg : entry["MessageArgs"])
            args += (args.empty() ? "" : "|") + arg.asString();
        // "X.1.0.Done" with the arguments a and b becomes "Done(a|b)". Without a dot rfind gives
        // npos, npos + 1 is 0, and the whole id is kept.
        out += (out.empty() ? "" : ", ") + id.substr(id.rfind('.') + 1) + "(" + args + ")";
    }
    return out;
}

void StageComponentsSim::setInstallSet(const std::vector<std::string> &names)
{
    HIntentList set;
    for (const std::string &name : names) {
        HSharedPtr entry(new CHIntent());
        entry->setString(QStringLiteral("InstallComponent"), QString::fromStdString(name));
        set.append(entry);
    }
    m_meta->setHIntentList(QStringLiteral("Settings"), QStringLiteral("InstallSet"), set);
}

std::string StageComponentsSim::fileNames(const HIntentList &components)
{
    std::string out;
    for (const HSharedPtr &component : components)
        out += (out.empty() ? "" : ",") + component->getString(QStringLiteral("filename")).toStdString();
    return out;
}

// The counterpart of fileNames: the list made from "a.rpm" and "b.rpm" reads back there as
// "a.rpm,b.rpm". The component's name is set to an empty text, not left out.
HIntentList StageComponentsSim::componentList(const std::vector<std::string> &fileNames)
{
    HIntentList list;
    for (const std::string &name : fileNames) {
        HSharedPtr component(new CHIntent());
        component->setString(QStringLiteral("filename"), QString::fromStdString(name));
        component->setString(QStringLiteral("name"), QString());
        list.append(component);
    }
    return list;
}

} // namespace zuvtest
