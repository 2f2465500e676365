// The passphrase that seals a key: the first line of a file only its owner can
// use, or a line typed on the terminal with echo off, the terminal as it was
// afterwards, and a new one asked twice.

#include "childrun.h"
#include "ptyrun.h"
#include "temptree.h"

#include "sign/passphrase.h"

#include <QtTest>

#include <sys/stat.h>

using signing::KeyError;
using signing::KeyProblem;
using signing::Passphrase;

// QFETCH and addColumn pass values through QVariant, so the enum must be a declared metatype
// before a data table can have a column of it.
Q_DECLARE_METATYPE(KeyProblem)

namespace {

// Copies by the stored size and not up to a zero byte, so a passphrase such as the six bytes of
// the "any bytes" row is compared whole.
QByteArray bytesOf(const Passphrase& passphrase)
{
    return QByteArray(reinterpret_cast<const char*>(passphrase.data()), qsizetype(passphrase.size()));
}

// What a child on the terminal reports: its problem, then the passphrase read.
struct Reported
{
    // Turns true only when the pipe held at least an int, which tells a child that died before its
    // write from one that reported KeyProblem::None.
    bool whole = false;
    KeyProblem problem = KeyProblem::None;
    QByteArray passphrase;
};

// Runs ask in a child on a pseudo-terminal and reports what it read through a pipe.
PtyRun askOnTerminal(const std::function<KeyError(Passphrase&)>& ask, const QList<PtyStep>& steps, Reported& reported)
{
    // The pipe is made before the child starts, so that both processes hold it. The report cannot
    // go over the terminal, because the tests compare what the terminal shows.
    int channel[2];
    if (::pipe(channel) != 0) {
        PtyRun failed;
        failed.failure = QStringLiteral("pipe failed");
        return failed;
    }
    const PtyRun run = runOnTerminal(
        [&]() {
            ::close(channel[0]);
            Passphrase passphrase;
            const KeyError error = ask(passphrase);
            const int problem = int(error.problem);
            QByteArray answer(reinterpret_cast<const char*>(&problem), sizeof problem);
            answer += bytesOf(passphrase);
            // A short or failed write makes the child exit with 5. The parent reads only after
            // runOnTerminal has returned the child's exit, so the whole answer has to fit in the
            // pipe's buffer or this write would block.
            return ::write(channel[1], answer.constData(), std::size_t(answer.size())) == answer.size() ? 0 : 5;
        },
        steps);
    ::close(channel[1]);
    QByteArray answer;
    char chunk[4096];
    ssize_t got;
    // read returns 0 only when no write end is left open: the parent closed its own just above,
    // and the child's went with its exit. Were the parent's still open, the loop would wait
    // forever.
    while ((got = ::read(channel[0], chunk, sizeof chunk)) > 0)
        answer.append(chunk, got);
    ::close(channel[0]);
    int problem = 0;
    // Fewer bytes than an int leave reported as the caller made it, with whole still false. With a
    // four-byte int and the passphrase "pass" the answer has 8 bytes, and mid(4) gives back the
    // last four.
    if (answer.size() >= qsizetype(sizeof problem)) {
        std::memcpy(&problem, answer.constData(), sizeof problem);
        reported = Reported{true, KeyProblem(problem), answer.mid(sizeof problem)};
    }
    return run;
}

const QByteArray NewPrompt = "Passphrase for the new key: ";
const QByteArray AgainPrompt = "The same passphrase again: ";

} // namespace

class TestPassphrase : public QObject
{
    Q_OBJECT

private slots:
    void fromFile_data();
    void fromFile();
    void fromFileRefusesOtherEntries_data();
    void fromFileRefusesOtherEntries();
    void fromTerminal_data();
    void fromTerminal();
    void newFromTerminal_data();
    void newFromTerminal();
    void interruptedQuestionRestoresTheTerminal();
};

