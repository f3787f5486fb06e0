// labels: sim
// The BLOB store through the real channel against the simulated processor:
// round trips compared byte for byte on both sides, ETag conditions, listing
// across pages, the status translation and the Redfish carriage, each with
// and without the session token at the end of protected answers.
#include "dwosrv/blob.h"

#include "support/blobtestkit.h"
#include "support/sandbox.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

// Runs the BLOB calls over a channel to the simulator and checks each result from both ends: what
// the client returns, and what the simulator holds or logged. The fixtures share one base that
// owns the simulator, the channel and m_holder; each sets the token form, and where needed the
// protection, before it opens the channel. Many tests create their data first, clear the log and
// then count the operations of the single call under test. Faults are ordered from the simulator
// in advance and hit a set number of answers.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using Qmx::BLOB;
using Qmx::BLOBINFO;

// --- round trips ----------------------------------------------------------

struct RoundTrip
{
    uint32_t size;
    bool secured;
};

// Gives a failing case a readable text in place of a dump of the struct's bytes.
void PrintTo(const RoundTrip &c, std::ostream *os)
{
    *os << c.size << (c.secured ? " bytes, secured" : " bytes, plain");
}

// Test names may hold only letters, digits and underscores, so this is kept apart from the freer
// text of PrintTo.
std::string roundTripName(const RoundTrip &c)
{
    return std::to_string(c.size) + (c.secured ? "_secured" : "_plain");
}

class BlobRoundTrip : public zuvtest::BlobChannelTest, public zuvtest::InBothForms<RoundTrip>
{
protected:
    void SetUp() override
    {
        // The form is set before openChannel, which takes only the secured flag as its argument;
        // set later, it would come after the channel was already open.
        m_tokenForm = form();
        openChannel(param().secured);
    }
};

// Compares the bytes read back by the client and then the bytes the simulator holds. Without the
// second check, a fault made the same way in writing and reading would cancel out unseen.
TEST_P(BlobRoundTrip, ReadsBackWhatWasWritten)
{
    const std::string data = zuvtest::patternBytes(param().size, 7);
    ASSERT_EQ(BLOB::Create(&m_holder, "zuv", "payload"), 0u);
    ASSERT_EQ(BLOB::Write(&m_holder, "zuv", "payload", data.data(), uint32_t(data.size())), 0u);

    dwosrv::Buffer back;
    BLOBINFO info{};
    ASSERT_EQ(BLOB::Read(&m_holder, "zuv", "payload", back, &info), 0u);
    EXPECT_EQ(zuvtest::asString(back), data);
    // Create was given neither a content type nor a creator, so these are the values the library
    // fills in by itself.
    EXPECT_STREQ(info.ContentType, "application/json");
    EXPECT_STREQ(info.Creator, "libdwosrv");

    // The processor holds exactly these bytes too.
    EXPECT_EQ(processorBlob("zuv", "payload"), data);
}

// The sizes sit around the 3820 bytes one chunk carries: 0 needs no data, 3820 fills one chunk and
// 3821 spills one byte into a second. 1048576 bytes take 275 chunks, 274 full ones and a last one
// of 1896 bytes, which checks the offsets over a long run.
INSTANTIATE_TEST_SUITE_P(Sizes, BlobRoundTrip,
                         testing::Combine(testing::Values(RoundTrip{0, false}, RoundTrip{3820, false},
                                                          RoundTrip{3821, false}, RoundTrip{1048576, false},
                                                          RoundTrip{0, true}, RoundTrip{3820, true},
                                                          RoundTrip{3821, true}, RoundTrip{1048576, true}),
                                          zuvtest::tokenForms()),
                         zuvtest::bothFormsName<RoundTrip>(roundTripName));

// The general fixture, on an ordinary channel without a secured session.
class BlobStore : public zuvtest::BlobChannelTest, public testing::WithParamInterface<zuvtest::TokenForm>
{
protected:
    void SetUp() override
    {
        m_tokenForm = GetParam();
        openChannel(false);
    }
};

