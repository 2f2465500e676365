// The signed baseline in the window: the status bar's line on how the
// baseline stands against the user's public key, and the secret key's part
// in a scan or an accept (the passphrase and the seal checked before
// anything is written, the result signed after), in the order veska-cli
// scan --sign and accept --sign keep.
//
// A check or a signature reads the whole baseline, which takes seconds for a
// large one. It is read here, on the thread the store belongs to, without
// running the event loop meanwhile: painting a row of the File Status table,
// or a timer's reload, would query the store's connection while it streams
// the records (on a server, that connection takes no second statement then).
// Instead the status bar says what is read and repaints itself every tenth of
// a second, with the wait cursor shown.

#include "app/mainwindow.h"

#include "app/passphrasedialog.h"
#include "fileinfo/filename.h"
#include "prefs/configurationpanel.h"
#include "sign/baselineseal.h"
#include "sign/keyfile.h"
#include "sign/passphrase.h"
#include "store/datamodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QStatusBar>

namespace {

// How wide the status bar's line may grow: the whole of it is in its tooltip.
constexpr int SealLabelWidth = 460;

std::string bytesOf(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString fromBytes(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString shownPath(const QString& path)
{
    return fromBytes(displayPath(bytesOf(path)));
}

// The findings' messages are made of escaped names and plain words already.
QStringList findingLines(const signing::SealCheck& check)
{
    QStringList lines;
    for (const signing::SealFinding& finding : check.findings)
        lines << fromBytes(finding.message);
    return lines;
}

} // namespace

void MainWindow::setPassphrasePrompt(PassphrasePrompt prompt)
{
    passphrasePrompt = std::move(prompt);
}

QString MainWindow::sealStatusText() const
{
    return sealText;
}

void MainWindow::verifyBaseline()
{
    if (!sealLabel)
        return;
    if (!dataModel || !databaseOpened || !dataModel->isOpen()) {
        setSealStatus(QString(), QString(), false);
        return;
    }
    // Without a public key nothing is said: the window of someone who does
    // not sign keeps its status bar for the scan's counts.
    const QString keyFile = configurationPanel ? configurationPanel->publicKeyFile : QString();
    if (keyFile.isEmpty()) {
        setSealStatus(QString(), QString(), false);
        return;
    }
    signing::PublicKey key{};
    if (const signing::KeyError error = signing::loadPublicKey(bytesOf(keyFile), key)) {
        const QString text = tr("Baseline not verified: the public key %1 cannot be used: %2")
                                 .arg(shownPath(keyFile), fromBytes(displayPath(error.message)));
        setSealStatus(text, text, true);
        return;
    }
    showSealCheck(checkSealBusy(key), QString::fromStdString(signing::fingerprint(key)));
}

signing::SealCheck MainWindow::checkSealBusy(const signing::PublicKey& key)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    showSealProgress(tr("Verifying the baseline..."));
    QElapsedTimer shown;
    shown.start();
    const ReadingProgress progress = [this, &shown](std::int64_t rows) {
        if (shown.elapsed() < 100)
            return;
        shown.restart();
        showSealProgress(tr("Verifying the baseline: %L1 rows read...").arg(rows));
    };
    // A failure flagged by an earlier read is not this one's.
    dataModel->clearWriteFailure();
    signing::SealCheck check = signing::checkBaseline(*dataModel, key, signing::SealExpectations(), progress);
    QApplication::restoreOverrideCursor();
    return check;
}

void MainWindow::showSealProgress(const QString& text)
{
    setSealStatus(text, text, false);
    // Laid out and painted at once: only the status bar, which reads nothing
    // of the store.
    QCoreApplication::sendPostedEvents(statusBar(), QEvent::LayoutRequest);
    statusBar()->repaint();
}

void MainWindow::showSealCheck(const signing::SealCheck& check, const QString& keyFingerprint)
{
    if (check.holds()) {
        const BaselineSignature& signature = *check.signature;
        setSealStatus(
            tr("Baseline verified (key %1)").arg(keyFingerprint),
            tr("Baseline verified with the key %1: root %2, signed %3 after scan %4.")
                .arg(keyFingerprint, QString::fromStdString(check.root), fromBytes(displayPath(signature.time)))
                .arg(signature.scan),
            false);
        return;
    }
    const QStringList lines = findingLines(check);
    setSealStatus(tr("Baseline not verified: %1").arg(lines.value(0)),
                  tr("Baseline not verified with the key %1:").arg(keyFingerprint) + QLatin1Char('\n') +
                      lines.join(QLatin1Char('\n')),
                  true);
}

void MainWindow::setSealStatus(const QString& text, const QString& details, bool problem)
{
    sealLabel->setText(sealLabel->fontMetrics().elidedText(text, Qt::ElideRight, SealLabelWidth));
    sealLabel->setToolTip(details);
    sealLabel->setAccessibleDescription(details.isEmpty() ? text : details);
    sealText = text;
    sealLabel->setHidden(text.isEmpty());
    QPalette palette = sealLabel->palette();
    palette.setColor(QPalette::WindowText,
                     problem ? QColor(176, 0, 32) : QApplication::palette().color(QPalette::WindowText));
    sealLabel->setPalette(palette);
}

MainWindow::SignedWrite MainWindow::prepareSignedWrite(signing::SecretKey& key, QWidget* parent, const QString& whatFor,
                                                       const QString& nothingDone, QString& said)
{
    said.clear();
    key = signing::SecretKey();
    const QString keyFile = configurationPanel ? configurationPanel->secretKeyFile : QString();
    if (keyFile.isEmpty())
        return SignedWrite::Go;
    const QString keyName = shownPath(keyFile);

    // The file before the question: no passphrase is typed for a file that
    // cannot serve.
    signing::SealedKey sealed;
    if (const signing::KeyError error = signing::readSealedKey(bytesOf(keyFile), sealed)) {
        said = tr("The secret key %1 cannot be used: %2. %3")
                   .arg(keyName, fromBytes(displayPath(error.message)), nothingDone);
        return SignedWrite::Refused;
    }
    signing::Passphrase passphrase;
    // The question is asked with the plain cursor, also from within an
    // accept that shows the wait cursor meanwhile.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    const bool answered = passphrasePrompt ? passphrasePrompt(parent, keyName, whatFor, passphrase)
                                           : PassphraseDialog::ask(parent, keyName, whatFor, passphrase);
    QApplication::restoreOverrideCursor();
    if (!answered) {
        passphrase.clear();
        return SignedWrite::Cancelled;
    }
    if (passphrase.empty()) {
        said = tr("The passphrase could not be held (longer than %1 bytes, or no locked memory for it). %2")
                   .arg(signing::Passphrase::MaxBytes)
                   .arg(nothingDone);
        return SignedWrite::Refused;
    }
    const signing::KeyError opened = signing::unsealKey(sealed, passphrase, key);
    passphrase.clear();
    if (opened) {
        key = signing::SecretKey();
        said = opened.problem == signing::KeyProblem::WrongPassphrase
                   ? tr("The passphrase does not open the secret key %1: %2. %3")
                         .arg(keyName, fromBytes(displayPath(opened.message)), nothingDone)
                   : tr("The secret key %1 cannot be opened: %2. %3")
                         .arg(keyName, fromBytes(displayPath(opened.message)), nothingDone);
        return SignedWrite::Refused;
    }

    // The seal before the write: a baseline that no longer verifies is
    // neither written into nor signed again, which would hide what changed it.
    const QString keyFingerprint = QString::fromStdString(signing::fingerprint(key.publicKey()));
    const signing::SealCheck check = checkSealBusy(key.publicKey());
    if (check.holds())
        return SignedWrite::Go;
    if (check.onlyUnsigned()) {
        said = tr("The baseline held no signature: it was signed for the first time, by %1.").arg(keyFingerprint);
        return SignedWrite::Go;
    }
    key = signing::SecretKey();
    // The status bar tells the same, when the Options' public key is this key.
    signing::PublicKey shown{};
    if (configurationPanel && !configurationPanel->publicKeyFile.isEmpty() &&
        !signing::loadPublicKey(bytesOf(configurationPanel->publicKeyFile), shown) &&
        signing::fingerprint(shown) == keyFingerprint.toStdString())
        showSealCheck(check, keyFingerprint);
    const QStringList lines = findingLines(check);
    if (check.has(signing::SealProblem::ReadFailed))
        said = tr("The baseline could not be read to verify it before %1: %2. %3")
                   .arg(whatFor, lines.join(QStringLiteral("; ")), nothingDone);
    else
        said = tr("The baseline does not verify with the key %1, and is not written into nor signed again:\n%2\n%3")
                   .arg(keyFingerprint, lines.join(QLatin1Char('\n')), nothingDone);
    return SignedWrite::Refused;
}

bool MainWindow::signWritten(const signing::SecretKey& key, QString& said)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    showSealProgress(tr("Signing the baseline..."));
    QElapsedTimer shown;
    shown.start();
    const ReadingProgress progress = [this, &shown](std::int64_t rows) {
        if (shown.elapsed() < 100)
            return;
        shown.restart();
        showSealProgress(tr("Signing the baseline: %L1 rows read...").arg(rows));
    };
    dataModel->clearWriteFailure();
    const signing::SealMade made = signing::signBaseline(*dataModel, key, progress);
    QApplication::restoreOverrideCursor();
    if (!made.ok) {
        said = tr("The baseline was not signed: %1").arg(fromBytes(displayPath(made.error)));
        return false;
    }
    said = tr("Signed by %1: root %2.")
               .arg(QString::fromStdString(made.signature.fingerprint), QString::fromStdString(made.signature.root));
    return true;
}
