#include "app/passphrasedialog.h"

#include "sign/passphrase.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

PassphraseDialog::PassphraseDialog(const QString& keyName, const QString& whatFor, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("passphraseDialog"));
    setWindowTitle(tr("Passphrase"));
    setAccessibleName(tr("Passphrase for the secret key"));

    auto* text = new QLabel(tr("The passphrase of the secret key %1, to sign the baseline after %2. Nothing is "
                               "written before it has opened the key.")
                                .arg(keyName, whatFor));
    text->setObjectName(QStringLiteral("passphraseText"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);

    field = new QLineEdit;
    field->setObjectName(QStringLiteral("passphraseField"));
    field->setAccessibleName(tr("Passphrase"));
    field->setAccessibleDescription(text->text());
    field->setEchoMode(QLineEdit::Password);
    // Nothing typed here may reach another program or a history.
    field->setContextMenuPolicy(Qt::NoContextMenu);
    field->setDragEnabled(false);
    field->setMaxLength(static_cast<int>(signing::Passphrase::MaxBytes));
    text->setBuddy(field);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    okButton = buttons->button(QDialogButtonBox::Ok);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setAccessibleName(tr("OK"));
    okButton->setAccessibleDescription(tr("Open the secret key with this passphrase and go on"));
    okButton->setEnabled(false);
    QPushButton* cancelButton = buttons->button(QDialogButtonBox::Cancel);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setAccessibleName(tr("Cancel"));
    cancelButton->setAccessibleDescription(tr("Write nothing and sign nothing"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // No key has an empty passphrase.
    connect(field, &QLineEdit::textChanged, this,
            [this](const QString& typed) { okButton->setEnabled(!typed.isEmpty()); });

    auto* layout = new QVBoxLayout;
    layout->addWidget(text);
    layout->addWidget(field);
    layout->addWidget(buttons);
    setLayout(layout);
    // Wide enough for a key's path to read as one or two lines.
    setMinimumWidth(440);
    field->setFocus();
}

PassphraseDialog::~PassphraseDialog()
{
    wipeField();
}

void PassphraseDialog::done(int result)
{
    if (result != QDialog::Accepted)
        wipeField();
    QDialog::done(result);
}

bool PassphraseDialog::takePassphrase(signing::Passphrase& out)
{
    out.clear();
    // A shared copy of the field's text; once the field lets go of it, this
    // copy is the buffer's only holder and is zeroed in place below. (The
    // line edit's keystroke history is freed by Qt unwiped: no public call
    // reaches it.)
    QString typed = field->text();
    wipeField();
    QByteArray bytes = typed.toUtf8();
    std::memset(static_cast<void*>(typed.data()), 0, static_cast<std::size_t>(typed.size()) * sizeof(QChar));
    const bool held = static_cast<std::size_t>(bytes.size()) <= signing::Passphrase::MaxBytes &&
                      out.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    std::memset(bytes.data(), 0, static_cast<std::size_t>(bytes.size()));
    if (!held)
        out.clear();
    return held;
}

bool PassphraseDialog::ask(QWidget* parent, const QString& keyName, const QString& whatFor, signing::Passphrase& out)
{
    out.clear();
    PassphraseDialog dialog(keyName, whatFor, parent);
    dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    return dialog.takePassphrase(out);
}

void PassphraseDialog::wipeField()
{
    if (field)
        field->clear();
}
