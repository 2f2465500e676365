/*
 * Keeps a test's files under one temporary directory; writing, making and removing all resolve
 * their relative name through path(), so they act on the same canonical root.
 */
#include "temptree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TempTree::TempTree() : dir(QDir::tempPath() + QStringLiteral("/veska-test-XXXXXX")) {}

QString TempTree::path(const QString& relative) const
{
    // Canonical, so that tests compare with the paths the walk reports even where
    // the temporary directory sits behind a link.
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
}

QString TempTree::writeFile(const QString& relative, const QByteArray& content)
{
    const QString target = path(relative);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile file(target);
    // A short write counts as a failure as well, and the caller then gets an empty string instead
    // of a path.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return QString();
    return target;
}

QString TempTree::makeDir(const QString& relative)
{
    const QString target = path(relative);
    // mkpath() also succeeds when the directory exists already, so repeating a call does no harm.
    return QDir().mkpath(target) ? target : QString();
}

bool TempTree::remove(const QString& relative)
{
    const QString target = path(relative);
    if (QFileInfo(target).isDir())
        return QDir(target).removeRecursively();
    return QFile::remove(target);
}
