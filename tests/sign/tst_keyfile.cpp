// The key files: a new pair written safely, the secret key opening only with
// its passphrase, and every damaged, cut, foreign or unsafe file refused with
// its own problem.

#include "temptree.h"

#include "sign/keyfile.h"

#include <QCryptographicHash>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using signing::KdfLimits;
using signing::KeyError;
using signing::KeyProblem;
using signing::Passphrase;
using signing::PublicKey;
using signing::SecretKey;

Q_DECLARE_METATYPE(KeyProblem)

namespace {

const QByteArray RightPassphrase = "correct horse battery";

std::string native(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

Passphrase passphraseOf(const QByteArray& text)
{
    Passphrase passphrase;
    passphrase.assign(text.constData(), std::size_t(text.size()));
    return passphrase;
}

mode_t modeOf(const QString& path)
{
    struct stat facts;
    return ::lstat(QFile::encodeName(path).constData(), &facts) == 0 ? facts.st_mode & 07777 : mode_t(-1);
}

// content with the value of its line `name` replaced; with recheck, its check
// line recomputed as a forger would, so that only the secretbox can tell.
QByteArray withLine(const QByteArray& content, const QByteArray& name, const QByteArray& value, bool recheck)
{
    QList<QByteArray> lines = content.split('\n');
    for (QByteArray& line : lines) {
        if (line.startsWith(name + ' '))
            line = name + ' ' + value;
    }
    QByteArray result = lines.join('\n');
    if (recheck) {
        const qsizetype at = result.indexOf("\ncheck ") + 1;
        const QByteArray above = result.left(at);
        const QByteArray digest = QCryptographicHash::hash(above, QCryptographicHash::Sha256).toBase64();
        result = above + "check " + digest + "\n";
    }
    return result;
}

QByteArray lineValue(const QByteArray& content, const QByteArray& name)
{
    for (const QByteArray& line : content.split('\n')) {
        if (line.startsWith(name + ' '))
            return line.mid(name.size() + 1);
    }
    return QByteArray();
}

// value with its first base64 character changed to another.
QByteArray alteredBase64(QByteArray value)
{
    value[0] = value[0] == 'A' ? 'B' : 'A';
    return value;
}

} // namespace

class TestKeyFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void generatedPairLoads();
    void generateRefuses_data();
    void generateRefuses();
    void failedPublicFileLeavesNoSecretFile();
    void raisedLimitsAreKept();
    void loadSecretKey_data();
    void loadSecretKey();
    void loadPublicKey_data();
    void loadPublicKey();
    void unreadableEntries_data();
    void unreadableEntries();

private:
    TempTree m_tree;
    QByteArray m_secret; // the pair initTestCase made
    QByteArray m_public;
    PublicKey m_publicKey{};
};

// One pair, sealed with the weakest limits accepted so that each load stays quick.
void TestKeyFile::initTestCase()
{
    QVERIFY(m_tree.isValid());
    const QString secretPath = m_tree.path(QStringLiteral("made"));
    const KeyError error =
        signing::generateKeyFiles(native(secretPath), native(secretPath + ".pub"), passphraseOf(RightPassphrase),
                                  signing::minimumKdfLimits(), &m_publicKey);
    QVERIFY2(!error, error.message.c_str());
    QFile secret(secretPath);
    QFile publicFile(secretPath + ".pub");
    QVERIFY(secret.open(QIODevice::ReadOnly) && publicFile.open(QIODevice::ReadOnly));
    m_secret = secret.readAll();
    m_public = publicFile.readAll();
}

// Mode 0600 whatever the umask allows, the public file beside it, and the
// secret key inside the one the public file names, signing what it verifies.
void TestKeyFile::generatedPairLoads()
{
    TempTree tree;
    const QString secretPath = tree.path(QStringLiteral("key"));
    const mode_t oldMask = ::umask(0);
    PublicKey made{};
    const KeyError error = signing::generateKeyFiles(native(secretPath), signing::publicKeyPath(native(secretPath)),
                                                     passphraseOf(RightPassphrase), signing::minimumKdfLimits(), &made);
    ::umask(oldMask);
    QVERIFY2(!error, error.message.c_str());
    QCOMPARE(modeOf(secretPath), mode_t(0600));
    QCOMPARE(modeOf(secretPath + ".pub"), mode_t(0644));

    PublicKey loaded{};
    const KeyError publicError = signing::loadPublicKey(native(secretPath + ".pub"), loaded);
    QVERIFY2(!publicError, publicError.message.c_str());
    QVERIFY(loaded == made);
    SecretKey key;
    const KeyError secretError = signing::loadSecretKey(native(secretPath), passphraseOf(RightPassphrase), key);
    QVERIFY2(!secretError, secretError.message.c_str());
    QVERIFY(key.publicKey() == made);
    const std::optional<signing::Signature> signature = key.sign("baseline", 8);
    QVERIFY(signature);
    QVERIFY(signing::verify(loaded, "baseline", 8, *signature));

    // The file holds nothing of the passphrase, and a second pair is another key.
    QFile secret(secretPath);
    QVERIFY(secret.open(QIODevice::ReadOnly));
    QVERIFY(!secret.readAll().contains(RightPassphrase));
    QVERIFY(made != m_publicKey);
}