TEST_P(BlobStore, WriteSplitsIntoChunksAtTheirOffsets)
{
    ASSERT_EQ(BLOB::Create(&m_holder, "zuv", "chunks"), 0u);
    m_sim.ctl({"log", "clear"});
    const std::string data = zuvtest::patternBytes(3821, 3);
    ASSERT_EQ(BLOB::Write(&m_holder, "zuv", "chunks", data.data(), uint32_t(data.size())), 0u);
    // Each entry is offset+length. The second chunk starts where the first ended and carries the
    // single byte left over.
    EXPECT_EQ(blobWrites(), (std::vector<std::string>{"0+3820", "3820+1"}));
}

// Without a session a processor's token is zeros: a value whose chunk ends
// in zeros still reads back whole, in either reading.
TEST_P(BlobStore, ValueEndingInZerosReadsBackWhole)
{
    // 3756 pattern bytes and 64 zeros fill one chunk of 3820 exactly, so the zeros lie at the very
    // end of the answer's data, where they could be mistaken for a token and cut off.
    const std::string data = zuvtest::patternBytes(3820 - 64, 2) + std::string(64, '\0');
    ASSERT_EQ(BLOB::Create(&m_holder, "zuv", "zeros"), 0u);
    ASSERT_EQ(BLOB::Write(&m_holder, "zuv", "zeros", data.data(), uint32_t(data.size())), 0u);
    dwosrv::Buffer back;
    ASSERT_EQ(BLOB::Read(&m_holder, "zuv", "zeros", back), 0u);
    EXPECT_TRUE(zuvtest::asString(back) == data);
}

TEST_P(BlobStore, EmptyBlobReadsWithoutAReadCommand)
{
    ASSERT_EQ(BLOB::Create(&m_holder, "zuv", "empty"), 0u);
    ASSERT_EQ(BLOB::Write(&m_holder, "zuv", "empty", nullptr, 0), 0u);
    m_sim.ctl({"log", "clear"});
    // Starts with one byte in the buffer, so a length of 0 afterwards shows that Read emptied it
    // and did not just leave it alone.
    dwosrv::Buffer back("x", 1);
    ASSERT_EQ(BLOB::Read(&m_holder, "zuv", "empty", back), 0u);
    EXPECT_EQ(back.Length(), 0u);
    EXPECT_EQ(blobOperations(), (std::vector<uint32_t>{3})); // GetInfo only
}

// Follows one BLOB through its life. Failures come back as the processor's status less 200, so 204
// is returned as 4. A refused condition must leave the data and the ETag "v1" as they were, which
// the later read with "v1" confirms.
TEST_P(BlobStore, ETagConditionsAreTheProcessorsToRefuse)
{
    ASSERT_EQ(BLOB::Create(&m_holder, "zuv", "doc"), 0u);
    const std::string first = zuvtest::patternBytes(5000, 1);
    // The last two arguments are the ETag the BLOB must have now and the one it gets. The 5000
    // bytes travel in two chunks, 3820 and 1180, and the write must succeed as a whole.
    ASSERT_EQ(BLOB::Write(&m_holder, "zuv", "doc", first.data(), uint32_t(first.size()), "00000000",
                          "v1"),
              0u);
    uint32_t length = 0;
    BLOBINFO info{};
    ASSERT_EQ(BLOB::GetInfo(&m_holder, "zuv", "doc", &info, &length), 0u);
    EXPECT_STREQ(info.ETag, "v1");
    EXPECT_EQ(length, 5000u);

    dwosrv::Buffer back;
    EXPECT_EQ(BLOB::Read(&m_holder, "zuv", "doc", back, nullptr, "stale"), 4u); // 204
    EXPECT_EQ(back.Length(), 0u);
    // Were this write let through, the ETag would become "v2" and the read with "v1" below would
    // fail.
    EXPECT_EQ(BLOB::Write(&m_holder, "zuv", "doc", "x", 1, "stale", "v2"), 4u);
    EXPECT_EQ(BLOB::Create(&m_holder, "zuv", "doc", nullptr, "*"), 5u); // 205: exists
    EXPECT_EQ(BLOB::Delete(&m_holder, "zuv", "doc", "stale"), 4u);
    EXPECT_EQ(BLOB::Read(&m_holder, "zuv", "doc", back, nullptr, "v1"), 0u);
    EXPECT_EQ(zuvtest::asString(back), first);

    // Finalising blocks later writes but not deletion, which still works with the matching ETag.
    ASSERT_EQ(BLOB::Finalize(&m_holder, "zuv", "doc", "v1"), 0u);
    EXPECT_EQ(BLOB::Write(&m_holder, "zuv", "doc", "x", 1), 7u); // 207: finalised
    ASSERT_EQ(BLOB::Delete(&m_holder, "zuv", "doc", "v1"), 0u);
    EXPECT_EQ(BLOB::GetInfo(&m_holder, "zuv", "doc", nullptr, &length), 3u); // 203: gone
}

