// labels: unit
// Certificates and keys made with the openssl CLI, imported, classified,
// validated against the host's CA files, and used to sign and encrypt.
#include "dwosrv/crypto.h"
#include "dwosrv/debuglog.h"
#include "dwosrv/implementationchoices.h"
#include "dwosrv/publickeycontext.h"
#include "support/cryptotestkit.h"
#include "support/sandbox.h"
#include "support/tempdir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// /etc/qmx-ca.pem and /etc/bmc-ca.pem are written under an overlay of /etc
// that only this process sees.
ZUV_TEST_NEEDS_SANDBOX();

using namespace dwosrv::crypto;
using cryptotest::Bytes;
using cryptotest::run;

namespace {

// Keys and certificates, each made the first time a test asks for it.
class Pki
{
public:
    // One instance serves every suite in the process, so a file made by one test is reused by
    // later ones. Tests must not change the files these methods return; they write altered copies
    // under other names.
    static Pki &instance()
    {
        static Pki pki;
        return pki;
    }

    std::string path(const std::string &name) const { return m_dir.file(name); }

    // Private keys: rsa1024 ... rsa4096, ec384, ec256.
    std::string key(const std::string &name)
    {
        // The file's presence is the cache. The digits in the name choose the parameters:
        // "rsa2048" gives substr(3), 2048 bits, and "ec384" gives substr(2), the curve P-384. Any
        // name not starting with "rsa" is taken as EC.
        std::string file = path(name + ".key");
        if (access(file.c_str(), F_OK) != 0) {
            if (name.rfind("rsa", 0) == 0)
                run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + name.substr(3) + " -out " + file);
            else
                run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-" + name.substr(2) + " -out " + file);
        }
        return file;
    }

    std::string publicKey(const std::string &name)
    {
        // The public half is derived through key(), which makes the private key first if no test
        // has asked for it yet.
        std::string file = path(name + ".pub");
        if (access(file.c_str(), F_OK) != 0)
            run("openssl pkey -in " + key(name) + " -pubout -out " + file);
        return file;
    }

    // A self-signed CA under the given subject.
    std::string ca(const std::string &name, const std::string &subject)
    {
        // The cache looks at name alone, so a second call with the same name and another subject
        // returns the first certificate. Every CA here signs with the rsa2048 key, and CAs differ
        // only in their names; issued() relies on this for its -CAkey.
        std::string file = path(name + ".pem");
        if (access(file.c_str(), F_OK) != 0)
            run("openssl req -x509 -new -key " + key("rsa2048") + " -subj '" + subject + "' -days 30 -out " + file);
        return file;
    }

    std::string testCa() { return ca("testca", "/CN=Zuv Test CA/O=Zuv Tests"); }

    // A certificate for keyName's key issued by caName (made with ca() before).
    std::string issued(const std::string &keyName, const std::string &caName)
    {
        // The file name carries both parts, as in "rsa2048-by-testca.crt", so one key can have
        // certificates from several CAs. The CA's .pem is only read here, not made, so ca() has to
        // run first with the same name.
        std::string file = path(keyName + "-by-" + caName + ".crt");
        if (access(file.c_str(), F_OK) != 0) {
            run("openssl req -new -key " + key(keyName) + " -subj '/CN=host " + keyName + "' -out " + file + ".csr");
            run("openssl x509 -req -in " + file + ".csr -CA " + path(caName + ".pem") + " -CAkey " + key("rsa2048")
                + " -set_serial 7 -days 30 -sha256 -out " + file);
        }
        return file;
    }

    std::string selfSigned(const std::string &keyName, const std::string &digest = "sha256")
    {
        // The digest is part of the file name as well as an openssl option, so the sha256 and
        // sha384 certificates of ec384 exist side by side.
        std::string file = path(keyName + "-self-" + digest + ".crt");
        if (access(file.c_str(), F_OK) != 0)
            run("openssl req -x509 -new -key " + key(keyName) + " -" + digest + " -subj '/CN=self " + keyName
                + "' -days 30 -out " + file);
        return file;
    }