void TestKeyFile::generateRefuses_data()
{
    QTest::addColumn<QString>("existing"); // what stands where a file is to be made
    QTest::addColumn<QByteArray>("passphrase");
    QTest::addColumn<int>("ops");
    QTest::addColumn<KeyProblem>("problem");
    const int ops = int(signing::minimumKdfLimits().ops);
    QTest::newRow("the secret file exists") << QStringLiteral("secret") << RightPassphrase << ops << KeyProblem::Exists;
    QTest::newRow("the public file exists") << QStringLiteral("public") << RightPassphrase << ops << KeyProblem::Exists;
    QTest::newRow("a dangling link at the secret path")
        << QStringLiteral("link") << RightPassphrase << ops << KeyProblem::Exists;
    QTest::newRow("empty passphrase") << QString() << QByteArray() << ops << KeyProblem::EmptyPassphrase;
    QTest::newRow("limits below the minimum")
        << QString() << RightPassphrase << ops - 1 << KeyProblem::UnsupportedParameters;
    QTest::newRow("limits above the maximum")
        << QString() << RightPassphrase << int(signing::maximumKdfLimits().ops) + 1
        << KeyProblem::UnsupportedParameters;
}

// Nothing is written over, nothing is made, what stood there stays as it was.
void TestKeyFile::generateRefuses()
{
    QFETCH(QString, existing);
    QFETCH(QByteArray, passphrase);
    QFETCH(int, ops);
    QFETCH(KeyProblem, problem);
    TempTree tree;
    const QString secretPath = tree.path(QStringLiteral("key"));
    const QString publicPath = secretPath + ".pub";
    const QString target = tree.path(QStringLiteral("target"));
    if (existing == QLatin1String("secret"))
        tree.writeFile(QStringLiteral("key"), "mine");
    else if (existing == QLatin1String("public"))
        tree.writeFile(QStringLiteral("key.pub"), "mine");
    else if (existing == QLatin1String("link"))
        QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(secretPath).constData()), 0);

    KdfLimits limits = signing::minimumKdfLimits();
    limits.ops = static_cast<unsigned long long>(ops);
    const KeyError error =
        signing::generateKeyFiles(native(secretPath), native(publicPath), passphraseOf(passphrase), limits);
    QVERIFY2(error.problem == problem, error.message.c_str());
    QVERIFY(!error.message.empty());
    QStringList left = QDir(tree.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    QStringList expected;
    if (existing == QLatin1String("secret") || existing == QLatin1String("link"))
        expected << QStringLiteral("key");
    if (existing == QLatin1String("public"))
        expected << QStringLiteral("key.pub");
    QCOMPARE(left, expected);
    if (existing == QLatin1String("secret") || existing == QLatin1String("public")) {
        QFile kept(tree.path(expected.constFirst()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("mine"));
    }
    QVERIFY(!QFileInfo::exists(target));
}

// The public file cannot be made (its folder is missing): the secret file
// already written goes too, and a missing folder for the secret file makes nothing.
void TestKeyFile::failedPublicFileLeavesNoSecretFile()
{
    TempTree tree;
    const QString secretPath = tree.path(QStringLiteral("key"));
    KeyError error = signing::generateKeyFiles(native(secretPath), native(tree.path(QStringLiteral("gone/key.pub"))),
                                               passphraseOf(RightPassphrase), signing::minimumKdfLimits());
    QCOMPARE(error.problem, KeyProblem::CannotWrite);
    QVERIFY(!QFileInfo::exists(secretPath));
    error = signing::generateKeyFiles(native(tree.path(QStringLiteral("gone/key"))), native(secretPath + ".pub"),
                                      passphraseOf(RightPassphrase), signing::minimumKdfLimits());
    QCOMPARE(error.problem, KeyProblem::CannotWrite);
    QVERIFY(QDir(tree.path()).isEmpty(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot));
}

// The limits a key was sealed with are read back from its file, not assumed.
void TestKeyFile::raisedLimitsAreKept()
{
    TempTree tree;
    const QString secretPath = tree.path(QStringLiteral("key"));
    KdfLimits raised = signing::minimumKdfLimits();
    raised.ops += 2;
    raised.mem += 1 << 20;
    const KeyError error = signing::generateKeyFiles(native(secretPath), native(secretPath + ".pub"),
                                                     passphraseOf(RightPassphrase), raised);
    QVERIFY2(!error, error.message.c_str());
    signing::SealedKey sealed;
    const KeyError readError = signing::readSealedKey(native(secretPath), sealed);
    QVERIFY2(!readError, readError.message.c_str());
    QCOMPARE(sealed.limits.ops, raised.ops);
    QCOMPARE(sealed.limits.mem, raised.mem);
    SecretKey key;
    const KeyError openError = signing::unsealKey(sealed, passphraseOf(RightPassphrase), key);
    QVERIFY2(!openError, openError.message.c_str());
    QVERIFY(key.publicKey() == sealed.publicKey);
}

void TestKeyFile::loadSecretKey_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("passphrase");
    QTest::addColumn<KeyProblem>("problem");
    const QByteArray& good = m_secret;
    const QByteArray right = RightPassphrase;
    const qsizetype sealedAt = good.indexOf("\nsealed ") + 1;

    QTest::newRow("as made") << good << 0600 << right << KeyProblem::None;
    QTest::newRow("owner may only read") << good << 0400 << right << KeyProblem::None;
    QTest::newRow("wrong passphrase") << good << 0600 << QByteArray("correct horse batterY")
                                      << KeyProblem::WrongPassphrase;
    QTest::newRow("empty passphrase") << good << 0600 << QByteArray() << KeyProblem::WrongPassphrase;
    QTest::newRow("readable by all") << good << 0644 << right << KeyProblem::UnsafePermissions;
    QTest::newRow("readable by the group") << good << 0640 << right << KeyProblem::UnsafePermissions;
    QTest::newRow("writable by others") << good << 0602 << right << KeyProblem::UnsafePermissions;

    QTest::newRow("empty file") << QByteArray() << 0600 << right << KeyProblem::Truncated;
    QTest::newRow("cut in the magic line") << good.left(9) << 0600 << right << KeyProblem::Truncated;
    QTest::newRow("cut in the sealed line") << good.left(sealedAt + 20) << 0600 << right << KeyProblem::Truncated;
    QTest::newRow("cut after the sealed line")
        << good.left(good.indexOf("\npublic ") + 1) << 0600 << right << KeyProblem::Truncated;
    QTest::newRow("last line end missing") << good.chopped(1) << 0600 << right << KeyProblem::Truncated;

    const QByteArray sealed = lineValue(good, "sealed");
    QTest::newRow("a sealed byte altered")
        << withLine(good, "sealed", alteredBase64(sealed), false) << 0600 << right << KeyProblem::Damaged;
    QTest::newRow("a sealed byte altered, check forged")
        << withLine(good, "sealed", alteredBase64(sealed), true) << 0600 << right << KeyProblem::WrongPassphrase;
    QTest::newRow("the salt altered, check forged")
        << withLine(good, "salt", alteredBase64(lineValue(good, "salt")), true) << 0600 << right
        << KeyProblem::WrongPassphrase;
    QTest::newRow("the nonce altered, check forged")
        << withLine(good, "nonce", alteredBase64(lineValue(good, "nonce")), true) << 0600 << right
        << KeyProblem::WrongPassphrase;
    QTest::newRow("other limits, check forged")
        << withLine(good, "kdf", "argon2id13 ops=3 mem=67108864", true) << 0600 << right << KeyProblem::WrongPassphrase;
    QTest::newRow("another public key, check forged")
        << withLine(good, "public", alteredBase64(lineValue(good, "public")), true) << 0600 << right
        << KeyProblem::Damaged;
    QTest::newRow("the check line altered") << withLine(good, "check", alteredBase64(lineValue(good, "check")), false)
                                            << 0600 << right << KeyProblem::Damaged;
    QTest::newRow("sealed bytes cut short, check forged")
        << withLine(good, "sealed", sealed.left(sealed.size() - 4), true) << 0600 << right << KeyProblem::Damaged;
    QTest::newRow("not base64, check forged")
        << withLine(good, "salt", "not*base64*at*all*======", true) << 0600 << right << KeyProblem::Damaged;
    QTest::newRow("a line missing") << withLine(good, "nonce", "", false).replace("\nnonce \n", "\n") << 0600 << right
                                    << KeyProblem::Damaged;
    QTest::newRow("text after the last line") << good + "more\n" << 0600 << right << KeyProblem::Damaged;

    QTest::newRow("another magic") << QByteArray("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEA\n") << 0600
                                   << right << KeyProblem::NotAKeyFile;
    QTest::newRow("the public key file") << m_public << 0600 << right << KeyProblem::NotAKeyFile;
    QTest::newRow("version 2") << QByteArray(good).replace("veska-secret-key 1\n", "veska-secret-key 2\n") << 0600
                               << right << KeyProblem::UnsupportedVersion;
    QTest::newRow("another algorithm, check forged")
        << withLine(good, "algorithm", "ed448", true) << 0600 << right << KeyProblem::UnsupportedParameters;
    QTest::newRow("another password hashing, check forged") << withLine(good, "kdf", "scrypt ops=3 mem=67108864", true)
                                                            << 0600 << right << KeyProblem::UnsupportedParameters;
    QTest::newRow("limits past the maximum, check forged")
        << withLine(good, "kdf", "argon2id13 ops=2 mem=1099511627776", true) << 0600 << right
        << KeyProblem::UnsupportedParameters;
    QTest::newRow("limits below the minimum, check forged")
        << withLine(good, "kdf", "argon2id13 ops=1 mem=67108864", true) << 0600 << right
        << KeyProblem::UnsupportedParameters;
}

