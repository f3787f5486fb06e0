// labels: unit
// Vital documents in /opt/zuv/vital (private namespace): file bytes, loading
// rules, and saves that leave the old or the new document whole when the
// writer is killed or the disk is full.
#include "hintent.h"
#include "testrecords.h"

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <QDir>
#include <QFile>
#include <QTextCodec>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <random>

// Runs CHIntent's save, load and remove functions on real files and judges them by the ok flag,
// the returned pointer, and the bytes and mode found on disk. The fixture recreates and empties
// the directory before each test, so a document seen in a test was put there by that test.
// bigDocument builds records whose marker shows which save a loaded file came from. Several tests
// delete the directory, mount over it or write beside it, so the code needs an /opt/zuv of its
// own.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

// The trailing slash matters: document names, shell globs and the mount point are all formed by
// plain concatenation.
const std::string kVital = "/opt/zuv/vital/";

class DocumentTest : public testing::Test
{
protected:
    // mkpath runs first because one test removes the whole directory, and the tests after it still
    // need it.
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(kVital)));
        // Two globs are needed because * skips hidden files. The second takes names such as .tmp
        // but cannot match . or .. themselves.
        zuvtest::runShell("rm -rf " + kVital + "* " + kVital + ".[!.]*");
    }

    static HSharedPtr load(const char *name, bool *ok) { return CHIntent::loadJSONDocument(name, ok); }
};

// A document of about the given size, its content told apart by the marker.
HSharedPtr bigDocument(const QString &marker, int components)
{
    HSharedPtr document(new CHIntent("CSystemInventory"));
    document->setString("Marker", marker);
    HIntentList list;
    for (int i = 0; i < components; ++i) {
        HSharedPtr component(new CHIntent("Component"));
        component->setString("Name", QString("component-%1-%2").arg(marker).arg(i));
        // The letter cycles through a to z, so component 27 gets forty times b (27 % 26 = 1). With
        // the name this makes at least 50 bytes per component, which lets callers reckon the size
        // of the file.
        component->setString("Version", QString(40, QChar('a' + i % 26)));
        list.append(component);
    }
    document->setHIntentList("Components", list, false);
    return document;
}