// Each call breaks one rule: a missing holder, an empty or null namespace, an empty key, a null
// pointer with a length above 0, no place for the length, or an empty request. Each gives 2.
TEST_P(BlobStore, InvalidArgumentsNeverReachTheProcessor)
{
    m_sim.ctl({"log", "clear"});
    dwosrv::Buffer out;
    dwosrv::StringList names;
    uint32_t length = 0;
    EXPECT_EQ(BLOB::Create(nullptr, "zuv", "k"), 2u);
    EXPECT_EQ(BLOB::Create(&m_holder, "", "k"), 2u);
    EXPECT_EQ(BLOB::Write(&m_holder, "zuv", "", "x", 1), 2u);
    EXPECT_EQ(BLOB::Write(&m_holder, "zuv", "k", nullptr, 1), 2u);
    EXPECT_EQ(BLOB::GetInfo(&m_holder, "zuv", "k", nullptr, nullptr), 2u);
    EXPECT_EQ(BLOB::Read(&m_holder, nullptr, "k", out), 2u);
    EXPECT_EQ(BLOB::List(&m_holder, "", names), 2u);
    EXPECT_EQ(BLOB::Redfish(&m_holder, "GET", 0, out), 2u);
    EXPECT_EQ(BLOB::Redfish(nullptr, "GET", 3, out), 2u);
    // Checked once at the end for the whole series, so one call that got through would fail it
    // without saying which.
    EXPECT_TRUE(blobOperations().empty());
    (void)length;
}

// Names that are too long are shortened without an error, so two long names with the same
// beginning can mean the same BLOB.
TEST_P(BlobStore, LongNamesAreCutToTheirFields)
{
    ASSERT_EQ(BLOB::Create(&m_holder, "abcdefghijklmnopqrst", "k0123456789012345678901234567890123"), 0u);
    // The namespace of 20 characters is stored as its first 15, and the key of 35 characters as
    // its first 31.
    EXPECT_EQ(m_sim.ctlOut({"blob", "keys", "abcdefghijklmno"}), "k012345678901234567890123456789\n");
    dwosrv::StringList names;
    // The listing carries 11 characters of the namespace.
    ASSERT_EQ(BLOB::Create(&m_holder, "abcdefghijkZZZ", "x"), 0u);
    // This namespace has 14 characters and is stored whole, but the listing asks for its first 11,
    // "abcdefghijk". That is a different namespace, so the call succeeds with an empty list.
    ASSERT_EQ(BLOB::List(&m_holder, "abcdefghijkZZZ", names), 0u);
    EXPECT_EQ(names.Count(), 0u); // "abcdefghijk" holds nothing
}

