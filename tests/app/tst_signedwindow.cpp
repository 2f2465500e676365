/*
 * Drives a real MainWindow over a small temporary directory tree and checks what a signed baseline
 * shows, permits and refuses. Each window test stores key paths in the settings, opens the window
 * through one helper that also installs a scripted passphrase prompt, and then triggers the
 * window's own actions. The prompt answers from members of the test object and records each
 * question there, so a test sets the answer before it acts and reads the count afterwards. Results
 * are compared with the status label, with rows and file snapshots taken past the window, and with
 * a seal check run directly on the window's model. The key pairs last for the whole run, while the
 * tree, database and window are made anew for each test row.
 */
#include "app/mainwindow.h"
#include "app/passphrasedialog.h"
#include "guitestsupport.h"
#include "prefs/configurationpanel.h"
#include "prefs/signingkeyseditor.h"
#include "rawdatabase.h"
#include "sign/baselineseal.h"
#include "signingkeys.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "storeengines.h"
#include "temptree.h"
#include "views/findingsdialog.h"
#include "views/findingsmodel.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>

#include <sys/stat.h>

#include <cstring>
#include <memory>

namespace {

const QByteArray OwnPassphrase = "the owner's own passphrase";
// The refusal test also searches the message box for this text to show that it is not echoed, so
// it must not be a phrase that the box could contain anyway.
const QByteArray WrongPassphrase = "not the owner's passphrase";

// The database file and its write-ahead log: what a write would change.
struct StoreFiles
{
    // In SQLite's write-ahead mode a commit goes to the log and reaches the database file only at
    // a checkpoint, so the database file alone could look unchanged after a write. The two are
    // compared together.
    FileSnapshot database;
    FileSnapshot log;
    static StoreFiles of(const QString& path)
    {
        return StoreFiles{FileSnapshot::of(path), FileSnapshot::of(path + QStringLiteral("-wal"))};
    }
};

} // namespace

// The signed baseline in the window: the status bar's line for a verified,
// an unsigned and a tampered baseline; scans and accepts with a secret key,
// which ask its passphrase, check it and the seal before writing anything
// and sign the result; and the passphrase dialog itself.
class TestSignedWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sealStatus_data();
    void sealStatus();
    void signedScanVerifies();
    void refusedScanWritesNothing_data();
    void refusedScanWritesNothing();
    void checkAsksNothingAcceptSigns();
    void refusedAcceptAcceptsNothing_data();
    void refusedAcceptAcceptsNothing();
    void keyChangeVerifiesAgain();
    void signedOnEitherEngine_data();
    void signedOnEitherEngine();
    void realDialogAsksBeforeTheScan();
    void passphraseDialogTakesAndWipes();

