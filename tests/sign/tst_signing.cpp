// Ed25519 signatures: a known answer, a round trip, and every change to the
// message, the signature or the key refused.

#include "sign/signing.h"

#include <QCryptographicHash>
#include <QtTest>

using signing::PublicKey;
using signing::SecretKey;
using signing::Signature;

namespace {

// Two hex digits make a byte, so N = 32 takes 64 digits. Text that decodes to another length
// leaves the array zero-filled, and the copy never runs past either buffer.
template <std::size_t N> std::array<unsigned char, N> fromHex(const char* hex)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    std::array<unsigned char, N> out{};
    if (bytes.size() == qsizetype(N))
        std::memcpy(out.data(), bytes.constData(), N);
    return out;
}

QByteArray toBytes(const unsigned char* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

} // namespace

class TestSigning : public QObject
{
    Q_OBJECT

private slots:
    void knownAnswer();
    void roundTrip_data();
    void roundTrip();
    void nullKeySignsNothing();
    void fingerprintIsTheKeysDigest();
};

// RFC 8032, section 7.1, test 2: a seed, its public key, and the signature of one byte.
void TestSigning::knownAnswer()
{
    const auto seed = fromHex<32>("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
    const PublicKey expectedKey = fromHex<32>("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
    const Signature expectedSignature = fromHex<64>("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                                                    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
    // Ed25519 signing has no random input, so a fixed seed gives a fixed signature, and it can be
    // compared byte for byte instead of only being verified.
    const SecretKey key = SecretKey::fromSeed(seed.data());
    QVERIFY(!key.isNull());
    QCOMPARE(toBytes(key.publicKey().data(), 32), toBytes(expectedKey.data(), 32));
    const unsigned char message = 0x72;
    const std::optional<Signature> signature = key.sign(&message, 1);
    QVERIFY(signature);
    QCOMPARE(toBytes(signature->data(), 64), toBytes(expectedSignature.data(), 64));
    // Checks verify on the published values alone, so an error that sign and verify share cannot
    // hide here.
    QVERIFY(signing::verify(expectedKey, &message, 1, expectedSignature));
}

void TestSigning::roundTrip_data()
{
    QTest::addColumn<QByteArray>("message");
    // A pattern that does not repeat every 256 bytes: byte 0 is 0, while byte 256 is 33536 + 1 cut
    // to 8 bits, which is 1. The largest product, about 137 million, stays within int.
    QByteArray large(1 << 20, '\0');
    for (int i = 0; i < large.size(); ++i)
        large[i] = char(i * 131 + (i >> 8));
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("baseline of host.example: 1234 files");
    // The length 4 keeps the zero bytes; without it the array would end at the first one and equal
    // the empty row.
    QTest::newRow("bytes with zeros") << QByteArray("\0\1\0\xff", 4);
    QTest::newRow("one MiB") << large;
}

// The signature verifies the message it was made for, and nothing else: a
// byte added, one changed, the signature's bit flipped, another key.
void TestSigning::roundTrip()
{
    QFETCH(QByteArray, message);
    const SecretKey key = SecretKey::generate();
    QVERIFY(!key.isNull());
    const std::optional<Signature> signature = key.sign(message.constData(), std::size_t(message.size()));
    QVERIFY(signature);
    const PublicKey& publicKey = key.publicKey();
    QVERIFY(signing::verify(publicKey, message.constData(), std::size_t(message.size()), *signature));

    // The added byte is zero, which a check that padded the message would miss; the empty message
    // gets it too.
    const QByteArray longer = message + '\0';
    QVERIFY(!signing::verify(publicKey, longer.constData(), std::size_t(longer.size()), *signature));
    // An empty message has no byte to change or to drop, and message.size() - 1 would index before
    // its start.
    if (!message.isEmpty()) {
        for (const qsizetype at : {qsizetype(0), message.size() - 1}) {
            QByteArray changed = message;
            changed[at] = char(changed[at] ^ 0x01);
            QVERIFY(!signing::verify(publicKey, changed.constData(), std::size_t(changed.size()), *signature));
        }
        const QByteArray shorter = message.chopped(1);
        QVERIFY(!signing::verify(publicKey, shorter.constData(), std::size_t(shorter.size()), *signature));
    }
    // A signature is R, bytes 0 to 31, then S, bytes 32 to 63: offset 0 falls in R, 40 and the
    // last in S, so neither half may go unchecked.
    for (const std::size_t at : {std::size_t(0), std::size_t(40), signing::SignatureBytes - 1}) {
        Signature flipped = *signature;
        flipped[at] ^= 0x80;
        QVERIFY(!signing::verify(publicKey, message.constData(), std::size_t(message.size()), flipped));
    }
    const SecretKey other = SecretKey::generate();
    QVERIFY(other.publicKey() != publicKey);
    QVERIFY(!signing::verify(other.publicKey(), message.constData(), std::size_t(message.size()), *signature));
}

void TestSigning::nullKeySignsNothing()
{
    const SecretKey key;
    QVERIFY(key.isNull());
    QVERIFY(!key.sign("x", 1));
}

// "SHA256:" and the unpadded base64 of the SHA-256 of the key's 32 bytes,
// recomputed here with Qt's own digest.
void TestSigning::fingerprintIsTheKeysDigest()
{
    const PublicKey key = fromHex<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const QByteArray digest = QCryptographicHash::hash(toBytes(key.data(), key.size()), QCryptographicHash::Sha256)
                                  .toBase64(QByteArray::OmitTrailingEquals);
    const std::string shown = signing::fingerprint(key);
    QCOMPARE(QByteArray::fromStdString(shown), "SHA256:" + digest);
    // These are the 7 characters of "SHA256:" and 43 of base64: 32 bytes are 256 bits, at 6 bits a
    // character 42.7, rounded up; the 44th would be padding.
    QCOMPARE(shown.size(), std::size_t(7 + 43));
    PublicKey another = key;
    // One bit in the last byte, which a fingerprint of only the key's first bytes would not
    // notice.
    another[31] ^= 1;
    QVERIFY(signing::fingerprint(another) != shown);
}

QTEST_GUILESS_MAIN(TestSigning)
#include "tst_signing.moc"