// The first line's bytes, whatever they are, and only them.
void TestPassphrase::fromFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<KeyProblem>("problem");
    QTest::addColumn<QByteArray>("passphrase");

    const QByteArray longest(int(Passphrase::MaxBytes), 'a');
    QTest::newRow("first line only") << QByteArray("correct horse\nsecond line\n") << 0600 << KeyProblem::None
                                     << QByteArray("correct horse");
    QTest::newRow("CRLF line end") << QByteArray("pass word\r\n") << 0600 << KeyProblem::None
                                   << QByteArray("pass word");
    QTest::newRow("no line end") << QByteArray("pass") << 0600 << KeyProblem::None << QByteArray("pass");
    // The length 6 is given because the literal holds a zero byte, at which QByteArray would
    // otherwise stop, leaving only "p".
    QTest::newRow("any bytes") << QByteArray("p\0\xff\t w", 6) << 0600 << KeyProblem::None
                               << QByteArray("p\0\xff\t w", 6);
    // An empty passphrase is a valid result from a file, unlike in newFromTerminal, which answers
    // EmptyPassphrase.
    QTest::newRow("empty first line") << QByteArray("\nnot this\n") << 0600 << KeyProblem::None << QByteArray();
    QTest::newRow("owner may only read") << QByteArray("pass\n") << 0400 << KeyProblem::None << QByteArray("pass");
    QTest::newRow("longest") << longest + "\n" << 0600 << KeyProblem::None << longest;
    QTest::newRow("one byte too long") << longest + "a\n" << 0600 << KeyProblem::PassphraseTooLong << QByteArray();
    QTest::newRow("too long, no line end") << longest + "aaaa" << 0600 << KeyProblem::PassphraseTooLong << QByteArray();
    // From here the content is fine and only the mode is wrong: one bit for the group or for
    // others is enough, a write bit (0620) as well as a read bit (0604, 0640).
    QTest::newRow("readable by all") << QByteArray("pass\n") << 0644 << KeyProblem::UnsafePermissions << QByteArray();
    QTest::newRow("readable by others") << QByteArray("pass\n") << 0604 << KeyProblem::UnsafePermissions
                                        << QByteArray();
    QTest::newRow("readable by the group")
        << QByteArray("pass\n") << 0640 << KeyProblem::UnsafePermissions << QByteArray();
    QTest::newRow("writable by the group")
        << QByteArray("pass\n") << 0620 << KeyProblem::UnsafePermissions << QByteArray();
}

void TestPassphrase::fromFile()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(KeyProblem, problem);
    QFETCH(QByteArray, passphrase);
    TempTree tree;
    const QString path = tree.writeFile(QStringLiteral("pass"), content);
    QVERIFY(!path.isEmpty());
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);

    Passphrase read;
    // Filled beforehand so that the refused rows, which expect no bytes, also prove that a failure
    // clears what the caller's object held.
    read.assign("left over", 9);
    const KeyError error = Passphrase::fromFile(QFile::encodeName(path).toStdString(), read);
    QVERIFY2(error.problem == problem, error.message.c_str());
    QCOMPARE(bytesOf(read), passphrase);
    if (error)
        QVERIFY(!error.message.empty());
}

// A missing file, a directory, a FIFO nobody writes to (refused at once,
// never waited on), and a private file of another user's.
void TestPassphrase::fromFileRefusesOtherEntries_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<KeyProblem>("problem");
    QTest::newRow("missing") << QStringLiteral("missing") << KeyProblem::CannotRead;
    QTest::newRow("directory") << QStringLiteral("directory") << KeyProblem::NotRegularFile;
    QTest::newRow("FIFO") << QStringLiteral("fifo") << KeyProblem::NotRegularFile;
    QTest::newRow("another user's") << QStringLiteral("other") << KeyProblem::UnsafePermissions;
}

void TestPassphrase::fromFileRefusesOtherEntries()
{
    QFETCH(QString, kind);
    QFETCH(KeyProblem, problem);
    TempTree tree;
    const QByteArray path = QFile::encodeName(tree.path(QStringLiteral("entry")));
    if (kind == QLatin1String("directory"))
        QVERIFY(!tree.makeDir(QStringLiteral("entry")).isEmpty());
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    else if (kind == QLatin1String("other")) {
        if (::geteuid() != 0)
            QSKIP("only root can give a file away");
        // Mode 0600 passes in the rows of fromFile, and the reader is root here, so the owner
        // 65534 is the one thing left to refuse.
        QVERIFY(!tree.writeFile(QStringLiteral("entry"), "pass\n").isEmpty());
        QCOMPARE(::chmod(path.constData(), 0600), 0);
        QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
    }

    // The reading is done in a child because opening a FIFO without a writer can block: a stuck
    // call then shows as run.ended being false instead of hanging the whole test.
    const ChildRun run = runInChild(10, [&]() {
        Passphrase read;
        const int found = int(Passphrase::fromFile(path.toStdString(), read).problem);
        return QByteArray(reinterpret_cast<const char*>(&found), sizeof found);
    });
    QVERIFY2(run.ended, qPrintable(run.failure));
    int found = -1;
    QCOMPARE(run.answer.size(), qsizetype(sizeof found));
    std::memcpy(&found, run.answer.constData(), sizeof found);
    QCOMPARE(KeyProblem(found), problem);
}

