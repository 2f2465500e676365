// veska-cli key: a key pair made with a passphrase from a private file or typed
// twice on a terminal, the fingerprint printed by both actions, and each refusal
// with its exit code and nothing left behind.

#include "processrun.h"
#include "ptyrun.h"
#include "temptree.h"

#include "sign/keyfile.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Holds no newline. The passphrase files and the typed answers add one, and the key must then open
// with these bytes alone.
const QByteArray Passphrase = "a long and private passphrase";

// Without a controlling terminal, so that no run can ever wait on the one the
// tests were started from.
void leaveTerminal()
{
    ::setsid();
}

// The modifier runs in the child between fork and exec, where little more than plain system calls
// may be used. There setsid takes the child out of the terminal's session, while the test process
// keeps its own.
ProcessRun runKey(const QStringList& arguments)
{
    QProcess process;
    process.setChildProcessModifier(leaveTerminal);
    return runProcess(process, QStringLiteral(VESKA_CLI_PATH), QStringList{QStringLiteral("key")} + arguments);
}

std::string native(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// Sorted by name, so that two listings of the same tree can be compared as lists.
QStringList entries(const TempTree& tree)
{
    return QDir(tree.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Returns an empty path if the file could not be written or its mode not set, so callers need one
// check. The mode is set with chmod after the writing, which makes it exact whatever the umask is.
QString privateFile(TempTree& tree, const QString& name, const QByteArray& content, mode_t mode = 0600)
{
    const QString path = tree.writeFile(name, content);
    if (!path.isEmpty() && ::chmod(QFile::encodeName(path).constData(), mode) != 0)
        return QString();
    return path;
}

// The secret key opened with passphrase, its public key's fingerprint, or a reason.
QString openedFingerprint(const QString& path, const QByteArray& passphrase)
{
    // Opens the file through the signing functions and not through the program, as an independent
    // check of what the program wrote. A failure comes back as text starting with "not opened", so
    // that a failed comparison shows the reason.
    signing::Passphrase given;
    given.assign(passphrase.constData(), std::size_t(passphrase.size()));
    signing::SecretKey key;
    const signing::KeyError error = signing::loadSecretKey(native(path), given, key);
    if (error)
        return QStringLiteral("not opened: ") + QString::fromStdString(error.message);
    return QString::fromStdString(signing::fingerprint(key.publicKey()));
}

} // namespace

// The tests share no state: each row makes its own TempTree, so they can run in any order or
// alone. The generate tests give the passphrase by file or on a pseudo-terminal, and the refusals
// check that the tree is as it was before.
class TestCliKey : public QObject
{
    Q_OBJECT

private slots:
    void generateWithPassphraseFile_data();
    void generateWithPassphraseFile();
    void generateOnTerminal_data();
    void generateOnTerminal();
    void generateRefuses_data();
    void generateRefuses();
    void fingerprint_data();
    void fingerprint();
};

void TestCliKey::generateWithPassphraseFile_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("shown"); // the name as the listing shows it
    QTest::addColumn<QByteArray>("mark");  // what starts its lines
    QTest::newRow("plain") << QByteArray("signing-key") << QByteArray("signing-key") << QByteArray();
    // The file really has a newline and a tab in its name. In the listing they become a backslash
    // and a letter, so that the entry stays on one line with one tab, and a backslash in front
    // marks the line as escaped.
    QTest::newRow("a new line in the name")
        << QByteArray("forged\nsecret\tkey") << QByteArray("forged\\nsecret\\tkey") << QByteArray("\\");
}

// Prints the fingerprint and both paths; the secret file is 0600 and opens
// with the file's passphrase into the key its public file names.
void TestCliKey::generateWithPassphraseFile()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, shown);
    QFETCH(QByteArray, mark);
    TempTree tree;
    // The file ends in a newline, but the key is opened below with Passphrase alone, so the
    // newline must not count as part of it.
    const QString passFile = privateFile(tree, QStringLiteral("pass"), Passphrase + "\n");
    QVERIFY(!passFile.isEmpty());
    const QByteArray dir = QFile::encodeName(tree.path());
    const QString out = QFile::decodeName(dir + '/' + name);
    const ProcessRun run = runKey(
        {QStringLiteral("generate"), QStringLiteral("--out"), out, QStringLiteral("--passphrase-file"), passFile});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.err, QByteArray());

    const QList<QByteArray> lines = run.out.split('\n');
    // Three lines and the empty piece after the last newline.
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[0].startsWith("fingerprint\tSHA256:"));
    // "fingerprint" and its tab are 12 bytes, so what is left starts with "SHA256:" and can be
    // compared with the bare fingerprint.
    const QByteArray printed = lines[0].mid(12);
    // In the second row the line starts with a backslash, then "secret", a tab, the directory and
    // the escaped name. The directory is expected as it is, so it must hold nothing that needs
    // escaping.
    QCOMPARE(lines[1], mark + "secret\t" + dir + '/' + shown);
    QCOMPARE(lines[2], mark + "public\t" + dir + '/' + shown + ".pub");
    QCOMPARE(lines[3], QByteArray());
    QVERIFY(!run.out.contains(Passphrase));

    struct stat facts;
    QCOMPARE(::stat(native(out).c_str(), &facts), 0);
    // The mask drops the file type and keeps the set-id and sticky bits along with the
    // permissions, so none of those may be set either.
    QCOMPARE(facts.st_mode & 07777, mode_t(0600));
    QCOMPARE(openedFingerprint(out, Passphrase), QString::fromLatin1(printed));
    // One blank more is another passphrase: apart from the newline at the end, what is given
    // counts byte for byte.
    QVERIFY(openedFingerprint(out, Passphrase + " ").startsWith(QLatin1String("not opened")));

    // This action prints the value alone, without the label that generate puts before it.
    const ProcessRun fingerprint = runKey({QStringLiteral("fingerprint"), out + QStringLiteral(".pub")});
    QCOMPARE(fingerprint.exitCode, 0);
    QCOMPARE(fingerprint.out, printed + '\n');
}

