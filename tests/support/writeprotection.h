#pragma once

#include <QFile>
#include <QProcess>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

// Makes one file refuse writes for the life of the object. File modes alone do
// not stop root, who runs the tests in containers and CI, so as root the file is
// also made immutable (chattr +i); where that is unavailable, isActive() is false
// and the test has to skip, since it could not show anything.
class WriteProtection
{
public:
    explicit WriteProtection(const QString& path) : file(path)
    {
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        if (!writable())
            return;
        immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), file}) == 0;
    }
    ~WriteProtection()
    {
        if (immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), file});
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                        QFileDevice::ReadOther);
    }
    WriteProtection(const WriteProtection&) = delete;
    WriteProtection& operator=(const WriteProtection&) = delete;

    // True when opening the file for writing really fails.
    bool isActive() const { return !writable(); }

private:
    bool writable() const
    {
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }

    QString file;
    bool immutable = false;
};
