// labels: sim
// Channel security against the simulated processor: key agreement by
// generation, security state and processor certificate, password and
// certificate logins, protected exchanges and their limits, refusals, faults
// of the processor's side, and a debug log that holds no secret; each with
// and without the session token at the end of protected answers.
#include "dwosrv/credentials.h"
#include "dwosrv/credentialtext.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/firmware.h"
#include "dwosrv/kvar.h"
#include "dwosrv/kvarsecurity.h"
#include "dwosrv/blob.h"
#include "dwosrv/kvarchannel.h"
#include "dwosrv/localtransport.h"
#include "dwosrv/redfishclient.h"
#include "dwosrv/repository.h"
#include "support/blobtestkit.h"
#include "support/qmxsim.h"
#include "support/sandbox.h"
#include "support/tempdir.h"
#include "support/tokenform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs the host library against a simulated processor that each test starts afresh, and judges it
// from both ends: by the return codes of the Kvar calls and by lines in a debug log kept in a
// temporary directory. A test first shapes the processor through control commands, then
// initializes the library, sets credentials and creates channels. Key agreement and login happen
// at a channel's first exchange, not at its creation, so their failures show up as the result of
// fenlox(). Credentials belong to the library as a whole, not to a channel. Derived fixtures pick
// the token form in their constructors, before SetUp passes it to the simulator.
ZUV_TEST_NEEDS_SANDBOX();

namespace {

using zuvtest::QmxSim;

// Stands for a command that needs a login above security state 3. Its answer is 24 bytes, which is
// what the buffer in fenlox() holds.
constexpr uint16_t kGetFenloxInfo = 292;
const char kUser[] = "operator7";
const char kPassword[] = "Secret-Pass-9731";
const char kPfxPassword[] = "pfx-Pass-4417";

// Processor and client certificates made once with the openssl command.
class Pki
{
public:
    // The function-local static makes the files at the first call and keeps them for the rest of
    // the process, so the RSA key generation is paid for once, not per test. A process started
    // with exec makes its own set.
    static Pki &get()
    {
        static Pki instance;
        return instance;
    }
    std::string file(const std::string &name) const { return m_dir.file(name); }
    // False when any step that the script's set -e watches has failed. SetUp checks it first, so a
    // missing openssl shows up there and not as a puzzling login failure.
    bool ok() const { return m_ok; }

private:
    Pki()
    {
        const std::string d = m_dir.path();
        // default2048 gets this subject as its issuer. The CA is not in SSL_CERT_FILE, so the
        // certificate cannot be validated, yet the Gen6State5FactoryDefaultRsa case expects it to
        // be accepted with a log line. Changing the text would turn it into an ordinary untrusted
        // certificate.
        const std::string defaultIssuer =
            "/C=US/ST=Texas/L=Houston/O=Dwo Enterprise Company/OU=Qmx Management/CN=Qmx Default Issuer CA1";
        // req makes a self-signed certificate; leaf makes a key and a request and has the CA in
        // its third argument sign it. Both leave name.pem and name.key, the pair that processor()
        // looks up by name. The keys are unencrypted, so they load without a password; client.p12
        // alone has one. The files are valid for 30 days from the run.
        const std::string script =
            "set -e; cd " + d + "\n"
            "req() { openssl req -x509 -nodes -days 30 -newkey \"$1\" -keyout \"$2.key\" -out \"$2.pem\" -subj \"$3\" 2>/dev/null; }\n"
            "leaf() { openssl req -new -nodes -newkey \"$1\" -keyout \"$2.key\" -out \"$2.csr\" -subj \"$4\" 2>/dev/null;"
            " openssl x509 -req -in \"$2.csr\" -CA \"$3.pem\" -CAkey \"$3.key\" -CAcreateserial -days 30 -out \"$2.pem\" 2>/dev/null; }\n"
            "req rsa:2048 ca '/CN=Test Qmx CA'\n"
            "req rsa:2048 otherca '/CN=Other CA'\n"
            "req rsa:2048 defaultca '" + defaultIssuer + "'\n"
            "req rsa:2048 self2048 '/CN=qmx self'\n"
            "req rsa:4096 self4096 '/CN=qmx big'\n"
            "leaf rsa:2048 ca2048 ca '/CN=qmx ca-signed'\n"
            "leaf ec:<(openssl ecparam -name secp384r1) ec384 ca '/CN=qmx ec'\n"
            "leaf rsa:2048 default2048 defaultca '/CN=qmx factory'\n"
            "leaf rsa:2048 untrusted otherca '/CN=qmx untrusted'\n"
            "req rsa:2048 client '/CN=host client'\n"
            "req rsa:2048 stranger '/CN=host stranger'\n"
            "openssl pkcs12 -export -in client.pem -inkey client.key -passout pass:" + std::string(kPfxPassword) +
            " -out client.p12\n";
        // bash is named outright because the script uses process substitution, <(...), for the EC
        // curve, which a plain sh need not know. The whole script travels inside single quotes,
        // hence escape().
        m_ok = zuvtest::runShell("bash -c '" + escape(script) + "'") == 0;
    }
    // A single quote cannot appear inside single quotes, so each one closes the string, adds an
    // escaped quote and opens it again: '/CN=qmx ec' becomes '\''/CN=qmx ec'\''. Other characters
    // pass unchanged.
    static std::string escape(const std::string &text)
    {
        std::string out;
        for (char c : text)
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out;
    }

