#pragma once

// Key pairs for the tests of the signed baseline in the window: made with the
// weakest password-hashing limits a key file may have, since the tests open
// keys many times.

#include "sign/keyfile.h"
#include "sign/passphrase.h"

#include <QByteArray>
#include <QFile>
#include <QString>

inline bool assignPassphrase(signing::Passphrase& out, const QByteArray& text)
{
    return out.assign(text.constData(), static_cast<std::size_t>(text.size()));
}

// The secret key at path (mode 0600) and its public key at path + ".pub".
inline bool makeKeyPair(const QString& path, const QByteArray& passphrase)
{
    signing::Passphrase given;
    return assignPassphrase(given, passphrase) &&
           !signing::generateKeyFiles(QFile::encodeName(path).toStdString(),
                                      QFile::encodeName(path + QStringLiteral(".pub")).toStdString(), given,
                                      signing::minimumKdfLimits());
}

// The fingerprint of the public key file at path, or nothing when it does not read.
inline QString fingerprintOf(const QString& publicPath)
{
    signing::PublicKey key{};
    if (signing::loadPublicKey(QFile::encodeName(publicPath).toStdString(), key))
        return QString();
    return QString::fromStdString(signing::fingerprint(key));
}