// A page of three names makes List ask again until the last page, and the names must come in order
// with none lost or doubled at the page edges.
TEST_P(BlobStore, ListingGathersEveryPageInOrder)
{
    ASSERT_TRUE(m_sim.ctl({"blob", "pagesize", "3"}));
    std::vector<std::string> keys;
    for (int i = 0; i < 10; ++i) {
        keys.push_back("key" + std::to_string(i));
        ASSERT_EQ(BLOB::Create(&m_holder, "pages", keys.back().c_str()), 0u);
    }
    // A key in another namespace, which must not appear in the listing.
    ASSERT_EQ(BLOB::Create(&m_holder, "other", "stray"), 0u);
    dwosrv::StringList names;
    m_sim.ctl({"log", "clear"});
    ASSERT_EQ(BLOB::List(&m_holder, "pages", names), 0u);
    EXPECT_EQ(zuvtest::toVector(names), keys);
    EXPECT_EQ(listingRequests(), 4u); // 3 + 3 + 3 + 1

    // The list still holds the ten names from before; a namespace without keys gives success and
    // must empty it.
    ASSERT_EQ(BLOB::List(&m_holder, "nothing", names), 0u);
    EXPECT_EQ(names.Count(), 0u);
}

// One busy answer is hidden from the caller by a second request. Two in a row end the call with 6,
// and the name "a" left from the first listing must be gone.
TEST_P(BlobStore, ListingRetriesOneBusyAnswer)
{
    ASSERT_EQ(BLOB::Create(&m_holder, "busy", "a"), 0u);
    dwosrv::StringList names;
    ASSERT_TRUE(m_sim.ctl({"blob", "listbusy", "1"}));
    ASSERT_EQ(BLOB::List(&m_holder, "busy", names), 0u);
    EXPECT_EQ(zuvtest::toVector(names), std::vector<std::string>{"a"});

    ASSERT_TRUE(m_sim.ctl({"blob", "listbusy", "2"}));
    EXPECT_EQ(BLOB::List(&m_holder, "busy", names), 6u);
    EXPECT_EQ(names.Count(), 0u);
}

// --- malformed answers --------------------------------------------------------

// An unprotected channel, so that the length of an answer is exactly what the
// simulated processor sent.
class BlobPlainChannel : public zuvtest::BlobChannelTest, public testing::WithParamInterface<zuvtest::TokenForm>
{
protected:
    void SetUp() override
    {
        m_tokenForm = GetParam();
        // Must be set before openChannel, like the token form.
        m_unprotected = true;
        openChannel(false);
    }
};

// Read answers a broken processor could give: each ends the read as a failed
// transaction after the one bad chunk, with nothing handed out. On the
// protected channel the session token that may end an answer must not count
// as data that arrived.
struct BadAnswer
{
    // The word is passed as it stands to the simulator's malform command and also becomes part of
    // the test name.
    const char *kind;
    bool protectedChannel;
};
void PrintTo(const BadAnswer &c, std::ostream *os) { *os << c.kind << (c.protectedChannel ? " protected" : " plain"); }

std::string badAnswerName(const BadAnswer &c)
{
    return std::string(c.kind) + (c.protectedChannel ? "_protected" : "_plain");
}

// Serves two suites through the aliases BlobBadChunk and BlobBadInline. Each alias gives its tests
// a suite name of their own, so each can have its own table of kinds.
class BlobBadAnswer : public zuvtest::BlobChannelTest, public zuvtest::InBothForms<BadAnswer>
{
protected:
    void SetUp() override
    {
        m_tokenForm = form();
        m_unprotected = !param().protectedChannel;
        openChannel(false);
    }
};

using BlobBadChunk = BlobBadAnswer;

