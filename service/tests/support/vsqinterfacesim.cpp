/*
 * Puts a real adapter and store interface over the simulated store for each test. Pages can be
 * planted from outside the interface, and the request log is emptied afterwards so that it shows
 * only the calls under test. Those calls are then counted by method and path.
 */
#include "support/vsqinterfacesim.h"

#include <QByteArray>
#include <algorithm>
#include <cctype>

namespace zuvtest {

namespace {

void noWait(int) {}

std::string normalised(std::string path)
{
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char can have.
    std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

void VsqInterfaceSim::SetUp()
{
    StoreSimTest::SetUp();
    ASSERT_TRUE(s_sim.ctl({"redfish-created-pages", "bare"}));
    CVSQInterface::setSleepFunction(noWait);
    makeInterface();
}

void VsqInterfaceSim::TearDown()
{
    // The interface holds a raw pointer to the adapter, so it goes first; makeInterface keeps the
    // same order.
    m_vsq.reset();
    m_adapter.reset();
    CVSQInterface::setSleepFunction(nullptr);
    StoreSimTest::TearDown();
}

void VsqInterfaceSim::makeInterface(bool vyr10, bool veltrax)
{
    m_vsq.reset();
    m_adapter.reset(new CVSQAdapter(QString(), veltrax, vyr10));
    m_vsq.reset(new CVSQInterface(m_adapter.get(), veltrax));
}

void VsqInterfaceSim::putPage(const std::string &path, const std::string &json)
{
    // An adapter of its own does the write, so m_adapter takes no part in it and works as before.
    CVSQAdapter seeder(QString(), false, true);
    QByteArray response;
    QString etag;
    ASSERT_EQ(0, seeder.executeRestCall("rawput", QString::fromStdString(path), &response,
                                        QString::fromStdString(json), &etag))
        << path << ": " << response.toStdString();
    // This drops all requests logged so far, so a test must count its earlier ones before it
    // plants a page.
    clearRequestLog();
}

void VsqInterfaceSim::tarvelPut(const std::string &page, const std::string &json)
{
    const std::string answer = s_sim.ctlOut({"redfish-tarvel", "put", page, json});
    // The answer starts with the HTTP status, so it must be found at position 0.
    ASSERT_EQ(0u, answer.find("200 ")) << answer;
    clearRequestLog();
}

size_t VsqInterfaceSim::requests(const std::string &method, const std::string &path) const
{
    const std::string wanted = normalised(path);
    size_t n = 0;
    for (const Json::Value &entry : requestLog()) {
        const bool methodMatches = method == "*" || entry["method"].asString() == method;
        // The whole path is compared, so a request to a page below it does not count. The
        // comparison adds 1 or 0.
        n += methodMatches && normalised(entry["path"].asString()) == wanted;
    }
    return n;
}

void VsqInterfaceSim::fault(const std::string &method, const std::string &pattern, const std::string &status,
                            const std::string &count)
{
    // Shorthand for the fault kind "status", with the status as its only argument.
    StoreSimTest::fault(method, pattern, "status", {status}, count);
}

} // namespace zuvtest
