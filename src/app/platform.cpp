/*
 * Starts the GUI and supplies what surrounds it: command line splitting, a fixed list of system
 * directories, the application's identity and a last-resort error report. The run path builds the
 * QApplication, names it, opens the default store, hands that store to the main window and stays
 * in the event loop until it ends. The other functions share no state with it, except that the
 * error report looks for a live QApplication.
 */
#include "app/platform.h"

#include "app/mainwindow.h"
#include "store/datamodel.h"
#include "store/storefactory.h"

#include <QApplication>
#include <QMessageBox>

#include <cctype>
#include <cstdio>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#endif

// A quote counts only where an argument starts, and the closing one ends the argument at once,
// with no escapes: "a b"c x"y gives a b, c and x"y, while "" gives an empty argument.
std::vector<std::string> splitCommandLine(const std::string& commandLine)
{
    std::vector<std::string> arguments;
    bool inArgument = false;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < commandLine.size(); ++i) {
        // std::isspace is undefined for negative values, which a plain char may hold for bytes
        // above 127.
        const unsigned char c = static_cast<unsigned char>(commandLine[i]);
        if (!inArgument) {
            if (c == '"') {
                inArgument = true;
                quoted = true;
                start = i + 1;
            } else if (!std::isspace(c)) {
                inArgument = true;
                quoted = false;
                start = i;
            }
        } else if (quoted) {
            if (c == '"') {
                arguments.push_back(commandLine.substr(start, i - start));
                inArgument = false;
            }
        } else if (std::isspace(c)) {
            arguments.push_back(commandLine.substr(start, i - start));
            inArgument = false;
        }
    }
    // The last argument has no delimiter after it; an unclosed quote takes the rest of the line,
    // spaces included.
    if (inArgument)
        arguments.push_back(commandLine.substr(start));
    return arguments;
}

#ifdef _WIN32
std::vector<std::string> splitCommandLine()
{
    const char* line = GetCommandLineA();
    return splitCommandLine(line ? std::string(line) : std::string());
}
#endif

std::vector<std::string> systemRoots()
{
#ifdef _WIN32
    return {"C:/Windows", "C:/Program Files", "C:/Program Files (x86)"};
#else
    return {"/etc", "/usr/bin", "/usr/sbin", "/usr/lib"};
#endif
}

void setApplicationIdentity()
{
    // A QSettings built without names derives its storage location from these, so changing one
    // loses sight of settings already saved.
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwell"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("Zazav"));
    QCoreApplication::setApplicationName(QStringLiteral("VESKA Dozu"));
}

int runApplication(int argc, char** argv)
{
    QApplication app(argc, argv);
    setApplicationIdentity();
    QApplication::setApplicationVersion(QStringLiteral(VESKA_VERSION));

    // The default store comes first on every start, so veska.db always exists in
    // the working directory even when the window reopens another database.
    const QString defaultDatabase = QStringLiteral("veska.db");
    auto window = std::make_unique<MainWindow>(createDataModel(defaultDatabase.toStdString()), defaultDatabase);
    window->show();
    const int result = QApplication::exec();
    // The window owns whichever store is current by now and releases it.
    window.reset();
    return result;
}

void reportUncaughtException(const char* what)
{
#ifdef _WIN32
    MessageBoxA(nullptr, what, "Uncaught Exception", MB_ICONERROR);
#else
    // Written first because the box needs a live QApplication, which is gone once an exception has
    // left runApplication.
    std::fprintf(stderr, "Uncaught Exception: %s\n", what);
    if (QApplication::instance() && qobject_cast<QApplication*>(QApplication::instance()))
        QMessageBox::critical(nullptr, QStringLiteral("Uncaught Exception"), QString::fromLocal8Bit(what));
#endif
}
