#pragma once

// Shared by the window tests: a private settings store, a catcher for modal
// message boxes, a scan through the window's directory dialog, a database made
// beforehand for a test to open, and a test main that gives the offscreen
// platform a desktop-sized screen.

#include "app/platform.h"
#include "fileinfo/fileinfo.h"
#include "store/datamodel.h"
#include "store/storefactory.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

// Points every QSettings of the process at a temporary directory, so that no
// test reads or writes the user's own settings; clear() empties it between tests.
class TestSettings
{
public:
    TestSettings()
    {
        QStandardPaths::setTestModeEnabled(true);
        setApplicationIdentity();
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
            QSettings::setPath(format, QSettings::UserScope, dir.path() + QStringLiteral("/user"));
            QSettings::setPath(format, QSettings::SystemScope, dir.path() + QStringLiteral("/system"));
        }
    }
    bool isValid() const { return dir.isValid(); }
    QString fileName() const { return QSettings().fileName(); }
    static void clear()
    {
        QSettings settings;
        settings.clear();
        settings.sync();
    }

private:
    QTemporaryDir dir;
};

// The offscreen platform's own screen is 800 x 600, smaller than the window's
// default size; the window tests run on a 1920 x 1080 one, as a desktop has, so
// that fitting the window to its screen changes nothing they do not ask for.
inline void useDesktopSizedOffscreenScreen()
{
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen"))
        qputenv("QT_QPA_PLATFORM",
                QByteArray("offscreen:configfile=") + VESKA_SOURCE_DIR "/tests/app/offscreen-screen.json");
}

#define VESKA_WINDOW_TEST_MAIN(TestObject)                                                                             \
    int main(int argc, char* argv[])                                                                                   \
    {                                                                                                                  \
        useDesktopSizedOffscreenScreen();                                                                              \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

// Answers every modal dialog that opens while it exists: message boxes are
// recorded and answered with the button labelled answerText, else with
// answer, when they offer it (closed otherwise); other dialogs are handed to
// onDialog (or rejected).
class ModalCatcher : public QObject
{
public:
    struct Box
    {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        Qt::TextFormat format = Qt::AutoText;
        QStringList buttons; // their labels, without the shortcut's '&'
    };

    ModalCatcher()
    {
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, &ModalCatcher::poll);
        timer.start();
    }

    QList<Box> boxes;
    std::function<void(QDialog*)> onDialog;
    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    QString answerText;

private:
    void poll()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                QStringList labels;
                QAbstractButton* chosen = nullptr;
                for (QAbstractButton* button : box->buttons()) {
                    labels << button->text().remove(QLatin1Char('&'));
                    if (!answerText.isEmpty() && labels.last() == answerText)
                        chosen = button;
                }
                boxes.append({box->windowTitle(), box->text(), box->icon(), box->textFormat(), labels});
                if (!chosen)
                    chosen = box->button(answer);
                if (chosen)
                    chosen->click();
                else
                    box->done(QMessageBox::Ok);
            } else if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isModal()) {
                if (onDialog)
                    onDialog(dialog);
                else
                    dialog->reject();
            }
        }
    }

    QTimer timer;
};

// Makes an empty database at path, as Create New Database does, for a test
// that opens an existing one: the window never makes one by opening it.
inline bool makeDatabase(const QString& path)
{
    const std::unique_ptr<DataModel> store = createDataModel(QFile::encodeName(path).toStdString());
    return store && store->isOpen();
}

// Scans dirPath through the window's "Choose Scan Directory", answering its
// directory dialog (which starts in the directory chosen last, or in the home
// directory while none is kept) with dirPath.
inline void scanChosenDirectory(QWidget* window, const QString& dirPath)
{
    const QString last = QSettings().value(QStringLiteral("lastScanFolder")).toString();
    const QString expectedStart = !last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath();
    ModalCatcher catcher;
    QString startDirectory;
    catcher.onDialog = [&](QDialog* dialog) {
        auto* fileDialog = qobject_cast<QFileDialog*>(dialog);
        if (!fileDialog) {
            dialog->reject();
            return;
        }
        startDirectory = fileDialog->directory().absolutePath();
        fileDialog->setDirectory(dirPath);
        fileDialog->selectFile(dirPath);
        static_cast<QDialog*>(fileDialog)->accept();
    };
    window->findChild<QAction*>(QStringLiteral("chooseDirectoryAction"))->trigger();
    QCOMPARE(startDirectory, expectedStart);
}
