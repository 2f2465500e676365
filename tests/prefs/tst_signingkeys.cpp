/*
 * Makes two real key pairs once, then follows a key path through the dialog: from the editor's
 * choose methods or buttons to the path field and state label, and on OK to the panel's public
 * fields, the stored entries and the signingKeysChanged signal. Each test starts from cleared
 * settings and a new panel, and calls open() after storing whatever paths the dialog should find.
 * Refusals are checked at two moments, when a file is chosen and when OK compares the pair, and in
 * both the label has to turn red and say why.
 */
#include "../app/guitestsupport.h"
#include "prefs/configurationpanel.h"
#include "prefs/signingkeyseditor.h"
#include "signingkeys.h"
#include "temptree.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

// The key files of the signed baseline in Options: a public key read and its
// fingerprint shown as it is chosen, a file that is no public key refused
// with the key reader's reason, the secret key checked without its
// passphrase and with its pair on OK, and only the paths kept, per user.
class TestSigningKeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void publicKeyShowsFingerprint();
    void brokenPublicKeyRefused_data();
    void brokenPublicKeyRefused();
    void secretKeyChecked_data();
    void secretKeyChecked();
    void cancelAndClear();
    void chosenThroughTheFileDialog();
    void controlsNamedAndReachable();

private:
    // Asked of the current panel at each call, so no editor pointer outlives the panel that init()
    // made for one test.
    SigningKeysEditor* editor() const { return panel->signingKeysEditor(); }
    QLabel* label(const char* name) const { return panel->findChild<QLabel*>(QLatin1String(name)); }
    QLineEdit* field(const char* name) const { return panel->findChild<QLineEdit*>(QLatin1String(name)); }
    QPushButton* button(const char* name) const { return panel->findChild<QPushButton*>(QLatin1String(name)); }
    // toString() turns a missing entry into an empty string, so an empty result means either that
    // nothing was stored or that an empty path was. Tests that need to know which look at the list
    // of keys instead.
    static QString stored(const char* key)
    {
        return QSettings().value(QStringLiteral("Preferences/") + key).toString();
    }
    // Compares the label's text colour with one exact value, so another shade of red in the editor
    // counts as not red and needs the same change here.
    static bool isRed(const QLabel* label)
    {
        return label->palette().color(QPalette::WindowText) == QColor(176, 0, 32);
    }
    // Opens the dialog as the window does, with the settings as stored.
    void open()
    {
        // Loaded before it is shown, so that fields and labels speak of the stored paths and not
        // of choices left from an earlier opening.
        panel->loadSettings();
        panel->show();
    }

    std::unique_ptr<TestSettings> settings;
    // Holds both pairs for the whole run. Tests that need a damaged, missing or loosely protected
    // file make it in a tree of their own, so these pairs stay good for the tests that follow.
    TempTree keys;
    QString ownKey;   // a secret key file; its public key is ownKey + ".pub"
    QString otherKey; // another pair
    std::unique_ptr<QWidget> parent;
    ConfigurationPanel* panel = nullptr;
};

void TestSigningKeys::initTestCase()
{
    settings = std::make_unique<TestSettings>();
    QVERIFY(keys.isValid());
    ownKey = keys.path(QStringLiteral("own.key"));
    otherKey = keys.path(QStringLiteral("other.key"));
    // Made once for all tests, each secret key with its own passphrase. No test supplies either
    // passphrase later, so any step that asked for one would show up.
    QVERIFY(makeKeyPair(ownKey, "own passphrase"));
    QVERIFY(makeKeyPair(otherKey, "other passphrase"));
}

void TestSigningKeys::init()
{
    // The store is emptied before the panel exists, so that no key path from the test before can
    // reach it.
    TestSettings::clear();
    parent = std::make_unique<QWidget>();
    panel = new ConfigurationPanel(parent.get());
}

void TestSigningKeys::cleanup()
{
    // The panel is a child of this widget and is deleted with it.
    parent.reset();
}