TEST_P(BlobBadChunk, EndsTheReadAfterOneChunk)
{
    // 5000 bytes need two chunks, so a Read that went on after the bad answer would show a second
    // Read command in the log.
    const std::string data = zuvtest::patternBytes(5000, 4);
    ASSERT_EQ(BLOB::Create(&m_holder, "zuv", "bad"), 0u);
    ASSERT_EQ(BLOB::Write(&m_holder, "zuv", "bad", data.data(), uint32_t(data.size())), 0u);
    ASSERT_TRUE(m_sim.ctl({"blob", "malform", param().kind, "1"}));
    m_sim.ctl({"log", "clear"});
    // The old contents must not survive the failure, or a caller could take them for the BLOB's
    // data.
    dwosrv::Buffer back("stale", 5);
    EXPECT_EQ(BLOB::Read(&m_holder, "zuv", "bad", back), BLOB::kTransactionFailed);
    EXPECT_EQ(back.Length(), 0u);
    EXPECT_EQ(blobOperations(), (std::vector<uint32_t>{3, 4})); // GetInfo, one Read
    // The fault was a single answer: the next read is whole.
    ASSERT_EQ(BLOB::Read(&m_holder, "zuv", "bad", back), 0u);
    EXPECT_EQ(zuvtest::asString(back), data);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BlobBadChunk,
                         testing::Combine(testing::Values(BadAnswer{"emptychunk", false},
                                                          BadAnswer{"longchunk", false},
                                                          BadAnswer{"shortdata", false},
                                                          BadAnswer{"emptychunk", true},
                                                          BadAnswer{"longchunk", true},
                                                          BadAnswer{"shortdata", true}),
                                          zuvtest::tokenForms()),
                         zuvtest::bothFormsName<BadAnswer>(badAnswerName));

using BlobBadInline = BlobBadAnswer;

// A request of 200 bytes travels inline, and so does its echo. The answer then claims more bytes
// than arrived, and the call must fail with an empty response instead of handing out bytes beyond
// the answer.
TEST_P(BlobBadInline, RedfishLengthBeyondWhatArrivedFails)
{
    const std::string request = zuvtest::httpRequest(200);
    ASSERT_TRUE(m_sim.ctl({"redfish-script", "echo", "1"}));
    ASSERT_TRUE(m_sim.ctl({"blob", "malform", "inlinelong", "1"}));
    dwosrv::Buffer response("stale", 5);
    EXPECT_EQ(BLOB::Redfish(&m_holder, request.data(), uint32_t(request.size()), response), BLOB::kTransactionFailed);
    EXPECT_EQ(response.Length(), 0u);
    EXPECT_EQ(m_sim.ctlOut({"blob", "volatile"}), "");
}

INSTANTIATE_TEST_SUITE_P(Channels, BlobBadInline,
                         testing::Combine(testing::Values(BadAnswer{"inlinelong", false},
                                                          BadAnswer{"inlinelong", true}),
                                          zuvtest::tokenForms()),
                         zuvtest::bothFormsName<BadAnswer>(badAnswerName));

// A page with no names makes no progress, so following its promise of more could go on without
// end. List must stop after this one request and drop the name already in the list.
TEST_P(BlobPlainChannel, ListingPageOfNoNamesThatSaysMoreFollowFails)
{
    ASSERT_EQ(BLOB::Create(&m_holder, "pages", "a"), 0u);
    ASSERT_TRUE(m_sim.ctl({"blob", "malform", "zeropage", "1"}));
    m_sim.ctl({"log", "clear"});
    dwosrv::StringList names;
    names.Append(dwosrv::String("stale"));
    EXPECT_EQ(BLOB::List(&m_holder, "pages", names), BLOB::kTransactionFailed);
    EXPECT_EQ(names.Count(), 0u);
    EXPECT_EQ(listingRequests(), 1u);
}

// Writing without a new ETag sends the processor's "keep" marker, which the
// simulated processor tells apart from an empty (all-zero) new ETag.
TEST_P(BlobStore, WriteWithoutANewETagKeepsIt)
{
    ASSERT_EQ(BLOB::Create(&m_holder, "zuv", "tagged"), 0u);
    // No condition is given here, and the new ETag is "v1", which the two later writes name as
    // their condition.
    ASSERT_EQ(BLOB::Write(&m_holder, "zuv", "tagged", "abc", 3, nullptr, "v1"), 0u);
    ASSERT_EQ(BLOB::Write(&m_holder, "zuv", "tagged", "def", 3, "v1"), 0u);
    EXPECT_EQ(m_sim.ctlOut({"blob", "etag", "zuv", "tagged"}), "v1\n");
    // An empty string differs from leaving the argument out: it clears the ETag, while the write
    // before it kept "v1".
    ASSERT_EQ(BLOB::Write(&m_holder, "zuv", "tagged", "ghi", 3, "v1", ""), 0u);
    EXPECT_EQ(m_sim.ctlOut({"blob", "etag", "zuv", "tagged"}), "");
    EXPECT_EQ(processorBlob("zuv", "tagged"), "ghi");
}

