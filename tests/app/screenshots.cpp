// veska-screenshots: the README's pictures of the window. Builds a small project
// tree from this repository's sources and a helper script, scans it once,
// changes, renames, deletes and adds files and sets the script's setuid bit,
// first checks it against the baseline from the real window and saves the
// findings list (check.png), then scans it again, selects the changed file
// (its details and history below the table) and saves the window at its
// default size and at 800 x 500, then selects the script, now "Altered", and
// saves the window with its mode and its history (altered.png). Not a test:
// run it on demand, under Xvfb or with QT_QPA_PLATFORM=offscreen:
//
//     xvfb-run -a BUILD/tests/veska-screenshots docs
//
// Settings and files live in a temporary directory; the user's are never read.

#include "app/mainwindow.h"
#include "app/platform.h"
#include "scan/scansession.h"
#include "scanrun.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "views/detailspanel.h"
#include "views/findingsdialog.h"
#include "views/findingsmodel.h"
#include "views/statustablemodel.h"
#include "views/statustableview.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace {

bool copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(source, target))
            return false;
    }
    return true;
}

bool fail(const char* what)
{
    std::fprintf(stderr, "veska-screenshots: %s\n", what);
    return false;
}

bool save(QWidget& window, const QString& file)
{
    // Twice round the loop: the resize lays out, the layout repaints.
    for (int i = 0; i < 2; ++i)
        QTest::qWait(200);
    if (!window.grab().save(file))
        return fail("a picture could not be written");
    std::printf("%s\n", qPrintable(file));
    return true;
}

bool run(const QString& outDir)
{
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/veska-demo-XXXXXX"));
    if (!work.isValid())
        return fail("no temporary directory");
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, work.filePath(QStringLiteral("settings")));

    const QString project = work.filePath(QStringLiteral("project"));
    for (const char* part : {"app", "prefs"}) {
        if (!copyTree(QStringLiteral(VESKA_SOURCE_DIR "/src/") + QLatin1String(part),
                      project + QLatin1Char('/') + QLatin1String(part)))
            return fail("the sample tree could not be copied");
    }
    // A program of the tree, to have its setuid bit set behind the baseline's back.
    const QString helper = project + QStringLiteral("/bin/backup-helper.sh");
    {
        QDir().mkpath(project + QStringLiteral("/bin"));
        QFile script(helper);
        if (!script.open(QIODevice::WriteOnly) ||
            script.write("#!/bin/sh\nexec tar -czf /var/backups/home.tgz /home\n") < 0)
            return fail("the sample could not be written");
        script.close();
        if (!script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                   QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
            return fail("the sample's mode could not be set");
    }
    const QString db = work.filePath(QStringLiteral("baseline.db"));
    {
        // The baseline, taken as veska-cli scan --set-roots takes it: the
        // project's root is stored as the set that a check repeats.
        const std::unique_ptr<DataModel> store(createDataModel(QFile::encodeName(db).toStdString()));
        ScanOptions options;
        options.baselineSet = BaselineSet();
        options.baselineSet->roots = {QFile::encodeName(project).toStdString()};
        ScanSession session(store.get(), {QFile::encodeName(project).toStdString()}, std::move(options));
        driveScan(session);
        if (!session.completed())
            return fail("the baseline scan did not complete");
    }

    // What happens between two scans: a changed file, a renamed one, a deleted one, a new one.
    {
        QFile edited(project + QStringLiteral("/app/mainwindow.cpp"));
        if (!edited.open(QIODevice::Append) || edited.write("// edited after the baseline\n") < 0)
            return fail("the sample could not be changed");
    }
    QFile::rename(project + QStringLiteral("/prefs/configurationpanel.cpp"),
                  project + QStringLiteral("/prefs/preferences.cpp"));
    QFile::remove(project + QStringLiteral("/app/main.cpp"));
    QFile notes(project + QStringLiteral("/prefs/NOTES.txt"));
    if (!notes.open(QIODevice::WriteOnly) || notes.write("notes taken after the baseline\n") < 0)
        return fail("the sample could not be changed");
    notes.close();
    // Same content, one bit more: what a file-integrity check must still see.
    if (::chmod(QFile::encodeName(helper).constData(), 04755) != 0)
        return fail("the setuid bit could not be set on the sample");

    // The second scan runs in the window, as "Tools > 1 project" runs it.
    QSettings().setValue(QStringLiteral("recentDirList"), QStringList{project});
    MainWindow window(createDataModel(QFile::encodeName(db).toStdString()), db);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return fail("the window was never shown");
    if (!QDir().mkpath(outDir))
        return fail("the output directory could not be made");

    // What differs from the baseline, as Check Against Baseline lists it,
    // the changed file selected; nothing is accepted, so the scan below
    // still finds every change.
    window.findChild<QAction*>(QStringLiteral("checkBaselineAction"))->trigger();
    auto* findings = window.findChild<FindingsDialog*>();
    if (!findings || findings->model()->rowCount() == 0)
        return fail("the check listed no findings");
    for (int r = 0; r < findings->model()->rowCount(); ++r) {
        if (findings->model()->findingAt(r).status == FileStatus::Changed)
            findings->tableView()->selectRow(r);
    }
    findings->tableView()->setFocus();
    if (!save(*findings, QDir(outDir).filePath(QStringLiteral("check.png"))))
        return false;
    findings->close();

    window.findChild<QAction*>(QStringLiteral("recentDirectoryAction1"))->trigger();

    auto* view = window.findChild<StatusTableView*>();
    const StatusTableModel* model = view->model();
    const auto rowOf = [model](const QByteArray& tail) {
        for (int r = 0; r < model->rowCount(); ++r) {
            if (model->pathAt(r).endsWith(tail))
                return r;
        }
        return -1;
    };
    int row = rowOf("/app/mainwindow.cpp");
    if (row < 0)
        return fail("the changed file is not listed");
    view->tableView()->selectRow(row);
    view->tableView()->scrollTo(model->index(row, 0));

    const QSize defaultSize = window.size();
    if (!save(window, QDir(outDir).filePath(QStringLiteral("screenshot.png"))))
        return false;
    window.resize(800, 500);
    view->tableView()->scrollTo(model->index(row, 0));
    if (!save(window, QDir(outDir).filePath(QStringLiteral("screenshot-800x500.png"))))
        return false;

    // The script whose mode alone changed, at the default size: its details
    // scrolled to the mode, owner and group, its history naming the change.
    window.resize(defaultSize);
    row = rowOf("/bin/backup-helper.sh");
    if (row < 0)
        return fail("the altered file is not listed");
    if (model->index(row, StatusTableModel::StatusColumn).data().toString() != QLatin1String("Altered"))
        return fail("the script whose setuid bit was set is not Altered");
    view->tableView()->selectRow(row);
    view->tableView()->scrollTo(model->index(row, 0));
    auto* properties = window.findChild<DetailsPanel*>()->findChild<QTableWidget*>(QStringLiteral("detailsTable"));
    const QList<QTableWidgetItem*> mode = properties->findItems(QStringLiteral("Mode"), Qt::MatchExactly);
    if (mode.isEmpty())
        return fail("the details show no mode");
    properties->scrollToItem(mode.front(), QAbstractItemView::PositionAtTop);
    return save(window, QDir(outDir).filePath(QStringLiteral("altered.png")));
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    setApplicationIdentity();
    if (argc != 2) {
        std::fprintf(stderr, "usage: veska-screenshots OUTPUT-DIRECTORY\n");
        return 2;
    }
    setDiagnosticStream(nullptr);
    return run(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