void TestSigningKeys::publicKeyShowsFingerprint()
{
    open();
    QCOMPARE(label("publicKeyState")->text(), QStringLiteral("No public key: the baseline is not verified."));
    const QString publicPath = ownKey + QStringLiteral(".pub");
    // True means that the file was read and taken as the current choice. It is still the editor's
    // choice alone: the panel's field and the store follow on OK.
    QVERIFY(editor()->choosePublicKey(publicPath));
    QCOMPARE(field("publicKeyField")->text(), publicPath);
    const QString fingerprint = fingerprintOf(publicPath);
    QVERIFY(fingerprint.startsWith(QStringLiteral("SHA256:")));
    QCOMPARE(label("publicKeyState")->text(), QStringLiteral("Fingerprint ") + fingerprint);
    QVERIFY(!isRed(label("publicKeyState")));
    // Nothing is in force before OK.
    QVERIFY(panel->publicKeyFile.isEmpty());
    QVERIFY(stored("publicKeyFile").isEmpty());

    // The spy starts after the choice, so the count of 1 below belongs to OK alone.
    QSignalSpy changed(panel, &ConfigurationPanel::signingKeysChanged);
    button("okButton")->click();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(panel->publicKeyFile, publicPath);
    QCOMPARE(stored("publicKeyFile"), publicPath);
    QVERIFY(stored("secretKeyFile").isEmpty());
    // The paths only: the files are read again each time.
    QSettings kept;
    kept.beginGroup(QStringLiteral("Preferences"));
    // Hides the member of the same name for the rest of this function. OK writes all five entries,
    // also the ones left unset, which is why secretKeyFile is listed although its value is empty.
    QStringList keys = kept.allKeys();
    keys.sort();
    QCOMPARE(keys,
             (QStringList{"executablesOnly", "includeHidden", "publicKeyFile", "secretKeyFile", "writeHashFiles"}));

    // Opened again, the stored key is read and named again; OK without a
    // change of key tells nobody to verify again.
    open();
    QCOMPARE(label("publicKeyState")->text(), QStringLiteral("Fingerprint ") + fingerprint);
    button("okButton")->click();
    // The same spy as before, so a count still at 1 means that the second OK added no signal.
    QCOMPARE(changed.size(), 1);
}

void TestSigningKeys::brokenPublicKeyRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // written unless the name is a directory or missing
    QTest::addColumn<QString>("says");
    // Lines of a good public key file, taken apart below.
    QFile good(ownKey + QStringLiteral(".pub"));
    QVERIFY(good.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = good.readAll().split('\n');
    // Guards the indexes 0 to 3 used below. Splitting at line breaks gives one more, empty item
    // when the file ends with a break, so four full lines make five items.
    QVERIFY(lines.size() >= 4);
    QByteArray alteredKey = lines[2];
    // Swaps the third character from the end for another, A becoming B and anything else becoming
    // A, so the line surely differs while its length stays. The lines around it are kept, which
    // leaves the mismatch with the fingerprint line as the thing to find.
    alteredKey[alteredKey.size() - 3] = alteredKey[alteredKey.size() - 3] == 'A' ? 'B' : 'A';
    QFile secret(ownKey);
    QVERIFY(secret.open(QIODevice::ReadOnly));

    // The names of this row and the next decide how the test sets up the path: one starting with
    // "missing" is not created at all, one starting with "dir" becomes a directory.
    QTest::newRow("missing") << "missing.pub" << QByteArray() << "No such file or directory";
    QTest::newRow("directory") << "dir.pub" << QByteArray() << "not a regular file";
    QTest::newRow("empty") << "empty.pub" << QByteArray("") << "the file is empty";
    QTest::newRow("secret key file") << "secret.pub" << secret.readAll()
                                     << "not a public key file, but a secret key file";
    QTest::newRow("not a key") << "text.pub" << QByteArray("hello\n") << "not a public key file";
    // Two whole lines with their breaks and nothing after them, so the first line the reader
    // misses is the third, as the message says.
    QTest::newRow("cut short") << "cut.pub" << QByteArray(lines[0] + '\n' + lines[1] + '\n')
                               << "the file ends before its line 3";
    QTest::newRow("key altered") << "altered.pub"
                                 << QByteArray(lines[0] + '\n' + lines[1] + '\n' + alteredKey + '\n' + lines[3] + '\n')
                                 << "its fingerprint line does not match its key";
}

