#pragma once

#include "sign/signing.h"

#include <QGroupBox>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// The key files of the signed baseline, on the user's page of the Options
// dialog: the public key the window verifies the baseline with, and the
// optional secret key it signs what it writes with. Only the paths are kept
// (in the per-user settings, by the dialog); the secret key's passphrase is
// asked at each scan or accept and never kept anywhere. A file is read as it
// is chosen, and one that is not a usable key of its kind is refused there,
// with the reason the key reader gives. Used on the GUI thread only.
class SigningKeysEditor : public QGroupBox
{
    Q_OBJECT

public:
    explicit SigningKeysEditor(QWidget* parent = nullptr);

    // Shows these paths (as the settings keep them), reading each file again:
    // a kept file that no longer reads stays shown, with why.
    void showKeys(const QString& publicPath, const QString& secretPath);

    // Takes the file at path as the public key when it is one (its fingerprint
    // shown); else keeps the one before and says why. The same for the
    // secret key, read without its passphrase: the file is checked, and its
    // public line names the key it signs as.
    bool choosePublicKey(const QString& path);
    bool chooseSecretKey(const QString& path);
    void clearPublicKey();
    void clearSecretKey();

    QString publicKeyPath() const { return publicPath; }
    QString secretKeyPath() const { return secretPath; }
    // The lines under each field: the fingerprint, or why there is none.
    QString publicKeyText() const;
    QString secretKeyText() const;
    // Whether the shown pair can be kept: a secret key only with its own
    // public key. False, saying why under the secret key, when not.
    bool validate();

private slots:
    void browsePublicKey();
    void browseSecretKey();

private:
    void showPublicState();
    void showSecretState();
    static void setStateText(QLabel* label, const QString& text, bool problem);

    QString publicPath;
    QString secretPath;
    // The keys as last read: nothing when the path is empty or did not read.
    std::optional<signing::PublicKey> publicKey;
    std::optional<signing::PublicKey> secretSignsAs;
    QString publicProblem; // why the shown public path is not a key, if it is not
    QString secretProblem;

    QLineEdit* publicField = nullptr;
    QLineEdit* secretField = nullptr;
    QPushButton* publicButton = nullptr;
    QPushButton* secretButton = nullptr;
    QPushButton* clearPublicButton = nullptr;
    QPushButton* clearSecretButton = nullptr;
    QLabel* publicState = nullptr;
    QLabel* secretState = nullptr;
};
