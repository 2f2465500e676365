#pragma once

// Reference digests for the tests, from Qt's own SHA-1: an implementation
// independent of the one under test.

#include <QByteArray>
#include <QCryptographicHash>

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
