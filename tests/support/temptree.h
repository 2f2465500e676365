#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A temporary directory tree for one test, removed with the object.
class TempTree
{
public:
    TempTree();

    bool isValid() const { return dir.isValid(); }
    // Absolute path of a name inside the tree ("" gives the root, with no trailing slash).
    QString path(const QString& relative = QString()) const;
    // Writes a file, creating missing parent directories; answers its absolute path.
    QString writeFile(const QString& relative, const QByteArray& content);
    QString makeDir(const QString& relative);
    bool remove(const QString& relative);

private:
    QTemporaryDir dir;
};
