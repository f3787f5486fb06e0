// labels: unit
// The baseline builder read back with independent tools: the catalogue with the
// sqlite3 command line (its tables, columns and rows, and the applicability
// query on the broken variants), the package roots, the components with rpm,
// sparse sizes, the agent's own packages, and the installed agent in rpm's
// default database.
#include "support/baseline.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Builds media from JSON descriptions and compares what lands on disk with what other programs
// read from it. Each baseline test makes its own BuiltBaseline, checks isValid before using its
// paths, then runs sqlite3 or rpm and judges both exit status and output. The catalogue tests
// share one query text and one sqlite3 helper. The agent test changes the default rpm database,
// which it expects to find without the agent. The last two tests need no baseline: one starts the
// sandbox twice and compares keys, the other searches the checkout.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

namespace fs = std::filesystem;
using zuvtest::BuiltBaseline;

// Splits a program's output into a set, so comparisons ignore row order, repeats and empty lines:
// "b\n\na\nb\n" gives {a, b}. A test that cares about repeats or order has to compare the raw
// output instead.
std::set<std::string> lines(const std::string &text)
{
    std::set<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            found.insert(line);
    }
    return found;
}

// The agent's applicability query: rpm and vnpak packages owning a ":sd:" key
// or a firmware key of one of the fourteen classes.
std::string applicabilityQuery()
{
    // The colon put before each class in the pattern ties it to the start of a key part, so ":NIC"
    // does not match ":INTEL_NIC" and that class needs its own entry.
    const char *classes[] = {"QLOGIC", "EMULEX", "BROCADE", "NIC", "INTEL_NIC", "NETXEN_NIC", "TAPE",
                             "SEP", "BPM", "broadcom", "sashba", "lom", "legacy", "sactrl"};
    // A key has to satisfy both halves: "system:QLOGIC:hba" names a class but lacks "firmware",
    // and "system:firmware:OTHER" has the word but no listed class. The two parentheses opened
    // here are closed after the loop.
    std::string firmware = "([CSWKey].sw_key_expected_path_h_STRING like \"%firmware%\" AND (";
    for (size_t i = 0; i < sizeof classes / sizeof *classes; ++i) {
        firmware += std::string(i ? " OR " : "") + "[CSWKey].sw_key_expected_path_h_STRING like \"%:" +
                    classes[i] + "%\"";
    }
    firmware += "))";
    // The join drops components without keys, and DISTINCT lists a component once however many of
    // its keys match. The file name suffix is tested apart from the keys, so a .zip with a ":sd:"
    // key stays out.
    return "select DISTINCT [CComponent].component_file_name_h_STRING FROM CComponent,CSWKey where "
           "[CComponent].h_id_h_LONGLONG=[CSWKey].attachable_id_h_LONGLONG AND "
           "([CComponent].component_file_name_h_STRING like \"%.rpm\" OR "
           "[CComponent].component_file_name_h_STRING like \"%.vnpak\") AND "
           "([CSWKey].sw_key_expected_path_h_STRING like \"%:sd:%\" OR " +
           firmware + ");";
}

// Returns the exit status, which sqlite3 makes nonzero when the SQL fails. The broken-catalogue
// tests also look for its error message in the output.
int sqlite(const std::string &database, const std::string &sql, std::string *output)
{
    return zuvtest::runProgram({"sqlite3", "-batch", database, sql}, output);
}

