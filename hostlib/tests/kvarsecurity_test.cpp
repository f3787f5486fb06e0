// labels: unit
// Protected packets of a secured channel against golden packets computed by
// data/kvarsec_golden.py with python3-cryptography.
#include "dwosrv/crypto.h"
#include "dwosrv/kvarsecurity.h"
#include "dwosrv/symmetriccipher.h"
#include "dwosrv/symmetrickey.h"
#include "support/cryptotestkit.h"
#include "support/sandbox.h"

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <new>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

// An allocation failure on demand: the next allocation of at least this many
// bytes fails (0: none).
static size_t g_failAllocationOf = 0;

// The replacements pair malloc with free themselves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(size_t size)
{
    if (g_failAllocationOf != 0 && size >= g_failAllocationOf) {
        g_failAllocationOf = 0;
        throw std::bad_alloc();
    }
    if (void *memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}

void *operator new(size_t size, const std::nothrow_t &) noexcept
{
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void operator delete(void *memory) noexcept
{
    std::free(memory);
}

void operator delete(void *memory, size_t) noexcept
{
    std::free(memory);
}

void operator delete(void *memory, const std::nothrow_t &) noexcept
{
    std::free(memory);
}
#pragma GCC diagnostic pop

using cryptotest::Bytes;
using cryptotest::fromHex;
using cryptotest::toHex;

namespace {

struct Golden
{
    Bytes key, sendNonce, receiveNonce, token;
    std::vector<std::pair<Bytes, Bytes>> requests;  // plain, wire
    std::vector<std::pair<Bytes, Bytes>> responses; // wire, unprotected
};

Golden readGolden()
{
    std::ifstream in(zuvtest::sourceDir() + "/hostlib/tests/data/kvarsec_golden.txt");
    Golden golden;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind, a, b;
        words >> kind >> a >> b;
        if (kind == "key")
            golden.key = fromHex(a);
        else if (kind == "sendnonce")
            golden.sendNonce = fromHex(a);
        else if (kind == "recvnonce")
            golden.receiveNonce = fromHex(a);
        else if (kind == "token")
            golden.token = fromHex(a);
        else if (kind == "request")
            golden.requests.emplace_back(fromHex(a), fromHex(b));
        else if (kind == "response")
            golden.responses.emplace_back(fromHex(a), fromHex(b));
    }
    return golden;
}

class ProtectedPackets : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(dwosrv::crypto::Initialize(), 0); }

    void SetUp() override
    {
        ASSERT_EQ(golden.requests.size(), 3u);
        ASSERT_EQ(golden.responses.size(), 3u);
        ASSERT_EQ(KvarSec_CreateContext(nullptr, &context), 0);
        ASSERT_EQ(KvarSec_InstallSessionKey(context, golden.key.data(), golden.sendNonce.data(),
                                            golden.receiveNonce.data()),
                  0);
        KvarSec_SetSessionToken(context, golden.token.data());
    }

    void TearDown() override { KvarSec_CloseContext(nullptr, context); }

    int open(const Bytes &wire, Bytes &plain, uint32_t capacity)
    {
        plain.assign(capacity, 0xEE);
        uint32_t length = 0;
        int result = KvarSec_ProcessRecvPacket(context, wire.data(), uint32_t(wire.size()), plain.data(), capacity,
                                               &length);
        plain.resize(length);
        return result;
    }

    Golden golden = readGolden();
    KvarSecContext *context = nullptr;
};

TEST_F(ProtectedPackets, RequestsMatchTheGoldenWireFormAndTheCounterAdvances)
{
    for (const auto &request : golden.requests) {
        Bytes wire(KVAR_MAX_PACKET);
        ASSERT_EQ(KvarSec_PrepareSendPacket(context, request.first.data(), wire.data(), KVAR_MAX_PACKET), 0);
        const size_t length = request.first.size() + 48;
        EXPECT_EQ(toHex(wire.data(), length), toHex(request.second));
        // The rest of the send buffer carries no stale bytes.
        EXPECT_EQ(wire[length], 0xFF);
        EXPECT_EQ(wire.back(), 0xFF);
    }
}

// The golden plain form ends with the session token; what the caller gets
// does not, neither in its length field nor in its buffer.
Bytes withoutToken(const Bytes &opened)
{
    Bytes plain(opened.begin(), opened.end() - 32);
    plain[0] = uint8_t(plain.size());
    plain[1] = uint8_t((opened[1] & 0xC0) | (plain.size() >> 8));
    return plain;
}