private:
    // The window on the test's database with these key files (paths; empty:
    // none), the tree's data directory stored as the baseline's set, and the
    // test's passphrase prompt.
    void openWindow(const QString& publicKey, const QString& secretKey, std::unique_ptr<DataModel> store = nullptr,
                    const QString& name = QString());
    void setKeys(const QString& publicKey, const QString& secretKey);
    void scanBaseline() { action("scanBaselineAction")->trigger(); }
    // A scan with the right passphrase that signs the baseline.
    void signedScan();
    // Calls the slot by name with an exact argument type; invokeMethod returns false if no such
    // method matches, so a renamed openDatabase fails the test here.
    void reopen() { QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, dbPath))); }
    // Writes over a connection of its own, behind the window's back. It returns true only if at
    // least one row was hit, so an UPDATE whose WHERE clause matches nothing fails the test
    // instead of leaving an intact baseline to be checked.
    bool tamper(const std::string& sql)
    {
        RawDatabase raw(dbPath);
        return raw.exec(sql) == SQLITE_OK && sqlite3_changes(raw.db) > 0;
    }
    // Reads the SQLite file at dbPath, so it serves only the tests that keep their baseline there;
    // the test over several engines asks the model for its latest signature instead.
    int signatureCount() const { return RawDatabase(dbPath).count("SELECT count(*) FROM signatures;"); }
    signing::SealCheck checkWith(const QString& publicPath) const;
    std::string bytes(const QString& relative) const { return QFile::encodeName(tree->path(relative)).toStdString(); }
    // Asks the window's current model, whichever engine is behind it. The result is empty when the
    // path has no record, which the tests use to show that a file was not scanned.
    std::optional<StoredState> stored(const QString& relative) const
    {
        return window->currentDataModel()->findStateByPath(bytes(relative));
    }
    QAction* action(const char* name) const { return window->findChild<QAction*>(QLatin1String(name)); }
    QLabel* sealLabel() const { return window->findChild<QLabel*>(QStringLiteral("baselineSealLabel")); }
    // An exact comparison with the window's warning colour: if that colour is changed in the
    // window, it has to be changed here too.
    static bool isRed(const QLabel* label)
    {
        return label->palette().color(QPalette::WindowText) == QColor(176, 0, 32);
    }
    QString ownPublic() const { return ownKey + QStringLiteral(".pub"); }
    // The full line expected for a baseline signed with the own key. The fingerprint is computed
    // from the key file, since the pair is generated anew in each run.
    QString verifiedText() const
    {
        return QStringLiteral("Baseline verified (key %1)").arg(fingerprintOf(ownPublic()));
    }

    std::unique_ptr<TestSettings> settings;
    // Kept apart from the tree so that the keys survive from test to test and never lie in the
    // scanned directory.
    TempTree keys;
    QString ownKey;
    QString otherKey;
    std::unique_ptr<TempTree> tree;
    // Declared after the tree, so that it is also destroyed before it: the window has a database
    // open inside that tree.
    std::unique_ptr<MainWindow> window;
    QString dbPath;

    // The prompt's answer, and what it was asked.
    QByteArray answer;
    // Makes the prompt return false whatever the answer holds; the question is counted all the
    // same.
    bool cancelPrompt = false;
    // Counted from init() on, through every scan and accept of a test, so totals such as 2 or 3 in
    // the tests include the signed scan they began with.
    int asked = 0;
    QString askedFor;
    QString askedKey;
};

// Makes both key pairs once for all tests; makeKeyPair puts the public half beside the secret one
// with ".pub" added, which ownPublic() relies on. Of the other pair the tests use only the public
// half.
void TestSignedWindow::initTestCase()
{
    settings = std::make_unique<TestSettings>();
    QVERIFY(keys.isValid());
    ownKey = keys.path(QStringLiteral("own.key"));
    otherKey = keys.path(QStringLiteral("other.key"));
    QVERIFY(makeKeyPair(ownKey, OwnPassphrase));
    QVERIFY(makeKeyPair(otherKey, "another passphrase"));
}

// Runs before every data row. The database goes into store/, beside data/ and not in it, so that a
// scan of data/ never meets the database or its log.
void TestSignedWindow::init()
{
    TestSettings::clear();
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
    tree->makeDir(QStringLiteral("store"));
    tree->writeFile(QStringLiteral("data/a.txt"), "alpha");
    tree->writeFile(QStringLiteral("data/b.txt"), "bravo");
    tree->writeFile(QStringLiteral("data/sub/c.txt"), "charlie");
    dbPath = tree->path(QStringLiteral("store/baseline.db"));
    answer = OwnPassphrase;
    cancelPrompt = false;
    asked = 0;
    askedFor.clear();
    askedKey.clear();
}

// The window goes first because it holds the database open in the tree that is deleted next.
void TestSignedWindow::cleanup()
{
    window.reset();
    tree.reset();
}

// Stores the paths where the window looks for them. A window that is already open is made to
// reload its panel; when openWindow() calls this for the first time there is none yet, hence the
// null check.
void TestSignedWindow::setKeys(const QString& publicKey, const QString& secretKey)
{
    QSettings().setValue(QStringLiteral("Preferences/publicKeyFile"), publicKey);
    QSettings().setValue(QStringLiteral("Preferences/secretKeyFile"), secretKey);
    if (window)
        window->findChild<ConfigurationPanel*>()->loadSettings();
}

