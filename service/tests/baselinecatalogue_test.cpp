// labels: unit
// The catalogue query over the builder's catalogue databases: applicable
// packages by their software keys, reconciled with the packages present
// (case-sensitive names, uncatalogued packages always taken), a broken
// applicability query, both queries broken, no database; the file is read
// as it is, its bytes unchanged and no journal files left beside it.
#include "baselinecatalogue.h"

#include "support/baseline.h"
#include "support/loglines.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <filesystem>
#include <gtest/gtest.h>

// Builds small catalogue databases from JSON descriptions, lays out a directory of package files
// and checks which names the catalogue query returns, in which order and with which status. The
// fixture copies each built database into a work directory of its own, so the tests can also see
// whether the query changed the file or left others beside it. A separate test calls the query on
// two databases in a row to show that the second call does not read the first one's data.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

namespace fs = std::filesystem;
using zuvtest::TempDir;

// A row pairs what the catalogue lists with what lies in the package directory. The result is
// compared as a list, so the order counts: applicable packages first, then the uncatalogued ones.
struct CatalogueCase
{
    const char *name;
    const char *catalogue; // the description's "catalogue"; "" for no database
    std::vector<std::string> present;
    int status;
    std::vector<std::string> result;
};

void PrintTo(const CatalogueCase &c, std::ostream *os) { *os << c.name; }

class Catalogue : public testing::TestWithParam<CatalogueCase>
{
protected:
    // The catalogue database of a built baseline, copied; "" for none.
    std::string database(const std::string &catalogue)
    {
        // For an empty description the path is returned without a file behind it, which is how a
        // missing database is tested.
        const std::string path = m_work.file("BaselineDB.pdb");
        if (catalogue.empty())
            return path;
        // The description is spliced in as a JSON value, so it must be a complete object and not a
        // quoted string.
        const zuvtest::BuiltBaseline built =
            zuvtest::buildBaseline(std::string(R"({"layout":"old","catalogue":)") + catalogue + "}");
        // The function returns a value, so the fatal ASSERT form cannot be used here. After a
        // failed build the copy below would throw.
        EXPECT_TRUE(built.isValid());
        fs::copy_file(built.packageRoot() + "/db/BaselineDB.pdb", path, fs::copy_options::overwrite_existing);
        return path;
    }
    std::string packages(const std::vector<std::string> &names)
    {
        // The files hold a single byte, since the rows differ only in the names of the packages.
        const std::string directory = m_work.file("packages");
        fs::create_directories(directory);
        for (const std::string &name : names)
            zuvtest::writeFile(directory + "/" + name, "p");
        return directory;
    }
    static QStringList q(const std::vector<std::string> &names)
    {
        QStringList list;
        for (const std::string &name : names)
            list.append(QString::fromStdString(name));
        return list;
    }

    TempDir m_work;
    zuvtest::LogLines m_log;
};

TEST_P(Catalogue, GivesThePresentApplicablePackagesThenTheUncatalogued)
{
    const CatalogueCase &c = GetParam();
    const std::string file = database(c.catalogue);
    // Taken before the query runs, so that a database created by the query itself would show up as
    // a difference afterwards.
    const bool exists = fs::exists(file);
    const std::string before = exists ? zuvtest::readFile(file) : std::string();
    QStringList result;
    EXPECT_EQ(c.status, CBaselineCatalogue::readSelfDiscoveryComponents(result, QString::fromStdString(file),
                                                                        QString::fromStdString(packages(c.present))));
    EXPECT_EQ(q(c.result), result);
    EXPECT_EQ(exists, fs::exists(file)) << "a missing database is not created";
    if (exists) {
        // The two contents are compared inside EXPECT_TRUE, so a mismatch prints the message and
        // not the bytes of a database.
        EXPECT_TRUE(before == zuvtest::readFile(file)) << "the file's bytes changed";
    }
    // These are the names SQLite gives to its write-ahead log, shared memory and rollback journal
    // beside a database.
    EXPECT_FALSE(fs::exists(file + "-wal"));
    EXPECT_FALSE(fs::exists(file + "-shm"));
    EXPECT_FALSE(fs::exists(file + "-journal"));
    // A failed query has to leave an error in the log as well as return 1.
    if (c.status == 1) {
        EXPECT_TRUE(zuvtest::anyLineHas(m_log.lines(), "ERROR Unable to "));
    }
}

// None of these keys makes a package applicable, yet the catalogue knows all three files. They are
// therefore neither applicable nor uncatalogued, and the result is empty.
const char *const kThreeKnown =
    R"({"rows":[{"file":"a.rpm","keys":["x:y"]},{"file":"b.rpm","keys":[]},{"file":"c.vnpak","keys":["fw"]}]})";
