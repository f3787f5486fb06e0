// labels: sim
// ISSELFUPDATE over the real metadata interface: the word for each value of
// the root document's flag, a missing member, the result 1 for both, and a
// silent run that keeps only the log line.
#include "isselfupdatecommandexecutor.h"

#include "support/capture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/zuvmetadatasim.h"

ZUV_TEST_NEEDS_SANDBOX();

namespace {

struct SelfUpdateCase
{
    const char *name;
    const char *member; // the root document's IsSelfUpdate, or nullptr to drop it
    const char *word;
};

void PrintTo(const SelfUpdateCase &c, std::ostream *os) { *os << c.name; }

class IsSelfUpdate : public zuvtest::ZuvMetadataSim, public testing::WithParamInterface<SelfUpdateCase>
{
};

TEST_P(IsSelfUpdate, AnswersByOneWordAndOne)
{
    const SelfUpdateCase &c = GetParam();
    const std::string filter = c.member ? std::string(".IsSelfUpdate = ") + c.member : "del(.IsSelfUpdate)";
    zuvtest::writeVital("CZUVData", zuvtest::jqDocument("CZUVData", filter));
    makeMetadata(); // as the next run reads it
    for (bool silent : {false, true}) {
        m_log.clear();
        CIsSelfUpdateCommandExecutor executor(false, silent, m_meta.get());
        zuvtest::OutputCapture capture(1);
        EXPECT_EQ(1, executor.execute());
        EXPECT_EQ(capture.finish(), silent ? std::string() : std::string(c.word) + "\n");
        EXPECT_EQ(m_log.lines(), std::vector<std::string>{std::string("INFO ") + c.word});
    }
}

INSTANTIATE_TEST_SUITE_P(Values, IsSelfUpdate,
                         testing::Values(SelfUpdateCase{"True", "true", "yes"}, SelfUpdateCase{"False", "false", "no"},
                                         SelfUpdateCase{"Missing", nullptr, "no"}),
                         [](const testing::TestParamInfo<SelfUpdateCase> &info) { return std::string(info.param.name); });

} // namespace