    // The comma operator fixes the order: testCa() runs first for its side effect of writing
    // testca.pem, its result is dropped, and issued() then finds the file. The leaf has the same
    // key pair as its CA but a different subject, so its issuer and subject differ.
    std::string leaf() { return testCa(), issued("rsa2048", "testca"); }

    std::string read(const std::string &file) { return zuvtest::readFile(file); }

private:
    zuvtest::TempDir m_dir;
};

class PublicKeyTest : public testing::Test
{
protected:
    // Runs once for each suite built on this fixture, before its first test. A derived fixture
    // that declares its own SetUpTestSuite hides this one and has to call it.
    static void SetUpTestSuite() { ASSERT_EQ(Initialize(), 0); }

    Pki &pki = Pki::instance();

    static int import(PublicKeyContext &context, const std::string &data, int format = PublicKeyContext::kFormatDetect)
    {
        return context.ImportCertificate(data.data(), data.size(), format);
    }

    // The leaf certificate with its private key.
    void loadLeafWithKey(PublicKeyContext &context)
    {
        // The certificate goes in first because a private key without one is refused with -20. A
        // failing ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_EQ(import(context, pki.read(pki.leaf())), 0);
        std::string key = pki.read(pki.key("rsa2048"));
        ASSERT_EQ(context.ImportPrivateKey(key.data(), key.size(), nullptr), 0);
    }
};

// One key kind with what importing its self-signed certificate returns and the KeyType() seen
// afterwards, which is 0 when the import is refused.
struct KeyCase
{
    const char *key;
    int result;
    uint32_t keyType;
};

// gtest finds this by argument lookup and prints the key name for a failing case instead of the
// raw bytes of the struct.
void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.key; }

class KeyTypes : public PublicKeyTest, public testing::WithParamInterface<KeyCase>
{
};

TEST_P(KeyTypes, OnlyTheFourKnownKeyTypesAreAccepted)
{
    PublicKeyContext context;
    // A refused certificate must leave nothing behind, so both Has checks follow the import
    // result: true for 0, false for -19.
    EXPECT_EQ(import(context, pki.read(pki.selfSigned(GetParam().key))), GetParam().result);
    EXPECT_EQ(context.KeyType(), GetParam().keyType);
    EXPECT_EQ(context.HasCertificate(), GetParam().result == 0);
    EXPECT_EQ(context.HasPublicKey(), GetParam().result == 0);
}

// The last two are well-formed certificates of sizes outside the accepted set, so they give -19,
// not the -3 that unreadable data gives.
INSTANTIATE_TEST_SUITE_P(Certificates, KeyTypes,
                         testing::Values(KeyCase{"rsa1024", 0, PublicKeyContext::kKeyRsa1024},
                                         KeyCase{"rsa2048", 0, PublicKeyContext::kKeyRsa2048},
                                         KeyCase{"rsa4096", 0, PublicKeyContext::kKeyRsa4096},
                                         KeyCase{"ec384", 0, PublicKeyContext::kKeyEcP384},
                                         KeyCase{"rsa3072", -19, 0}, KeyCase{"ec256", -19, 0}));

TEST_F(PublicKeyTest, PemAndDerAreDetectedAndExportGivesOpensslsDer)
{
    std::string pem = pki.read(pki.leaf());
    run("openssl x509 -in " + pki.leaf() + " -outform DER -out " + pki.path("leaf.der"));
    std::string der = pki.read(pki.path("leaf.der"));

    PublicKeyContext fromPem, fromDer, pemAsDer;
    EXPECT_EQ(import(fromPem, pem), 0);
    EXPECT_EQ(import(fromDer, der), 0);
    // Naming a format switches detection off: PEM text announced as DER is refused, though the
    // same text was accepted under detection just above.
    EXPECT_EQ(import(pemAsDer, pem, PublicKeyContext::kFormatDer), -3);
    EXPECT_EQ(import(fromPem, der), -20); // a certificate is loaded already

    Bytes out(der.size());
    // The length goes in as the room available and comes back as the bytes written. One byte too
    // few gives -17, and the value is set again before the next call so that only the format can
    // be at fault there.
    size_t length = out.size() - 1;
    EXPECT_EQ(fromPem.ExportCertificate(out.data(), &length), -17);
    length = out.size();
    EXPECT_EQ(fromPem.ExportCertificate(out.data(), &length, PublicKeyContext::kFormatPem), -3);
    ASSERT_EQ(fromPem.ExportCertificate(out.data(), &length), 0);
    EXPECT_EQ(std::string(out.begin(), out.begin() + length), der);
}

