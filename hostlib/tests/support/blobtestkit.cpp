/*
 * Drives a simulated processor through a command channel and checks the result from the
 * processor's side. openChannel starts the simulator if needed, sets its answer form and security
 * demand, initializes the Kvar layer, then opens and pings the channel; closeChannel undoes the
 * channel and the Kvar layer in reverse. The remaining fixture methods query the simulator's
 * store, request log and counters through its control interface, not through the channel under
 * test. The free functions build payloads and convert library types for comparison.
 */
#include "blobtestkit.h"

#include "dwosrv/kvarsecurity.h"

#include <sstream>

namespace zuvtest {

// The same size and seed give the same bytes. Unsigned wrap-around is part of the generator, and
// bits 16 to 23 are used because the lowest bits of such a generator repeat after short cycles.
std::string patternBytes(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = char(state >> 16);
    }
    return bytes;
}

std::string asString(const dwosrv::Buffer &buffer)
{
    return std::string(reinterpret_cast<const char *>(buffer.Data()), size_t(buffer.Length()));
}

std::vector<std::string> toVector(const dwosrv::StringList &list)
{
    std::vector<std::string> out;
    for (uint64_t i = 0; i < list.Count(); ++i)
        out.emplace_back(list[i].CStr(), list[i].Length());
    return out;
}

std::string httpRequest(size_t size)
{
    std::string head = "POST /redfish/v1/Systems/1/Actions HTTP/1.1\r\nHost: qmx\r\n"
                       "Content-Type: application/json\r\nContent-Length: ";
    const std::string tail = "\r\n\r\n";
    // The body length changes the header's digits; settle it in two passes.
    size_t body = 0;
    // For size 1000 the fixed text is 108 bytes plus the digits. The first pass assumes one digit
    // and gets 891; the second counts three digits and settles on 889, and 108 + 3 + 889 = 1000.
    for (int pass = 0; pass < 2; ++pass) {
        const size_t fixed = head.size() + std::to_string(body).size() + tail.size();
        body = size > fixed ? size - fixed : 0;
    }
    std::string text = head + std::to_string(body) + tail;
    text.append(body, 'j');
    return text;
}

BlobChannelTest::~BlobChannelTest()
{
    closeChannel();
}

void BlobChannelTest::openChannel(bool secured)
{
    // The store is cleared only when this call starts the simulator, so closing and reopening a
    // channel keeps the BLOBs already written.
    if (!m_sim.running()) {
        ASSERT_EQ(m_sim.start({}), "") << QmxSim::output();
        // The store persists; tests sharing one process start from an empty one.
        ASSERT_TRUE(m_sim.ctl({"blob", "clear"}));
    }
    useTokenForm(m_sim, m_tokenForm);
    if (secured) {
        std::string why;
        if (!m_sim.ctl({"security", "required"}, &why))
            GTEST_SKIP() << "the simulated processor cannot demand channel security yet: " << why;
    }
    if (!m_initialized) {
        KvarInitialize(nullptr);
        m_initialized = true;
        if (m_unprotected)
            KvarDisableSecurity();
    }
    m_holder.Open(0);
    ASSERT_EQ(m_holder.LastStatus(), 0);
    ASSERT_EQ(KvarPing(m_holder.Handle()), 0) << QmxSim::output();
}

// The channel closes before the Kvar layer beneath it is terminated. The flag keeps the destructor
// from terminating a second time after an explicit close.
void BlobChannelTest::closeChannel()
{
    m_holder.Close();
    if (m_initialized) {
        KvarTerminate();
        m_initialized = false;
    }
}

// Unlike openChannel, this does not clear the store, so a test can check what survives a restart.
void BlobChannelTest::restartSim()
{
    m_sim.stop();
    ASSERT_EQ(m_sim.start({}), "") << QmxSim::output();
}

std::string BlobChannelTest::processorBlob(const std::string &nameSpace, const std::string &key)
{
    const std::string path = m_files.file("processor-copy");
    // The marker text tells a missing BLOB from an empty one, which returns an empty string.
    if (!m_sim.ctl({"blob", "get", nameSpace, key, path}))
        return "(no such BLOB)";
    return readFile(path);
}

namespace {
std::vector<std::string> words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}
} // namespace

std::vector<std::string> BlobChannelTest::blobWrites()
{
    std::vector<std::string> out;
    for (const std::string &line : m_sim.logLines("blob 2 ")) {
        const auto w = words(line);
        if (!w.empty())
            out.push_back(w.back());
    }
    return out;
}

std::vector<uint32_t> BlobChannelTest::blobOperations()
{
    std::vector<uint32_t> out;
    // The trailing space in the prefix keeps "bloblist" lines out.
    for (const std::string &line : m_sim.logLines("blob ")) {
        const auto w = words(line);
        if (w.size() >= 2)
            out.push_back(uint32_t(std::stoul(w[1])));
    }
    return out;
}

size_t BlobChannelTest::listingRequests()
{
    return m_sim.logLines("bloblist ").size();
}

std::vector<std::string> BlobChannelTest::createdKeys(const std::string &nameSpace)
{
    std::vector<std::string> out;
    for (const std::string &line : m_sim.logLines("blob 1 " + nameSpace + " ")) {
        const auto w = words(line);
        // A creation line has exactly four words: blob, 1, the namespace and the key.
        if (w.size() == 4)
            out.push_back(w[3]);
    }
    return out;
}

long BlobChannelTest::simStat(const std::string &name)
{
    std::istringstream in(m_sim.ctlOut({"blob", "stats"}));
    std::string key;
    long value = 0;
    while (in >> key >> value) {
        if (key == name)
            return value;
    }
    ADD_FAILURE() << "no counter " << name;
    return -1;
}

} // namespace zuvtest