void TestCliKey::generateOnTerminal_data()
{
    // A step is a prompt to wait for and what is then typed. The prompts are compared as text, so
    // new wording in the program has to be followed here.
    QTest::addColumn<QList<PtyStep>>("steps");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message"); // on the terminal, for a refusal

    const QByteArray first = "Passphrase for the new key: ";
    const QByteArray again = "The same passphrase again: ";
    QTest::newRow("the same twice") << QList<PtyStep>{{first, Passphrase + "\n"}, {again, Passphrase + "\n"}} << 0
                                    << QByteArray();
    QTest::newRow("two that differ") << QList<PtyStep>{{first, Passphrase + "\n"}, {again, Passphrase + "!\n"}} << 16
                                     << QByteArray("the two passphrases differ");
    // There is one step only: an empty first answer is refused at once, and the second prompt does
    // not come.
    QTest::newRow("empty") << QList<PtyStep>{{first, "\n"}} << 16 << QByteArray("empty passphrase");
}

// Asked on the terminal with echo off: what is typed never shows, and the
// key opens with it; a refused answer leaves no file.
void TestCliKey::generateOnTerminal()
{
    QFETCH(QList<PtyStep>, steps);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);
    TempTree tree;
    // Made before the child is started, as execl needs a pointer to bytes that stay in place.
    const QByteArray out = QFile::encodeName(tree.path(QStringLiteral("key")));
    const PtyRun run = runOnTerminal(
        [&]() {
            ::execl(VESKA_CLI_PATH, "veska-cli", "key", "generate", "--out", out.constData(),
                    static_cast<char*>(nullptr));
            // Reached only if execl fails. 127 is what shells use for a command that could not be
            // run, and no row expects it.
            return 127;
        },
        steps);
    // Checked first, since the exit code and the screen mean little if the dialogue itself went
    // wrong.
    QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
    QVERIFY2(run.exitCode == exitCode, run.screen.constData());
    // One entry for each step, all false. The lengths must agree as well, so two steps need two
    // prompts at which echo was off.
    QCOMPARE(run.echoAtPrompt, QList<bool>(steps.size(), false));
    // The program must turn echo on again before it ends, after a refusal too, or the user's shell
    // would be left without it.
    QVERIFY(run.echoAtEnd);
    QVERIFY(!run.screen.contains(Passphrase));
    if (exitCode == 0) {
        // The terminal turns each newline of the output into "\r\n", hence the difference from the
        // lines read through a pipe.
        QVERIFY2(run.screen.contains("\r\nfingerprint\tSHA256:"), run.screen.constData());
        QVERIFY(run.screen.contains("\r\nsecret\t" + out + "\r\npublic\t" + out + ".pub\r\n"));
        QVERIFY(!openedFingerprint(QFile::decodeName(out), Passphrase).startsWith(QLatin1String("not opened")));
    } else {
        QVERIFY2(run.screen.contains(message), run.screen.constData());
        // No passphrase file is made in this test, so after a refusal the tree must be completely
        // empty.
        QCOMPARE(entries(tree), QStringList());
    }
}

