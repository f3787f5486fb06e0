// labels: sim
// Repository files downloaded through the channel from the simulated
// processor, compared with the originals by cmp, with and without the
// session token at the end of protected answers.
#include "dwosrv/repository.h"

#include "support/blobtestkit.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

ZUV_TEST_NEEDS_SANDBOX();

namespace {

class RepositoryChannel : public zuvtest::BlobChannelTest
{
protected:
    void open(zuvtest::TokenForm form)
    {
        m_tokenForm = form;
        openChannel(false);
        ASSERT_TRUE(m_sim.ctl({"repo", "dir", m_repo.path()}));
    }
    std::string offer(const std::string &name, size_t size)
    {
        zuvtest::writeFile(m_repo.file(name), zuvtest::patternBytes(size, uint32_t(size)));
        return m_repo.file(name);
    }
    long repoStat(const std::string &name)
    {
        const std::string text = m_sim.ctlOut({"repo", "stats"});
        const size_t at = text.find(name + " ");
        return at == std::string::npos ? -1 : std::stol(text.substr(at + name.size() + 1));
    }

    zuvtest::TempDir m_repo;
};

class Repository : public RepositoryChannel, public testing::WithParamInterface<zuvtest::TokenForm>
{
protected:
    void SetUp() override { open(GetParam()); }
};

class RepositorySizes : public RepositoryChannel, public zuvtest::InBothForms<size_t>
{
protected:
    void SetUp() override { open(form()); }
};

TEST_P(RepositorySizes, DownloadsTheFileByteForByte)
{
    const std::string original = offer("component.bin", param());
    const std::string copy = m_files.file("copy.bin");
    const long before = repoStat("requests");
    ASSERT_EQ(Qmx::GetFileFromRepo(&m_holder, "component.bin", copy.c_str()), 0);
    EXPECT_EQ(zuvtest::runShell("cmp " + original + " " + copy), 0);
    // Whole chunks are followed by one more request that comes back short.
    const long chunks = long(param() / 2048) + 1;
    if (param() > 0) {
        EXPECT_EQ(repoStat("requests") - before, chunks);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RepositorySizes,
                         testing::Combine(testing::Values<size_t>(0, 2047, 2048, 4096, 100000), zuvtest::tokenForms()),
                         zuvtest::bothFormsName<size_t>([](size_t size) { return std::to_string(size); }));

TEST_P(Repository, InterruptedDownloadFailsAndResetsTheTransfer)
{
    offer("big.bin", 10000);
    const std::string copy = m_files.file("big.bin");
    zuvtest::writeFile(copy, "previous version");
    ASSERT_TRUE(m_sim.ctl({"repo", "failafter", "2"}));
    EXPECT_EQ(Qmx::GetFileFromRepo(&m_holder, "big.bin", copy.c_str()), 1);
    EXPECT_EQ(repoStat("resets"), 1);
    // The two chunks that arrived went nowhere: the target is as it was.
    EXPECT_EQ(zuvtest::readFile(copy), "previous version");
    EXPECT_EQ(zuvtest::directoryEntries(m_files.path()), std::vector<std::string>{"big.bin"});
}

TEST_P(Repository, DownloadIsPrivateAndReplacesALinkInsteadOfFollowingIt)
{
    const std::string original = offer("c.bin", 3000);
    const std::string elsewhere = m_files.file("elsewhere");
    zuvtest::writeFile(elsewhere, "not yours");
    const std::string copy = m_files.file("c.bin");
    ASSERT_EQ(symlink(elsewhere.c_str(), copy.c_str()), 0);
    ASSERT_EQ(Qmx::GetFileFromRepo(&m_holder, "c.bin", copy.c_str()), 0);
    EXPECT_EQ(zuvtest::readFile(elsewhere), "not yours");
    struct stat st {};
    ASSERT_EQ(lstat(copy.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(zuvtest::runShell("cmp " + original + " " + copy), 0);
    EXPECT_EQ(zuvtest::directoryEntries(m_files.path()), (std::vector<std::string>{"c.bin", "elsewhere"}));
}

// A processor that answers every request with a full chunk: the download
// stops at the size bound instead of running on (and its 32-bit offset round).
TEST_P(Repository, EndlessFileStopsAtTheSizeBound)
{
    ASSERT_TRUE(m_sim.ctl({"repo", "endless", "on"}));
    const std::string copy = m_files.file("endless.bin");
    const long before = repoStat("requests");
    EXPECT_EQ(Qmx::GetFileFromRepo(&m_holder, "endless.bin", copy.c_str()), 1);
    EXPECT_EQ(repoStat("requests") - before, long(Qmx::kMaxRepositoryFile / 2048) + 2);
    EXPECT_EQ(repoStat("resets"), 1);
    EXPECT_TRUE(zuvtest::directoryEntries(m_files.path()).empty());
}

TEST_P(Repository, MissingFileLeavesNoOutput)
{
    const std::string copy = m_files.file("none.bin");
    EXPECT_EQ(Qmx::GetFileFromRepo(&m_holder, "none.bin", copy.c_str()), 1);
    EXPECT_EQ(Qmx::GetFileFromRepo(&m_holder, "../etc-passwd", copy.c_str()), 1);
    struct stat st {};
    EXPECT_NE(stat(copy.c_str(), &st), 0);
}

TEST_P(Repository, OutputThatCannotBeCreatedFails)
{
    offer("a.bin", 100);
    EXPECT_EQ(Qmx::GetFileFromRepo(&m_holder, "a.bin", m_files.file("no/such/dir").c_str()), 1);
    EXPECT_EQ(repoStat("resets"), 1);
}

TEST_P(Repository, WithoutAHolderOpensItsOwnChannel)
{
    const std::string original = offer("own.bin", 5000);
    closeChannel();
    const std::string copy = m_files.file("own.bin");
    ASSERT_EQ(Qmx::GetFileFromRepo(nullptr, "own.bin", copy.c_str()), 0);
    EXPECT_EQ(zuvtest::runShell("cmp " + original + " " + copy), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, Repository, zuvtest::tokenForms(), zuvtest::tokenFormTestName);

} // namespace