const char *const kSd = R"({"rows":[{"file":"a.rpm","keys":["p:sd:q"]}]})";

// In CaseDiffers the catalogued A.rpm is not present, and a.rpm is returned because no row has
// that exact name. In the firmware row h.zip has a matching key and is present but is not
// returned, while Tool.RPM shows that the extension may be in upper case. With only the
// applicability query broken, the known a.rpm is left out, z.rpm is still found and the status
// stays 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Catalogue,
    testing::Values(
        CatalogueCase{"NoMatchingKeysAllKnown", kThreeKnown, {"a.rpm", "b.rpm", "c.vnpak"}, 0, {}},
        CatalogueCase{"PresentButUncataloguedIsTaken", kSd, {"z.rpm", "a.rpm"}, 0, {"a.rpm", "z.rpm"}},
        CatalogueCase{"ApplicableButMissing",
                      R"({"rows":[{"file":"a.rpm","keys":["p:sd:q"]},{"file":"b.rpm","keys":["p:sd:q"]}]})",
                      {"b.rpm"}, 0, {"b.rpm"}},
        CatalogueCase{"TwoConsecutiveMissing",
                      R"({"rows":[{"file":"a.rpm","keys":[":sd:"]},{"file":"b.rpm","keys":[":sd:"]},
                                  {"file":"c.rpm","keys":[":sd:"]}]})",
                      {"c.rpm"}, 0, {"c.rpm"}},
        CatalogueCase{"CaseDiffers", R"({"rows":[{"file":"A.rpm","keys":["p:sd:q"]}]})", {"a.rpm"}, 0, {"a.rpm"}},
        CatalogueCase{"NoPackagesPresent", kSd, {"readme.txt"}, 0, {}},
        CatalogueCase{"FirmwareOfAListedClass",
                      R"({"rows":[{"file":"f.vnpak","keys":["sys:firmware:QLOGIC:1"]},
                                  {"file":"g.vnpak","keys":["sys:firmware:OTHER:1"]},
                                  {"file":"h.zip","keys":["p:sd:q"]}]})",
                      {"g.vnpak", "f.vnpak", "h.zip", "Tool.RPM"}, 0, {"f.vnpak", "Tool.RPM"}},
        CatalogueCase{"ApplicabilityQueryBroken", R"({"fault":"no-swkey-table","rows":[{"file":"a.rpm"}]})",
                      {"a.rpm", "z.rpm"}, 0, {"z.rpm"}},
        CatalogueCase{"BothQueriesBroken", R"({"fault":"no-tables"})", {"a.rpm"}, 1, {}},
        CatalogueCase{"NotADatabase", R"({"fault":"not-a-database"})", {"a.rpm"}, 1, {}},
        CatalogueCase{"NoDatabase", "", {"a.rpm"}, 1, {}}),
    [](const testing::TestParamInfo<CatalogueCase> &info) { return std::string(info.param.name); });

// The pool serves the file it was last given: a connection of the previous
// catalogue is never handed out for the next.
TEST(CatalogueFiles, EachCallReadsItsOwnFile)
{
    // Both databases have the same file name in different directories, and both packages are
    // present each time. The first lists a.rpm and the second b.rpm, so the applicable name that
    // comes first tells which database was read. Data left from the first call would give the
    // first order again.
    TempDir work;
    const zuvtest::BuiltBaseline first = zuvtest::buildBaseline(R"({"layout":"old","catalogue":)" +
                                                                std::string(kSd) + "}");
    const zuvtest::BuiltBaseline second = zuvtest::buildBaseline(
        R"({"layout":"old","catalogue":{"rows":[{"file":"b.rpm","keys":["p:sd:q"]}]}})");
    fs::create_directories(work.file("packages"));
    zuvtest::writeFile(work.file("packages/a.rpm"), "p");
    zuvtest::writeFile(work.file("packages/b.rpm"), "p");
    const QString packages = QString::fromStdString(work.file("packages"));
    QStringList result;
    ASSERT_EQ(0, CBaselineCatalogue::readSelfDiscoveryComponents(
                     result, QString::fromStdString(first.packageRoot() + "/db/BaselineDB.pdb"), packages));
    EXPECT_EQ(QStringList({"a.rpm", "b.rpm"}), result);
    // Emptied so that the second comparison sees only the names of the second call.
    result.clear();
    ASSERT_EQ(0, CBaselineCatalogue::readSelfDiscoveryComponents(
                     result, QString::fromStdString(second.packageRoot() + "/db/BaselineDB.pdb"), packages));
    EXPECT_EQ(QStringList({"b.rpm", "a.rpm"}), result);
}

} // namespace