const char *const kCatalogue = R"({"catalogue":{"rows":[
    {"file":"storage-1.rpm","keys":["dev:sd:disk"]},
    {"file":"Storage-1.rpm","keys":["dev:sd:disk"]},
    {"file":"fw-qlogic.vnpak","keys":["system:firmware:QLOGIC:hba"]},
    {"file":"fw-emulex.vnpak","keys":["system:firmware:EMULEX"]},
    {"file":"fw-brocade.vnpak","keys":["system:firmware:BROCADE"]},
    {"file":"fw-nic.vnpak","keys":["system:firmware:NIC"]},
    {"file":"fw-intel.vnpak","keys":["system:firmware:INTEL_NIC"]},
    {"file":"fw-netxen.vnpak","keys":["system:firmware:NETXEN_NIC"]},
    {"file":"fw-tape.vnpak","keys":["system:firmware:TAPE"]},
    {"file":"fw-sep.vnpak","keys":["system:firmware:SEP"]},
    {"file":"fw-bpm.vnpak","keys":["system:firmware:BPM"]},
    {"file":"fw-broadcom.vnpak","keys":["system:firmware:broadcom"]},
    {"file":"fw-sashba.vnpak","keys":["system:firmware:sashba"]},
    {"file":"fw-lom.vnpak","keys":["system:firmware:lom"]},
    {"file":"fw-legacy.vnpak","keys":["system:firmware:legacy"]},
    {"file":"fw-sactrl.vnpak","keys":["system:firmware:sactrl","dev:other"]},
    {"file":"fw-other.vnpak","keys":["system:firmware:OTHER"]},
    {"file":"class-only.rpm","keys":["system:QLOGIC:hba"]},
    {"file":"no-keys.rpm","keys":[]},
    {"file":"bundle.zip","keys":["dev:sd:disk"]},
    {"file":"it's-absent.rpm","keys":["dev:sd:x"]}]},
  "components":[{"file":"storage-1.rpm"},{"file":"fw-qlogic.vnpak"},{"file":"extra.vnpak"}]})";

TEST(BaselineCatalogue, TablesColumnsAndRows)
{
    const BuiltBaseline baseline = zuvtest::buildBaseline(kCatalogue);
    ASSERT_TRUE(baseline.isValid());
    const std::string db = baseline.packageRoot() + "/db/BaselineDB.pdb";
    std::string output;
    ASSERT_EQ(sqlite(db, "select name from pragma_table_info('CComponent');", &output), 0) << output;
    EXPECT_EQ(lines(output).count("h_id_h_LONGLONG"), 1u) << output;
    EXPECT_EQ(lines(output).count("component_file_name_h_STRING"), 1u) << output;
    ASSERT_EQ(sqlite(db, "select name from pragma_table_info('CSWKey');", &output), 0) << output;
    EXPECT_EQ(lines(output).count("attachable_id_h_LONGLONG"), 1u) << output;
    EXPECT_EQ(lines(output).count("sw_key_expected_path_h_STRING"), 1u) << output;

    ASSERT_EQ(sqlite(db, "select count(*) from CComponent;", &output), 0);
    // Counts the rows of the description, including those without keys or without a file on the
    // medium.
    EXPECT_EQ(output, "21\n");
    // A component with two keys has two CSWKey rows pointing at its id; both must come back.
    ASSERT_EQ(sqlite(db, "select sw_key_expected_path_h_STRING from CSWKey, CComponent where "
                         "CSWKey.attachable_id_h_LONGLONG = CComponent.h_id_h_LONGLONG and "
                         "component_file_name_h_STRING = 'fw-sactrl.vnpak';",
                     &output),
              0);
    EXPECT_EQ(lines(output), (std::set<std::string>{"system:firmware:sactrl", "dev:other"}));

    ASSERT_EQ(sqlite(db, applicabilityQuery(), &output), 0) << output;
    std::set<std::string> expected{"storage-1.rpm", "Storage-1.rpm", "it's-absent.rpm"};
    // These are the file name parts from kCatalogue, not the class names: "intel" stands in the
    // row keyed INTEL_NIC.
    for (const char *name : {"qlogic", "emulex", "brocade", "nic", "intel", "netxen", "tape", "sep", "bpm",
                             "broadcom", "sashba", "lom", "legacy", "sactrl"})
        expected.insert(std::string("fw-") + name + ".vnpak");
    EXPECT_EQ(lines(output), expected);
    // The directory holds only some of what the catalogue names.
    EXPECT_TRUE(fs::exists(baseline.packageRoot() + "/storage-1.rpm"));
    // Needs a file system that tells upper from lower case, since storage-1.rpm does exist beside
    // it.
    EXPECT_FALSE(fs::exists(baseline.packageRoot() + "/Storage-1.rpm"));
    EXPECT_FALSE(fs::exists(baseline.packageRoot() + "/it's-absent.rpm"));
}