void TestSigningKeys::brokenPublicKeyRefused()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QString, says);
    TempTree tree;
    QString path = tree.path(name);
    // Everything but the two special names is written as a file, also the row with empty content,
    // which needs a file that exists and holds nothing.
    if (name.startsWith(QStringLiteral("dir")))
        path = tree.makeDir(name);
    else if (!name.startsWith(QStringLiteral("missing")))
        path = tree.writeFile(name, content);

    // A good key first: a refused choice keeps it.
    const QString good = ownKey + QStringLiteral(".pub");
    // Stored before open(), so the good key is the editor's current choice, and the one in force,
    // when the bad path is offered.
    QSettings().setValue(QStringLiteral("Preferences/publicKeyFile"), good);
    open();
    QSignalSpy changed(panel, &ConfigurationPanel::signingKeysChanged);
    QVERIFY(!editor()->choosePublicKey(path));
    QCOMPARE(editor()->publicKeyPath(), good);
    QCOMPARE(field("publicKeyField")->text(), good);
    const QString state = label("publicKeyState")->text();
    // The label has to say two things at once: it starts with the refused path and the reason, and
    // ends with the fingerprint of the key that is still chosen, so a refusal cannot be taken for
    // a change of key.
    QVERIFY2(state.startsWith(path + QStringLiteral(" was refused: ")) && state.contains(says), qPrintable(state));
    QVERIFY2(state.endsWith(QStringLiteral("Fingerprint ") + fingerprintOf(good)), qPrintable(state));
    QVERIFY(isRed(label("publicKeyState")));
    QCOMPARE(label("publicKeyState")->accessibleDescription(), state);
    // The chosen key is still the stored one, so OK writes the same path back and the signal stays
    // silent.
    button("okButton")->click();
    QCOMPARE(stored("publicKeyFile"), good);
    QCOMPARE(changed.size(), 0);

    // A kept path whose file went bad since stays shown, with why, until
    // cleared or chosen again: it is not dropped unsaid.
    QSettings().setValue(QStringLiteral("Preferences/publicKeyFile"), path);
    // Here the bad path comes from the store and not from a choice. There is no earlier key to
    // fall back on, so the field keeps the path and the label uses the other opening, "Cannot be
    // used now".
    open();
    QCOMPARE(field("publicKeyField")->text(), path);
    QVERIFY2(label("publicKeyState")->text().startsWith(QStringLiteral("Cannot be used now: ")) &&
                 label("publicKeyState")->text().contains(says),
             qPrintable(label("publicKeyState")->text()));
    QVERIFY(isRed(label("publicKeyState")));
}

void TestSigningKeys::secretKeyChecked_data()
{
    QTest::addColumn<QString>("publicKey"); // "own", "other" or "" for none
    QTest::addColumn<QString>("secretKey"); // "own", "other" or "loose" (the own one, readable by others)
    // What chooseSecretKey() returns: whether the file on its own is acceptable as a secret key.
    QTest::addColumn<bool>("chosen");
    // Whether OK then stores it. A file can be chosen and still not be kept, since the comparison
    // with the public key waits for OK.
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("says");
    QTest::newRow("its own pair") << "own"
                                  << "own" << true << true << "Signs as ";
    // Both files are good by themselves, so the choice succeeds and the mismatch shows on OK.
    QTest::newRow("another pair's") << "own"
                                    << "other" << true << false << "not the public key's pair";
    QTest::newRow("without a public key") << ""
                                          << "own" << true << false << "kept with its public key";
    QTest::newRow("readable by others") << "own"
                                        << "loose" << false << false << "permissions";
}