TEST_F(PublicKeyTest, ShortOrGarbledDataIsNotACertificate)
{
    std::string pem = pki.read(pki.leaf());
    PublicKeyContext nine, garbled, empty;
    // Nine bytes are always taken as DER, even when they start like PEM.
    EXPECT_EQ(import(nine, pem.substr(0, 9)), -3);
    // Half the body cut out: the DER inside ends early.
    size_t end = pem.find("-----END");
    // Everything up to half way to the END line is kept, then the footer is put back. Header and
    // footer are both still there, so the text still starts and ends like PEM and only the content
    // is bad.
    std::string broken = pem.substr(0, end / 2) + "\n" + pem.substr(end);
    EXPECT_EQ(import(garbled, broken), -3);
    EXPECT_EQ(empty.ImportCertificate(nullptr, 0, 0), -3);
    EXPECT_FALSE(garbled.HasCertificate());
    size_t length = 16;
    unsigned char out[16];
    EXPECT_EQ(empty.ExportCertificate(out, &length), -1);
    // Both start at 1 so that the zeros checked below prove the failing call cleared its outputs.
    uint32_t kind = 1, digest = 1;
    EXPECT_EQ(empty.SignatureAlgorithm(&kind, &digest), -1);
    EXPECT_EQ(kind, 0u);
    EXPECT_EQ(digest, 0u);
}

TEST_F(PublicKeyTest, SignatureAlgorithmOfTheCertificate)
{
    // The algorithm is the one the issuer signed with. The leaf was signed by the CA's RSA key
    // with -sha256, while the ec384 certificate was signed by its own key with the sha384 asked
    // for here.
    PublicKeyContext rsa, ec;
    ASSERT_EQ(import(rsa, pki.read(pki.leaf())), 0);
    ASSERT_EQ(import(ec, pki.read(pki.selfSigned("ec384", "sha384"))), 0);
    uint32_t kind = 0, digest = 0;
    ASSERT_EQ(rsa.SignatureAlgorithm(&kind, &digest), 0);
    EXPECT_EQ(kind, PublicKeyContext::kSignatureRsa);
    EXPECT_EQ(digest, kAlgSha256);
    ASSERT_EQ(ec.SignatureAlgorithm(&kind, &digest), 0);
    EXPECT_EQ(kind, PublicKeyContext::kSignatureEc);
    EXPECT_EQ(digest, kAlgSha384);
}

TEST_F(PublicKeyTest, PfxImportsCertificateAndKey)
{
    std::string p12 = pki.path("leaf.p12");
    run("openssl pkcs12 -export -in " + pki.leaf() + " -inkey " + pki.key("rsa2048") + " -passout pass:s3cret -out "
        + p12);
    std::string data = pki.read(p12);
    // Separate contexts keep the cases apart: once one holds a certificate, a further import gives
    // -20 whatever the data is, which the repeated import below shows.
    PublicKeyContext context, wrongPassword, again;
    EXPECT_EQ(wrongPassword.ImportPFX(data.data(), data.size(), "wrong"), -3);
    EXPECT_FALSE(wrongPassword.HasCertificate());
    ASSERT_EQ(context.ImportPFX(data.data(), data.size(), "s3cret"), 0);
    EXPECT_TRUE(context.HasCertificate());
    EXPECT_TRUE(context.HasPrivateKey());
    EXPECT_EQ(context.KeyType(), PublicKeyContext::kKeyRsa2048);
    EXPECT_NE(context.CertificateHandle(), nullptr);
    EXPECT_NE(context.PrivateKeyHandle(), nullptr);
    EXPECT_EQ(context.ImportPFX(data.data(), data.size(), "s3cret"), -20);
    // PKCS#12 is binary only.
    std::string pem = pki.read(pki.leaf());
    EXPECT_EQ(again.ImportPFX(pem.data(), pem.size(), "s3cret"), -3);
}