struct StatusCase
{
    // The status the simulator is told to give, and below it the value the caller must see for it.
    uint32_t processor;
    uint32_t returned;
};

void PrintTo(const StatusCase &c, std::ostream *os)
{
    *os << "processor " << c.processor << " -> " << c.returned;
}

std::string statusName(const StatusCase &c)
{
    return std::to_string(c.processor) + "to" + std::to_string(c.returned);
}

class BlobStatus : public zuvtest::BlobChannelTest, public zuvtest::InBothForms<StatusCase>
{
protected:
    void SetUp() override
    {
        m_tokenForm = form();
        openChannel(false);
    }
};

// The status is forced on one answer, so the BLOB "any" need not exist. Of the rows below, 205
// becomes 5 by subtracting 200, 100 and 101 have values of their own, 1 and 6, and 200 and 3 pass
// through unchanged.
TEST_P(BlobStatus, IsTranslated)
{
    ASSERT_TRUE(m_sim.ctl({"blob", "status", std::to_string(param().processor), "1"}));
    uint32_t length = 0;
    EXPECT_EQ(BLOB::GetInfo(&m_holder, "zuv", "any", nullptr, &length), param().returned);
}

// 200 would read as success once reduced by 200; it stays a failure.
INSTANTIATE_TEST_SUITE_P(Table, BlobStatus,
                         testing::Combine(testing::Values(StatusCase{100, 1}, StatusCase{101, 6},
                                                          StatusCase{205, 5}, StatusCase{200, 200},
                                                          StatusCase{3, 3}),
                                          zuvtest::tokenForms()),
                         zuvtest::bothFormsName<StatusCase>(statusName));

// --- Redfish carriage ---------------------------------------------------------

struct Carriage
{
    uint32_t size;
    bool secured;
    const char *requestPath;  // the processor's counter: "inline" or "requestblob"
    const char *responsePath; // "inlineresponse" or "responseblob"
};

void PrintTo(const Carriage &c, std::ostream *os)
{
    *os << c.size << " bytes, " << (c.secured ? "secured, " : "plain, ") << c.requestPath << ", "
        << c.responsePath;
}

// Built from the size and the security alone. A new row must differ from the others in one of
// these, because the test framework does not accept two cases with the same name.
std::string carriageName(const Carriage &c)
{
    return std::to_string(c.size) + (c.secured ? "_secured" : "_plain");
}

class BlobRedfish : public zuvtest::BlobChannelTest, public zuvtest::InBothForms<Carriage>
{
protected:
    void SetUp() override
    {
        m_tokenForm = form();
        openChannel(param().secured);
    }
};

// The handler echoes the request, so the response has the same size and both directions change
// from inline to BLOB together. The counters show which way was taken, since the returned bytes
// look the same either way.
TEST_P(BlobRedfish, CarriesTheRequestAndLeavesNoVolatileBlob)
{
    const std::string request = zuvtest::httpRequest(param().size);
    // The counters are read before the call and compared by their growth, so earlier traffic does
    // not matter.
    const long requestsBefore = simStat(param().requestPath);
    const long responsesBefore = simStat(param().responsePath);
    dwosrv::Buffer response;
    ASSERT_TRUE(m_sim.ctl({"redfish-script", "echo", "1"}));
    ASSERT_EQ(BLOB::Redfish(&m_holder, request.data(), uint32_t(request.size()), response), 0u);
    EXPECT_EQ(zuvtest::asString(response), request); // the processor's handler echoes
    EXPECT_EQ(simStat(param().requestPath), requestsBefore + 1);
    EXPECT_EQ(simStat(param().responsePath), responsesBefore + 1);
    EXPECT_EQ(m_sim.ctlOut({"blob", "volatile"}), "");
}

