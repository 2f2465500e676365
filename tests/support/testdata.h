#pragma once

#include <QByteArray>

// Test bytes whose byte i is i mod 251: a prime period, so swapped or repeated
// blocks change a digest.
inline QByteArray patterned(int length)
{
    QByteArray data(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        data[i] = static_cast<char>(i % 251);
    return data;
}