// A null password marks a form that is stored unencrypted; the test takes its expected results
// from that.
struct PrivateKeyCase
{
    const char *name;
    const char *convert; // openssl command turning KEY into OUT
    const char *password;
};

void PrintTo(const PrivateKeyCase &c, std::ostream *os) { *os << c.name; }

class PrivateKeyForms : public PublicKeyTest, public testing::WithParamInterface<PrivateKeyCase>
{
};

TEST_P(PrivateKeyForms, KeyMatchingTheCertificateIsAccepted)
{
    std::string out = pki.path(std::string("form-") + GetParam().name);
    std::string command = GetParam().convert;
    // The placeholders are upper case and find() is case-sensitive, so the -out and -passout
    // options in the same command are not touched.
    command.replace(command.find("KEY"), 3, pki.key("rsa2048"));
    command.replace(command.find("OUT"), 3, out);
    run(command);
    std::string key = pki.read(out);
    PublicKeyContext context;
    ASSERT_EQ(import(context, pki.read(pki.leaf())), 0);
    // The wrong password is tried on every form. An unencrypted key ignores it and loads at once;
    // an encrypted one gives -3 and must leave the context able to take the right password on the
    // next call. Either way a key is loaded by the end, so the last import gives -20.
    EXPECT_EQ(context.ImportPrivateKey(key.data(), key.size(), "wrong"), GetParam().password ? -3 : 0);
    if (GetParam().password) {
        EXPECT_EQ(context.ImportPrivateKey(key.data(), key.size(), GetParam().password), 0);
    }
    EXPECT_TRUE(context.HasPrivateKey());
    EXPECT_EQ(context.ImportPrivateKey(key.data(), key.size(), GetParam().password), -20);
}

// The forms cover PKCS#8 and traditional PEM, encrypted PEM, and encrypted PKCS#8 in DER, all made
// from the one rsa2048 key that belongs to the leaf.
INSTANTIATE_TEST_SUITE_P(
    Forms, PrivateKeyForms,
    testing::Values(PrivateKeyCase{"pem", "openssl pkey -in KEY -out OUT", nullptr},
                    PrivateKeyCase{"traditional", "openssl pkey -in KEY -traditional -out OUT", nullptr},
                    PrivateKeyCase{"encryptedpem", "openssl pkey -in KEY -aes256 -passout pass:pw1 -out OUT", "pw1"},
                    PrivateKeyCase{"pkcs8der", "openssl pkcs8 -topk8 -in KEY -outform DER -passout pass:pw2 -out OUT",
                                   "pw2"}));

TEST_F(PublicKeyTest, PrivateKeyNeedsItsCertificate)
{
    std::string key = pki.read(pki.key("rsa2048"));
    std::string otherKey = pki.read(pki.key("rsa1024"));
    // Two different refusals: -20 when there is no certificate to compare with, and -3 when the
    // key is readable but is not the certificate's, here an RSA-1024 key against an RSA-2048 leaf.
    PublicKeyContext empty, context;
    EXPECT_EQ(empty.ImportPrivateKey(key.data(), key.size(), nullptr), -20);
    ASSERT_EQ(import(context, pki.read(pki.leaf())), 0);
    EXPECT_EQ(context.ImportPrivateKey(otherKey.data(), otherKey.size(), nullptr), -3);
    EXPECT_FALSE(context.HasPrivateKey());
}