void TestSigningKeys::secretKeyChecked()
{
    QFETCH(QString, publicKey);
    QFETCH(QString, secretKey);
    QFETCH(bool, chosen);
    QFETCH(bool, kept);
    QFETCH(QString, says);
    TempTree tree;
    // Starts as the own key for "loose" as well; the block below replaces it with the path of a
    // copy.
    QString secretPath = secretKey == QLatin1String("other") ? otherKey : ownKey;
    if (secretKey == QLatin1String("loose")) {
        QFile own(ownKey);
        QVERIFY(own.open(QIODevice::ReadOnly));
        // A copy of the good key's bytes, so its mode is what makes it unacceptable, and the
        // shared key file keeps its own permissions.
        secretPath = tree.writeFile(QStringLiteral("loose.key"), own.readAll());
        // Sets read access for group and others explicitly, so that the test does not depend on
        // the mode the file was created with.
        QCOMPARE(::chmod(QFile::encodeName(secretPath).constData(), 0644), 0);
    }
    open();
    // Chosen before the secret key. In the row with an empty name the editor is left without a
    // public key, which OK must then refuse.
    if (!publicKey.isEmpty())
        QVERIFY(editor()->choosePublicKey((publicKey == QLatin1String("own") ? ownKey : otherKey) +
                                          QStringLiteral(".pub")));
    QCOMPARE(editor()->chooseSecretKey(secretPath), chosen);
    if (!chosen) {
        // Refused as it is chosen, with the reader's reason; none is kept.
        QVERIFY2(label("secretKeyState")->text().contains(says), qPrintable(label("secretKeyState")->text()));
        QVERIFY(isRed(label("secretKeyState")));
        QVERIFY(editor()->secretKeyPath().isEmpty());
        // OK after a refused choice must not bring the refused path back into the store.
        button("okButton")->click();
        QVERIFY(stored("secretKeyFile").isEmpty());
        return;
    }
    QSignalSpy changed(panel, &ConfigurationPanel::signingKeysChanged);
    // Turns to the other page first, so that finding page 0 in front after a refusal proves that
    // OK switched back to it.
    panel->showBaselineSetPage();
    button("okButton")->click();
    const QString state = label("secretKeyState")->text();
    QVERIFY2(state.contains(says), qPrintable(state));
    if (kept) {
        QVERIFY(!panel->isVisible());
        QCOMPARE(stored("secretKeyFile"), secretPath);
        QCOMPARE(panel->secretKeyFile, secretPath);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(state, QStringLiteral("Signs as %1; its passphrase is asked at each scan or accept.")
                            .arg(fingerprintOf(secretPath + QStringLiteral(".pub"))));
    } else {
        // A pair refused keeps the dialog open on the user's page, with
        // nothing applied.
        QVERIFY(isRed(label("secretKeyState")));
        QVERIFY(panel->isVisible());
        // Both paths are checked: the public key was good in the mismatched row, yet it may not be
        // stored without the secret key chosen beside it.
        QVERIFY(stored("secretKeyFile").isEmpty() && stored("publicKeyFile").isEmpty());
        QVERIFY(panel->secretKeyFile.isEmpty() && panel->publicKeyFile.isEmpty());
        QCOMPARE(changed.size(), 0);
        QCOMPARE(panel->findChild<QTabWidget*>(QStringLiteral("optionsTabs"))->currentIndex(), 0);
    }
}