void TestKeyFile::loadSecretKey()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(QByteArray, passphrase);
    QFETCH(KeyProblem, problem);
    TempTree tree;
    const QString path = tree.writeFile(QStringLiteral("key"), content);
    QVERIFY(!path.isEmpty());
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);

    SecretKey key = SecretKey::generate();
    const KeyError error = signing::loadSecretKey(native(path), passphraseOf(passphrase), key);
    QVERIFY2(error.problem == problem, error.message.c_str());
    if (problem == KeyProblem::None) {
        QVERIFY(key.publicKey() == m_publicKey);
    } else {
        QVERIFY(!error.message.empty());
        // A refused file leaves no key behind, not even the one held before.
        QVERIFY(key.isNull());
    }
}

void TestKeyFile::loadPublicKey_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<KeyProblem>("problem");
    const QByteArray& good = m_public;
    QTest::newRow("as made") << good << KeyProblem::None;
    QTest::newRow("the key altered") << withLine(good, "key", alteredBase64(lineValue(good, "key")), false)
                                     << KeyProblem::Damaged;
    QTest::newRow("the fingerprint altered")
        << withLine(good, "fingerprint", "SHA256:" + alteredBase64(lineValue(good, "fingerprint").mid(7)), false)
        << KeyProblem::Damaged;
    QTest::newRow("cut in the key line") << good.left(good.indexOf("\nkey ") + 12) << KeyProblem::Truncated;
    QTest::newRow("without its fingerprint line")
        << good.left(good.indexOf("\nfingerprint ") + 1) << KeyProblem::Truncated;
    QTest::newRow("the secret key file") << m_secret << KeyProblem::NotAKeyFile;
    QTest::newRow("an OpenSSH public key")
        << QByteArray("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHlQ me@host\n") << KeyProblem::NotAKeyFile;
    QTest::newRow("version 9") << QByteArray(good).replace("veska-public-key 1\n", "veska-public-key 9\n")
                               << KeyProblem::UnsupportedVersion;
    QTest::newRow("another algorithm") << withLine(good, "algorithm", "rsa", false)
                                       << KeyProblem::UnsupportedParameters;
}

