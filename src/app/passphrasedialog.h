#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace signing {
class Passphrase;
}

// The window's question for a secret key's passphrase, before a scan or an
// accept is signed: one password field, OK and Cancel. What is typed goes
// straight into a signing::Passphrase (locked memory) and the field is
// emptied; it is never shown, logged or kept. Used on the GUI thread only.
class PassphraseDialog : public QDialog
{
    Q_OBJECT

public:
    // keyName: the secret key file, as shown (escaped); whatFor: what the
    // signature is for ("the scan", "the accept").
    PassphraseDialog(const QString& keyName, const QString& whatFor, QWidget* parent = nullptr);
    ~PassphraseDialog() override;

    // Moves what was typed into out and empties the field; false when it is
    // longer than a passphrase may be or no locked memory could hold it (out
    // is then empty).
    bool takePassphrase(signing::Passphrase& out);

    // Asks, window-modal on parent: false when cancelled, or when what was
    // typed could not be held (out is then empty).
    static bool ask(QWidget* parent, const QString& keyName, const QString& whatFor, signing::Passphrase& out);

public slots:
    void done(int result) override;

private:
    void wipeField();

    QLineEdit* field = nullptr;
    QPushButton* okButton = nullptr;
};