// The order matters: the keys are stored before the window is built, so that its first look at the
// database already uses them, and an earlier window is gone before the next one opens. With no
// store given, the database is the one at dbPath.
void TestSignedWindow::openWindow(const QString& publicKey, const QString& secretKey, std::unique_ptr<DataModel> store,
                                  const QString& name)
{
    setKeys(publicKey, secretKey);
    window.reset();
    if (store)
        window = std::make_unique<MainWindow>(std::move(store), name);
    else
        window = std::make_unique<MainWindow>(createDataModel(dbPath.toStdString()), dbPath);
    QVERIFY(window->currentDataModel()->isOpen());
    // Stands in for the real dialog, which would otherwise wait for a person. It counts before it
    // decides, so refused and cancelled questions show up in the total as well.
    window->setPassphrasePrompt(
        [this](QWidget* parent, const QString& keyName, const QString& whatFor, signing::Passphrase& out) {
            ++asked;
            askedFor = whatFor;
            askedKey = keyName;
            // Modal on the window, or on the findings it accepts from.
            if (!parent || !parent->isWindow())
                return false;
            return !cancelPrompt && assignPassphrase(out, answer);
        });
    // Only data/ becomes a root. Anything a test writes elsewhere in the tree, such as
    // other/o.txt, is left out of a baseline scan and has to be scanned as a chosen directory.
    DataModel* inUse = window->currentDataModel();
    BaselineSet set;
    set.roots = {bytes(QStringLiteral("data"))};
    QVERIFY(inUse->beginTransaction());
    inUse->setBaselineSet(set);
    QVERIFY(inUse->commitTransaction());
}

// The question count is compared with its value on entry because a test may call this more than
// once. A failed check in here returns from this helper only, and the calling test goes on.
void TestSignedWindow::signedScan()
{
    const int before = asked;
    ModalCatcher catcher;
    scanBaseline();
    // The text is fetched with value(0) and not [0] because the message may be evaluated even when
    // the check passes and the list is empty.
    QVERIFY2(catcher.boxes.isEmpty(), qPrintable(catcher.boxes.value(0).text));
    QCOMPARE(asked, before + 1);
    QCOMPARE(askedFor, QStringLiteral("the scan"));
}

// Runs the seal check directly on the window's model, as a second opinion on what the label says.
// loadPublicKey gives a true value on failure, in which case a default SealCheck comes back and
// nothing has been checked.
signing::SealCheck TestSignedWindow::checkWith(const QString& publicPath) const
{
    signing::PublicKey key{};
    if (signing::loadPublicKey(QFile::encodeName(publicPath).toStdString(), key))
        return signing::SealCheck();
    return signing::checkBaseline(*window->currentDataModel(), key, signing::SealExpectations());
}

enum class Setup {
    NoPublicKey,   // scanned, no key set
    Unsigned,      // scanned without a secret key, verified with the public key
    Verified,      // scanned and signed
    RecordAltered, // signed, then a record's status changed in the database
    EntryAltered,  // signed, then a journal entry's time changed
    OtherKey,      // signed, then verified with another public key
    KeyFileGone,   // the public key file is not there
};
// Lets the enum travel through QTest's data columns and QFETCH. The macro has to stand at global
// scope, so the enum is not in the unnamed namespace above.
Q_DECLARE_METATYPE(Setup)

void TestSignedWindow::sealStatus_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("says"); // the start of the line; VERIFIED: verifiedText()
    QTest::addColumn<bool>("red");
    // An empty text expects silence: no line, an empty label and the label hidden.
    QTest::newRow("no public key") << Setup::NoPublicKey << "" << false;
    QTest::newRow("unsigned") << Setup::Unsigned << "Baseline not verified: the database holds no signature" << true;
    QTest::newRow("verified") << Setup::Verified << "VERIFIED" << false;
    QTest::newRow("record altered") << Setup::RecordAltered
                                    << "Baseline not verified: records differ from the signed baseline" << true;
    // The time in the message is the altered one, so it must be the same value that sealStatus()
    // writes into the journal.
    QTest::newRow("journal entry altered")
        << Setup::EntryAltered << "Baseline not verified: journal entry altered: 2000-01-01T00:00:00Z" << true;
    // Given only up to the bracket, since the test compares the start of the line; the rest is
    // compared later with the first finding of the direct check.
    QTest::newRow("another key") << Setup::OtherKey << "Baseline not verified: the latest signature (" << true;
    QTest::newRow("key file gone") << Setup::KeyFileGone << "Baseline not verified: the public key " << true;
}