// A key file holding the certificate's public half beside another private
// half: the public halves match, yet what it signs the certificate never
// verifies.
TEST_F(PublicKeyTest, AKeyWhosePrivateHalfIsNotItsPublicHalfIsRefused)
{
    const std::string der = pki.path("ec384-other-half.der");
    const std::string pem = pki.path("ec384-other-half.key");
    run("openssl ec -in " + pki.key("ec384") + " -outform DER -out " + der);
    std::string bytes = pki.read(der);
    // SEQUENCE, version, then the 48 bytes of the private scalar.
    ASSERT_GT(bytes.size(), 60u);
    // Guards the fixed offsets used next. The SEQUENCE header takes bytes 0 to 2 and the version 3
    // to 5, so byte 5 is its value 1; bytes 6 and 7 are 04 30, an octet string of 0x30 = 48 bytes.
    // The scalar therefore fills bytes 8 to 55.
    ASSERT_EQ(bytes.substr(5, 3), std::string("\x01\x04\x30", 3));
    // Byte 20 is the 13th byte of the scalar, and XOR with a nonzero value always changes it. The
    // public point stored further on keeps its old value, so it still equals the certificate's.
    bytes[20] = char(bytes[20] ^ 0x5a);
    zuvtest::writeFile(der, bytes);
    run("openssl ec -inform DER -in " + der + " -out " + pem);
    const std::string key = pki.read(pem);
    PublicKeyContext context;
    ASSERT_EQ(import(context, pki.read(pki.selfSigned("ec384"))), 0);
    EXPECT_EQ(context.ImportPrivateKey(key.data(), key.size(), nullptr), -3);
    EXPECT_FALSE(context.HasPrivateKey());
    // The untouched key is then accepted by the same context, so the refusal came from the changed
    // byte and left nothing loaded.
    const std::string sound = pki.read(pki.key("ec384"));
    EXPECT_EQ(context.ImportPrivateKey(sound.data(), sound.size(), nullptr), 0);
}

// The validation tests write the host's CA files under a private overlay of /etc.
class ValidationTest : public PublicKeyTest
{
protected:
    static void SetUpTestSuite()
    {
        // This function hides the base one, and gtest calls only this, so the crypto setup has to
        // be started by hand.
        PublicKeyTest::SetUpTestSuite();
        mkdir("/tmp/etc-upper", 0755);
        mkdir("/tmp/etc-work", 0755);
        // Writes to /etc land in the upper directory while the real files show through from below.
        // Overlayfs needs the work directory on the same filesystem as the upper one, which is why
        // both are made under /tmp.
        ASSERT_EQ(mount("overlay", "/etc", "overlay", 0, "lowerdir=/etc,upperdir=/tmp/etc-upper,workdir=/tmp/etc-work"),
                  0)
            << strerror(errno);
    }

    void TearDown() override
    {
        // Trust added by one test must not reach the next, where a leaf is expected to fail. A
        // file the test never wrote just makes unlink fail, which does no harm.
        unlink(PublicKeyContext::kQmxCaFile);
        unlink(PublicKeyContext::kBmcCaFile);
        unsetenv("SSL_CERT_FILE");
    }

    int validate(const std::string &certificateFile)
    {
        // A context takes one certificate only, so each call uses a new one and the same file can
        // be validated again after the CA files change.
        PublicKeyContext context;
        EXPECT_EQ(import(context, pki.read(certificateFile)), 0);
        return context.ValidateCertificate();
    }
};

TEST_F(ValidationTest, CertificateFromATrustedCaValidates)
{
    std::string leaf = pki.leaf();
    // With no CA file in place the issuer is unknown, giving -27. After that each of the two files
    // is tried alone, so either one is enough, and a file written between two calls takes effect
    // without a restart.
    EXPECT_EQ(validate(leaf), -27);
    zuvtest::writeFile(PublicKeyContext::kQmxCaFile, pki.read(pki.testCa()));
    EXPECT_EQ(validate(leaf), 0);
    unlink(PublicKeyContext::kQmxCaFile);
    zuvtest::writeFile(PublicKeyContext::kBmcCaFile, pki.read(pki.testCa()));
    EXPECT_EQ(validate(leaf), 0);
}

TEST_F(ValidationTest, SystemDefaultPathsAreTrustedWithoutTheHostCaFiles)
{
    std::string leaf = pki.leaf();
    // SSL_CERT_FILE replaces OpenSSL's default CA file, which stands in for the system store here.
    // Neither host CA file exists at this point, so the success can only come from the default
    // paths.
    setenv("SSL_CERT_FILE", pki.testCa().c_str(), 1);
    EXPECT_EQ(validate(leaf), 0);
}