void TestSigningKeys::cancelAndClear()
{
    QSettings().setValue(QStringLiteral("Preferences/publicKeyFile"), ownKey + QStringLiteral(".pub"));
    QSettings().setValue(QStringLiteral("Preferences/secretKeyFile"), ownKey);
    open();
    QSignalSpy changed(panel, &ConfigurationPanel::signingKeysChanged);
    // Changes the choice in the editor alone. Cancel has to leave the field in force, the stored
    // path and the signal untouched.
    QVERIFY(editor()->choosePublicKey(otherKey + QStringLiteral(".pub")));
    button("cancelButton")->click();
    QCOMPARE(panel->publicKeyFile, ownKey + QStringLiteral(".pub"));
    QCOMPARE(stored("publicKeyFile"), ownKey + QStringLiteral(".pub"));
    QCOMPARE(changed.size(), 0);

    open();
    // Opening again reads the store, so the other key chosen before Cancel is gone from the field
    // too.
    QCOMPARE(field("publicKeyField")->text(), ownKey + QStringLiteral(".pub"));
    button("clearSecretKeyButton")->click();
    button("clearPublicKeyButton")->click();
    QVERIFY(field("publicKeyField")->text().isEmpty());
    QVERIFY(field("secretKeyField")->text().isEmpty());
    QVERIFY(!button("clearPublicKeyButton")->isEnabled());
    QCOMPARE(label("secretKeyState")->text(), QStringLiteral("No secret key: what the window writes is not signed."));
    button("okButton")->click();
    // Two paths were cleared, but they go into force together with one OK and give one signal.
    QCOMPARE(changed.size(), 1);
    QVERIFY(panel->publicKeyFile.isEmpty() && panel->secretKeyFile.isEmpty());
    QVERIFY(stored("publicKeyFile").isEmpty() && stored("secretKeyFile").isEmpty());
}

void TestSigningKeys::chosenThroughTheFileDialog()
{
    open();
    ModalCatcher catcher;
    const QString publicPath = otherKey + QStringLiteral(".pub");
    // Set before the click, because the checks after it count on the file dialog being answered
    // and closed by the time click() returns.
    catcher.onDialog = [&](QDialog* dialog) {
        auto* fileDialog = qobject_cast<QFileDialog*>(dialog);
        if (!fileDialog) {
            // Any other dialog is closed unanswered, so that an unexpected message fails the
            // checks below instead of leaving the test waiting.
            dialog->reject();
            return;
        }
        fileDialog->selectFile(publicPath);
        // QFileDialog declares accept() protected while QDialog has it public. The cast makes the
        // call compile, and as the method is virtual the file dialog's own version still runs.
        static_cast<QDialog*>(fileDialog)->accept();
    };
    button("choosePublicKeyButton")->click();
    QCOMPARE(editor()->publicKeyPath(), publicPath);
    QCOMPARE(label("publicKeyState")->text(), QStringLiteral("Fingerprint ") + fingerprintOf(publicPath));
}

void TestSigningKeys::controlsNamedAndReachable()
{
    open();
    for (const char* name : {"publicKeyField", "secretKeyField"}) {
        QVERIFY2(!field(name)->accessibleName().isEmpty(), name);
        // The fields cannot be typed into, but a keyboard or screen reader user must still be able
        // to tab to them and read the path.
        QVERIFY2(field(name)->focusPolicy() & Qt::TabFocus, name);
        QVERIFY2(field(name)->isReadOnly(), name);
    }
    for (const char* name :
         {"choosePublicKeyButton", "chooseSecretKeyButton", "clearPublicKeyButton", "clearSecretKeyButton"}) {
        QVERIFY2(!button(name)->accessibleName().isEmpty(), name);
        QVERIFY2(button(name)->focusPolicy() & Qt::TabFocus, name);
    }
    for (const char* name : {"publicKeyState", "secretKeyState"})
        QVERIFY2(!label(name)->accessibleName().isEmpty(), name);
    QVERIFY(!panel->findChild<QWidget*>(QStringLiteral("signingKeysGroup"))->accessibleName().isEmpty());
}

VESKA_WINDOW_TEST_MAIN(TestSigningKeys)
#include "tst_signingkeys.moc"