void TestSignedWindow::sealStatus()
{
    QFETCH(Setup, setup);
    QFETCH(QString, says);
    QFETCH(bool, red);
    if (says == QLatin1String("VERIFIED"))
        says = verifiedText();
    // A missing key file is tested on an unsigned baseline: the scan runs with the own public key
    // set, and the path is changed to a missing file afterwards.
    const bool signs = setup != Setup::NoPublicKey && setup != Setup::Unsigned && setup != Setup::KeyFileGone;
    openWindow(setup == Setup::NoPublicKey ? QString() : ownPublic(), signs ? ownKey : QString());
    if (signs)
        signedScan();
    else
        scanBaseline();
    QVERIFY(stored(QStringLiteral("data/a.txt")));
    switch (setup) {
    case Setup::RecordAltered:
        // A first scan records the status "New", so "Match" really alters the record. Writing the
        // same value again would count as a changed row for tamper() but leave the content as
        // signed.
        QVERIFY(tamper("UPDATE files SET Status = 'Match' WHERE FilePath LIKE '%/a.txt';"));
        break;
    case Setup::EntryAltered:
        QVERIFY(
            tamper("UPDATE historys SET datetime = '2000-01-01T00:00:00Z' WHERE id = (SELECT min(id) FROM historys);"));
        break;
    case Setup::OtherKey:
        setKeys(otherKey + QStringLiteral(".pub"), QString());
        break;
    case Setup::KeyFileGone:
        setKeys(keys.path(QStringLiteral("gone.pub")), QString());
        break;
    default:
        break;
    }
    // Checked again when the database is opened.
    reopen();
    const QString line = window->sealStatusText();
    // An empty expectation needs its own test because every string starts with the empty string,
    // so startsWith would accept any line.
    QVERIFY2(says.isEmpty() ? line.isEmpty() : line.startsWith(says), qPrintable(line));
    // Without a key nothing is said at all.
    QCOMPARE(sealLabel()->isHidden(), says.isEmpty());
    QCOMPARE(sealLabel()->text().isEmpty(), says.isEmpty());
    QCOMPARE(isRed(sealLabel()), red);
    QCOMPARE(sealLabel()->accessibleDescription(), sealLabel()->toolTip());
    // With the key file gone there is no key to run the direct check with, so that case is judged
    // by its line alone.
    if (red && setup != Setup::KeyFileGone) {
        // Every cause in the tooltip, as the check names them.
        const QString publicPath = setup == Setup::OtherKey ? otherKey + QStringLiteral(".pub") : ownPublic();
        const signing::SealCheck check = checkWith(publicPath);
        QVERIFY(!check.holds());
        QStringList causes;
        for (const signing::SealFinding& finding : check.findings)
            causes << QString::fromStdString(finding.message);
        QCOMPARE(sealLabel()->toolTip(), QStringLiteral("Baseline not verified with the key %1:\n%2")
                                             .arg(fingerprintOf(publicPath), causes.join(QLatin1Char('\n'))));
        // The line has room for the first cause only, so the order of the findings decides what it
        // shows, while the tooltip lists them all.
        QCOMPARE(line, QStringLiteral("Baseline not verified: ") + causes.first());
    }
    if (setup == Setup::Verified)
        QVERIFY2(sealLabel()->toolTip().contains(QString::fromStdString(checkWith(ownPublic()).root)),
                 qPrintable(sealLabel()->toolTip()));
}

// Follows one baseline through three signing scans: the first signature, a second one over an
// edited file, and a scan of a directory outside the stored root. The seal is checked after each.
void TestSignedWindow::signedScanVerifies()
{
    openWindow(ownPublic(), ownKey);
    QCOMPARE(window->sealStatusText(), QStringLiteral("Baseline not verified: the database holds no signature"));
    signedScan();
    QCOMPARE(askedKey, ownKey);
    QVERIFY(checkWith(ownPublic()).holds());
    QCOMPARE(signatureCount(), 1);
    QCOMPARE(window->sealStatusText(), verifiedText());
    QVERIFY2(window->statusBar()->currentMessage().contains(QStringLiteral("signed for the first time")),
             qPrintable(window->statusBar()->currentMessage()));

    // Each later scan asks again and signs what it changed; one of a chosen
    // directory too.
    tree->writeFile(QStringLiteral("data/a.txt"), "alpha, edited");
    signedScan();
    QCOMPARE(stored(QStringLiteral("data/a.txt"))->status, std::string("Changed"));
    QVERIFY(checkWith(ownPublic()).holds());
    QCOMPARE(signatureCount(), 2);
    QVERIFY2(window->statusBar()->currentMessage().contains(QStringLiteral("Signed by ") + fingerprintOf(ownPublic())),
             qPrintable(window->statusBar()->currentMessage()));
    const QString other = tree->makeDir(QStringLiteral("other"));
    tree->writeFile(QStringLiteral("other/o.txt"), "other");
    scanChosenDirectory(window.get(), other);
    // Two signed scans and the chosen directory make three questions: no passphrase is remembered
    // between scans.
    QCOMPARE(asked, 3);
    QVERIFY(stored(QStringLiteral("other/o.txt")));
    QVERIFY(checkWith(ownPublic()).holds());
    QCOMPARE(window->sealStatusText(), verifiedText());
}