TEST_F(ValidationTest, UnknownCaDoesNotValidate)
{
    // This CA has the same key as the trusted one and differs only in its name, so the leaf fails
    // because its issuer name matches no trusted subject.
    pki.ca("otherca", "/CN=Someone Else CA");
    std::string leaf = pki.issued("rsa1024", "otherca");
    zuvtest::writeFile(PublicKeyContext::kQmxCaFile, pki.read(pki.testCa()));
    EXPECT_EQ(validate(leaf), -27);
}

TEST_F(ValidationTest, SelfSignedIsNeverValidated)
{
    std::string self = pki.selfSigned("rsa2048");
    // Even when the certificate itself is listed as trusted.
    zuvtest::writeFile(PublicKeyContext::kQmxCaFile, pki.read(self));
    PublicKeyContext context;
    ASSERT_EQ(import(context, pki.read(self)), 0);
    EXPECT_TRUE(context.IsSelfSigned());
    EXPECT_FALSE(context.IsDefaultCertificate());
    // The certificate is in the trusted file, yet -25 is returned, so being self-signed outweighs
    // being listed.
    EXPECT_EQ(context.ValidateCertificate(), -25);
}

TEST_F(ValidationTest, FactoryDefaultIssuerIsNeverValidated)
{
    std::string dn = "/C=US/ST=Texas/L=Houston/O=Dwo Enterprise Company/OU=Qmx Management/CN=Qmx Default Issuer CA1";
    std::string issuer = pki.ca("defaultca", dn);
    std::string leaf = pki.issued("ec384", "defaultca");
    std::string printed;
    ASSERT_EQ(zuvtest::runShell("openssl x509 -in " + leaf
                                    + " -noout -issuer -nameopt esc_2253,esc_ctrl,esc_msb,utf8,dump_nostr,dump_unknown,"
                                      "dump_der,sep_comma_plus_space,sname",
                                &printed),
              0);
    // Ties the constant to what openssl prints for this very name: short attribute names, in the
    // order given above, joined by comma and space. A change to either spelling shows up here as
    // well as in IsDefaultCertificate() below.
    EXPECT_EQ(printed, std::string("issuer=") + dwosrv::choices::kFactoryDefaultIssuer + "\n");
    zuvtest::writeFile(PublicKeyContext::kQmxCaFile, pki.read(issuer));
    PublicKeyContext context;
    ASSERT_EQ(import(context, pki.read(leaf)), 0);
    EXPECT_TRUE(context.IsDefaultCertificate());
    EXPECT_FALSE(context.IsSelfSigned());
    // The issuer was written to the trusted file above, so the chain could be built; -26 shows
    // that the issuer's name alone is enough to refuse it.
    EXPECT_EQ(context.ValidateCertificate(), -26);
}

// digest is the algorithm id passed to the library and dgst is the openssl option for the same
// hash. The two have to agree, as each side hashes the data for itself.
struct SignatureCase
{
    const char *key;
    uint32_t digest;
    const char *dgst;
};

void PrintTo(const SignatureCase &c, std::ostream *os) { *os << c.key << "-" << c.dgst; }

class Signatures : public PublicKeyTest, public testing::WithParamInterface<SignatureCase>
{
protected:
    void SetUp() override
    {
        const std::string key = GetParam().key;
        std::string certificate = pki.selfSigned(key);
        ASSERT_EQ(import(context, pki.read(certificate)), 0);
        std::string keyText = pki.read(pki.key(key));
        ASSERT_EQ(context.ImportPrivateKey(keyText.data(), keyText.size(), nullptr), 0);
        zuvtest::writeFile(data, "firmware image bytes\n");
        std::string text = pki.read(data);
        digestLength = 0;
        // SHA-256, SHA-384 and SHA-512 give 32, 48 and 64 bytes; the 64-byte member array fits the
        // largest. A failed ASSERT in SetUp keeps gtest from running the test body on a
        // half-filled digest.
        size_t size = GetParam().digest == kAlgSha256 ? 32 : GetParam().digest == kAlgSha384 ? 48 : 64;
        ASSERT_EQ(ComputeDigest(GetParam().digest, text.data(), text.size(), digest, sizeof digest), 0);
        digestLength = size;
    }