TEST_F(ProtectedPackets, ResponsesOpenToTheGoldenPlainFormWithoutTheToken)
{
    for (const auto &response : golden.responses) {
        Bytes buffer(KVAR_MAX_PACKET, 0xEE);
        uint32_t length = 0;
        ASSERT_EQ(KvarSec_ProcessRecvPacket(context, response.first.data(), uint32_t(response.first.size()),
                                            buffer.data(), KVAR_MAX_PACKET, &length),
                  0);
        const Bytes expected = withoutToken(response.second);
        ASSERT_EQ(length, expected.size());
        EXPECT_EQ(toHex(buffer.data(), length), toHex(expected));
        EXPECT_EQ(toHex(buffer.data() + length, 32), std::string(64, '0')) << "the token stays behind";
    }
}

// A caller sizes its buffer for the response it expects; the token must not
// push that over the edge.
TEST_F(ProtectedPackets, ResponseFitsABufferSizedWithoutTheToken)
{
    const Bytes expected = withoutToken(golden.responses[0].second);
    const uint32_t size = uint32_t(expected.size());
    Bytes plain;
    ASSERT_EQ(open(golden.responses[0].first, plain, size), 0);
    EXPECT_EQ(toHex(plain), toHex(expected));
    // Smaller still: cut to the buffer, the length field telling the caller.
    ASSERT_EQ(open(golden.responses[1].first, plain, 10), 0);
    EXPECT_EQ(plain.size(), 10u);
    EXPECT_EQ(plain[0] | plain[1] << 8, int(withoutToken(golden.responses[1].second).size()));
}

// A processor may end its answers without the token: they are taken whole.
TEST_F(ProtectedPackets, ResponseWithoutTheTokenIsTakenAsItIs)
{
    const Bytes otherToken(32, 'x');
    KvarSec_SetSessionToken(context, otherToken.data());
    for (const auto &response : golden.responses) {
        Bytes plain;
        ASSERT_EQ(open(response.first, plain, KVAR_MAX_PACKET), 0);
        EXPECT_EQ(toHex(plain), toHex(response.second));
    }
}

// Without a session the token is zeros, so an answer ending in zeros reads as
// one with the token; an answer that ends otherwise shows the processor
// sends none, and from then on the session's answers are taken whole.
TEST_F(ProtectedPackets, AnswerWithoutTheTokenTeachesTheSessionItsForm)
{
    // The processor's side of the golden session, ending its answers with
    // whatever it holds as token.
    KvarSecContext *processor = nullptr;
    ASSERT_EQ(KvarSec_CreateContext(nullptr, &processor), 0);
    ASSERT_EQ(KvarSec_InstallSessionKey(processor, golden.key.data(), golden.receiveNonce.data(),
                                        golden.sendNonce.data()),
              0);
    auto answer = [&](const Bytes &tail) {
        Bytes plain(24, 0x61);
        const KVARHDR header{24, 0x0102, 292, KVAR_SERVICE_YULN, 0};
        std::memcpy(plain.data(), &header, sizeof header);
        KvarSec_SetSessionToken(processor, tail.data());
        Bytes wire(KVAR_MAX_PACKET);
        EXPECT_EQ(KvarSec_PrepareSendPacket(processor, plain.data(), wire.data(), KVAR_MAX_PACKET), 0);
        wire.resize(24 + 48);
        return wire;
    };
    const Bytes zeros(32, 0), data(32, 0x64);
    KvarSecContext *host = nullptr;
    ASSERT_EQ(KvarSec_CreateContext(nullptr, &host), 0);
    ASSERT_EQ(KvarSec_InstallSessionKey(host, golden.key.data(), golden.sendNonce.data(), golden.receiveNonce.data()), 0);
    std::swap(host, context);
    Bytes plain;
    ASSERT_EQ(open(answer(zeros), plain, KVAR_MAX_PACKET), 0);
    EXPECT_EQ(plain.size(), 24u) << "the zero token taken off";
    ASSERT_EQ(open(answer(data), plain, KVAR_MAX_PACKET), 0);
    EXPECT_EQ(plain.size(), 56u);
    ASSERT_EQ(open(answer(zeros), plain, KVAR_MAX_PACKET), 0);
    EXPECT_EQ(plain.size(), 56u) << "taken whole once the form is known";
    EXPECT_EQ(toHex(plain.data() + 24, 32), toHex(zeros));
    std::swap(host, context);
    KvarSec_CloseContext(nullptr, host);
    KvarSec_CloseContext(nullptr, processor);
}