void TestCliKey::generateRefuses_data()
{
    // In the arguments, KEY stands for the key's path and PASS for the passphrase file's.
    QTest::addColumn<QStringList>("arguments");
    // Names a state that generateRefuses sets up before the run; an empty value means just the
    // usual PASS file and DIR. A new name here needs its branch there.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message");
    const QString out = QStringLiteral("--out");
    const QString pass = QStringLiteral("--passphrase-file");
    const QString generate = QStringLiteral("generate");
    const QString key = QStringLiteral("KEY");
    const QString passFile = QStringLiteral("PASS");

    // Exit code 16 stands for arguments or a passphrase that are refused and for key files already
    // present; 17, in the last three rows, for a file that cannot be read or made.
    QTest::newRow("no --out") << QStringList{generate, pass, passFile} << QString() << 16 << QByteArray("needs --out");
    QTest::newRow("empty --out") << QStringList{generate, out, QString(), pass, passFile} << QString() << 16
                                 << QByteArray("--out needs a file name");
    QTest::newRow("an argument") << QStringList{generate, out, key, pass, passFile, QStringLiteral("extra")}
                                 << QString() << 16 << QByteArray("takes no arguments");
    QTest::newRow("the secret file exists") << QStringList{generate, out, key, pass, passFile}
                                            << QStringLiteral("secret exists") << 16 << QByteArray("already exists");
    // Either of the two files is enough for a refusal, so a pair is not made half new and half
    // old.
    QTest::newRow("the public file exists") << QStringList{generate, out, key, pass, passFile}
                                            << QStringLiteral("public exists") << 16 << QByteArray("already exists");
    QTest::newRow("empty passphrase") << QStringList{generate, out, key, pass, passFile}
                                      << QStringLiteral("empty passphrase") << 16 << QByteArray("empty");
    // The file gets mode 0644 and is otherwise good, so its permissions alone cause the refusal.
    QTest::newRow("passphrase file readable by all")
        << QStringList{generate, out, key, pass, passFile} << QStringLiteral("readable passphrase") << 16
        << QByteArray("chmod 600");
    // runKey has taken the terminal away, so there is nobody to ask. The program must refuse
    // instead of waiting, and name the option that helps.
    QTest::newRow("no terminal, no passphrase file")
        << QStringList{generate, out, key} << QString() << 16 << QByteArray("--passphrase-file");
    QTest::newRow("unknown action") << QStringList{QStringLiteral("sign"), key} << QString() << 16
                                    << QByteArray("unknown action");
    // Arguments can be read in the process list, and the program has no option that takes the
    // passphrase itself.
    QTest::newRow("a passphrase as an argument")
        << QStringList{generate, out, key, QStringLiteral("--passphrase=secret")} << QString() << 16
        << QByteArray("Unknown option 'passphrase'");
    QTest::newRow("passphrase file missing") << QStringList{generate, out, key, pass, QStringLiteral("MISSING")}
                                             << QString() << 17 << QByteArray("No such file");
    QTest::newRow("passphrase file a directory") << QStringList{generate, out, key, pass, QStringLiteral("DIR")}
                                                 << QString() << 17 << QByteArray("not a regular file");
    QTest::newRow("key in a missing folder")
        << QStringList{generate, out, QStringLiteral("MISSING/key"), pass, passFile} << QString() << 17
        << QByteArray("No such file");
}