// One way to damage the catalogue, with the symptoms sqlite3 should show for it.
struct BrokenCatalogue
{
    // Becomes the test's name suffix, so it may hold only letters, digits and underscores.
    const char *name;
    // Spliced into the JSON description without escaping, so it must not contain quotes or
    // backslashes.
    const char *fault;
    // A part of sqlite3's message, matched as a substring.
    const char *error;
    // True when CComponent is still readable, so that a query not touching CSWKey succeeds.
    bool catalogueQueryRuns;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type; otherwise failures would print the struct's raw bytes.
void PrintTo(const BrokenCatalogue &c, std::ostream *os) { *os << c.name; }

class BrokenCatalogueTest : public testing::TestWithParam<BrokenCatalogue>
{
};

TEST_P(BrokenCatalogueTest, ApplicabilityQueryFails)
{
    // The single row has a ":sd:" key and an .rpm name, so an undamaged catalogue would answer the
    // query; a failure therefore comes from the fault.
    const BuiltBaseline baseline = zuvtest::buildBaseline(
        std::string(R"({"catalogue":{"rows":[{"file":"a.rpm","keys":["x:sd:y"]}],"fault":")") +
        GetParam().fault + "\"}}");
    ASSERT_TRUE(baseline.isValid());
    const std::string db = baseline.packageRoot() + "/db/BaselineDB.pdb";
    std::string output;
    EXPECT_NE(sqlite(db, applicabilityQuery(), &output), 0) << output;
    EXPECT_NE(output.find(GetParam().error), std::string::npos) << output;
    // The same suffix test without the join tells a missing key table apart from a catalogue that
    // cannot be read at all.
    const int catalogue = sqlite(db,
                                 "select DISTINCT component_file_name_h_STRING FROM CComponent where "
                                 "component_file_name_h_STRING like \"%.rpm\" OR "
                                 "component_file_name_h_STRING like \"%.vnpak\"",
                                 &output);
    EXPECT_EQ(catalogue == 0, GetParam().catalogueQueryRuns) << output;
    if (GetParam().catalogueQueryRuns) {
        // Checked only where the query runs; otherwise the output holds an error message.
        EXPECT_EQ(output, "a.rpm\n");
    }
}

// With all tables gone, the expected text leaves open which table sqlite3 complains about first.
INSTANTIATE_TEST_SUITE_P(
    Variants, BrokenCatalogueTest,
    testing::Values(BrokenCatalogue{"NoSoftwareKeyTable", "no-swkey-table", "no such table: CSWKey", true},
                    BrokenCatalogue{"NoTables", "no-tables", "no such table", false},
                    BrokenCatalogue{"NotADatabase", "not-a-database", "file is not a database", false}),
    [](const testing::TestParamInfo<BrokenCatalogue> &info) { return std::string(info.param.name); });

// ---- Package roots, components and the agent's packages ----

struct RootCase
{
    // Serves as the description's "packageRoot" value and, with slashes replaced, as the test's
    // name.
    const char *packageRoot;
    // Must list the roots in the order the test probes them, "packages" first, because vectors are
    // compared in order.
    std::vector<std::string> roots;
};

void PrintTo(const RootCase &c, std::ostream *os) { *os << c.packageRoot; }

class PackageRootTest : public testing::TestWithParam<RootCase>
{
};

TEST_P(PackageRootTest, RootsOfTheMedium)
{
    const BuiltBaseline baseline =
        zuvtest::buildBaseline(std::string(R"({"packageRoot":")") + GetParam().packageRoot + "\"}");
    ASSERT_TRUE(baseline.isValid());
    std::vector<std::string> found;
    // Probes both candidate roots whatever the case asks for, so a root that should not be there
    // fails the test as well as a missing one.
    for (const std::string &root : {std::string("packages"), std::string("dwo/swpackages")}) {
        if (fs::exists(baseline.packageRoot(root) + "/x64/drav_bin_x64"))
            found.push_back(root);
    }
    EXPECT_EQ(found, GetParam().roots);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PackageRootTest,
                         testing::Values(RootCase{"packages", {"packages"}},
                                         RootCase{"dwo/swpackages", {"dwo/swpackages"}},
                                         RootCase{"both", {"packages", "dwo/swpackages"}},
                                         RootCase{"none", {}}),
                         [](const testing::TestParamInfo<RootCase> &info) {
                             std::string name = info.param.packageRoot;
                             // GoogleTest does not accept a slash in a parameter name:
                             // "dwo/swpackages" becomes "dwo_swpackages".
                             std::replace(name.begin(), name.end(), '/', '_');
                             return name;
                         });

TEST(BaselineComponents, PackagesAsDescribed)
{
    const BuiltBaseline baseline = zuvtest::buildBaseline(R"({"layout":"old",
        "components":[{"file":"tool-1.0.rpm","conf":true},{"file":"big.vnpak","size":3000000000,"listed":false},
                      {"file":"plain-2.rpm","signed":false,"compsig":false}],
        "agentPackages":[{"version":"2.8.0","build":1},{"version":"2.7.2","build":20},
                         {"version":"2.7.2","build":3},{"version":"2.7.1","build":40}]})");
    ASSERT_TRUE(baseline.isValid());
    const std::string root = baseline.packageRoot();
    std::string output;
    // Reading the name with rpm shows the file is a real package; --nosignature keeps the query
    // independent of which keys rpm has imported.
    ASSERT_EQ(zuvtest::runProgram({"rpm", "-qp", "--nosignature", "--qf", "%{NAME}\n", root + "/tool-1.0.rpm"},
                                  &output),
              0)
        << output;
    // tool-1.0 does not mention "compsig" and gets the file, while plain-2 turns it off: the
    // signature file is there by default.
    EXPECT_TRUE(fs::is_regular_file(root + "/tool-1.0.compsig"));
    EXPECT_FALSE(fs::exists(root + "/plain-2.compsig"));
    EXPECT_TRUE(fs::is_regular_file(root + "/tool-1.0_conf/settings.cfg"));
    // Signed by the anchor's package key, unsigned where described so.
    const std::string format = "%|RSAHEADER?{%{RSAHEADER:pgpsig}}:{(none)}|\n";
    // The conditional prints the signature's description when the header has an RSA signature and
    // "(none)" otherwise, so both cases give output that can be compared.
    ASSERT_EQ(zuvtest::runProgram({"rpm", "-qp", "--nosignature", "--qf", format, root + "/tool-1.0.rpm"}, &output), 0);
    EXPECT_NE(output.find("Key ID"), std::string::npos) << output;
    ASSERT_EQ(zuvtest::runProgram({"rpm", "-qp", "--nosignature", "--qf", format, root + "/plain-2.rpm"}, &output), 0);
    EXPECT_EQ(output, "(none)\n");