// How a session reads its answers, step by step, against a processor that
// protects exactly the bytes each step gives (with or without a token at
// their end), as either reading of the protected packet's form would.
enum class Tail {
    Data,         // ends with bytes of its own
    Zeros,        // ends with 32 zero bytes
    NewToken,     // a login answer whose token field ends it (the new token)
    TokenCopy,    // a login answer followed by a copy of its token field
    SessionToken, // ends with the session's token
};

struct Step
{
    uint16_t command;
    uint32_t length; // of the answer as protected
    Tail tail;
    uint32_t handed; // the length the caller gets
};

struct FormCase
{
    const char *name;
    std::vector<Step> steps;
};

void PrintTo(const FormCase &c, std::ostream *os)
{
    *os << c.name;
}

constexpr uint16_t kLogin = 120, kLoginWithCert = 330, kFenlox = 292, kBlob = 284;

class AnswerForms : public ProtectedPackets, public testing::WithParamInterface<FormCase>
{
protected:
    void SetUp() override
    {
        ProtectedPackets::SetUp();
        const Bytes none(32, 0);
        KvarSec_SetSessionToken(context, none.data()); // no session yet
        ASSERT_EQ(m_key.SetBytes(golden.key.data(), golden.key.size()), 0);
        ASSERT_EQ(m_cipher.SetKey(&m_key), 0);
        m_nonce = Bytes(golden.receiveNonce.begin(), golden.receiveNonce.begin() + 12);
    }

    Bytes answer(const Step &step) const
    {
        Bytes plain(step.length, 0x61);
        const KVARHDR header{uint16_t(step.length), 0x0102, step.command, KVAR_SERVICE_YULN, 0};
        std::memcpy(plain.data(), &header, sizeof header);
        if (step.length >= 12)
            std::memset(plain.data() + 8, 0, 4); // status 0
        const uint32_t tokenAt = step.command == kLogin ? 24 : 12;
        switch (step.tail) {
        case Tail::Data:
            break;
        case Tail::Zeros:
            std::memset(plain.data() + step.length - 32, 0, 32);
            break;
        case Tail::NewToken:
            std::memcpy(plain.data() + tokenAt, m_newToken.data(), 32);
            break;
        case Tail::TokenCopy:
            std::memcpy(plain.data() + tokenAt, m_newToken.data(), 32);
            std::memcpy(plain.data() + step.length - 32, m_newToken.data(), 32);
            break;
        case Tail::SessionToken:
            std::memcpy(plain.data() + step.length - 32, m_newToken.data(), 32);
            break;
        }
        return plain;
    }

    // The processor's protection: the bytes after the header encrypted, the
    // tag after them, the length field counting the tag.
    Bytes seal(const Bytes &plain)
    {
        Bytes wire(plain.size() + 16);
        std::memcpy(wire.data(), plain.data(), 8);
        wire[0] = uint8_t(wire.size());
        wire[1] = uint8_t(wire.size() >> 8);
        wire[7] |= 1;
        size_t sealed = plain.size() - 8;
        EXPECT_EQ(m_cipher.EncryptGCM(plain.data() + 8, plain.size() - 8, wire.data() + 8, &sealed, m_nonce.data(),
                                      12, wire.data() + plain.size(), 16),
                  0);
        uint32_t counter = uint32_t(m_nonce[8]) | uint32_t(m_nonce[9]) << 8 | uint32_t(m_nonce[10]) << 16 |
                           uint32_t(m_nonce[11]) << 24;
        ++counter;
        for (int i = 0; i < 4; ++i)
            m_nonce[8 + i] = uint8_t(counter >> (8 * i));
        return wire;
    }

    const Bytes m_newToken = Bytes(32, 'T');
    dwosrv::crypto::SymmetricKey m_key{dwosrv::crypto::kAlgAes256Gcm};
    dwosrv::crypto::SymmetricCipher m_cipher;
    Bytes m_nonce;
};

