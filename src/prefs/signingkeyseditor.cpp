/*
 * Lets the user pick a public and a secret key file, reads each as it is picked, and shows under
 * its field what it is or why it cannot be used. For each side a path, an optional key and a
 * problem text are held together, and the two show functions draw the widgets from them. Kept
 * paths come in through showKeys(), which holds on to a path that does not read; newly picked ones
 * go through the choose functions, which turn such a file away. validate() judges the two sides as
 * a pair and is to be asked before the paths are kept.
 */
#include "prefs/signingkeyseditor.h"

#include "fileinfo/filename.h"
#include "sign/keyfile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

std::string bytesOf(const QString& path)
{
    // The key readers take the name as bytes in the file system's encoding, which need not be the
    // UTF-8 that fromBytes() expects for display.
    return QFile::encodeName(path).toStdString();
}

QString fromBytes(const std::string& text)
{
    // The length is passed along, so a zero byte inside the text does not cut it short.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A path as every name of this program is shown: escaped where its bytes
// could forge a line or hide a character.
QString shownPath(const QString& path)
{
    return fromBytes(displayPath(bytesOf(path)));
}

QString shownError(const signing::KeyError& error)
{
    // The message gets the same escaping as a path, so that bytes in it cannot forge a line under
    // the field either.
    return fromBytes(displayPath(error.message));
}

QString fingerprintText(const signing::PublicKey& key)
{
    return QString::fromStdString(signing::fingerprint(key));
}

} // namespace

SigningKeysEditor::SigningKeysEditor(QWidget* parent) : QGroupBox(parent)
{
    setTitle(tr("Baseline Signature: Your Key Files"));
    setObjectName(QStringLiteral("signingKeysGroup"));
    setAccessibleName(tr("Baseline signature keys"));

    auto* intro = new QLabel(tr("Kept for you on this computer, as paths only. The public key verifies the baseline "
                                "whenever a database is opened, scanned or accepted into; the secret key, when "
                                "set, signs what the window writes, after asking its passphrase each time."));
    intro->setObjectName(QStringLiteral("signingKeysIntro"));
    intro->setWordWrap(true);
    intro->setForegroundRole(QPalette::PlaceholderText);

    const auto makeField = [](const char* name, const QString& accessible) {
        auto* field = new QLineEdit;
        field->setObjectName(QLatin1String(name));
        field->setAccessibleName(accessible);
        // Chosen with the button, so that a half-typed path is never kept;
        // still reachable by keyboard, for the whole path to be read.
        field->setReadOnly(true);
        return field;
    };
    const auto makeButton = [](const QString& text, const char* name, const QString& accessible,
                               const QString& description) {
        auto* button = new QPushButton(text);
        button->setObjectName(QLatin1String(name));
        button->setAccessibleName(accessible);
        button->setAccessibleDescription(description);
        // In a dialog a push button is otherwise auto-default, and Enter could open a file chooser
        // or clear a key instead of pressing OK.
        button->setAutoDefault(false);
        return button;
    };
    const auto makeState = [](const char* name, const QString& accessible) {
        auto* label = new QLabel;
        label->setObjectName(QLatin1String(name));
        label->setAccessibleName(accessible);
        // Paths and error texts end up here; as plain text a name such as "<b>x</b>.pub" is shown
        // letter for letter, not taken as markup.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        return label;
    };

    publicField = makeField("publicKeyField", tr("Public key file"));
    publicButton = makeButton(tr("Choose Publi&c Key..."), "choosePublicKeyButton", tr("Choose the public key file"),
                              tr("The key the baseline is verified with: a FILE.pub made by veska-cli key generate"));
    clearPublicButton = makeButton(tr("Clear"), "clearPublicKeyButton", tr("Clear the public key"),
                                   tr("Verify the baseline with no key"));
    publicState = makeState("publicKeyState", tr("Public key fingerprint"));

    secretField = makeField("secretKeyField", tr("Secret key file"));
    secretButton = makeButton(tr("Choose Secre&t Key..."), "chooseSecretKeyButton", tr("Choose the secret key file"),
                              tr("The key the window signs the baseline with after each scan or accept; its "
                                 "passphrase is asked each time"));
    clearSecretButton = makeButton(tr("Clear"), "clearSecretKeyButton", tr("Clear the secret key"),
                                   tr("Scan and accept without signing"));
    secretState = makeState("secretKeyState", tr("Secret key state"));

    auto* publicLabel = new QLabel(tr("Public key:"));
    publicLabel->setBuddy(publicField);
    auto* secretLabel = new QLabel(tr("Secret key (optional):"));
    secretLabel->setBuddy(secretField);

    auto* grid = new QGridLayout;
    grid->addWidget(publicLabel, 0, 0);
    grid->addWidget(publicField, 0, 1);
    grid->addWidget(publicButton, 0, 2);
    grid->addWidget(clearPublicButton, 0, 3);
    // The state line starts under the field and spans columns 1 to 3, so long errors have the
    // buttons' width as well.
    grid->addWidget(publicState, 1, 1, 1, 3);
    grid->addWidget(secretLabel, 2, 0);
    grid->addWidget(secretField, 2, 1);
    grid->addWidget(secretButton, 2, 2);
    grid->addWidget(clearSecretButton, 2, 3);
    grid->addWidget(secretState, 3, 1, 1, 3);
    grid->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout;
    layout->addWidget(intro);
    layout->addLayout(grid);
    setLayout(layout);

    connect(publicButton, &QPushButton::clicked, this, &SigningKeysEditor::browsePublicKey);
    connect(secretButton, &QPushButton::clicked, this, &SigningKeysEditor::browseSecretKey);
    connect(clearPublicButton, &QPushButton::clicked, this, &SigningKeysEditor::clearPublicKey);
    connect(clearSecretButton, &QPushButton::clicked, this, &SigningKeysEditor::clearSecretKey);

    // Puts the "no key" texts in place and disables both Clear buttons. It has to come last, since
    // it writes to the widgets made above.
    showKeys(QString(), QString());
}