// The border is again 3820 bytes: a request of that size still goes inline, and one byte more
// moves both directions into BLOBs, on plain and secured channels alike.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BlobRedfish,
    testing::Combine(testing::Values(Carriage{100, false, "inline", "inlineresponse"},
                                     Carriage{3820, false, "inline", "inlineresponse"},
                                     Carriage{3821, false, "requestblob", "responseblob"},
                                     Carriage{200000, false, "requestblob", "responseblob"},
                                     Carriage{3820, true, "inline", "inlineresponse"},
                                     Carriage{3821, true, "requestblob", "responseblob"}),
                     zuvtest::tokenForms()),
    zuvtest::bothFormsName<Carriage>(carriageName));

// The request BLOB must be deleted on the failure path too, or failed calls would pile up in the
// volatile namespace.
TEST_P(BlobStore, FailedRedfishStillRemovesItsRequestBlob)
{
    // 5000 bytes are too many for inline carriage and take two writes, 3820 and 1180. With the
    // create that makes three operations, so the fourth is the command, and its 203 comes back as
    // 3.
    const std::string request = zuvtest::httpRequest(5000);
    dwosrv::Buffer response;
    // Create and the two writes of the request BLOB pass; the command itself is refused.
    ASSERT_TRUE(m_sim.ctl({"blob", "failat", "4", "203"}));
    EXPECT_EQ(BLOB::Redfish(&m_holder, request.data(), uint32_t(request.size()), response), 3u);
    EXPECT_EQ(response.Length(), 0u);
    EXPECT_EQ(m_sim.ctlOut({"blob", "volatile"}), "");
}

TEST_P(BlobStore, KeysOfTemporaryBlobsAreFreshCapitals)
{
    m_sim.ctl({"log", "clear"});
    // 4000 bytes are above the inline limit, so each of the three calls has to create a request
    // BLOB and with it a key.
    const std::string request = zuvtest::httpRequest(4000);
    dwosrv::Buffer response;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(BLOB::Redfish(&m_holder, request.data(), uint32_t(request.size()), response), 0u);
    const std::vector<std::string> keys = createdKeys("volatile");
    ASSERT_EQ(keys.size(), 3u);
    for (const std::string &key : keys) {
        // 31 characters is also the length to which the store cuts longer keys, so a key of this
        // size is kept whole.
        EXPECT_EQ(key.size(), 31u);
        EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << key;
    }
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_NE(keys[1], keys[2]);
}

TEST_P(BlobStore, ContentsOutliveARestartOfTheProcessor)
{
    const std::string data = zuvtest::patternBytes(10000, 9);
    ASSERT_EQ(BLOB::Create(&m_holder, "keep", "me"), 0u);
    ASSERT_EQ(BLOB::Write(&m_holder, "keep", "me", data.data(), uint32_t(data.size()), nullptr, "t1"), 0u);
    // The channel is closed before the simulator restarts and opened again after it, so the read
    // below uses a new connection and depends on what the simulator kept.
    closeChannel();
    restartSim();
    openChannel(false);
    dwosrv::Buffer back;
    BLOBINFO info{};
    ASSERT_EQ(BLOB::Read(&m_holder, "keep", "me", back, &info), 0u);
    EXPECT_EQ(zuvtest::asString(back), data);
    // The ETag must survive together with the data, or a conditional write prepared before the
    // restart would be refused after it.
    EXPECT_STREQ(info.ETag, "t1");
}

INSTANTIATE_TEST_SUITE_P(Forms, BlobStore, zuvtest::tokenForms(), zuvtest::tokenFormTestName);
INSTANTIATE_TEST_SUITE_P(Forms, BlobPlainChannel, zuvtest::tokenForms(), zuvtest::tokenFormTestName);

} // namespace