    zuvtest::TempDir m_dir;
    bool m_ok = false;
};

// length counts the header too and must be at least the header's size, as the whole header is
// copied into the vector. What follows the header is zero. The smallest packet built here is 8
// bytes.
std::vector<uint8_t> packet(uint16_t length, uint16_t command, uint8_t flags = 0)
{
    std::vector<uint8_t> bytes(length, 0);
    const KVARHDR header{length, 0x1234, command, KVAR_SERVICE_YULN, flags};
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

class SecurityBase : public testing::Test
{
protected:
    // A fatal failure in here makes googletest skip the test body but still run TearDown, which
    // therefore cannot assume that the library was initialized.
    void SetUp() override
    {
        ASSERT_TRUE(Pki::get().ok());
        // OpenSSL takes its default trusted CAs from this file, so leaves signed by ca validate
        // while those signed by otherca or defaultca do not. It is set before any test initializes
        // the library.
        setenv("SSL_CERT_FILE", Pki::get().file("ca.pem").c_str(), 1);
        DebugLogEnable(nullptr, m_dir.file("debug.log").c_str(), nullptr);
        ASSERT_EQ(m_sim.start({"--nodes", "2"}), "") << QmxSim::output();
        // m_form already has its final value, since the fixture's constructor ran before SetUp.
        // The simulator must know the form before it seals its first answer.
        zuvtest::useTokenForm(m_sim, m_form);
    }
    void TearDown() override
    {
        // Channels are closed before the library is terminated. A test that closes a channel
        // itself clears m_channels, otherwise the handle would be closed a second time here.
        for (HCHANNEL channel : m_channels)
            KvarClose(channel);
        if (m_initialized)
            KvarTerminate();
        // Comes after closing and terminating, so what those write still reaches this test's log.
        DebugLogReset();
        unsetenv("SSL_CERT_FILE");
    }

    // Called before initialize(), so the library never sees the simulator's default generation and
    // state. The version matters to the generation 5 cases, where state 6 needs 1.40 or later.
    void processor(int generation, int state, const std::string &certificate, int major = 2, int minor = 10)
    {
        m_sim.ctlOut({"set", "generation", std::to_string(generation)});
        m_sim.ctlOut({"set", "security", std::to_string(state)});
        m_sim.ctlOut({"set", "major", std::to_string(major)});
        m_sim.ctlOut({"set", "minor", std::to_string(minor)});
        m_sim.ctlOut({"security", "certificate", Pki::get().file(certificate + ".pem"),
                      Pki::get().file(certificate + ".key")});
        // 1234 is the privilege value that KvarGetUserPrivileges hands back after a login as this
        // user. Tests that add other accounts give them other values, so the number tells which
        // account was logged in.
        m_sim.ctlOut({"security", "user", kUser, kPassword, "1234"});
    }

    void initialize()
    {
        // A failed ASSERT leaves just this helper, not the calling test. It also leaves
        // m_initialized false, so TearDown does not terminate a library that never started.
        ASSERT_EQ(KvarInitialize(nullptr), 0);
        m_initialized = true;
    }

    // Applies to logins made from now on, on whichever channel. A test can thus open one channel
    // before the call and another after it, and get an anonymous session and a logged-in one.
    void usePassword(const char *password)
    {
        dwosrv::Credentials credentials{};
        credentials.type = dwosrv::kCredentialUserPassword;
        credentials.user.userName = kUser;
        credentials.user.password = password;
        ASSERT_EQ(KvarUseCredentials(&credentials), 0);
    }

    // Does not contact the processor for keys yet: faults and delays set between create() and the
    // first exchange still hit the negotiation. The handle is kept for TearDown to close.
    HCHANNEL create(int type = KVAR_CHANNEL_COMMANDS)
    {
        HCHANNEL channel = nullptr;
        EXPECT_EQ(KvarCreate(&channel, type), 0);
        m_channels.push_back(channel);
        return channel;
    }

    // A protected command the processor answers once logged in.
    static int fenlox(HCHANNEL channel)
    {
        // The first call on a channel also carries out key agreement and login, so a refused
        // certificate or password comes back from here as EACCES. Later calls use the session that
        // already exists.
        std::vector<uint8_t> request = packet(8, kGetFenloxInfo);
        uint8_t response[24] = {};
        return KvarPacketExchange(channel, request.data(), response, sizeof response, 5000);
    }

    // Reads the file anew at each call, so logged() can be polled while another thread is still
    // writing to the log.
    std::string log() const { return zuvtest::readFile(m_dir.file("debug.log")); }
    bool logged(const std::string &line) const { return log().find(line) != std::string::npos; }

    zuvtest::TempDir m_dir;
    QmxSim m_sim;
    std::vector<HCHANNEL> m_channels;
    bool m_initialized = false;
    // The default counts for GoldenPackets, which uses this class directly and whose recorded
    // answers end with the token. The parameterized fixtures overwrite it.
    zuvtest::TokenForm m_form = zuvtest::TokenForm::WithToken;
};

class Security : public SecurityBase, public testing::WithParamInterface<zuvtest::TokenForm>
{
protected:
    // Done in the constructor because the base SetUp, which runs later, already hands m_form to
    // the simulator.
    Security() { m_form = GetParam(); }
};

struct NegotiationCase
{
    const char *name;
    int generation;
    int state;
    int minor;
    const char *certificate;
    int result;         // of the first protected exchange
    const char *method; // "ECDHE", "RSA" or nullptr when not negotiated
    // Looked at only when result is 0, so its value has no effect in the rows that expect a
    // refusal.
    bool secured;
    const char *logLine = nullptr; // a line the negotiation must have logged
};

// googletest prints a failing parameter with this operator; without it the output would be the raw
// bytes of the struct.
std::ostream &operator<<(std::ostream &out, const NegotiationCase &c)
{
    return out << c.name;
}

class Negotiation : public SecurityBase, public zuvtest::InBothForms<NegotiationCase>
{
protected:
    Negotiation() { m_form = form(); }
};

TEST_P(Negotiation, AgreesKeyAndLogsInOrRefuses)
{
    const NegotiationCase &c = param();
    // Generation 5 processors get major version 1, so a minor of 40 makes 1.40 and 39 makes 1.39.
    // The others report major 2.
    processor(c.generation, c.state, c.certificate, c.generation == 5 ? 1 : 2, c.minor);
    initialize();
    usePassword(kPassword);
    HCHANNEL channel = create();
    EXPECT_EQ(fenlox(channel), c.result) << QmxSim::output();
    // The method is logged when it is chosen, before the agreement has succeeded, so a refused
    // case can name one too: Gen6State3EcCertificateNeedsRsa expects the RSA line and then EACCES.
    // A nullptr skips the check and does not assert that the line is missing.
    if (c.method) {
        EXPECT_TRUE(logged(std::string("KvarSec_NegotiateEncryption: Using ") + c.method + " key agreement"));
    }
    if (c.logLine) {
        EXPECT_TRUE(logged(c.logLine)) << c.logLine;
    }
    // The ping and the second command show that the session outlives its first exchange, with both
    // sides' counters still in step. For generation 4 the same calls succeed on an unsecured
    // channel.
    if (c.result == 0) {
        EXPECT_EQ(KvarIsChannelSecured(channel), c.secured ? 1 : 0);
        EXPECT_EQ(KvarPing(channel), 0);
        EXPECT_EQ(fenlox(channel), 0);
    }
}

// States 3 to 5 lead to RSA and state 6 to ECDHE, whatever key the certificate holds; ec384
// therefore works in state 6 and is refused in state 3. Self-signed and factory-default
// certificates are accepted with a log line, one from an unknown issuer is refused. The two
// generation 5 rows in state 6 differ only in the minor version, 40 against 39, and so pin the
// limit from both sides. Combine runs each row in each token form.
INSTANTIATE_TEST_SUITE_P(
    Processors, Negotiation,
    testing::Combine(testing::Values(
        NegotiationCase{"Gen6State3SelfSignedRsa", 6, 3, 10, "self2048", 0, "RSA", true,
                         "KvarSec_NegotiateEncryption: Certificate is self-signed and can't be validated"},
        NegotiationCase{"Gen5State4CaSignedRsa", 5, 4, 40, "ca2048", 0, "RSA", true},
        NegotiationCase{"Gen6State5FactoryDefaultRsa", 6, 5, 10, "default2048", 0, "RSA", true,
                         "KvarSec_NegotiateEncryption: Default Qmx certificate can't be validated"},
        NegotiationCase{"Gen6State6EcP384Ecdhe", 6, 6, 10, "ec384", 0, "ECDHE", true,
                         "KvarSec_KeyAgreement_ECDHE: Qmx's ECDH public key verified"},
        NegotiationCase{"Gen6State6RsaCertificateEcdhe", 6, 6, 10, "ca2048", 0, "ECDHE", true},
        NegotiationCase{"Gen5State6Version140Ecdhe", 5, 6, 40, "ec384", 0, "ECDHE", true},
        NegotiationCase{"Gen5State6Version139RefusedCnsa", 5, 6, 39, "ec384", EACCES, nullptr, true,
                         "KvarSec_NegotiateEncryption: SuiteB/CNSA requires Qmx 5 v1.40 or later"},
        NegotiationCase{"Gen6State3EcCertificateNeedsRsa", 6, 3, 10, "ec384", EACCES, "RSA", true,
                         "KvarSec_KeyAgreement_RSA: Certificate must use RSA public key"},
        NegotiationCase{"Gen6State3UntrustedRefused", 6, 3, 10, "untrusted", EACCES, "RSA", true,
                         "KvarSec_NegotiateEncryption: Unable to validate certificate"},
        NegotiationCase{"Gen6State3Rsa4096Refused", 6, 3, 10, "self4096", EACCES, "RSA", true},
        NegotiationCase{"Gen4Unsecured", 4, 3, 10, "self2048", 0, nullptr, false, "PrepareChannel: Encryption is not supported"}),
                     zuvtest::tokenForms()),
    zuvtest::bothFormsName<NegotiationCase>([](const NegotiationCase &c) { return c.name; }));

TEST_P(Security, WrongPasswordIsRefusedAndVerifyCredentialsTellsValidFromInvalid)
{
    processor(6, 4, "self2048");
    initialize();
    usePassword("not-the-password");
    EXPECT_EQ(fenlox(create()), EACCES);
    // Tests the credentials now set and needs no channel from the caller: EACCES for the wrong
    // password, then 0 as soon as the right one is set.
    EXPECT_EQ(KvarVerifyCredentials(), EACCES);
    EXPECT_TRUE(logged("KvarVerifyCredentials: Credentials ARE NOT valid"));
    usePassword(kPassword);
    EXPECT_EQ(KvarVerifyCredentials(), 0);
    uint32_t privileges = 0;
    EXPECT_EQ(KvarGetUserPrivileges(&privileges), 0);
    EXPECT_EQ(privileges, 1234u);
    // Refused because credentials have been set.
    // StateAboveThreeRefusesUnauthenticatedAndUnprotectedCommands, which sets none, gets 0 from
    // the same call in the same state 4.
    EXPECT_NE(KvarCredentialsNotNeeded(), 0);
}

TEST_P(Security, UserNameIsSentCutTo127Characters)
{
    processor(6, 4, "self2048");
    const std::string name(128, 'u');
    // The simulator knows the account under the first 127 characters, while the library is given
    // all 128. The login can succeed only if the library cuts the name; sending it whole or
    // rejecting it would fail the test. Privileges of 7 instead of 1234 show that it was this
    // account.
    m_sim.ctlOut({"security", "user", name.substr(0, 127), kPassword, "7"});
    initialize();
    dwosrv::Credentials credentials{};
    credentials.type = dwosrv::kCredentialUserPassword;
    credentials.user.userName = name.c_str();
    credentials.user.password = kPassword;
    ASSERT_EQ(KvarUseCredentials(&credentials), 0);
    EXPECT_EQ(KvarVerifyCredentials(), 0);
    uint32_t privileges = 0;
    EXPECT_EQ(KvarGetUserPrivileges(&privileges), 0);
    EXPECT_EQ(privileges, 7u);
}

TEST_P(Security, StateAboveThreeRefusesUnauthenticatedAndUnprotectedCommands)
{
    processor(6, 4, "self2048");
    initialize();
    // Takes the place of setting credentials: the channel is then used without a login. Key
    // agreement still works and the ping is answered, but the command that needs a login gets
    // EACCES.
    EXPECT_EQ(KvarCredentialsNotNeeded(), 0);
    HCHANNEL secured = create();
    EXPECT_EQ(KvarPing(secured), 0);
    EXPECT_EQ(fenlox(secured), EACCES);
    HCHANNEL plain = create(2);
    EXPECT_EQ(fenlox(plain), EACCES);
    // State 4 reports 1 here and mode 3 below. The next test reports 0 and 2 in state 3, even with
    // protection made compulsory at the processor.
    EXPECT_EQ(KvarIsSecurityRequired(), 1);
    EXPECT_EQ(KvarGetSecurityMode(), 3);
}

TEST_P(Security, RequiredProtectionWithoutLoginRefusesOnlyPlainCommands)
{
    processor(6, 3, "self2048");
    // Makes the simulator turn down unprotected commands in state 3, where no login is needed. The
    // first channel therefore works although no credentials were ever set, and the second is
    // refused for its missing protection alone.
    m_sim.ctlOut({"security", "required"});
    initialize();
    EXPECT_EQ(fenlox(create()), 0);
    EXPECT_EQ(fenlox(create(2)), EACCES);
    EXPECT_EQ(KvarIsSecurityRequired(), 0);
    EXPECT_EQ(KvarGetSecurityMode(), 2);
}

TEST_P(Security, SessionTokenIsPrintableAfterLoginAndMissingWithout)
{
    processor(6, 3, "self2048");
    initialize();
    HCHANNEL anonymous = create();
    uint8_t token[40] = {};
    // Goes in as the room in the buffer and comes back as the length of the token, 40 and then 32.
    // That is why it is set again before the second call.
    uint32_t length = sizeof token;
    // State 3 lets a channel work without a login, but such a channel has no token to give:
    // EOPNOTSUPP, not an empty token.
    EXPECT_EQ(KvarGetSessionKey(anonymous, token, &length), EOPNOTSUPP);
    usePassword(kPassword);
    HCHANNEL channel = create();
    length = sizeof token;
    ASSERT_EQ(KvarGetSessionKey(channel, token, &length), 0);
    EXPECT_EQ(length, 32u);
    // The bounds allow 0x21 to 0x7E, which leaves out the space and DEL as well as control
    // characters.
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_TRUE(token[i] > 0x20 && token[i] < 0x7F) << i;
}

TEST_P(Security, CertificateLoginNeedsATrustedClientCertificate)
{
    processor(6, 4, "self2048");
    m_sim.ctlOut({"security", "trust-client", Pki::get().file("client.pem")});
    initialize();
    // The order matters: the stranger is refused first, then the client logs in, and its
    // credentials are the ones still set when the privileges are read after the loop.
    for (const char *name : {"stranger", "client"}) {
        const std::string certificate = Pki::get().file(std::string(name) + ".pem");
        const std::string key = Pki::get().file(std::string(name) + ".key");
        dwosrv::Credentials credentials{};
        credentials.type = dwosrv::kCredentialCertificate;
        credentials.certificate.certificateFile = certificate.c_str();
        credentials.certificate.privateKeyFile = key.c_str();
        ASSERT_EQ(KvarUseCredentials(&credentials), 0);
        EXPECT_EQ(fenlox(create()), std::string(name) == "client" ? 0 : EACCES) << name;
    }
    uint32_t privileges = 0;
    EXPECT_EQ(KvarGetUserPrivileges(&privileges), 0);
    // A certificate login brings this value instead of the 1234 of the password account, though
    // both are set up in the simulator.
    EXPECT_EQ(privileges, 0x7FFFFFFFu);
}

TEST_P(Security, ProtectedRequestsUpTo4048Bytes)
{
    processor(6, 3, "self2048");
    initialize();
    usePassword(kPassword);
    HCHANNEL channel = create();
    uint8_t response[64] = {};
    // An unknown command: the processor opens it and answers with an error packet.
    std::vector<uint8_t> largest = packet(4048, 0x0777);
    // ENOEXEC is the good result here: the request of 4048 bytes was opened by the processor and
    // its error answer was opened by the library. One byte more gives EINVAL.
    EXPECT_EQ(KvarPacketExchange(channel, largest.data(), response, sizeof response, 5000), ENOEXEC);
    std::vector<uint8_t> tooLarge = packet(4049, 0x0777);
    EXPECT_EQ(KvarPacketExchange(channel, tooLarge.data(), response, sizeof response, 5000), EINVAL);
    // The next command succeeds, so the refused request has not put the two sides' counters out of
    // step.
    EXPECT_EQ(fenlox(channel), 0);
}

// One tag failure is one attempt: the counters still agree, so the channel
// stays; a second in a row means they no longer do.
TEST_P(Security, TagMismatchKeepsTheChannelUntilTheSecondInARow)
{
    processor(6, 4, "self2048");
    initialize();
    usePassword(kPassword);
    HCHANNEL channel = create();
    ASSERT_EQ(fenlox(channel), 0);
    // The last argument is the number of answers to spoil, so the command after the next one gets
    // a good answer again.
    m_sim.ctlOut({"security", "fault", "bad-tag", "1"});
    EXPECT_EQ(fenlox(channel), EACCES);
    EXPECT_TRUE(logged("KvarSec_ProcessRecvPacket: GCM tag mismatch"));
    EXPECT_EQ(KvarNeedsReset(channel), 0);
    EXPECT_EQ(fenlox(channel), 0) << "decrypted with the counter moved on";
    m_sim.ctlOut({"security", "fault", "bad-tag", "2"});
    EXPECT_EQ(fenlox(channel), EACCES);
    // Still 0 although this is the third command of the test to meet a fault-laden phase: the
    // success in between cleared the run, so this mismatch counts as the first. The one after it
    // is the second in a row and marks the channel.
    EXPECT_EQ(KvarNeedsReset(channel), 0);
    EXPECT_EQ(fenlox(channel), EACCES);
    EXPECT_EQ(KvarNeedsReset(channel), 1);
    // Once marked, the channel refuses exchanges with EPIPE until KvarReset. After the reset the
    // next command sets up a new session and succeeds.
    EXPECT_EQ(fenlox(channel), EPIPE);
    EXPECT_EQ(KvarReset(channel, 0), 0);
    EXPECT_EQ(fenlox(channel), 0);
}

// A forged unprotected answer must not pass for the processor's: refused,
// and the session is given up.
TEST_P(Security, UnprotectedAnswerToAProtectedRequestIsRefused)
{
    processor(6, 4, "self2048");
    initialize();
    usePassword(kPassword);
    HCHANNEL channel = create();
    ASSERT_EQ(fenlox(channel), 0);
    m_sim.ctlOut({"security", "fault", "unprotected-reply", "1"});
    EXPECT_EQ(fenlox(channel), EACCES);
    EXPECT_TRUE(logged("KvarSec_ProcessRecvPacket: Unprotected packet refused"));
    // One such answer is enough to mark the channel, unlike a tag mismatch, which needs two in a
    // row.
    EXPECT_EQ(KvarNeedsReset(channel), 1);
    EXPECT_EQ(KvarReset(channel, 0), 0);
    EXPECT_EQ(fenlox(channel), 0);
    // The exempt ping is answered unprotected and taken.
    EXPECT_EQ(KvarPing(channel), 0);
}

// A protected answer refused for its length still used up a receive nonce on
// both sides, so the next answer opens.
TEST_P(Security, IncompleteProtectedAnswerCountsAsAnAttempt)
{
    processor(6, 4, "self2048");
    initialize();
    usePassword(kPassword);
    HCHANNEL channel = create();
    ASSERT_EQ(fenlox(channel), 0);
    m_sim.ctlOut({"fault", "incomplete", "1"});
    // EPROTO, not EACCES: the answer fails on its length. The following command succeeds without a
    // reset, which it could not do if only one side had moved its nonce on.
    EXPECT_EQ(fenlox(channel), EPROTO);
    EXPECT_EQ(fenlox(channel), 0);
}

// Only the preparing thread exchanges without the channel mutex: a second
// thread that arrives during the key agreement waits for it, and its request
// then goes out protected.
TEST_P(Security, SecondThreadWaitsWhileTheChannelNegotiates)
{
    processor(6, 4, "self2048");
    initialize();
    usePassword(kPassword);
    HCHANNEL channel = create();
    // Holds the key agreement open long enough for the second thread to arrive in the middle of
    // it. It has to be set before the first exchange, which starts the negotiation.
    m_sim.ctlOut({"security", "delay-key-agreement", "1500"});
    // Starting at -1 keeps a thread that never got a result from passing as a success.
    int first = -1, second = -1;
    std::thread preparing([&] { first = fenlox(channel); });
    // Starts once the first thread is negotiating.
    for (int i = 0; i < 500 && !logged("PrepareChannel: NegotiateEncryption for CHANNEL"); ++i)
        usleep(10000);
    ASSERT_TRUE(logged("PrepareChannel: NegotiateEncryption for CHANNEL"));
    std::thread waiting([&] { second = fenlox(channel); });
    waiting.join();
    preparing.join();
    // Both results are read after both joins, which make the threads' writes visible here.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(KvarNeedsReset(channel), 0);
}

// A GetStatus answer too short for the fields read is a failed query, never
// a processor without security.
TEST_P(Security, ShortStatusAnswerIsAFailureNeverADowngrade)
{
    processor(6, 4, "self2048");
    initialize();
    // Makes one answer 72 bytes long, too short for the status fields. The first query gets it,
    // later ones are normal.
    m_sim.ctlOut({"fault", "oversize", "72", "1"});
    // -1 is a failed query, while 0 would mean a processor without security, as GenerationRule
    // sees below generation 5. Mixing them up would let a damaged answer switch protection off.
    EXPECT_EQ(KvarIsSecuritySupported(), -1);
    EXPECT_TRUE(logged("KvarSecurity: Status response too short (72 bytes)"));
    EXPECT_EQ(KvarSec_Generation(), 0);
    // The failure is not remembered: the processor is asked again, and the generation goes from 0,
    // not known, to 6.
    EXPECT_EQ(KvarIsSecuritySupported(), 1);
    EXPECT_EQ(KvarSec_Generation(), 6);
}

TEST_P(Security, EmptyPasswordLogsIn)
{
    processor(6, 4, "self2048");
    m_sim.ctlOut({"security", "user-without-password", kUser, "77"});
    initialize();
    // An empty password is still a set credential and leads to a real login; the privileges of 77
    // come from the account made above.
    usePassword("");
    EXPECT_EQ(fenlox(create()), 0);
    uint32_t privileges = 0;
    EXPECT_EQ(KvarGetUserPrivileges(&privileges), 0);
    EXPECT_EQ(privileges, 77u);
}

TEST_P(Security, CertificateParseFailureLogsTheCryptoErrorText)
{
    processor(6, 3, "self2048");
    initialize();
    m_sim.ctlOut({"security", "fault", "bad-certificate", "1"});
    EXPECT_EQ(fenlox(create()), EACCES);
    const std::string text = log();
    const size_t failed = text.find("KvarSec_NegotiateEncryption: Certificate parse failed\n");
    ASSERT_NE(failed, std::string::npos);
    // failed points at the message, so the search finds the end of that line and next is the start
    // of the one after it. The crypto error text must follow directly.
    const size_t next = text.find('\n', failed) + 1;
    // The first 24 characters are the prefix the log puts before a message. The rest is compared
    // to the end of the line, so extra text would fail as well.
    EXPECT_EQ(text.substr(next, text.find('\n', next) - next).substr(24),
              "KvarSec_NegotiateEncryption: Invalid data format.");
}

// The two readings of a protected answer's form: with the session token at
// its end, or without. Either way the caller gets the answer alone.
class TokenInReplies : public SecurityBase, public testing::WithParamInterface<zuvtest::TokenForm>
{
protected:
    TokenInReplies() { m_form = GetParam(); }
};

TEST_P(TokenInReplies, AnswersReachTheCallerWithoutTheToken)
{
    processor(6, 4, "self2048");
    initialize();
    usePassword(kPassword);
    HCHANNEL channel = create();
    ASSERT_EQ(fenlox(channel), 0) << QmxSim::output();
    uint8_t token[32] = {};
    uint32_t length = sizeof token;
    ASSERT_EQ(KvarGetSessionKey(channel, token, &length), 0);
    std::vector<uint8_t> request = packet(8, kGetFenloxInfo);
    // The buffer is far larger than the answer and filled with 0xEE, so the search below covers
    // what lies beyond the 24 bytes too. A token left behind the answer would be found there.
    std::vector<uint8_t> response(KVAR_MAX_PACKET, 0xEE);
    ASSERT_EQ(KvarPacketExchange(channel, request.data(), response.data(), uint32_t(response.size()), 5000), 0);
    // The length is little-endian: bytes 0x18 and 0x00 give 24. With a token at the end the sealed
    // answer's length counts 32 bytes more, so the library has to correct this field as well as
    // drop the bytes.
    EXPECT_EQ(response[0] | response[1] << 8, 24) << "the length readers bound against";
    EXPECT_EQ(std::search(response.begin(), response.end(), token, token + 32), response.end());
    uint32_t privileges = 0;
    EXPECT_EQ(KvarGetUserPrivileges(&privileges), 0);
    EXPECT_EQ(privileges, 1234u);
    EXPECT_EQ(KvarPing(channel), 0);
    // Closed here and not in TearDown, so that the logout has happened before the log is searched
    // for its failure.
    EXPECT_EQ(KvarClose(channel), 0);
    m_channels.clear();
    EXPECT_FALSE(logged("Logout command failed"));
}

INSTANTIATE_TEST_SUITE_P(Forms, TokenInReplies, zuvtest::tokenForms(), zuvtest::tokenFormTestName);

// The processor type decides the generation up to type 5; above it the
// generation byte does, 0 standing for 3.
struct GenerationCase
{
    int processorType;
    int generationByte;
    int generation;
};

std::ostream &operator<<(std::ostream &out, const GenerationCase &c)
{
    return out << "type" << c.processorType << "byte" << c.generationByte;
}

class GenerationRule : public SecurityBase, public zuvtest::InBothForms<GenerationCase>
{
protected:
    GenerationRule() { m_form = form(); }
};

TEST_P(GenerationRule, FromProcessorTypeAndGenerationByte)
{
    const GenerationCase &c = param();
    m_sim.ctlOut({"set", "processor-type", std::to_string(c.processorType)});
    m_sim.ctlOut({"set", "generation", std::to_string(c.generationByte)});
    m_sim.ctlOut({"set", "security", "3"});
    initialize();
    // Security is supported from generation 5 on; the rows below it must give 0, a definite no,
    // and not the -1 of a failed query.
    EXPECT_EQ(KvarIsSecuritySupported(), c.generation >= 5 ? 1 : 0);
    EXPECT_EQ(KvarSec_Generation(), c.generation);
    int generation = -1;
    // The firmware version call reports the generation as well, and must agree with
    // KvarSec_Generation. The outputs not wanted are passed as null.
    EXPECT_TRUE(Qmx::GetFirmwareVersion(nullptr, nullptr, nullptr, &generation, nullptr));
    EXPECT_EQ(generation, c.generation);
}

// The rows of types 0 to 5 carry byte 6 yet give 1, 1, 2 and 3, so the byte has no say there. From
// type 6 on it decides: 0 gives 3, 4 gives 4, and type 255 with byte 9 gives 9, so the value is
// not capped at a known generation.
INSTANTIATE_TEST_SUITE_P(Table, GenerationRule,
                         testing::Combine(testing::Values(GenerationCase{0, 6, 1}, GenerationCase{3, 6, 1},
                                                          GenerationCase{4, 6, 2}, GenerationCase{5, 6, 3},
                                                          GenerationCase{6, 0, 3}, GenerationCase{6, 4, 4},
                                                          GenerationCase{6, 5, 5}, GenerationCase{7, 6, 6},
                                                          GenerationCase{255, 9, 9}),
                                          zuvtest::tokenForms()),
                         zuvtest::bothFormsName<GenerationCase>([](const GenerationCase &c) {
                             // googletest needs test names that are unique and made of letters,
                             // digits and underscores, for example type6byte0.
                             return "type" + std::to_string(c.processorType) + "byte" +
                                    std::to_string(c.generationByte);
                         }));

TEST_P(Security, BadSignatureAndReflectedNonceEndTheNegotiation)
{
    processor(6, 6, "ec384");
    initialize();
    // State 6 leads to ECDHE, the agreement in which the processor signs its public key. Each
    // fault spoils one negotiation, so every attempt uses a new channel, and the last one works
    // because both faults are used up.
    m_sim.ctlOut({"security", "fault", "bad-signature", "1"});
    EXPECT_EQ(fenlox(create()), EACCES);
    EXPECT_TRUE(logged("KvarSec_KeyAgreement_ECDHE: Unable to verify Qmx's ECDH public key"));
    m_sim.ctlOut({"security", "fault", "wrong-nonce", "1"});
    EXPECT_EQ(fenlox(create()), EACCES);
    EXPECT_EQ(KvarPing(create()), 0);
}

TEST_P(Security, VerboseDebugLogHoldsNoPasswordOrToken)
{
    // Raised before the first exchange, so the key agreement and the login are logged in detail.
    DebugLogSetLevel(0x3F0F, 15);
    processor(6, 4, "self2048");
    initialize();
    usePassword(kPassword);
    HCHANNEL channel = create();
    ASSERT_EQ(fenlox(channel), 0);
    uint8_t token[32] = {};
    uint32_t length = sizeof token;
    ASSERT_EQ(KvarGetSessionKey(channel, token, &length), 0);
    // Closed before the log is read, so the logout is searched for secrets as well.
    KvarClose(channel);
    m_channels.clear();
    const std::string text = log();
    // Proves that the detailed lines were written at all. Without it, an empty log would pass the
    // checks for missing secrets.
    EXPECT_NE(text.find("CredentialType = User name and password"), std::string::npos);
    EXPECT_EQ(text.find(kPassword), std::string::npos);
    EXPECT_EQ(text.find(std::string(reinterpret_cast<char *>(token), 32)), std::string::npos);
    // Eight characters are enough to catch a token that was logged cut short.
    EXPECT_EQ(text.find(std::string(reinterpret_cast<char *>(token), 8)), std::string::npos);
}

// A child started while the channel is held (fork, exec) closes its copy of
// the descriptor at its exec: the parent's next exchange goes on over the
// same secured channel, neither reopened nor negotiated again.
TEST_P(Security, ChildProcessLeavesTheSecuredChannelAlone)
{
    processor(6, 4, "self2048");
    initialize();
    usePassword(kPassword);
    HCHANNEL channel = create();
    ASSERT_EQ(fenlox(channel), 0);
    ASSERT_EQ(KvarIsChannelSecured(channel), 1);
    const size_t opens = m_sim.logLines("open").size();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl("/bin/true", "true", static_cast<char *>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and buffers copied from the
        // parent, and 127 makes the status check in the parent fail.
        _exit(127);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(fenlox(channel), 0);
    EXPECT_EQ(KvarIsChannelSecured(channel), 1);
    // An unchanged number of opens means the parent went on over its old descriptor.
    EXPECT_EQ(m_sim.logLines("open").size(), opens);
    const std::string text = log();
    const std::string negotiated = "KvarSec_NegotiateEncryption: Using RSA key agreement";
    const size_t first = text.find(negotiated);
    ASSERT_NE(first, std::string::npos);
    // No second negotiation line after the first: the secured session from before the fork is
    // still the one in use.
    EXPECT_EQ(text.find(negotiated, first + 1), std::string::npos);
}

// FORCE_ECDHE is read once per process, so the forced case runs in a child.
TEST_P(Security, ForcedEcdheInAChildProcess)
{
    // The same test runs twice. The parent finds the marker unset and starts the program again
    // with it set; the child takes this branch. State 3 with an RSA certificate would normally
    // lead to RSA, so the ECDHE line can only come from FORCE_ECDHE.
    if (std::getenv("ZUV_FORCE_ECDHE_CHILD")) {
        processor(6, 3, "ca2048");
        initialize();
        usePassword(kPassword);
        EXPECT_EQ(fenlox(create()), 0);
        EXPECT_TRUE(logged("KvarSec_NegotiateEncryption: Using ECDHE key agreement"));
        return;
    }
    // The arguments in cmdline are separated by zero bytes, so going through c_str() keeps just
    // the first one, the program's name.
    const std::string self = zuvtest::readFile("/proc/self/cmdline").c_str();
    m_sim.stop(); // the child starts its own
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("FORCE_ECDHE", "1", 1);
        setenv("ZUV_FORCE_ECDHE_CHILD", "1", 1);
        // Has to follow the instantiation prefix, the suite, the test's name and the parameter's
        // name. Renaming one of them means changing it here too.
        const std::string filter = std::string("--gtest_filter=Forms/Security.ForcedEcdheInAChildProcess/") +
                                   zuvtest::tokenFormName(m_form);
        execl("/proc/self/exe", self.c_str(), filter.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // googletest exits with a non-zero status when a test fails, which is how the child's
    // expectations reach the parent.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The golden packets made by kvarsec_golden.py (python3-cryptography) are
// opened and sealed by the simulated processor as by the library; their
// answers end with the session token.
using GoldenPackets = SecurityBase;

TEST_F(GoldenPackets, SimulatorOpensAndSealsThem)
{
    std::ifstream in(zuvtest::sourceDir() + "/hostlib/tests/data/kvarsec_golden.txt");
    std::map<std::string, std::string> fixed;
    std::vector<std::pair<std::string, std::string>> requests, responses;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string kind, first, second;
        // A request line holds the plain packet and then the sealed one; a response line holds the
        // sealed packet and then the opened one, token included. Other lines name a single value
        // such as key or token.
        words >> kind >> first >> second;
        if (kind == "request")
            requests.emplace_back(first, second);
        else if (kind == "response")
            responses.emplace_back(first, second);
        else if (kind != "#")
            fixed[kind] = first;
    }
    // Without these counts a missing or empty data file would leave the loops below with nothing
    // to check, and the test would pass.
    ASSERT_EQ(requests.size(), 3u);
    ASSERT_EQ(responses.size(), 3u);
    // Puts the session straight into the simulator, with no channel and no key agreement. Each
    // open or seal moves a nonce on, so the packets must be used in the order of the file.
    m_sim.ctlOut({"security", "session", "0", fixed["key"], fixed["sendnonce"], fixed["recvnonce"], fixed["token"]});
    for (const auto &request : requests)
        EXPECT_EQ(m_sim.ctlOut({"security-packet", "open", "0", request.second}), request.first + "\n");
    // Sealing the plain response (without token) gives the golden wire form.
    for (const auto &response : responses) {
        // The token is 32 bytes, thus the last 64 hex digits. The simulator adds it again when it
        // seals.
        std::string plain = response.second.substr(0, response.second.size() - 64);
        // The length is little-endian, so its two bytes are swapped before parsing: 3800 is read
        // as 0038, which is 56, and less the 32 of the token leaves 24. It is written back as
        // 1800.
        const unsigned length = unsigned(std::stoul(plain.substr(2, 2) + plain.substr(0, 2), nullptr, 16)) - 32;
        char lengthHex[5];
        std::snprintf(lengthHex, sizeof lengthHex, "%02x%02x", length & 0xFFu, (length >> 8) & 0xFFu);
        plain.replace(0, 4, lengthHex);
        // Digits 14 and 15 are byte 7, the last of the header, and digit 15 is its lower half.
        plain[15] = '0'; // flags bit 0 clear in the plain form
        EXPECT_EQ(m_sim.ctlOut({"security-packet", "seal", "0", plain}), response.first + "\n");
    }
    std::string refusal;
    EXPECT_FALSE(m_sim.ctl({"security-packet", "open", "0", requests[0].second}, &refusal)); // nonce moved on
}

// The simulated processor's answers in its reading: with trailing tokens,
// every protected answer but the login answers (whose token field is the
// trailer) gets the session token after it; without, each is its own size.
TEST_P(Security, SimulatorSealsAnswersAtTheSizesOfItsReading)
{
    initialize();
    const std::string key(64, '4'), hostNonce = "0102030405060708090a0b0c", processorNonce = "a1a2a3a4a5a6a7a8a9aaabac";
    const std::string token(64, '5'); // 32 bytes of 0x55
    m_sim.ctlOut({"security", "session", "0", key, hostNonce, processorNonce, token});
    KvarSecContext *host = nullptr;
    ASSERT_EQ(KvarSec_CreateContext(nullptr, &host), 0);
    // The same bytes as the hex strings given to the simulator. Send and receive are seen from the
    // host, so the host's nonce comes first and the processor's second; swapped, no answer would
    // open.
    std::vector<uint8_t> keyBytes(32, 0x44), sendNonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                                               receiveNonce = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6,
                                                               0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xac},
                                               tokenBytes(32, 0x55);
    ASSERT_EQ(KvarSec_InstallSessionKey(host, keyBytes.data(), sendNonce.data(), receiveNonce.data()), 0);
    // The library needs the token to recognize it at the end of an answer and take it off.
    KvarSec_SetSessionToken(host, tokenBytes.data());
    const bool withToken = m_form == zuvtest::TokenForm::WithToken;
    struct Answer
    {
        uint16_t command;
        uint16_t length;
        bool login;
    };
    for (const Answer a : {Answer{kGetFenloxInfo, 24, false}, Answer{120, 56, true}, Answer{330, 44, true},
                           Answer{284, 384, false}}) {
        std::vector<uint8_t> plain = packet(a.length, a.command);
        std::string hex;
        for (uint8_t byte : plain) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", byte);
            hex += two;
        }
        std::string wireHex = m_sim.ctlOut({"security-packet", "seal", "0", hex});
        wireHex.erase(wireHex.find_last_not_of('\n') + 1);
        // Sealing adds 16 bytes, and the token 32 more. The 24-byte answer becomes 72 with the
        // token and 40 without, while the 56-byte login answer is 72 in both forms because it
        // carries its token already.
        const size_t expected = a.length + 16 + (withToken && !a.login ? 32 : 0);
        EXPECT_EQ(wireHex.size() / 2, expected) << a.command;
        std::vector<uint8_t> wire(wireHex.size() / 2);
        for (size_t i = 0; i < wire.size(); ++i)
            wire[i] = uint8_t(std::stoul(wireHex.substr(2 * i, 2), nullptr, 16));
        std::vector<uint8_t> opened(KVAR_MAX_PACKET);
        uint32_t length = 0;
        // Every answer sealed moves the processor's nonce on and every one opened moves the
        // host's, so each has to be opened before or in the same order as the next. The opened
        // length must be the one before sealing, with tag and added token gone.
        ASSERT_EQ(KvarSec_ProcessRecvPacket(host, wire.data(), uint32_t(wire.size()), opened.data(),
                                            uint32_t(opened.size()), &length),
                  0)
            << a.command;
        EXPECT_EQ(length, a.length) << a.command;
    }
    // The context belongs to no channel, so TearDown does not know of it.
    KvarSec_CloseContext(nullptr, host);
}

// The prefix Forms is part of the filter that ForcedEcdheInAChildProcess builds for its child.
INSTANTIATE_TEST_SUITE_P(Forms, Security, zuvtest::tokenForms(), zuvtest::tokenFormTestName);

// A whole session after each kind of login, in a state that requires a login
// on every channel: protected commands, BLOBs, a repository file, Redfish
// over the channel, a channel reset, and a second login on the same channel.
enum class Login { Password, CertificatePem, CertificatePkcs12 };

const char *loginName(Login login)
{
    return login == Login::Password ? "Password" : login == Login::CertificatePem ? "CertificatePem" : "CertificatePkcs12";
}

// Found by googletest through the enum's namespace, so failures show the login's name and not a
// number.
void PrintTo(Login login, std::ostream *os)
{
    *os << loginName(login);
}

class Session : public SecurityBase, public zuvtest::InBothForms<Login>
{
protected:
    Session() { m_form = form(); }

    void logIn()
    {
        m_sim.ctlOut({"security", "trust-client", Pki::get().file("client.pem")});
        // credentials holds bare pointers into these strings, so they are declared outside the
        // switch and live until KvarUseCredentials has been called.
        const std::string certificate = Pki::get().file("client.pem");
        const std::string key = Pki::get().file("client.key");
        const std::string pfx = Pki::get().file("client.p12");
        dwosrv::Credentials credentials{};
        switch (param()) {
        case Login::Password:
            // usePassword has already handed its credentials over, so the call at the end, with an
            // empty structure, must be skipped.
            usePassword(kPassword);
            return;
        case Login::CertificatePem:
            credentials.type = dwosrv::kCredentialCertificate;
            credentials.certificate.certificateFile = certificate.c_str();
            credentials.certificate.privateKeyFile = key.c_str();
            break;
        case Login::CertificatePkcs12:
            credentials.type = dwosrv::kCredentialCertificate;
            // A PKCS#12 file holds the certificate and its key together, so one file and its
            // password replace the two PEM files.
            credentials.certificate.pfxFile = pfx.c_str();
            credentials.certificate.keyPassword = kPfxPassword;
            break;
        }
        ASSERT_EQ(KvarUseCredentials(&credentials), 0);
    }

    // Tells sessions apart: a different token on the same channel means that a new login took
    // place.
    std::string token(HCHANNEL channel)
    {
        uint8_t bytes[32] = {};
        uint32_t length = sizeof bytes;
        EXPECT_EQ(KvarGetSessionKey(channel, bytes, &length), 0);
        return std::string(reinterpret_cast<char *>(bytes), length);
    }

    // Write, info, read back and delete of size bytes: 0 and the same bytes.
    void blobRoundTrip(dwosrv::KvarChannel &holder, uint32_t size)
    {
        // The size is part of the key, so round trips of different sizes do not meet in the same
        // BLOB.
        const std::string key = "value" + std::to_string(size);
        const std::string data = zuvtest::patternBytes(size, size);
        EXPECT_EQ(Qmx::BLOB::Create(&holder, "zuv", key.c_str()), 0u) << size;
        EXPECT_EQ(Qmx::BLOB::Write(&holder, "zuv", key.c_str(), data.data(), size), 0u) << size;
        uint32_t length = 0;
        EXPECT_EQ(Qmx::BLOB::GetInfo(&holder, "zuv", key.c_str(), nullptr, &length), 0u) << size;
        EXPECT_EQ(length, size);
        dwosrv::Buffer back;
        EXPECT_EQ(Qmx::BLOB::Read(&holder, "zuv", key.c_str(), back), 0u) << size;
        // Compared inside EXPECT_TRUE, so a mismatch prints the size and not two copies of up to a
        // megabyte.
        EXPECT_TRUE(zuvtest::asString(back) == data) << size;
        EXPECT_EQ(Qmx::BLOB::Delete(&holder, "zuv", key.c_str()), 0u) << size;
    }

    int redfishGet(redfish::Client &client)
    {
        dwosrv::HttpResponse response;
        const int result = client.Request("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &response);
        // An empty body is a failure only when the request itself succeeded.
        EXPECT_TRUE(result != 0 || response.body.Length() > 0);
        return result;
    }
};

TEST_P(Session, EveryStepAfterTheLoginSucceeds)
{
    processor(6, 6, "ec384");
    m_sim.ctlOut({"security", "user", "admin", kPassword, "4294967295"});
    m_sim.ctlOut({"redfish-user", "admin", kPassword});
    initialize();
    logIn();
    dwosrv::KvarChannel holder;
    holder.Open(0);
    ASSERT_EQ(holder.LastStatus(), 0) << QmxSim::output();
    const std::string first = token(holder.Handle());

    EXPECT_EQ(fenlox(holder.Handle()), 0) << "GetFenloxInfo";
    std::vector<uint8_t> status = packet(8, 2);
    uint8_t statusAnswer[100] = {};
    EXPECT_EQ(KvarPacketExchange(holder.Handle(), status.data(), statusAnswer, sizeof statusAnswer, 5000), 0)
        << "GetStatus";
    // A megabyte cannot travel in one protected request, which is limited to 4048 bytes, so the
    // transfer takes many exchanges in one session. The second size lies below that limit.
    blobRoundTrip(holder, 1048576);
    blobRoundTrip(holder, 3820);

    zuvtest::TempDir repository;
    const std::string original = repository.file("component.bin");
    zuvtest::writeFile(original, zuvtest::patternBytes(5000, 5));
    m_sim.ctlOut({"repo", "dir", repository.path()});
    const std::string copy = m_dir.file("copy.bin");
    EXPECT_EQ(Qmx::GetFileFromRepo(&holder, "component.bin", copy.c_str()), 0) << "repository download";
    EXPECT_EQ(zuvtest::readFile(copy), zuvtest::readFile(original));

    {
        // The client works over the holder's channel, so its scope ends before the holder is
        // closed.
        redfish::Client client;
        ASSERT_EQ(client.UseLocalServer(&holder), 0);
        EXPECT_EQ(client.Login("admin", kPassword), 0) << "Redfish login";
        EXPECT_EQ(redfishGet(client), 0) << "Redfish GET";
        // The channel's session token authorises: there is no session resource to end.
        EXPECT_EQ(client.Logout(), -4) << "Redfish logout";
        EXPECT_EQ(client.Login("admin", kPassword), 0) << "Redfish login again";
        EXPECT_EQ(KvarReset(holder.Handle(), 1), 0) << "channel reset";
        // The reset replaced the session token and the client did not log in again, so the request
        // succeeds only if the client goes on with the channel's new token.
        EXPECT_EQ(redfishGet(client), 0) << "Redfish GET after the reset";
    }
    const std::string second = token(holder.Handle());
    EXPECT_NE(second, first) << "the reset logged in afresh";

    // The session ends and a new login follows on the same channel.
    EXPECT_EQ(KvarReset(holder.Handle(), 1), 0) << "logout and new login";
    EXPECT_NE(token(holder.Handle()), second);
    EXPECT_EQ(fenlox(holder.Handle()), 0) << "GetFenloxInfo in the new session";
    holder.Close();
    // Checked after Close, so the logout of the last session is covered as well as those made by
    // the resets.
    EXPECT_FALSE(logged("Logout command failed"));
    EXPECT_FALSE(logged("Buffer overflow"));
}

INSTANTIATE_TEST_SUITE_P(Logins, Session,
                         testing::Combine(testing::Values(Login::Password, Login::CertificatePem,
                                                          Login::CertificatePkcs12),
                                          zuvtest::tokenForms()),
                         zuvtest::bothFormsName<Login>(loginName));

} // namespace