// Replaces both sides whole, whatever they held. Afterwards each side is in one of three states:
// no path, with neither key nor problem; a path with its key; or a path with the problem that kept
// it from being read. The show functions tell the states apart by testing the path first and the
// key second.
void SigningKeysEditor::showKeys(const QString& publicFile, const QString& secretFile)
{
    publicPath = publicFile;
    publicKey.reset();
    publicProblem.clear();
    if (!publicPath.isEmpty()) {
        signing::PublicKey key{};
        // A KeyError tests true when the read failed. The local key is copied to the member on
        // success alone, so a failed read leaves no half-filled key behind.
        if (const signing::KeyError error = signing::loadPublicKey(bytesOf(publicPath), key))
            publicProblem = shownError(error);
        else
            publicKey = key;
    }
    secretPath = secretFile;
    secretSignsAs.reset();
    secretProblem.clear();
    if (!secretPath.isEmpty()) {
        signing::SealedKey sealed;
        // No passphrase is needed here: the sealed file carries its public key in the open, and
        // that is the part kept for display and for the pair check in validate().
        if (const signing::KeyError error = signing::readSealedKey(bytesOf(secretPath), sealed))
            secretProblem = shownError(error);
        else
            secretSignsAs = sealed.publicKey;
    }
    showPublicState();
    showSecretState();
}

bool SigningKeysEditor::choosePublicKey(const QString& path)
{
    // Reads into a local first, so that a refused file leaves the path, key and problem of the
    // earlier choice untouched.
    signing::PublicKey key{};
    if (const signing::KeyError error = signing::loadPublicKey(bytesOf(path), key)) {
        // Redraws the state of the key still in force before the refusal is put above it. Without
        // this a second refusal would stack on the text of the first. Both values go into one
        // arg() call, so a path that contains "%2" is not itself filled in.
        showPublicState();
        setStateText(publicState,
                     tr("%1 was refused: %2").arg(shownPath(path), shownError(error)) + QLatin1Char('\n') +
                         publicState->text(),
                     true);
        return false;
    }
    publicPath = path;
    publicKey = key;
    publicProblem.clear();
    showPublicState();
    // The secret side is redrawn too, because validate() writes its complaint about the pair
    // there, and a new public key makes that complaint out of date.
    showSecretState();
    return true;
}

bool SigningKeysEditor::chooseSecretKey(const QString& path)
{
    signing::SealedKey sealed;
    if (const signing::KeyError error = signing::readSealedKey(bytesOf(path), sealed)) {
        // As for the public key: back to the plain state first, then the refusal on top of it.
        showSecretState();
        setStateText(secretState,
                     tr("%1 was refused: %2").arg(shownPath(path), shownError(error)) + QLatin1Char('\n') +
                         secretState->text(),
                     true);
        return false;
    }
    secretPath = path;
    secretSignsAs = sealed.publicKey;
    secretProblem.clear();
    showSecretState();
    return true;
}