// Typed with echo off, and the echo back once the line is read.
void TestPassphrase::fromTerminal_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<KeyProblem>("problem");
    QTest::addColumn<QByteArray>("passphrase");
    QTest::newRow("a line") << QByteArray("tr0ub4dor & 3\n") << KeyProblem::None << QByteArray("tr0ub4dor & 3");
    QTest::newRow("UTF-8") << QByteArray("pässwörd\n") << KeyProblem::None << QByteArray("pässwörd");
    QTest::newRow("empty line") << QByteArray("\n") << KeyProblem::None << QByteArray();
    // Ctrl-D on an empty line ends the input without a line, and is told apart from the empty line
    // above, which is a valid answer here.
    QTest::newRow("end of input (Ctrl-D)") << QByteArray("\x04") << KeyProblem::Interrupted << QByteArray();
    QTest::newRow("too long") << QByteArray(int(Passphrase::MaxBytes) + 1, 'x') + "\n"
                              << KeyProblem::PassphraseTooLong << QByteArray();
}

void TestPassphrase::fromTerminal()
{
    QFETCH(QByteArray, typed);
    QFETCH(KeyProblem, problem);
    QFETCH(QByteArray, passphrase);
    Reported reported;
    const PtyRun run = askOnTerminal([](Passphrase& out) { return Passphrase::fromTerminal("Key passphrase: ", out); },
                                     {{"Key passphrase: ", typed}}, reported);
    QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
    QCOMPARE(run.exitCode, 0);
    QVERIFY(reported.whole);
    QCOMPARE(reported.problem, problem);
    QCOMPARE(reported.passphrase, passphrase);
    // One step, so one entry: echo was already off when the prompt appeared, so nothing typed at
    // it can show.
    QCOMPARE(run.echoAtPrompt, QList<bool>{false});
    QVERIFY(run.echoAtEnd);
    // Nothing typed shows, but the new line the question writes after it.
    QCOMPARE(run.screen, QByteArray("Key passphrase: \r\n"));
}

void TestPassphrase::newFromTerminal_data()
{
    QTest::addColumn<QList<PtyStep>>("steps");
    QTest::addColumn<KeyProblem>("problem");
    QTest::addColumn<QByteArray>("passphrase");
    QTest::newRow("the same twice") << QList<PtyStep>{{NewPrompt, "two words\n"}, {AgainPrompt, "two words\n"}}
                                    << KeyProblem::None << QByteArray("two words");
    QTest::newRow("two that differ") << QList<PtyStep>{{NewPrompt, "two words\n"}, {AgainPrompt, "two word\n"}}
                                     << KeyProblem::PassphrasesDiffer << QByteArray();
    // One answer is the start of the other, here and in the row above with the order swapped, so a
    // comparison over the shorter length only would take them for equal.
    QTest::newRow("the second longer") << QList<PtyStep>{{NewPrompt, "word\n"}, {AgainPrompt, "words\n"}}
                                       << KeyProblem::PassphrasesDiffer << QByteArray();
    QTest::newRow("empty, asked once") << QList<PtyStep>{{NewPrompt, "\n"}} << KeyProblem::EmptyPassphrase
                                       << QByteArray();
}

void TestPassphrase::newFromTerminal()
{
    QFETCH(QList<PtyStep>, steps);
    QFETCH(KeyProblem, problem);
    QFETCH(QByteArray, passphrase);
    Reported reported;
    const PtyRun run = askOnTerminal([](Passphrase& out) { return Passphrase::newFromTerminal(out); }, steps, reported);
    QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
    QVERIFY(reported.whole);
    QCOMPARE(reported.problem, problem);
    QCOMPARE(reported.passphrase, passphrase);
    QCOMPARE(run.echoAtPrompt, QList<bool>(steps.size(), false));
    QVERIFY(run.echoAtEnd);
    // The question stops after an empty first answer: no second prompt.
    QCOMPARE(run.screen.contains(AgainPrompt), steps.size() == 2);
    // trimmed drops the line end, and an empty answer is let through because contains is true for
    // empty text. A new row's answer must not be part of a prompt: "key" would be found in
    // NewPrompt though nothing was echoed.
    for (const PtyStep& step : steps)
        QVERIFY(!run.screen.contains(step.second.trimmed()) || step.second.trimmed().isEmpty());
}

// Ctrl-C ends the program as it would without the question, but not before
// the terminal has its echo back.
void TestPassphrase::interruptedQuestionRestoresTheTerminal()
{
    Reported reported;
    // The \x03 comes with no line end, so the terminal turns it into SIGINT while the question is
    // still reading.
    const PtyRun run = askOnTerminal([](Passphrase& out) { return Passphrase::fromTerminal("Key passphrase: ", out); },
                                     {{"Key passphrase: ", "half\x03"}}, reported);
    QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
    // The child has to die of the signal itself, not exit with a code; hence no report either, as
    // the write comes after ask returns.
    QCOMPARE(run.signal, SIGINT);
    QVERIFY(!reported.whole);
    QCOMPARE(run.echoAtPrompt, QList<bool>{false});
    QVERIFY(run.echoAtEnd);
}

QTEST_GUILESS_MAIN(TestPassphrase)
#include "tst_passphrase.moc"
