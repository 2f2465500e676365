// veska: the desktop window.

#include "app/platform.h"
#include "scan/pathio.h"

#include <QApplication>

#include <exception>

#ifdef _WIN32
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    try {
        // The arguments live for the whole run: the application object keeps
        // pointers into them.
        static std::vector<std::string> arguments = splitCommandLine();
        static std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        return runApplication(static_cast<int>(arguments.size()), argv.data());
    } catch (const std::exception& e) {
        reportUncaughtException(e.what());
        return 1;
    }
}

#else

int main(int argc, char* argv[])
{
    raiseOpenFileLimit();
    try {
        return runApplication(argc, argv);
    } catch (const std::exception& e) {
        // The application object is gone by now; a short-lived one shows the box.
        int boxArgc = argc;
        QApplication boxApp(boxArgc, argv);
        reportUncaughtException(e.what());
        return 1;
    }
}

#endif