void SigningKeysEditor::clearPublicKey()
{
    publicPath.clear();
    publicKey.reset();
    publicProblem.clear();
    showPublicState();
    // Drops a complaint about the pair that validate() may have left under the secret key.
    showSecretState();
}

void SigningKeysEditor::clearSecretKey()
{
    secretPath.clear();
    secretSignsAs.reset();
    secretProblem.clear();
    showSecretState();
}

QString SigningKeysEditor::publicKeyText() const
{
    // Returns the label as it stands, so after a refusal the text has two parts: the refusal, then
    // the state of the key still in force.
    return publicState->text();
}

QString SigningKeysEditor::secretKeyText() const
{
    return secretState->text();
}

bool SigningKeysEditor::validate()
{
    // Starts from the plain states, which removes refusals and pair complaints left by earlier
    // attempts.
    showPublicState();
    showSecretState();
    // With no secret key there is no pair to check, so a public key that does not read now passes
    // as well.
    if (secretPath.isEmpty())
        return true;
    // Asks for the path, not the key: a public key file that is chosen but unreadable at the
    // moment is enough to go on.
    if (publicPath.isEmpty()) {
        setStateText(secretState,
                     tr("A secret key is kept with its public key, which verifies what it signs: choose the "
                        "public key file too, or clear the secret key."),
                     true);
        return false;
    }
    // Kept as they are when they do not read now: the window says why at
    // its next check, and a file that comes back serves again.
    if (publicKey && secretSignsAs && *publicKey != *secretSignsAs) {
        setStateText(secretState,
                     tr("This secret key is not the public key's pair: it signs as %1, the public key is %2. "
                        "Choose the two files of one key.")
                         .arg(fingerprintText(*secretSignsAs), fingerprintText(*publicKey)),
                     true);
        return false;
    }
    return true;
}

void SigningKeysEditor::browsePublicKey()
{
    // The chooser opens at the file chosen before, or in the home directory for a first choice. A
    // cancelled chooser returns an empty path, which keeps the current key; clearing has its own
    // button.
    const QString start = publicPath.isEmpty() ? QDir::homePath() : publicPath;
    const QString path = QFileDialog::getOpenFileName(this, tr("Choose the public key file"), start,
                                                      tr("Public key files (*.pub);;All files (*)"));
    if (!path.isEmpty())
        choosePublicKey(path);
}

void SigningKeysEditor::browseSecretKey()
{
    const QString start = secretPath.isEmpty() ? QDir::homePath() : secretPath;
    const QString path = QFileDialog::getOpenFileName(this, tr("Choose the secret key file"), start);
    if (!path.isEmpty())
        chooseSecretKey(path);
}

// Redraws the field, the Clear button and the state line from the members. The middle case relies
// on publicProblem being set whenever a path is held without a key.
void SigningKeysEditor::showPublicState()
{
    publicField->setText(publicPath.isEmpty() ? QString() : shownPath(publicPath));
    clearPublicButton->setEnabled(!publicPath.isEmpty());
    if (publicPath.isEmpty())
        setStateText(publicState, tr("No public key: the baseline is not verified."), false);
    else if (!publicKey)
        setStateText(publicState, tr("Cannot be used now: %1").arg(publicProblem), true);
    else
        setStateText(publicState, tr("Fingerprint %1").arg(fingerprintText(*publicKey)), false);
}

// The secret side's counterpart; calling it also overwrites what validate() or a refusal wrote in
// the label.
void SigningKeysEditor::showSecretState()
{
    secretField->setText(secretPath.isEmpty() ? QString() : shownPath(secretPath));
    clearSecretButton->setEnabled(!secretPath.isEmpty());
    if (secretPath.isEmpty())
        setStateText(secretState, tr("No secret key: what the window writes is not signed."), false);
    else if (!secretSignsAs)
        setStateText(secretState, tr("Cannot be used now: %1").arg(secretProblem), true);
    else
        setStateText(
            secretState,
            tr("Signs as %1; its passphrase is asked at each scan or accept.").arg(fingerprintText(*secretSignsAs)),
            false);
}

void SigningKeysEditor::setStateText(QLabel* label, const QString& text, bool problem)
{
    label->setText(text);
    // Set with the text every time, so that a screen reader does not announce the state before
    // this one.
    label->setAccessibleDescription(text);
    QPalette palette = label->palette();
    // The label keeps its own palette between calls, so the normal case has to put the
    // application's colour back or the red would stay after the problem is gone.
    palette.setColor(QPalette::WindowText,
                     problem ? QColor(176, 0, 32) : QApplication::palette().color(QPalette::WindowText));
    label->setPalette(palette);
}