void TestSignedWindow::refusedScanWritesNothing_data()
{
    QTest::addColumn<QString>("refusal"); // wrong, cancel, loose key, tampered
    // The counts pin the order of the checks. Unfit permissions are found before the question,
    // giving 0, while a tampered baseline is reported only after the passphrase has been asked,
    // giving 1.
    QTest::addColumn<int>("asks");
    QTest::addColumn<QString>("says"); // in the message box; empty: none, and the status bar says it
    QTest::newRow("wrong passphrase") << "wrong" << 1 << "The passphrase does not open the secret key";
    QTest::newRow("cancelled") << "cancel" << 1 << QString();
    QTest::newRow("key readable by others") << "loose" << 0 << "cannot be used: permissions";
    QTest::newRow("baseline tampered with") << "tampered" << 1 << "does not verify with the key";
}

// Each row starts from a properly signed baseline, so that the one refusal it sets up is the only
// reason for the scan to stop.
void TestSignedWindow::refusedScanWritesNothing()
{
    QFETCH(QString, refusal);
    QFETCH(int, asks);
    QFETCH(QString, says);
    openWindow(ownPublic(), ownKey);
    signedScan();
    QCOMPARE(signatureCount(), 1);
    if (refusal == QLatin1String("wrong")) {
        answer = WrongPassphrase;
    } else if (refusal == QLatin1String("cancel")) {
        cancelPrompt = true;
    } else if (refusal == QLatin1String("loose")) {
        QFile own(ownKey);
        QVERIFY(own.open(QIODevice::ReadOnly));
        // The loose permissions go on a copy in the test's own tree, since the shared key must
        // stay usable for the tests that follow.
        const QString loose = tree->writeFile(QStringLiteral("loose.key"), own.readAll());
        QCOMPARE(::chmod(QFile::encodeName(loose).constData(), 0644), 0);
        setKeys(ownPublic(), loose);
    } else {
        QVERIFY(tamper("UPDATE files SET Status = 'Match' WHERE FilePath LIKE '%/a.txt';"));
    }
    // Gives the scan something it would certainly record, so that an unchanged database means a
    // refusal and not merely a lack of changes.
    tree->writeFile(QStringLiteral("data/new.txt"), "not to be recorded");
    // Taken after the tampering, whose own write would otherwise count as a difference.
    const StoreFiles before = StoreFiles::of(dbPath);
    QVERIFY(before.database.exists);
    const int askedBefore = asked;

    // No signal at all shows that the refusal came before the first file was processed, not just
    // before the results were stored.
    QSignalSpy processed(window.get(), &MainWindow::scanFileProcessed);
    ModalCatcher catcher;
    scanBaseline();
    QCOMPARE(asked - askedBefore, asks);
    QCOMPARE(processed.size(), 0);
    if (says.isEmpty()) {
        QVERIFY(catcher.boxes.isEmpty());
        QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Cancelled: nothing was scanned."));
    } else {
        QCOMPARE(catcher.boxes.size(), 1);
        QVERIFY2(catcher.boxes[0].text.contains(says) && catcher.boxes[0].text.endsWith("Nothing was scanned."),
                 qPrintable(catcher.boxes[0].text));
        QVERIFY(!catcher.boxes[0].text.contains(QString::fromLatin1(WrongPassphrase)));
    }
    // Not a byte written: no scan, no record, no signature.
    const StoreFiles after = StoreFiles::of(dbPath);
    QCOMPARE(after.database, before.database);
    QCOMPARE(after.log, before.log);
    QVERIFY(!stored(QStringLiteral("data/new.txt")));
    QCOMPARE(signatureCount(), 1);
    if (refusal == QLatin1String("tampered")) {
        QVERIFY2(catcher.boxes[0].text.contains(QStringLiteral("records differ from the signed baseline")),
                 qPrintable(catcher.boxes[0].text));
        // The database was not opened again here, so it is the refused scan itself that turned the
        // label from verified to red.
        QVERIFY(isRed(sealLabel()));
        QVERIFY2(window->sealStatusText().startsWith(QStringLiteral("Baseline not verified: records differ")),
                 qPrintable(window->sealStatusText()));
    } else {
        // A refusal that concerns only the key or the passphrase says nothing against the
        // baseline, so the verified line stays.
        QCOMPARE(window->sealStatusText(), verifiedText());
    }
}

