// What this machine is called and what it is: its name, its machine id, its
// first network address and the device mounted as its root.

#include "store/hostidentity.h"

#include <QFile>
#include <QSysInfo>

#ifndef _WIN32
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#endif

std::string thisHostName()
{
    const std::string name = QSysInfo::machineHostName().toStdString();
    return name.empty() ? std::string("localhost") : name;
}

namespace {

std::string readFirstLine(const char* path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    return file.readLine().trimmed().toStdString();
}

} // namespace

MachineFacts machineFacts()
{
    MachineFacts facts;
    facts.guid = readFirstLine("/etc/machine-id");
    facts.osName = QSysInfo::prettyProductName().toStdString();
#ifndef _WIN32
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a; a = a->ifa_next) {
            if (!a->ifa_addr || (a->ifa_flags & IFF_LOOPBACK) || a->ifa_addr->sa_family != AF_INET)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
            facts.ip = text;
            facts.mac = readFirstLine((std::string("/sys/class/net/") + a->ifa_name + "/address").c_str());
            break;
        }
        freeifaddrs(list);
    }
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (mounts.open(QIODevice::ReadOnly)) {
        while (!mounts.atEnd()) {
            const QList<QByteArray> fields = mounts.readLine().split(' ');
            if (fields.size() > 1 && fields[1] == "/")
                facts.rootDevice = fields[0].toStdString(); // the last mount on "/" is the one seen
        }
    }
#endif
    return facts;
}