void TestKeyFile::loadPublicKey()
{
    QFETCH(QByteArray, content);
    QFETCH(KeyProblem, problem);
    TempTree tree;
    const QString path = tree.writeFile(QStringLiteral("key.pub"), content);
    QVERIFY(!path.isEmpty());
    // A public key may be read by all.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    PublicKey key{};
    const KeyError error = signing::loadPublicKey(native(path), key);
    QVERIFY2(error.problem == problem, error.message.c_str());
    if (problem == KeyProblem::None)
        QVERIFY(key == m_publicKey);
}

void TestKeyFile::unreadableEntries_data()
{
    QTest::addColumn<bool>("directory");
    QTest::addColumn<KeyProblem>("problem");
    QTest::newRow("missing") << false << KeyProblem::CannotRead;
    QTest::newRow("directory") << true << KeyProblem::NotRegularFile;
}

void TestKeyFile::unreadableEntries()
{
    QFETCH(bool, directory);
    QFETCH(KeyProblem, problem);
    TempTree tree;
    const QString path = tree.path(QStringLiteral("key"));
    if (directory)
        QVERIFY(!tree.makeDir(QStringLiteral("key")).isEmpty());
    SecretKey key;
    QCOMPARE(signing::loadSecretKey(native(path), passphraseOf(RightPassphrase), key).problem, problem);
    PublicKey publicKey{};
    QCOMPARE(signing::loadPublicKey(native(path), publicKey).problem, problem);
}

QTEST_GUILESS_MAIN(TestKeyFile)
#include "tst_keyfile.moc"