    PublicKeyContext context;
    // pki belongs to the base fixture, so it is already bound when this initializer runs.
    std::string data = pki.path("signed-data");
    unsigned char digest[64];
    size_t digestLength;
};

TEST_P(Signatures, OurSignatureVerifiesWithOpenssl)
{
    // OutputSize() is the room to provide, not the exact result: an ECDSA signature is DER and
    // varies in length. Only the length bytes reported back are written to the file.
    Bytes signature(context.OutputSize());
    size_t length = signature.size();
    ASSERT_EQ(context.SignMsgDigest(GetParam().digest, digest, digestLength, signature.data(), &length), 0);
    zuvtest::writeFile(pki.path("ours.sig"), std::string(signature.begin(), signature.begin() + length));
    EXPECT_EQ(run(std::string("openssl dgst -") + GetParam().dgst + " -verify " + pki.publicKey(GetParam().key)
                  + " -signature " + pki.path("ours.sig") + " " + data),
              0);
}

TEST_P(Signatures, OpensslSignatureVerifiesHereAndAFlippedBitDoesNot)
{
    run(std::string("openssl dgst -") + GetParam().dgst + " -sign " + pki.key(GetParam().key) + " -out "
        + pki.path("theirs.sig") + " " + data);
    std::string signature = pki.read(pki.path("theirs.sig"));
    // openssl hashed the file itself while this call gets the digest from SetUp, so success also
    // shows that both hashed the same bytes.
    EXPECT_EQ(context.VerifyMsgDigest(GetParam().digest, digest, digestLength, signature.data(), signature.size()), 0);
    // Flipping one bit in the middle keeps the length right, so -22 reports a signature that does
    // not match, not one of the wrong size.
    signature[signature.size() / 2] ^= 0x04;
    EXPECT_EQ(context.VerifyMsgDigest(GetParam().digest, digest, digestLength, signature.data(), signature.size()), -22);
}

INSTANTIATE_TEST_SUITE_P(Keys, Signatures,
                         testing::Values(SignatureCase{"rsa2048", kAlgSha256, "sha256"},
                                         SignatureCase{"rsa4096", kAlgSha512, "sha512"},
                                         SignatureCase{"ec384", kAlgSha384, "sha384"}));

TEST_F(PublicKeyTest, SigningNeedsAPrivateKeyAndRoom)
{
    PublicKeyContext publicOnly, withKey;
    ASSERT_EQ(import(publicOnly, pki.read(pki.leaf())), 0);
    loadLeafWithKey(withKey);
    unsigned char digest[32] = {1}, signature[256];
    size_t length = sizeof signature;
    EXPECT_EQ(publicOnly.SignMsgDigest(kAlgSha256, digest, sizeof digest, signature, &length), -20);
    length = 255;
    // An RSA-2048 signature takes 2048 / 8 = 256 bytes, so 255 is one short and gives -18. The
    // length is then restored so that the next call fails only because the algorithm is a cipher,
    // not a digest.
    EXPECT_EQ(withKey.SignMsgDigest(kAlgSha256, digest, sizeof digest, signature, &length), -18);
    length = sizeof signature;
    EXPECT_EQ(withKey.SignMsgDigest(kAlgAes256Gcm, digest, sizeof digest, signature, &length), -19);
}

