/*
 * Checks the SHA-1 code three ways: against fixed digests, against itself when input arrives in
 * pieces, and by comparing the portable and SHA-extensions forms with each other. The data-driven
 * tests run once per form and message or piece size, and skip the rows whose form can't be
 * selected. The selected form is shared state outside any context, so each test forces it before
 * hashing and cleanup() puts back the automatic choice afterwards.
 */
#include "scan/sha1.h"
#include "testdata.h"

#include <QRandomGenerator>
#include <QtTest>

#include <vector>

// QtTest stores column values in QVariant, so addColumn and QFETCH need the enum registered as a
// metatype. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Sha1Implementation)

namespace {

// The pointer borrows the array's storage, so it holds only while the array lives unmodified.
const unsigned char* bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// Hashes the message in a single update call, with whichever form is currently forced. The length
// is narrowed to 32 bits, which the largest input here, 262400 bytes, fits easily.
std::string digestOf(const QByteArray& data)
{
    Sha1Context context;
    sha1Init(context);
    sha1Update(context, bytes(data), static_cast<std::uint32_t>(data.size()));
    unsigned char digest[20];
    sha1Final(digest, context);
    return toHex(digest, 20);
}

// Takes the context by value, so finalising works on a copy and the caller's context can still be
// extended.
std::string finish(Sha1Context context)
{
    unsigned char digest[20];
    sha1Final(digest, context);
    return toHex(digest, 20);
}

struct Form
{
    const char* name;
    Sha1Implementation implementation;
};
const Form forms[] = {{"portable", Sha1Implementation::Portable},
                      {"SHA extensions", Sha1Implementation::ShaExtensions}};

} // namespace

class TestSha1 : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this after each data row, including skipped and failed ones, so a forced form
    // can't leak into the next test.
    void cleanup() { sha1ForceImplementation(Sha1Implementation::Automatic); }

    void knownAnswers_data();
    void knownAnswers();
    void piecesEqualWhole_data();
    void piecesEqualWhole();
    void millionA_data();
    void millionA();
    void formsAgreeOnEveryLength();
    void automaticChoice();
    void toHexPadsAndLowercases();
};

void TestSha1::knownAnswers_data()
{
    QTest::addColumn<Sha1Implementation>("implementation");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("expected");

    // FIPS 180-2 appendix A examples; the 896-bit message is NIST's SHA example set.
    // The patterned lengths were computed with Python's hashlib.
    struct Vector
    {
        const char* name;
        QByteArray message;
        const char* digest;
    };
    // SHA-1 padding adds at least 9 bytes: one marker and an 8-byte length. So 55 + 9 = 64 still
    // fits one block, while 56 + 9 = 65 spills into a second; 119 and 120 sit on the same edge
    // between two blocks and three.
    const std::vector<Vector> vectors = {
        {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"448-bit two-block message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"896-bit message",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqr"
         "stu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {"empty", patterned(0), "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"1 byte", patterned(1), "5ba93c9db0cff93f52b521d7420e43f6eda2784f"},
        {"55 bytes, length fits the block", patterned(55), "8ae2d46729cfe68ff927af5eec9c7d1b66d65ac2"},
        {"56 bytes, length needs a second block", patterned(56), "636e2ec698dac903498e648bd2f3af641d3c88cb"},
        {"63 bytes", patterned(63), "6d942da0c4392b123528f2905c713a3ce28364bd"},
        {"64 bytes, one full block", patterned(64), "c6138d514ffa2135bfce0ed0b8fac65669917ec7"},
        {"65 bytes", patterned(65), "69bd728ad6e13cd76ff19751fde427b00e395746"},
        {"119 bytes", patterned(119), "41c89d06001bab4ab78736b44efe7ce18ce6ae08"},
        {"120 bytes", patterned(120), "d3dbd653bd8597b7475321b60a36891278e6a04a"},
        {"read buffer less one", patterned(262143), "308d9e389d8c62200f075c9824153bcf4428bfef"},
        {"read buffer exactly", patterned(262144), "8e2ba8c6fd3d3fd6c2c073443b18f4f484639dd3"},
        {"read buffer plus one", patterned(262145), "857e1b9aad397b319823199752893a2d162bdea8"},
    };
    for (const Form& form : forms) {
        for (const Vector& v : vectors)
            QTest::addRow("%s: %s", form.name, v.name) << form.implementation << v.message << QByteArray(v.digest);
    }
}

void TestSha1::knownAnswers()
{
    QFETCH(Sha1Implementation, implementation);
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, expected);
    // Forcing returns false when the form is unavailable, and QSKIP then leaves the function
    // before anything is hashed.
    if (!sha1ForceImplementation(implementation))
        QSKIP("This processor or build lacks the SHA extensions");
    QCOMPARE(QByteArray::fromStdString(digestOf(message)), expected);
}

void TestSha1::piecesEqualWhole_data()
{
    QTest::addColumn<Sha1Implementation>("implementation");
    QTest::addColumn<int>("pieceSize");
    for (const Form& form : forms) {
        // The sizes sit below, at and above the 64-byte block, so partial blocks are buffered,
        // completed and bypassed in different mixes.
        for (int size : {1, 3, 63, 64, 65, 1000, 65536, 262144})
            QTest::addRow("%s: pieces of %d", form.name, size) << form.implementation << size;
    }
}