TEST_P(AnswerForms, EachAnswerReachesTheCallerAtItsOwnLength)
{
    int index = 0;
    for (const Step &step : GetParam().steps) {
        Bytes plain;
        ASSERT_EQ(open(seal(answer(step)), plain, KVAR_MAX_PACKET), 0) << "step " << index;
        EXPECT_EQ(plain.size(), step.handed) << "step " << index;
        EXPECT_EQ(plain[0] | plain[1] << 8, int(step.handed)) << "step " << index;
        // The login code keeps the token the answer carries.
        if (step.tail == Tail::NewToken || step.tail == Tail::TokenCopy) {
            EXPECT_EQ(toHex(plain.data() + (step.command == kLogin ? 24 : 12), 32), toHex(m_newToken));
            KvarSec_SetSessionToken(context, m_newToken.data());
        }
        ++index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, AnswerForms,
    testing::Values(
        // With trailing tokens the login answers' token field is the trailer.
        FormCase{"LoginThenAnswersWithTheToken",
                 {{kLogin, 56, Tail::NewToken, 56}, {kFenlox, 56, Tail::SessionToken, 24},
                  {kBlob, 416, Tail::SessionToken, 384}}},
        FormCase{"CertificateLoginThenAnswersWithTheToken",
                 {{kLoginWithCert, 44, Tail::NewToken, 44}, {kFenlox, 56, Tail::SessionToken, 24}}},
        FormCase{"LoginWithACopyOfItsTokenAfterIt",
                 {{kLogin, 88, Tail::TokenCopy, 56}, {kFenlox, 56, Tail::SessionToken, 24}}},
        FormCase{"LoginThenAnswersWithoutAToken",
                 {{kLogin, 56, Tail::NewToken, 56}, {kFenlox, 24, Tail::Data, 24}, {kBlob, 384, Tail::Zeros, 384}}},
        FormCase{"LoginThenALongAnswerWithoutAToken",
                 {{kLogin, 56, Tail::NewToken, 56}, {kBlob, 384, Tail::Zeros, 384}, {kFenlox, 56, Tail::Zeros, 56}}},
        // Without a session the token is zeros.
        FormCase{"AnswerTooShortForATokenShowsThereIsNone",
                 {{kBlob, 12, Tail::Data, 12}, {kBlob, 400, Tail::Zeros, 400}}},
        FormCase{"ZeroTokenIsNeverTakenFromTheStatus",
                 {{kBlob, 40, Tail::Zeros, 40}, {kBlob, 43, Tail::Zeros, 43}, {kBlob, 44, Tail::Zeros, 12}}}),
    [](const testing::TestParamInfo<FormCase> &info) { return std::string(info.param.name); });

// A tag failure is one attempt: the next response opens with the counter
// moved on, and only a second failure in a row gives the session up.
TEST_F(ProtectedPackets, TagMismatchIsRefusedAndTheNextResponseStillOpens)
{
    Bytes tampered = golden.responses[0].first;
    tampered.back() ^= 0x01;
    Bytes plain;
    EXPECT_EQ(open(tampered, plain, KVAR_MAX_PACKET), EACCES);
    EXPECT_TRUE(plain.empty());
    EXPECT_FALSE(KvarSec_SessionBroken(context));
    ASSERT_EQ(open(golden.responses[1].first, plain, KVAR_MAX_PACKET), 0);
    EXPECT_EQ(toHex(plain), toHex(withoutToken(golden.responses[1].second)));
    tampered = golden.responses[2].first;
    tampered[20] ^= 0x01;
    EXPECT_EQ(open(tampered, plain, KVAR_MAX_PACKET), EACCES);
    EXPECT_FALSE(KvarSec_SessionBroken(context)) << "a success in between";
    EXPECT_EQ(open(tampered, plain, KVAR_MAX_PACKET), EACCES);
    EXPECT_TRUE(KvarSec_SessionBroken(context));
}

// A protected packet refused for its length still used up a nonce.
TEST_F(ProtectedPackets, LengthBeyondTheBytesReceivedIsIncompleteAndCountsAsAnAttempt)
{
    Bytes wire = golden.responses[0].first;
    Bytes plain(KVAR_MAX_PACKET);
    uint32_t length = 0;
    EXPECT_EQ(KvarSec_ProcessRecvPacket(context, wire.data(), uint32_t(wire.size() - 1), plain.data(),
                                        KVAR_MAX_PACKET, &length),
              EPROTO);
    Bytes runt(wire.begin(), wire.begin() + 8);
    runt[0] = 8 + 15; // shorter than the tag
    runt.resize(23);
    EXPECT_EQ(open(runt, plain, KVAR_MAX_PACKET), EPROTO);
    ASSERT_EQ(open(golden.responses[2].first, plain, KVAR_MAX_PACKET), 0);
    EXPECT_EQ(toHex(plain), toHex(withoutToken(golden.responses[2].second)));
}

TEST_F(ProtectedPackets, LargestProtectablePacketIs4048Bytes)
{
    Bytes wire(KVAR_MAX_PACKET);
    for (uint32_t length : {4048u, 4049u}) {
        Bytes plain(length, 0x42);
        plain[0] = uint8_t(length);
        plain[1] = uint8_t(length >> 8);
        plain[6] = 0;
        EXPECT_EQ(KvarSec_PrepareSendPacket(context, plain.data(), wire.data(), KVAR_MAX_PACKET),
                  length == 4048 ? 0 : EINVAL)
            << length;
    }
    EXPECT_EQ(wire[0] | wire[1] << 8, 4096);
}

Bytes plainPacket(uint16_t command, uint8_t service, uint16_t length = 16)
{
    Bytes packet(length, 0x33);
    packet[0] = uint8_t(length);
    packet[1] = uint8_t(length >> 8);
    packet[4] = uint8_t(command);
    packet[5] = uint8_t(command >> 8);
    packet[6] = service;
    packet[7] = 0;
    return packet;
}

// What a request may be sent as, its answer may arrive as: the exempt
// commands, other services and error packets pass unprotected, cut to the
// buffer; any other unprotected answer is refused and ends the session.
TEST_F(ProtectedPackets, UnprotectedAnswersPassOnlyWhereRequestsMay)
{
    for (const Bytes &wire : {plainPacket(2, 0), plainPacket(320, 0), plainPacket(321, 0), plainPacket(0x0FFF, 0),
                              plainPacket(0x8002, 0), plainPacket(0xFFFF, 0), plainPacket(5, 17)}) {
        Bytes plain;
        ASSERT_EQ(open(wire, plain, KVAR_MAX_PACKET), 0) << toHex(wire);
        EXPECT_EQ(plain, wire);
        ASSERT_EQ(open(wire, plain, 12), 0);
        EXPECT_EQ(plain, Bytes(wire.begin(), wire.begin() + 12));
    }
    EXPECT_FALSE(KvarSec_SessionBroken(context));
    for (const uint16_t command : {uint16_t(292), uint16_t(120), uint16_t(0x8124), uint16_t(0x0777)}) {
        Bytes plain;
        EXPECT_EQ(open(plainPacket(command, 0), plain, KVAR_MAX_PACKET), EACCES) << command;
        EXPECT_TRUE(plain.empty());
    }
    EXPECT_TRUE(KvarSec_SessionBroken(context));
}

TEST_F(ProtectedPackets, SessionTokenIsHandedOutOnlyWhenThereIsOne)
{
    uint8_t token[32];
    EXPECT_EQ(KvarSec_GetSessionKey(context, token, 31), ERANGE);
    ASSERT_EQ(KvarSec_GetSessionKey(context, token, 32), 0);
    EXPECT_EQ(toHex(token, 32), toHex(golden.token));
    KvarSecContext *fresh = nullptr;
    ASSERT_EQ(KvarSec_CreateContext(nullptr, &fresh), 0);
    EXPECT_EQ(KvarSec_GetSessionKey(fresh, token, 32), EOPNOTSUPP);
    // Without a key nothing is sent or opened.
    Bytes wire(KVAR_MAX_PACKET);
    EXPECT_EQ(KvarSec_PrepareSendPacket(fresh, golden.requests[0].first.data(), wire.data(), KVAR_MAX_PACKET), EACCES);
    KvarSec_CloseContext(nullptr, fresh);
}

// A processor nonce equal to ours would let our own packets be replayed to us.
TEST_F(ProtectedPackets, EqualNoncesAreRefused)
{
    EXPECT_EQ(KvarSec_InstallSessionKey(context, golden.key.data(), golden.sendNonce.data(), golden.sendNonce.data()),
              EACCES);
}

// A secured channel's session is one large allocation; its failure is 12,
// never an exception through the C interface.
TEST(SecurityContext, AllocationFailureIsENOMEM)
{
    ASSERT_EQ(dwosrv::crypto::Initialize(), 0);
    KvarSecContext *context = reinterpret_cast<KvarSecContext *>(1);
    g_failAllocationOf = KVAR_MAX_PACKET;
    EXPECT_EQ(KvarSec_CreateContext(nullptr, &context), ENOMEM);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(g_failAllocationOf, 0u);
    ASSERT_EQ(KvarSec_CreateContext(nullptr, &context), 0);
    KvarSec_CloseContext(nullptr, context);
}

} // namespace