// Each refusal says why on standard error, exits with its code, makes no file
// and leaves what stood there as it was; the passphrase never shows.
void TestCliKey::generateRefuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, setup);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);
    TempTree tree;
    // PASS is made in every row, also where the arguments do not name it. For the empty passphrase
    // it holds a newline and nothing else.
    QVERIFY(!privateFile(tree, QStringLiteral("PASS"),
                         setup == QLatin1String("empty passphrase") ? QByteArray("\n") : Passphrase + "\n",
                         setup == QLatin1String("readable passphrase") ? 0644 : 0600)
                 .isEmpty());
    QVERIFY(!tree.makeDir(QStringLiteral("DIR")).isEmpty());
    if (setup == QLatin1String("secret exists"))
        tree.writeFile(QStringLiteral("KEY"), "mine");
    if (setup == QLatin1String("public exists"))
        tree.writeFile(QStringLiteral("KEY.pub"), "mine");
    // Taken after the setup, so PASS, DIR and a key file put there beforehand belong to the
    // expected state.
    const QStringList before = entries(tree);
    // The placeholders are also the names of the files in the tree, so replacing one means just
    // making it absolute. MISSING is not created, and "MISSING/key" becomes a path in a folder
    // that does not exist. Options and other words stay as they are.
    for (QString& argument : arguments) {
        if (argument == QLatin1String("KEY") || argument == QLatin1String("PASS") ||
            argument == QLatin1String("MISSING") || argument == QLatin1String("DIR") ||
            argument.startsWith(QLatin1String("MISSING/")))
            argument = tree.path(argument);
    }

    const ProcessRun run = runKey(arguments);
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    QVERIFY2(run.err.contains(message), run.err.constData());
    QCOMPARE(run.out, QByteArray());
    QVERIFY(!run.err.contains(Passphrase));
    QCOMPARE(entries(tree), before);
    // The list of names cannot show that a file was overwritten, so the content is compared too.
    // In rows where neither key file was set up, the loop finds nothing to read.
    for (const QString& name : {QStringLiteral("KEY"), QStringLiteral("KEY.pub")}) {
        QFile kept(tree.path(name));
        if (kept.exists()) {
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), QByteArray("mine"));
        }
    }
}

void TestCliKey::fingerprint_data()
{
    QTest::addColumn<QStringList>("arguments"); // PUB, SECRET, DAMAGED, MISSING stand for files
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("public key file") << QStringList{QStringLiteral("PUB")} << 0 << QByteArray();
    // The secret file is recognised for what it is, and the message says so instead of calling it
    // damaged.
    QTest::newRow("the secret key file") << QStringList{QStringLiteral("SECRET")} << 17
                                         << QByteArray("not a public key file, but a secret key file");
    QTest::newRow("a damaged public key file")
        << QStringList{QStringLiteral("DAMAGED")} << 17 << QByteArray("fingerprint line does not match");
    QTest::newRow("missing") << QStringList{QStringLiteral("MISSING")} << 17 << QByteArray("No such file");
    QTest::newRow("no file") << QStringList() << 16 << QByteArray("one public key file");
    QTest::newRow("two files") << QStringList{QStringLiteral("PUB"), QStringLiteral("PUB")} << 16
                               << QByteArray("one public key file");
}

void TestCliKey::fingerprint()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);
    TempTree tree;
    const QString secretPath = tree.path(QStringLiteral("SECRET"));
    signing::Passphrase given;
    given.assign(Passphrase.constData(), std::size_t(Passphrase.size()));
    signing::PublicKey made{};
    // The lowest limits will do, since no row opens the secret key again. The public key is also
    // returned in made, so the expected fingerprint does not have to be read from the file.
    const signing::KeyError error = signing::generateKeyFiles(native(secretPath), native(tree.path("PUB")), given,
                                                              signing::minimumKdfLimits(), &made);
    QVERIFY2(!error, error.message.c_str());
    QFile publicFile(tree.path(QStringLiteral("PUB")));
    QVERIFY(publicFile.open(QIODevice::ReadOnly));
    const QByteArray content = publicFile.readAll();
    QByteArray damaged = content;
    // "\nkey " is five bytes long, so the index points at the first character of the key's value.
    // An A becomes B and anything else becomes A, so the character is sure to change, while the
    // fingerprint line keeps the old value and no longer matches.
    damaged[damaged.indexOf("\nkey ") + 5] = damaged[damaged.indexOf("\nkey ") + 5] == 'A' ? 'B' : 'A';
    tree.writeFile(QStringLiteral("DAMAGED"), damaged);
    // Here every argument is a file name, so all are made absolute. MISSING is the one that is not
    // written.
    for (QString& argument : arguments)
        argument = tree.path(argument);

    const ProcessRun run = runKey(QStringList{QStringLiteral("fingerprint")} + arguments);
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    if (exitCode == 0) {
        // The expected value comes from the key in memory, and the program's from the file it was
        // given.
        QCOMPARE(run.out, QByteArray::fromStdString(signing::fingerprint(made)) + '\n');
        QCOMPARE(run.err, QByteArray());
    } else {
        QCOMPARE(run.out, QByteArray());
        QVERIFY2(run.err.contains(message), run.err.constData());
    }
}

// No display is needed for these tests either; the terminal runs use a pseudo-terminal.
QTEST_GUILESS_MAIN(TestCliKey)
#include "tst_clikey.moc"