void TestSignedWindow::checkAsksNothingAcceptSigns()
{
    openWindow(ownPublic(), ownKey);
    signedScan();
    tree->writeFile(QStringLiteral("data/b.txt"), "bravo, edited");
    tree->writeFile(QStringLiteral("data/fresh.txt"), "fresh");
    // A check writes nothing: no key is needed.
    action("checkBaselineAction")->trigger();
    auto* dialog = window->findChild<FindingsDialog*>();
    QVERIFY(dialog);
    QCOMPARE(asked, 1);
    // The edited b.txt and the new fresh.txt; a.txt and sub/c.txt are as scanned and give no
    // finding.
    QCOMPARE(dialog->model()->rowCount(), 2);

    dialog->findChild<QPushButton*>(QStringLiteral("acceptAllButton"))->click();
    QCOMPARE(asked, 2);
    QCOMPARE(askedFor, QStringLiteral("the accept"));
    QCOMPARE(dialog->model()->rowCount(), 0);
    const QString result = dialog->resultText();
    QVERIFY2(result.startsWith(QStringLiteral("2 accepted.")) &&
                 result.contains(QStringLiteral("Signed by ") + fingerprintOf(ownPublic())),
             qPrintable(result));
    QCOMPARE(stored(QStringLiteral("data/b.txt"))->status, std::string("Changed"));
    // Both findings were accepted under one question and one signature, which takes the count from
    // 1 to 2.
    QCOMPARE(signatureCount(), 2);
    QVERIFY(checkWith(ownPublic()).holds());
    QCOMPARE(window->sealStatusText(), verifiedText());
}

void TestSignedWindow::refusedAcceptAcceptsNothing_data()
{
    QTest::addColumn<QString>("refusal"); // wrong, cancel, tampered
    QTest::addColumn<QString>("says");
    QTest::newRow("wrong passphrase") << "wrong"
                                      << "The passphrase does not open the secret key";
    QTest::newRow("cancelled") << "cancel"
                               << "Cancelled: nothing was accepted.";
    QTest::newRow("baseline tampered with") << "tampered"
                                            << "journal entry altered";
}

void TestSignedWindow::refusedAcceptAcceptsNothing()
{
    QFETCH(QString, refusal);
    QFETCH(QString, says);
    openWindow(ownPublic(), ownKey);
    signedScan();
    tree->writeFile(QStringLiteral("data/b.txt"), "bravo, edited");
    action("checkBaselineAction")->trigger();
    auto* dialog = window->findChild<FindingsDialog*>();
    QVERIFY(dialog);
    QCOMPARE(dialog->model()->rowCount(), 1);
    // Whatever goes wrong is set up while the findings are already open. The check before it ran
    // on an intact baseline, so it is the accept that has to notice.
    if (refusal == QLatin1String("wrong"))
        answer = WrongPassphrase;
    else if (refusal == QLatin1String("cancel"))
        cancelPrompt = true;
    else
        QVERIFY(tamper("UPDATE historys SET datetime = '2000-01-01T00:00:00Z' WHERE id = (SELECT max(id) FROM "
                       "historys);"));
    const StoreFiles before = StoreFiles::of(dbPath);

    dialog->findChild<QPushButton*>(QStringLiteral("acceptAllButton"))->click();
    // One question for the first scan and one for the accept, in the tampered row too: the seal is
    // reported on after the passphrase was asked.
    QCOMPARE(asked, 2);
    QVERIFY2(dialog->resultText().contains(says), qPrintable(dialog->resultText()));
    // The finding stays, to be accepted once the key opens.
    QCOMPARE(dialog->model()->rowCount(), 1);
    const StoreFiles after = StoreFiles::of(dbPath);
    QCOMPARE(after.database, before.database);
    QCOMPARE(after.log, before.log);
    // Still the status from the first scan; an accepted edit would have made it "Changed".
    QCOMPARE(stored(QStringLiteral("data/b.txt"))->status, std::string("New"));
    QCOMPARE(signatureCount(), 1);
}

