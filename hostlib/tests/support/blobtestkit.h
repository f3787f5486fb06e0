#pragma once
// A command channel to the simulated processor for the BLOB, repository and
// firmware tests, and the helpers they share. The test file must say
// ZUV_TEST_NEEDS_SANDBOX().

#include "dwosrv/buffer.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/kvarchannel.h"
#include "support/qmxsim.h"
#include "support/tempdir.h"
#include "support/tokenform.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace zuvtest {

// Reproducible bytes of every value.
std::string patternBytes(size_t size, uint32_t seed);
std::string asString(const dwosrv::Buffer &buffer);
std::vector<std::string> toVector(const dwosrv::StringList &list);
// An HTTP/1.1 request text of exactly size bytes (at least 64).
std::string httpRequest(size_t size);

class BlobChannelTest : public testing::Test
{
protected:
    ~BlobChannelTest() override;
    // Starts the simulator when it is not running and opens a command channel.
    // A secured channel needs the processor to demand channel security; where
    // the simulator cannot yet, the test is skipped.
    void openChannel(bool secured);
    void closeChannel();
    void restartSim();

    // What the processor holds under namespace and key.
    std::string processorBlob(const std::string &nameSpace, const std::string &key);
    // From the simulator's request log since the last "log clear":
    std::vector<std::string> blobWrites();      // "OFFSET+LENGTH" of each write
    std::vector<uint32_t> blobOperations();     // operation numbers
    size_t listingRequests();
    std::vector<std::string> createdKeys(const std::string &nameSpace);
    long simStat(const std::string &name);

    QmxSim m_sim;
    dwosrv::KvarChannel m_holder;
    TempDir m_files;
    // Set before openChannel: the channel runs unprotected, so an answer's
    // length is exactly what the simulated processor sent.
    bool m_unprotected = false;
    // Set before openChannel: the reading the simulated processor answers in.
    TokenForm m_tokenForm = TokenForm::WithToken;

private:
    bool m_initialized = false;
};

} // namespace zuvtest
