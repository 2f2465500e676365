#pragma once

// Reference digests for the tests, from Qt's own SHA-1 and SHA-256:
// implementations independent of those under test.

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>

#include <string>

// The SHA-1 of data as forty lower-case hexadecimal characters.
inline QByteArray sha1Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

inline std::string sha1Of(const QByteArray& data)
{
    return sha1Hex(data).toStdString();
}

// The SHA-256 of data as sixty-four lower-case hexadecimal characters.
inline QByteArray sha256Hex(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

inline std::string sha256Of(const QByteArray& data)
{
    return sha256Hex(data).toStdString();
}

// The same as text, for comparing with what a view shows.
inline QString sha1Text(const QByteArray& data)
{
    return QString::fromLatin1(sha1Hex(data));
}