// Changes the keys through the options panel, as a user does, and never reopens the database:
// pressing OK alone has to bring the status line up to date.
void TestSignedWindow::keyChangeVerifiesAgain()
{
    openWindow(QString(), QString());
    scanBaseline();
    QVERIFY(window->sealStatusText().isEmpty());
    QVERIFY(sealLabel()->isHidden());

    auto* panel = window->findChild<ConfigurationPanel*>();
    action("optionsAction")->trigger();
    QVERIFY(panel->signingKeysEditor()->choosePublicKey(ownPublic()));
    QVERIFY(panel->signingKeysEditor()->chooseSecretKey(ownKey));
    panel->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    QCOMPARE(window->sealStatusText(), QStringLiteral("Baseline not verified: the database holds no signature"));
    QVERIFY(isRed(sealLabel()));

    signedScan();
    QCOMPARE(window->sealStatusText(), verifiedText());

    // Another public key is the key changing: verified again at once.
    action("optionsAction")->trigger();
    // The secret key is cleared first so that the settings do not pair the own secret key with the
    // public half of another.
    panel->signingKeysEditor()->clearSecretKey();
    QVERIFY(panel->signingKeysEditor()->choosePublicKey(otherKey + QStringLiteral(".pub")));
    panel->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    QVERIFY2(window->sealStatusText().contains(QStringLiteral("was made by another key")),
             qPrintable(window->sealStatusText()));

    action("optionsAction")->trigger();
    panel->signingKeysEditor()->clearPublicKey();
    panel->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    QVERIFY(window->sealStatusText().isEmpty());
    QVERIFY(sealLabel()->isHidden());
}

void TestSignedWindow::signedOnEitherEngine_data()
{
    QTest::addColumn<QString>("engine");
    for (const QString& engine : storeEngines)
        QTest::newRow(qPrintable(engine)) << engine;
}

// On a server too: signed by a scan and an accept, verified after each, and a
// wrong passphrase that leaves the journal and the signature as they were.
void TestSignedWindow::signedOnEitherEngine()
{
    QFETCH(QString, engine);
    OPEN_STORE_ENGINE(stores, engine);
    // The window takes over the store, and dbPath is not used. That is why this test reads the
    // journal and the signature through the model and not through file snapshots or raw SQL.
    openWindow(ownPublic(), ownKey, stores.open(),
               QString::fromStdString(stores.isSqlite() ? stores.file() : stores.host()));
    // Owned by the window, so it must not be used after the window is reset at the end.
    DataModel* store = window->currentDataModel();
    QVERIFY2(store->isOpen(), store->errorMessage().c_str());
    QCOMPARE(window->sealStatusText(), QStringLiteral("Baseline not verified: the database holds no signature"));
    signedScan();
    QVERIFY(checkWith(ownPublic()).holds());
    QCOMPARE(window->sealStatusText(), verifiedText());

    tree->writeFile(QStringLiteral("data/b.txt"), "bravo, edited");
    action("checkBaselineAction")->trigger();
    auto* dialog = window->findChild<FindingsDialog*>();
    QVERIFY(dialog);
    dialog->findChild<QPushButton*>(QStringLiteral("acceptAllButton"))->click();
    QVERIFY2(dialog->resultText().startsWith(QStringLiteral("1 accepted.")), qPrintable(dialog->resultText()));
    QVERIFY(checkWith(ownPublic()).holds());
    QCOMPARE(window->sealStatusText(), verifiedText());
    dialog->close();

    // The number of journal entries and the latest signed root stand in for the byte comparison,
    // which a server's database does not allow.
    const std::size_t entries = store->history(std::string(), nullptr).size();
    const std::optional<BaselineSignature> signature = store->latestSignature();
    QVERIFY(signature);
    tree->writeFile(QStringLiteral("data/new.txt"), "not to be recorded");
    answer = WrongPassphrase;
    ModalCatcher catcher;
    scanBaseline();
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(store->history(std::string(), nullptr).size(), entries);
    QCOMPARE(store->latestSignature()->root, signature->root);
    QVERIFY(!stored(QStringLiteral("data/new.txt")));
    // Closes the window while the engine's store object still exists; cleanup() would do it only
    // after that local object is gone.
    window.reset();
}