// Saves one member of each common kind, checks the raw file, then loads it and compares member by
// member. The byte checks come first because a load that mirrored a writing mistake would hide it.
TEST_F(DocumentTest, SaveWritesUtf8TextAndLoadReadsItBack)
{
    CHIntent source("CZUVData");
    source.setString("Name", QString::fromUtf8("caf\xC3\xA9"));
    source.setBool("Enabled", true);
    source.setLongLong("Count", 2147483647LL);
    source.setStringList("Tags", {"a", "b"});
    CTestItem item;
    item.setString("Name", "n");
    source.setHIntent("CTestItem", &item, false);
    source.setHIntentList("Items", {HSharedPtr(new CHIntent("x"))}, false);
    // The item is changed after it went into the list, and the load below expects the value back.
    // The getter therefore has to reach the stored item, not a detached copy.
    source.getHIntentListItem("Items", 0)->setString("k", "v");
    // Set only so that the checks below can show it is left out of the file and does not come back
    // on load.
    source.setLongLong("h_id", 4);
    // The shared pointer must own a heap object. source lives on the stack, so its clone is handed
    // over instead.
    const HSharedPtr object(source.clone());

    zuvtest::GlobalLogCapture log;
    bool ok = false;
    CHIntent::saveJSONDocument(object, "CZUVData", &ok);
    EXPECT_TRUE(ok);
    EXPECT_NE(log.entries().find("Writing to Metadata in File: /opt/zuv/vital/CZUVData.json"),
              std::string::npos);

    const std::string bytes = zuvtest::readFile(kVital + "CZUVData.json");
    EXPECT_EQ(QByteArray::fromStdString(bytes), object->toJSONString().toUtf8());
    EXPECT_NE(bytes.find("\"caf\xC3\xA9\""), std::string::npos);
    EXPECT_EQ(bytes.front(), '{');
    EXPECT_EQ(bytes.back(), '}');
    EXPECT_EQ(bytes.find("h_id"), std::string::npos);
    struct stat info;
    ASSERT_EQ(::stat((kVital + "CZUVData.json").c_str(), &info), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so those must be
    // clear too.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    const HSharedPtr back = load("CZUVData", &ok);
    ASSERT_TRUE(ok);
    ASSERT_TRUE(back);
    // The class name does not survive the trip: a record saved as CZUVData comes back as
    // anonymous.
    EXPECT_EQ(back->getClassName(), "anonymous");
    EXPECT_EQ(back->getString("Name"), QString::fromUtf8("caf\xC3\xA9"));
    EXPECT_TRUE(back->getBool("Enabled"));
    EXPECT_EQ(back->getLongLong("Count"), 2147483647LL);
    EXPECT_EQ(back->getStringList("Tags"), (QStringList{"a", "b"}));
    ASSERT_TRUE(back->getHIntent("CTestItem"));
    EXPECT_EQ(back->getHIntent("CTestItem")->getString("Name"), "n");
    ASSERT_EQ(back->getMemberType("Items"), g_hintentListTypeId);
    EXPECT_EQ(back->getHIntentListItem("Items", 0)->getString("k"), "v");
    EXPECT_FALSE(back->hasMember("h_id"));
}

// A document's bytes are its text's UTF-8 for every kind of value and
// character, the escaped ones, those beyond ASCII and lone surrogates among them.
struct BytesCase
{
    // GoogleTest uses this as the last part of the test's name, so it may hold only letters,
    // digits and underscores and must be unique.
    const char *name;
    void (*fill)(CHIntent &record);
};
void PrintTo(const BytesCase &c, std::ostream *os) { *os << c.name; }

class DocumentBytesTest : public DocumentTest, public testing::WithParamInterface<BytesCase>
{
};

// The expected bytes come from toJSONString on the same record. The test therefore ties the file
// to that text and says nothing about whether the text itself is right.
TEST_P(DocumentBytesTest, AreTheTextsUtf8)
{
    const HSharedPtr record(new CHIntent("CZUVData"));
    GetParam().fill(*record);
    bool ok = false;
    CHIntent::saveJSONDocument(record, "Bytes", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(QByteArray::fromStdString(zuvtest::readFile(kVital + "Bytes.json")), record->toJSONString().toUtf8());
}

INSTANTIATE_TEST_SUITE_P(
    Values, DocumentBytesTest,
    testing::Values(
        BytesCase{"escapes", [](CHIntent &r) { r.setString("Text", QString::fromLatin1("q\"b\\n\nr\rt\tb\bf\fc\x01\x1f/")); }},
        BytesCase{"beyond_ascii", [](CHIntent &r) { r.setString(QString::fromUtf8("n\xc3\xa4me"), QString::fromUtf8("\xe2\x82\xac \xf0\x9f\x98\x80 caf\xc3\xa9")); }},
        BytesCase{"lone_surrogates", [](CHIntent &r) {
            // The first high surrogate is followed by a quote that needs escaping and the second
            // ends the string, so a pair is broken off both in the middle and at the end.
            r.setString("High", QString(QChar(0xd83d)) + "\"" + QChar(0xd83d));
            r.setString("Low", QString(QChar(0xde00)) + "x");
            r.setStringList("List", {QString(QChar(0xd800)), QString("\n") + QChar(0xdfff)});
        }},
        BytesCase{"numbers", [](CHIntent &r) {
            // Both ends of the 64-bit range: their last digits would be lost if the value passed
            // through a double.
            r.setLongLong("Min", std::numeric_limits<qlonglong>::min());
            r.setLongLong("Max", std::numeric_limits<qlonglong>::max());
            r.setLongLong("Zero", 0);
            r.setDouble("Third", 1.0 / 3);
            r.setDouble("Big", 1e300);
            r.setDouble("NegativeZero", -0.0);
            // JSON has no form for NaN, so the only demand here is that the file agrees with
            // toJSONString.
            r.setDouble("NaN", std::numeric_limits<double>::quiet_NaN());
            // 5000000000 does not fit in 32 bits, so a narrowed list element would show.
            r.setIntList("Ints", {-1, 0, 5000000000LL});
            r.setDoubleList("Doubles", {0.5, -2.25e-7});
            r.setBoolList("Bools", {true, false});
        }},
        BytesCase{"nested_and_null", [](CHIntent &r) {
            r.setString("Null", "NULL");
            CHIntent child("Child");
            child.setString("k", QString::fromUtf8("\xc3\xa9\""));
            r.setHIntent("Child", &child, false);
            // The second entry is a null pointer inside the list, unlike the member above, whose
            // value is the four-letter text NULL.
            r.setHIntentList("List", {HSharedPtr(new CHIntent("A")), HSharedPtr()}, false);
            r.setLongLong("h_id", 7);
        }}),
    [](const testing::TestParamInfo<BytesCase> &info) { return std::string(info.param.name); });

TEST_F(DocumentTest, LoadDecodesUtf8WhateverTheLocaleCodec)
{
    // The file starts with the UTF-8 byte order mark EF BB BF, which the load has to pass over
    // before it reaches the brace.
    zuvtest::writeFile(kVital + "D.json", "\xEF\xBB\xBF{\"n\":\"\xC3\xA9\"}");
    QTextCodec *saved = QTextCodec::codecForLocale();
    // Under this codec the bytes C3 A9 would decode to two characters instead of one, so a load
    // that used the locale codec would fail the comparison.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    bool ok = false;
    const HSharedPtr back = load("D", &ok);
    // The codec is global to the process, so it is put back before the assertion that may leave
    // the test early.
    QTextCodec::setCodecForLocale(saved);
    ASSERT_TRUE(ok);
    EXPECT_EQ(back->getString("n"), QString::fromUtf8("\xC3\xA9"));
}

struct LoadCase
{
    const char *label;
    const char *content; // nullptr: no file
    bool ok;
};

void PrintTo(const LoadCase &c, std::ostream *os) { *os << c.label; }

class DocumentLoadTest : public DocumentTest, public testing::WithParamInterface<LoadCase>
{
};

TEST_P(DocumentLoadTest, OkMeansTheDocumentExists)
{
    if (GetParam().content)
        zuvtest::writeFile(kVital + "Doc.json", GetParam().content);
    // Starting from the opposite of the expected value catches a load that never sets the flag.
    bool ok = !GetParam().ok;
    const HSharedPtr object = load("Doc", &ok);
    EXPECT_EQ(ok, GetParam().ok);
    EXPECT_EQ(!object.isNull(), GetParam().ok);
}

// An empty object is a document, but an empty or blank file is not. A top-level array is refused
// even when the object inside it is valid.
const LoadCase kLoadCases[] = {
    {"missing file", nullptr, false},
    {"empty file", "", false},
    {"blanks only", "  \n", false},
    {"truncated", "{\"a\":{\"b\":1", false},
    {"array", "[{\"a\":1}]", false},
    {"empty object", "{}", true},
    {"object", "{\"a\":1}", true},
};

INSTANTIATE_TEST_SUITE_P(Files, DocumentLoadTest, testing::ValuesIn(kLoadCases));

// A document holding an array of numbers or of arrays raises out of the load,
// which leaves ok false: callers reading text from elsewhere catch it.
TEST_F(DocumentTest, NumberArraysRaiseWithOkFalse)
{
    // The first text has the array directly in the document, the second has an array within an
    // array one object deeper, so the exception must also pass through nested loading.
    for (const char *content : {"{\"Counts\":[1,2]}", "{\"a\":{\"b\":[[\"x\"]]}}"}) {
        zuvtest::writeFile(kVital + "Doc.json", content);
        bool ok = true;
        try {
            load("Doc", &ok);
            // ADD_FAILURE does not leave the test, so the second text is still tried.
            ADD_FAILURE() << content << ": no exception";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), "Type is not convertible to string") << content;
        }
        EXPECT_FALSE(ok) << content;
    }
}