    struct stat big {};
    ASSERT_EQ(stat((root + "/big.vnpak").c_str(), &big), 0);
    EXPECT_EQ(big.st_size, 3000000000);
    // st_blocks counts units of 512 bytes, so at most 1953 blocks (999,936 bytes) may back the
    // 3,000,000,000-byte size. Writing the file out in full would fail here.
    EXPECT_LT(big.st_blocks * 512, 1000000) << "a large size is a sparse file";

    // The description's "build" ends up as the package's release, which alone separates the two
    // 2.7.2 packages. The query format has no line break, so the output must equal the file name's
    // stem exactly.
    for (const char *file : {"zuv-2.8.0-1", "zuv-2.7.2-20", "zuv-2.7.2-3", "zuv-2.7.1-40"}) {
        const std::string path = root + "/" + file + ".linux.x86_64.rpm";
        ASSERT_EQ(zuvtest::runProgram({"rpm", "-qp", "--nosignature", "--qf", "%{NAME}-%{VERSION}-%{RELEASE}", path},
                                      &output),
                  0)
            << path;
        EXPECT_EQ(output, file);
    }
}

TEST(BaselineAgent, InstalledInTheDefaultDatabaseOnly)
{
    std::string output;
    // Depends on no earlier test having installed the agent in the same database; a new test
    // calling installAgent could break this one.
    EXPECT_NE(zuvtest::runProgram({"rpm", "-q", "zuv"}, &output), 0) << "the private database starts empty";
    zuvtest::installAgent("2.7.2", "12");
    ASSERT_EQ(zuvtest::runProgram({"rpm", "-q", "--qf", "%{VERSION}\n%{RELEASE}\n", "zuv"}, &output), 0)
        << output;
    EXPECT_EQ(output, "2.7.2\n12\n");
    // The agent's own database for package keys is another one.
    EXPECT_NE(zuvtest::runProgram({"rpm", "--dbpath", "/opt/zuv/rpmdb", "-q", "zuv"}, &output), 0);
}