// The window's own question, answered as a person would: the passphrase
// typed into a password field of a modal dialog.
void TestSignedWindow::realDialogAsksBeforeTheScan()
{
    openWindow(ownPublic(), ownKey);
    // Without a prompt set, the window falls back on its own PassphraseDialog.
    window->setPassphrasePrompt(nullptr);
    int dialogs = 0;
    ModalCatcher catcher;
    catcher.onDialog = [&](QDialog* dialog) {
        auto* asking = qobject_cast<PassphraseDialog*>(dialog);
        // Any other dialog is rejected and not counted, so that it cannot keep the test waiting in
        // a modal loop.
        if (!asking) {
            dialog->reject();
            return;
        }
        ++dialogs;
        auto* field = asking->findChild<QLineEdit*>(QStringLiteral("passphraseField"));
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        QCOMPARE(asking->windowModality(), Qt::WindowModal);
        // The first dialog gets the wrong passphrase and the second the right one, so one handler
        // serves both scans below.
        field->setText(QString::fromUtf8(dialogs == 1 ? WrongPassphrase : OwnPassphrase));
        asking->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    };
    scanBaseline();
    QCOMPARE(dialogs, 1);
    QCOMPARE(catcher.boxes.size(), 1);
    QVERIFY(!stored(QStringLiteral("data/a.txt")));
    scanBaseline();
    QCOMPARE(dialogs, 2);
    // Still the one box from the refused first scan: the second scan added none.
    QCOMPARE(catcher.boxes.size(), 1);
    QVERIFY(stored(QStringLiteral("data/a.txt")));
    QCOMPARE(window->sealStatusText(), verifiedText());
}

void TestSignedWindow::passphraseDialogTakesAndWipes()
{
    // Keys typed, then what a keyboard of another language gives.
    const QString typed = QStringLiteral("pass phrase \u00e4\u00df");
    PassphraseDialog dialog(QStringLiteral("/keys/own.key"), QStringLiteral("the scan"));
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("passphraseField"));
    auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("okButton"));
    QVERIFY(field && ok);
    QCOMPARE(field->echoMode(), QLineEdit::Password);
    QVERIFY(!field->accessibleName().isEmpty());
    QVERIFY(!ok->isEnabled());
    QTest::keyClicks(field, QStringLiteral("pass phrase "));
    // Inserted as text, because keyClicks imitates single key presses and suits only the plain
    // part of the passphrase.
    field->insert(QStringLiteral("\u00e4\u00df"));
    QCOMPARE(field->text(), typed);
    QVERIFY(ok->isEnabled());
    signing::Passphrase out;
    QVERIFY(dialog.takePassphrase(out));
    const QByteArray expected = typed.toUtf8();
    // The size is in UTF-8 bytes, not characters: 12 plain characters and two letters of 2 bytes
    // each make 16 bytes for 14 characters.
    QCOMPARE(out.size(), std::size_t(expected.size()));
    QVERIFY(std::memcmp(out.data(), expected.constData(), out.size()) == 0);
    // Taking the passphrase also empties the field, so the dialog does not keep a second copy on
    // show.
    QVERIFY(field->text().isEmpty());

    // Cancel leaves nothing in the field either.
    QTest::keyClicks(field, QStringLiteral("pass phrase"));
    dialog.reject();
    QVERIFY(field->text().isEmpty());

    // The modal question: OK gives what was typed, Cancel nothing.
    ModalCatcher catcher;
    bool cancel = false;
    catcher.onDialog = [&](QDialog* asking) {
        if (cancel) {
            asking->reject();
            return;
        }
        asking->findChild<QLineEdit*>(QStringLiteral("passphraseField"))->setText(typed);
        asking->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    };
    QWidget parent;
    QVERIFY(PassphraseDialog::ask(&parent, QStringLiteral("k"), QStringLiteral("the accept"), out));
    QCOMPARE(out.size(), std::size_t(expected.size()));
    cancel = true;
    // The variable still holds the passphrase from the accepted question above, so finding it
    // empty afterwards shows that Cancel wipes it and does not just leave it alone.
    QVERIFY(!PassphraseDialog::ask(&parent, QStringLiteral("k"), QStringLiteral("the accept"), out));
    QVERIFY(out.empty());
}

// The .moc include that follows is needed because a class with Q_OBJECT is defined in this source
// file and not in a header.
VESKA_WINDOW_TEST_MAIN(TestSignedWindow)
#include "tst_signedwindow.moc"