void TestSha1::piecesEqualWhole()
{
    QFETCH(Sha1Implementation, implementation);
    QFETCH(int, pieceSize);
    if (!sha1ForceImplementation(implementation))
        QSKIP("This processor or build lacks the SHA extensions");
    const QByteArray data = patterned(262145);
    Sha1Context context;
    sha1Init(context);
    for (int offset = 0; offset < data.size(); offset += pieceSize) {
        // The last piece may be short: with pieces of 1000, offset 262000 leaves 145 bytes; with
        // 262144, the second piece is a single byte.
        const int length = std::min(pieceSize, static_cast<int>(data.size()) - offset);
        sha1Update(context, bytes(data) + offset, static_cast<std::uint32_t>(length));
    }
    // The same digest as the "read buffer plus one" row of knownAnswers, so a change to
    // patterned() affects both.
    QCOMPARE(finish(context), std::string("857e1b9aad397b319823199752893a2d162bdea8"));
}

void TestSha1::millionA_data()
{
    QTest::addColumn<Sha1Implementation>("implementation");
    for (const Form& form : forms)
        QTest::newRow(form.name) << form.implementation;
}

void TestSha1::millionA()
{
    // FIPS 180-2 appendix A.3: one million "a", fed in pieces that straddle blocks.
    QFETCH(Sha1Implementation, implementation);
    if (!sha1ForceImplementation(implementation))
        QSKIP("This processor or build lacks the SHA extensions");
    const QByteArray piece(1000, 'a');
    Sha1Context context;
    sha1Init(context);
    // 1000 bytes are 15 blocks and 40 bytes, so the second call starts 40 bytes into a block and
    // the third 16 bytes into one.
    for (int i = 0; i < 1000; ++i)
        sha1Update(context, bytes(piece), 1000);
    QCOMPARE(finish(context), std::string("34aa973cd4c4daa4f61eeb2bdbad27316534016f"));
}

void TestSha1::formsAgreeOnEveryLength()
{
    if (!sha1ForceImplementation(Sha1Implementation::ShaExtensions))
        QSKIP("This processor or build lacks the SHA extensions");

    // Every length from 0 to four blocks past the read buffer. The prefix of
    // whole blocks is carried forward on each form, so each length costs only
    // its tail and padding, yet every digest is a complete one.
    const int limit = 262144 + 4 * 64;
    const quint32 seed = 0x5EED1u;
    QRandomGenerator random(seed);
    QByteArray data(limit, Qt::Uninitialized);
    // fillRange counts 32-bit words, not bytes: 262400 / 4 = 65600 words. The limit must stay a
    // multiple of 4, or the last bytes would remain uninitialised.
    random.fillRange(reinterpret_cast<quint32*>(data.data()), limit / 4);

    Sha1Context prefix[2];
    const Sha1Implementation both[2] = {Sha1Implementation::Portable, Sha1Implementation::ShaExtensions};
    for (Sha1Context& c : prefix)
        sha1Init(c);

    for (int blockStart = 0; blockStart <= limit; blockStart += 64) {
        // On the final pass blockStart equals limit, so only tail 0 runs, which hashes the full
        // buffer length without reading beyond it.
        for (int tail = 0; tail < 64 && blockStart + tail <= limit; ++tail) {
            std::string digest[2];
            for (int f = 0; f < 2; ++f) {
                // Both the update and the finalising below use the form forced here, so it must be
                // switched before each of the two digests.
                sha1ForceImplementation(both[f]);
                // Works on a copy, because the prefix must stay at a block boundary for the next
                // tail.
                Sha1Context c = prefix[f];
                sha1Update(c, bytes(data) + blockStart, static_cast<std::uint32_t>(tail));
                digest[f] = finish(c);
            }
            if (digest[0] != digest[1])
                QFAIL(qPrintable(QStringLiteral("Forms differ at length %1 (seed %2): %3 vs %4")
                                     .arg(blockStart + tail)
                                     .arg(seed)
                                     .arg(QString::fromStdString(digest[0]), QString::fromStdString(digest[1]))));
        }
        // Advances both prefixes only after all tails of this block are done. The check stops the
        // last pass from reading 64 bytes past the end.
        if (blockStart + 64 <= limit) {
            for (int f = 0; f < 2; ++f) {
                sha1ForceImplementation(both[f]);
                sha1Update(prefix[f], bytes(data) + blockStart, 64);
            }
        }
    }
    // And the forms agree on the whole buffer hashed in one call (many blocks per compression call).
    std::string whole[2];
    for (int f = 0; f < 2; ++f) {
        sha1ForceImplementation(both[f]);
        whole[f] = digestOf(data);
    }
    QCOMPARE(whole[1], whole[0]);
}

void TestSha1::automaticChoice()
{
    QVERIFY(sha1ForceImplementation(Sha1Implementation::Automatic));
    const Sha1Implementation expected =
        sha1HasShaExtensions() ? Sha1Implementation::ShaExtensions : Sha1Implementation::Portable;
    QCOMPARE(sha1ActiveImplementation(), expected);
    // Forcing the portable form first gives a known starting point for the refusal check below.
    QVERIFY(sha1ForceImplementation(Sha1Implementation::Portable));
    QCOMPARE(sha1ActiveImplementation(), Sha1Implementation::Portable);
    if (!sha1HasShaExtensions()) {
        // A refused request must return false and leave the earlier selection active.
        QVERIFY(!sha1ForceImplementation(Sha1Implementation::ShaExtensions));
        QCOMPARE(sha1ActiveImplementation(), Sha1Implementation::Portable);
    }
}

void TestSha1::toHexPadsAndLowercases()
{
    // 0x00 and 0x0f need a leading zero to give two digits, and 0xa0, 0xff and 0x5c show letters
    // in lower case.
    const unsigned char input[] = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
    QCOMPARE(toHex(input, sizeof input), std::string("000fa0ff5c"));
    QCOMPARE(toHex(input, 0), std::string());
}

QTEST_GUILESS_MAIN(TestSha1)
#include "tst_sha1.moc"