// ---- The sandbox's throwaway anchor ----

TEST(SandboxAnchor, FreshAtEveryStartAndOnlyItsPublicHalvesBesideTheProgram)
{
    // Output comes in a fixed order that the checks below rely on: the count of matching file
    // names, the installed public key, the one derived from the private key, then "same-rsa" if
    // the RSA form matches byte for byte. Semicolons are needed because grep -c exits with 1 when
    // it counts 0. The final cmp decides the script's status.
    const std::string script =
        "ls /opt/zuv/data | grep -c -e '\\.key$' -e PRIVATE; cat /opt/zuv/data/NEWQMX5.pem; "
        "openssl rsa -in /var/vqz/anchor/anchor.key -pubout 2>/dev/null; "
        "openssl rsa -in /var/vqz/anchor/anchor.key -RSAPublicKey_out 2>/dev/null | cmp - /opt/zuv/data/QMX5.rsa "
        "&& echo same-rsa";
    std::string first;
    std::string second;
    // Two separate sandbox starts, so the outputs can show whether the key pair changes between
    // them.
    for (std::string *output : {&first, &second}) {
        ASSERT_EQ(zuvtest::runProgram({zuvtest::sourceDir() + "/sim/zuv-sandbox", "--build", zuvtest::binaryDir(),
                                       "--no-sim", "--", "sh", "-c", script},
                                      output),
                  0)
            << *output;
    }
    const std::string begin = "-----BEGIN PUBLIC KEY-----";
    const size_t installed = first.find(begin);
    // Searches on from just past the first marker. If there was no first marker, installed + 1
    // wraps to 0 and this search fails too, so the one assertion below covers both keys.
    const size_t derived = first.find(begin, installed + 1);
    ASSERT_NE(derived, std::string::npos) << first;
    EXPECT_EQ(first.substr(0, 2), "0\n") << "no private key beside the program";
    // The distance between the markers is the length of the first key block with its line break;
    // the second block follows directly, so the same length cuts out both.
    EXPECT_EQ(first.substr(installed, derived - installed), first.substr(derived, derived - installed)) << first;
    EXPECT_NE(first.find("same-rsa"), std::string::npos) << first;
    EXPECT_NE(first.substr(installed, derived - installed), second.substr(second.find(begin), derived - installed))
        << "each start makes its own pair";
}

// No private key is committed: the checkout holds none. (The markers are
// put together here so this file does not hold them either.)
TEST(SandboxAnchor, NoPrivateKeyInTheCheckout)
{
    const std::string begin = "BEGIN ";
    std::string output;
    // git grep exits with 1 when nothing matches, 0 on a match and another status on an error, so
    // expecting exactly 1 also catches a search that could not run. With -l the output names the
    // offending files.
    EXPECT_EQ(zuvtest::runProgram({"git", "-C", zuvtest::sourceDir(), "grep", "-l", "-I", "-e",
                                   begin + "RSA PRIVATE KEY", "-e", begin + "PRIVATE KEY", "-e",
                                   begin + "PGP PRIVATE KEY BLOCK", "--", "."},
                                  &output),
              1)
        << "git grep finds nothing:\n" << output;
}

} // namespace