TEST_F(PublicKeyTest, RsaEncryptionInteroperatesWithPkeyutl)
{
    PublicKeyContext context;
    loadLeafWithKey(context);
    ASSERT_EQ(context.OutputSize(), 256u);
    const std::string secret = "session key material";
    Bytes sealed(256);
    size_t length = sealed.size();
    ASSERT_EQ(context.Encrypt(secret.data(), secret.size(), sealed.data(), &length), 0);
    ASSERT_EQ(length, 256u);
    zuvtest::writeFile(pki.path("ours.enc"), std::string(sealed.begin(), sealed.end()));
    // No padding option is given, so pkeyutl uses its RSA default, PKCS#1 v1.5. The round trip
    // works only if the library pads the same way; the second half of the test checks the other
    // direction.
    run("openssl pkeyutl -decrypt -inkey " + pki.key("rsa2048") + " -in " + pki.path("ours.enc") + " -out "
        + pki.path("ours.dec"));
    EXPECT_EQ(pki.read(pki.path("ours.dec")), secret);

    zuvtest::writeFile(pki.path("plain"), secret);
    run("openssl pkeyutl -encrypt -pubin -inkey " + pki.publicKey("rsa2048") + " -in " + pki.path("plain") + " -out "
        + pki.path("theirs.enc"));
    std::string theirs = pki.read(pki.path("theirs.enc"));
    Bytes opened(256);
    length = opened.size();
    // The buffer offers 256 bytes, but the padding is removed, so the length comes back as the 20
    // bytes of the secret and the comparison must stop there.
    ASSERT_EQ(context.Decrypt(theirs.data(), theirs.size(), opened.data(), &length), 0);
    EXPECT_EQ(std::string(opened.begin(), opened.begin() + length), secret);
}

TEST_F(PublicKeyTest, EncryptionIsRsaOnlyAndDecryptionNeedsThePrivateKey)
{
    PublicKeyContext ec, publicOnly, empty;
    ASSERT_EQ(import(ec, pki.read(pki.selfSigned("ec384"))), 0);
    ASSERT_EQ(import(publicOnly, pki.read(pki.leaf())), 0);
    unsigned char in[16] = {}, out[512];
    size_t length = sizeof out;
    EXPECT_EQ(ec.Encrypt(in, sizeof in, out, &length), -4);
    // 256 is the right input size for this key, so the refusal is about the missing private half
    // and not about the length.
    EXPECT_EQ(publicOnly.Decrypt(out, 256, out, &length), -20);
    EXPECT_EQ(empty.Encrypt(in, sizeof in, out, &length), -20);
    EXPECT_EQ(empty.OutputSize(), 0u);
    length = 255;
    // Encryption needs only the public half, so this context could do it; 255 is one byte less
    // than the RSA-2048 output, hence -18.
    EXPECT_EQ(publicOnly.Encrypt(in, sizeof in, out, &length), -18);
}

// At the most verbose level the log names subject and issuer but never a
// password or key material.
TEST_F(PublicKeyTest, VerboseLogShowsNamesButNoSecrets)
{
    std::string p12 = pki.path("log.p12");
    run("openssl pkcs12 -export -in " + pki.leaf() + " -inkey " + pki.key("rsa2048")
        + " -passout pass:Pa55-word-xyz -out " + p12);
    std::string data = pki.read(p12);
    std::string log = pki.path("debug.log");
    DebugLogEnable(nullptr, log.c_str(), "crypto test");
    DebugLogSetLevel(-1, 15);
    PublicKeyContext context, wrong;
    ASSERT_EQ(context.ImportPFX(data.data(), data.size(), "Pa55-word-xyz"), 0);
    // The failing import matters as much as the good one: error paths log too, and the password
    // that was tried must not appear there either.
    EXPECT_EQ(wrong.ImportPFX(data.data(), data.size(), "Wr0ng-word-abc"), -3);
    DebugLogReset();
    std::string text = pki.read(log);
    // These lines have to be present first; without them the two absence checks at the end would
    // also pass on an empty log.
    EXPECT_NE(text.find("crypto::PublicKeyImpl: Subject: CN=host rsa2048\n"), std::string::npos) << text;
    EXPECT_NE(text.find("crypto::PublicKeyImpl: Issuer:  CN=Zuv Test CA, O=Zuv Tests\n"), std::string::npos) << text;
    EXPECT_NE(text.find("crypto::ImportPFX: PKCS12_parse failed"), std::string::npos) << text;
    EXPECT_EQ(text.find("Pa55-word-xyz"), std::string::npos);
    EXPECT_EQ(text.find("Wr0ng-word-abc"), std::string::npos);
}

} // namespace
