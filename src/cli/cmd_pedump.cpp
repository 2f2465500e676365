// veska-cli pe-dump: the text dump of a PE/COFF image.

#include "cli/command.h"
#include "cli/common.h"
#include "fileinfo/cofffile.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QFile>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The whole image is held in memory while it is dumped; no real image comes near this.
constexpr std::uint64_t maxImageSize = std::uint64_t(1) << 30;

// Closes the descriptor on every way out.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd; }

private:
    int fd;
};

int cannotRead(const QByteArray& shown, const char* reason)
{
    std::fprintf(stderr, "veska-cli: cannot read %s: %s\n", shown.constData(), reason);
    return ExitCode::Database;
}

const char* kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO (named pipe)";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    return "a special file";
}

// Refuses anything but a regular file: reading a FIFO or a terminal may block
// forever, and a device such as /dev/zero never ends.
int refuseKind(const QByteArray& shown, const QByteArray& native, mode_t mode)
{
    if (S_ISDIR(mode))
        return cannotRead(shown, std::strerror(EISDIR));
    struct stat link;
    const bool throughLink = ::lstat(native.constData(), &link) == 0 && S_ISLNK(link.st_mode);
    std::fprintf(stderr, "veska-cli: cannot read %s: it is %s%s, not a regular file\n", shown.constData(),
                 throughLink ? "a symbolic link to " : "", kindOf(mode));
    return ExitCode::Database;
}

// Reads up to count bytes at offset into out. Answers how many were read, fewer
// only where the file ends, or -1 with errno set.
std::int64_t readAt(int fd, std::uint64_t offset, unsigned char* out, std::uint64_t count)
{
    std::uint64_t done = 0;
    while (done < count) {
        const std::uint64_t left = count - done;
        const std::size_t chunk = static_cast<std::size_t>(left < maxImageSize ? left : maxImageSize);
        const ssize_t got = ::pread(fd, out + done, chunk, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<std::uint64_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

int notAPEImage(const QByteArray& shown)
{
    std::fprintf(stderr, "not a PE image: %s\n", shown.constData());
    return ExitCode::NotFound;
}

int runPeDump(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Prints the headers, directories, imports, exports, symbols and section data of the PE/COFF "
                       "image FILE."));
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The executable image to read."));
    if (const int code = parseArguments(parser, QStringLiteral("pe-dump"), arguments); code >= 0)
        return code;
    if (parser.positionalArguments().size() != 1)
        return usageError(QStringLiteral("pe-dump takes exactly one FILE"));

    const QString path = parser.positionalArguments().front();
    // Any bytes a name holds are shown escaped, never sent to the terminal.
    const QByteArray shown = QByteArray::fromStdString(displayPath(toNativeBytes(path)));
    const QByteArray native = QByteArray::fromStdString(toNativeBytes(path));

    struct stat info;
    if (::stat(native.constData(), &info) != 0)
        return cannotRead(shown, std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return refuseKind(shown, native, info.st_mode);
    // Non-blocking and without becoming a controlling terminal, should the name
    // have been replaced by a FIFO or a device since stat; fstat then refuses it.
    const FileDescriptor file(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        return cannotRead(shown, std::strerror(errno));
    if (::fstat(file.get(), &info) != 0)
        return cannotRead(shown, std::strerror(errno));
    if (!S_ISREG(info.st_mode))
        return refuseKind(shown, native, info.st_mode);
    const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);

    // The DOS and NT headers alone decide "not a PE image", so a large file of
    // anything else is refused after reading a few bytes of it.
    unsigned char dosHeader[COFFFile::dosHeaderSize];
    const std::int64_t dosLength = readAt(file.get(), 0, dosHeader, size < sizeof dosHeader ? size : sizeof dosHeader);
    if (dosLength < 0)
        return cannotRead(shown, std::strerror(errno));
    const std::optional<std::uint64_t> lfanew =
        COFFFile::ntHeadersPosition(ByteReader(dosHeader, static_cast<std::size_t>(dosLength)));
    if (!lfanew || *lfanew >= size)
        return notAPEImage(shown);
    const std::uint64_t after = size - *lfanew;
    std::vector<unsigned char> ntHeaders(
        static_cast<std::size_t>(after < COFFFile::maxNTHeadersSize ? after : COFFFile::maxNTHeadersSize));
    const std::int64_t ntLength = readAt(file.get(), *lfanew, ntHeaders.data(), ntHeaders.size());
    if (ntLength < 0)
        return cannotRead(shown, std::strerror(errno));
    if (!COFFFile::ntHeadersLength(ByteReader(ntHeaders.data(), static_cast<std::size_t>(ntLength)), 0))
        return notAPEImage(shown);

    if (size > maxImageSize) {
        std::fprintf(stderr, "veska-cli: %s is larger than 1 GiB; not dumped\n", shown.constData());
        return ExitCode::Database;
    }
    // Never more than the size fstat gave, even if the file grows meanwhile.
    const std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size ? size : 1]);
    if (!bytes)
        return cannotRead(shown, std::strerror(ENOMEM));
    const std::int64_t length = readAt(file.get(), 0, bytes.get(), size);
    if (length < 0)
        return cannotRead(shown, std::strerror(errno));

    // The record keeps views into bytes, which outlive it here. A file cut
    // since its headers were read is no PE image any more.
    COFFFile image(toNativeBytes(path));
    if (!image.parse(bytes.get(), static_cast<std::size_t>(length)))
        return notAPEImage(shown);
    // A dump that could not be written whole is reported where every command's is.
    image.print(stdout);
    return ExitCode::Success;
}

} // namespace

VESKA_REGISTER_COMMAND("pe-dump", "Print the text dump of a PE/COFF image.", runPeDump);