// The credential document holds secrets: no document is readable by others,
// neither a new one (whatever the umask) nor one an older release left 0644.
TEST_F(DocumentTest, DocumentsAreOwnerOnly)
{
    // With an empty umask nothing is masked off, so the 0600 expected below can only come from the
    // save itself.
    const mode_t saved = ::umask(0);
    zuvtest::writeFile(kVital + "S.json", "{}");
    ASSERT_EQ(::chmod((kVital + "S.json").c_str(), 0644), 0);
    bool ok = false;
    CHIntent::saveJSONDocument(bigDocument("x", 1), "S", &ok);
    EXPECT_TRUE(ok);
    CHIntent::saveJSONDocument(bigDocument("x", 1), "CCredential", &ok);
    ::umask(saved);
    EXPECT_TRUE(ok);
    for (const std::string name : {"S.json", "CCredential.json"}) {
        struct stat info;
        ASSERT_EQ(::stat((kVital + name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
    }
}

class DocumentNameTest : public DocumentTest, public testing::WithParamInterface<QString>
{
};

// A name that would reach outside the vital directory (or cut its path short
// at a NUL) is refused by every document operation.
TEST_P(DocumentNameTest, NameLeavingTheVitalDirectoryIsRefused)
{
    // SetUp does not clean /opt/zuv itself, so earlier leftovers are removed here. The sub
    // directory is made so that sub/evil would have a place to land and cannot fail merely for
    // want of it.
    zuvtest::runShell("rm -rf /opt/zuv/evil* /opt/zuv/vital/evil*; mkdir -p /opt/zuv/vital/sub");
    // The name ../victim resolves to this file. It holds a valid document, so a null load below
    // means refusal, not absence or bad content.
    zuvtest::writeFile("/opt/zuv/victim.json", "{\"keep\":1}");
    bool ok = true;
    CHIntent::saveJSONDocument(bigDocument("x", 1), GetParam(), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(zuvtest::readFile("/opt/zuv/victim.json"), "{\"keep\":1}");
    EXPECT_FALSE(QFile::exists("/opt/zuv/evil.json"));
    EXPECT_FALSE(QFile::exists("/opt/zuv/vital/sub/evil.json"));
    // A path cut at the NUL would lose its .json ending too, hence the check for the bare name.
    EXPECT_FALSE(QFile::exists("/opt/zuv/vital/evil"));
    ok = true;
    EXPECT_TRUE(CHIntent::loadJSONDocument(GetParam(), &ok).isNull());
    EXPECT_FALSE(ok);
    // Removing a missing document returns true, so false here means the name was refused.
    EXPECT_FALSE(CHIntent::removeJSONDocument(GetParam()));
    EXPECT_TRUE(QFile::exists("/opt/zuv/victim.json"));
}

INSTANTIATE_TEST_SUITE_P(Names, DocumentNameTest,
                         testing::Values(QString("../evil"), QString("../victim"), QString("sub/evil"),
                                         QString("/opt/zuv/evil"), QString(".."),
                                         QString("evil") + QChar(0) + "x"));

TEST_F(DocumentTest, SaveWithoutTheDirectoryFails)
{
    zuvtest::runShell("rm -rf /opt/zuv/vital");
    bool ok = true;
    CHIntent::saveJSONDocument(bigDocument("x", 1), "S", &ok);
    EXPECT_FALSE(ok);
    CHIntent::saveJSONDocument(HSharedPtr(), "S", &ok);
    EXPECT_FALSE(ok);
}

TEST_F(DocumentTest, Remove)
{
    EXPECT_TRUE(CHIntent::removeJSONDocument("Missing"));
    zuvtest::writeFile(kVital + "R.json", "{}");
    EXPECT_TRUE(CHIntent::removeJSONDocument("R"));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(kVital + "R.json")));
    // A directory in the document's place cannot be removed as a file.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(kVital + "Dir.json/x")));
    EXPECT_FALSE(CHIntent::removeJSONDocument("Dir"));
}

TEST_F(DocumentTest, FullDiskKeepsTheOldDocumentAndReportsFailure)
{
    ASSERT_EQ(zuvtest::runShell("mount -t tmpfs -o size=64k tmpfs " + kVital), 0);
    bool ok = false;
    CHIntent::saveJSONDocument(bigDocument("old", 10), "Inv", &ok);
    ASSERT_TRUE(ok);
    // 2000 components of at least 50 bytes make over 100000 bytes, more than the 65536 of the
    // mount, while the ten of the first save fit easily.
    CHIntent::saveJSONDocument(bigDocument("new", 2000), "Inv", &ok);
    EXPECT_FALSE(ok);
    const HSharedPtr back = load("Inv", &ok);
    EXPECT_TRUE(ok);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getString("Marker"), "old");
    EXPECT_EQ(back->getListSize("Components"), 10);
    // Hidden files are listed as well, so a partly written temporary file left by the failed save
    // would show up.
    EXPECT_EQ(QDir(QString::fromStdString(kVital)).entryList(QDir::Files | QDir::Hidden),
              QStringList{"Inv.json"});
    // Until this runs the mount hides the real directory from the tests that follow.
    EXPECT_EQ(zuvtest::runShell("umount " + kVital), 0);
}

// Kills land at random times, and on every other round right at the writer's
// first file event in the directory, so many of them hit a save in progress.
TEST_F(DocumentTest, KilledWriterLeavesTheOldOrTheNewDocument)
{
    // The lengths differ on purpose: a shorter document written over a longer one in place would
    // leave a tail behind.
    const HSharedPtr documents[2] = {bigDocument("first", 3000), bigDocument("second", 1500)};
    bool ok = false;
    CHIntent::saveJSONDocument(documents[0], "Loop", &ok);
    ASSERT_TRUE(ok);
    std::mt19937 random(20261221);
    std::uniform_int_distribution<int> delayUs(200, 25000);
    for (int round = 0; round < 60; ++round) {
        const int events = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(events, 0);
        // The watch is set before the fork, so the child's first event cannot be missed.
        ASSERT_GE(::inotify_add_watch(events, kVital.c_str(), IN_CREATE | IN_MODIFY), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child alternates the two documents without end, and round shifts which comes
            // first. It leaves only by signal or _exit, so it never runs on into the parent's test
            // code or exit handlers.
            for (int i = 0;; ++i) {
                bool saved = false;
                CHIntent::saveJSONDocument(documents[(i + round) % 2], "Loop", &saved);
                if (!saved)
                    ::_exit(3);
            }
        }
        if (round % 2 == 0) {
            ::usleep(static_cast<useconds_t>(delayUs(random)));
        } else {
            pollfd watch = {events, POLLIN, 0};
            ::poll(&watch, 1, 10000);
        }
        // If the child has already exited, kill still succeeds because it stays a zombie until
        // waitpid. The status check below is what tells a failed save (exit code 3) from the kill.
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        ::close(events);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;
        // A document was saved before the loop, so a load must succeed even when the child dies
        // before finishing its first save.
        const HSharedPtr back = load("Loop", &ok);
        ASSERT_TRUE(ok) << "round " << round;
        const QString marker = back->getString("Marker");
        ASSERT_TRUE(marker == "first" || marker == "second") << marker.toStdString();
        // The child is a copy of this process, so it wrote exactly this text.
        EXPECT_EQ(QByteArray::fromStdString(zuvtest::readFile(kVital + "Loop.json")),
                  documents[marker == "first" ? 0 : 1]->toJSONString().toUtf8());
    }
}

} // namespace
