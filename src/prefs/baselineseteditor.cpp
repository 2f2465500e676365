/*
 * Lets the user edit the roots, exclusion patterns and walk options kept in a database, and
 * previews which stored paths a typed pattern would leave out. readStore() loads the stored set
 * into stored, and showSet() copies it into the byte vectors and the widgets; edits change those
 * copies until save() writes them in one transaction. Whether there is something to save is found
 * by comparing the controls with stored, so no edit has to be tracked on its own. Changes by the
 * user go through isEditable(), which needs an open, writable store, a successful read and no
 * running scan. Row i of the root and pattern lists stands for entry i of its vector, so code that
 * changes one must change the other.
 */
#include "prefs/baselineseteditor.h"

#include "fileinfo/filename.h"
#include "prefs/optionbox.h"
#include "scan/excluderules.h"
#include "store/databasefile.h"
#include "store/datamodel.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

// One way only: the escaped text is for display and is not turned back into bytes. Editing works
// on the roots and patterns vectors, found by row number.
QString shown(const std::string& bytes)
{
    return QString::fromStdString(displayPath(bytes));
}

// For messages handed over as bytes, such as a parse error. The length is passed along, so the
// text is not cut at a zero byte.
QString fromBytes(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A label for text that comes from names and patterns: never read as markup.
QLabel* plainLabel(const char* objectName)
{
    auto* label = new QLabel;
    label->setObjectName(QLatin1String(objectName));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The accessible name is the caption without its mnemonic mark and dots: "&Add Root..." is
// announced as "Add Root". remove() changes the string it is called on, hence the copy of text.
QPushButton* makeButton(const QString& text, const char* objectName, const QString& description)
{
    auto* button = new QPushButton(text);
    button->setObjectName(QLatin1String(objectName));
    button->setAccessibleName(QString(text).remove(QLatin1Char('&')).remove(QStringLiteral("...")));
    button->setAccessibleDescription(description);
    // Enter in the dialog is OK's: these act on a click or the space bar.
    button->setAutoDefault(false);
    return button;
}

QListWidget* makeList(const char* objectName, const QString& name)
{
    auto* list = new QListWidget;
    list->setObjectName(QLatin1String(objectName));
    list->setAccessibleName(name);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // One size serves for all rows, so the view need not measure each item of a long list.
    list->setUniformItemSizes(true);
    return list;
}

} // namespace

// Builds the widgets first, then the layouts, then the connections, and reads the store last. Most
// widgets are created without a parent; setLayout() gives them to this group box, which then owns
// them.
BaselineSetEditor::BaselineSetEditor(QWidget* parent) : QGroupBox(parent)
{
    setTitle(tr("Baseline Set: Stored in the Database"));
    setObjectName(QStringLiteral("baselineSetGroup"));
    setAccessibleName(tr("Baseline Set"));

    auto* intro = new QLabel(tr("Kept in the database beside the baseline, not in your preferences: Scan Baseline, "
                                "Check Against Baseline and veska-cli scan without directories use exactly these "
                                "roots, patterns and options. A server keeps one set for each host."));
    intro->setObjectName(QStringLiteral("baselineSetIntro"));
    intro->setWordWrap(true);
    intro->setForegroundRole(QPalette::PlaceholderText);
    stateLabel = plainLabel("baselineSetState");
    stateLabel->setAccessibleName(tr("Baseline set state"));

    // Roots.
    rootList = makeList("baselineRootList", tr("Baseline roots"));
    auto* rootsCaption = new QLabel(tr("&Roots:"));
    rootsCaption->setBuddy(rootList);
    addRootButton = makeButton(tr("&Add Root..."), "addRootButton", tr("Choose a directory to add as a root"));
    removeRootButton =
        makeButton(tr("Remo&ve Root"), "removeRootButton", tr("Remove the selected roots from the baseline set"));
    auto* rootButtons = new QHBoxLayout;
    rootButtons->addWidget(addRootButton);
    rootButtons->addWidget(removeRootButton);
    rootButtons->addStretch(1);

    // Walk options, side by side under the lists.
    auto* optionsRow = new QHBoxLayout;
    // Each call appends a new column with the same stretch, so the three options below share the
    // row's width equally. The lambda copies the pointer to optionsRow, not the layout.
    const auto optionColumn = [optionsRow] {
        auto* column = new QVBoxLayout;
        optionsRow->addLayout(column, 1);
        return column;
    };
    includeHiddenBox =
        addExplainedOption(optionColumn(), tr("Include Hidden Files in the Baseline"), "baselineIncludeHiddenCheckBox",
                           tr("The baseline's scans and checks also take dot-named files and directories."));
    executablesOnlyBox =
        addExplainedOption(optionColumn(), tr("Baseline of Executable Files Only"), "baselineExecutablesOnlyCheckBox",
                           tr("The baseline's scans and checks take only files marked executable."));
    oneFileSystemBox = addExplainedOption(
        optionColumn(), tr("Stay on Each Root's File System"), "baselineOneFileSystemCheckBox",
        tr("Mount points below a root are skipped and counted, not entered (/proc, network shares)."));

    // Patterns, and the preview of the one being typed.
    patternList = makeList("baselinePatternList", tr("Exclusion patterns"));
    auto* patternsCaption = new QLabel(tr("E&xclusion patterns:"));
    patternsCaption->setBuddy(patternList);
    patternField = new QLineEdit;
    patternField->setObjectName(QStringLiteral("patternField"));
    patternField->setAccessibleName(tr("New exclusion pattern"));
    patternField->setAccessibleDescription(
        tr("A name's pattern (*.log) or an absolute path's (/var/cache, **/node_modules); the files it would leave "
           "out are listed below as you type"));
    patternField->setPlaceholderText(tr("*.log, /var/cache, **/build/"));
    patternField->setClearButtonEnabled(true);
    // Needed for Enter: without the filter the key would go on to the dialog and press its default
    // button. The two lists get the same filter further down, for the Delete key.
    patternField->installEventFilter(this);
    auto* fieldCaption = new QLabel(tr("&Pattern:"));
    fieldCaption->setBuddy(patternField);
    addPatternButton = makeButton(tr("A&dd Pattern"), "addPatternButton", tr("Add the pattern typed to the list"));
    removePatternButton = makeButton(tr("Remove Pa&ttern"), "removePatternButton",
                                     tr("Remove the selected patterns from the baseline set"));
    auto* fieldRow = new QHBoxLayout;
    fieldRow->addWidget(fieldCaption);
    fieldRow->addWidget(patternField, 1);
    fieldRow->addWidget(addPatternButton);
    fieldRow->addWidget(removePatternButton);
    patternError = plainLabel("patternError");
    patternError->setAccessibleName(tr("Pattern error"));
    patternError->setForegroundRole(QPalette::Text);
    patternError->setStyleSheet(QStringLiteral("color: #b00020;"));
    patternError->hide();
    previewLabel = plainLabel("patternPreviewLabel");
    previewLabel->setAccessibleName(tr("Pattern preview"));
    previewList = new QListWidget;
    previewList->setObjectName(QStringLiteral("patternPreviewList"));
    previewList->setAccessibleName(tr("Stored files the pattern would leave out"));
    previewList->setUniformItemSizes(true);
    previewList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The timer is in no layout, so it is given its parent here. Being single-shot and restarted
    // by each change of the text, it fires once typing pauses: letters typed 100 ms apart give one
    // preview, 150 ms after the last, instead of a pass over all stored paths for each letter.
    previewTimer = new QTimer(this);
    previewTimer->setSingleShot(true);
    previewTimer->setInterval(150);

    auto* rootsColumn = new QVBoxLayout;
    rootsColumn->addWidget(rootsCaption);
    rootsColumn->addWidget(rootList, 1);
    rootsColumn->addLayout(rootButtons);
    auto* patternsColumn = new QVBoxLayout;
    patternsColumn->addWidget(patternsCaption);
    patternsColumn->addWidget(patternList, 1);
    patternsColumn->addLayout(fieldRow);
    patternsColumn->addWidget(patternError);
    patternsColumn->addWidget(previewLabel);
    patternsColumn->addWidget(previewList, 1);
    auto* columns = new QGridLayout;
    columns->addLayout(rootsColumn, 0, 0);
    columns->addLayout(patternsColumn, 0, 1);
    columns->setColumnStretch(0, 1);
    columns->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout;
    layout->addWidget(intro);
    layout->addWidget(stateLabel);
    layout->addLayout(columns, 1);
    layout->addLayout(optionsRow);
    setLayout(layout);

    for (QListWidget* list : {rootList, patternList})
        list->installEventFilter(this);
    connect(addRootButton, &QPushButton::clicked, this, &BaselineSetEditor::chooseRoot);
    connect(removeRootButton, &QPushButton::clicked, this, &BaselineSetEditor::removeRoots);
    connect(addPatternButton, &QPushButton::clicked, this, &BaselineSetEditor::addPattern);
    connect(removePatternButton, &QPushButton::clicked, this, &BaselineSetEditor::removePatterns);
    connect(rootList, &QListWidget::itemSelectionChanged, this, &BaselineSetEditor::updateButtons);
    connect(patternList, &QListWidget::itemSelectionChanged, this, &BaselineSetEditor::updateButtons);
    // The buttons follow the text at once, since that is cheap; the preview waits for the timer.
    // Clearing the field from code comes through here too, as after a pattern has been added.
    connect(patternField, &QLineEdit::textChanged, this, [this] {
        updateButtons();
        previewTimer->start();
    });
    connect(previewTimer, &QTimer::timeout, this, &BaselineSetEditor::updatePreview);

    // Must come last, because it fills the lists, check boxes and labels made above. No store is
    // set yet, so this first call shows an empty set and the text for no open database.
    readStore();
}

// Turns keys into the same actions as the buttons, and uses each button's enabled state as the
// test for whether the action is allowed. updateButtons() must therefore be kept up to date for
// the keyboard as well as the mouse.
bool BaselineSetEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Enter in the field adds the pattern rather than closing the dialog.
        if (watched == patternField && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            if (addPatternButton->isEnabled())
                addPattern();
            // Swallowed even when the button is disabled, so that Enter on an empty field or a
            // read-only store does not close the dialog either.
            return true;
        }
        if (key == Qt::Key_Delete && watched == rootList && removeRootButton->isEnabled()) {
            removeRoots();
            return true;
        }
        if (key == Qt::Key_Delete && watched == patternList && removePatternButton->isEnabled()) {
            removePatterns();
            return true;
        }
    }
    return QGroupBox::eventFilter(watched, event);
}

// With the dialog hidden only the preview's paths are dropped here; the lists and the stored set
// stay as they were until reload() reads them from the new store.
void BaselineSetEditor::setStore(DataModel* model)
{
    store = model;
    // Read when shown: a database opened while the dialog is closed costs
    // nothing here until the dialog opens.
    if (window()->isVisible())
        readStore();
    else
        release();
}

void BaselineSetEditor::release()
{
    // clear() keeps the vector's capacity, so shrink_to_fit() follows to ask for the memory back.
    // livePathsRead goes false with it, so that an empty vector is not taken for a database
    // without files.
    livePaths.clear();
    livePaths.shrink_to_fit();
    livePathsRead = false;
    previewList->clear();
}

void BaselineSetEditor::reload()
{
    readStore();
}

void BaselineSetEditor::setScanRunning(bool running)
{
    // A repeated call changes nothing. A real change refreshes the state line and the buttons
    // without reading the store, so edits not yet saved survive the start and the end of a scan.
    if (running == scanRunning)
        return;
    scanRunning = running;
    setState(stateText());
    updateButtons();
}

// Starts from empty values, so that a missing store, a closed one or a failed read all leave the
// same state: an empty set on both sides and readOk false. isModified() is then false, and save()
// returns without writing an empty set over the one that could not be read.
void BaselineSetEditor::readStore()
{
    stored = BaselineSet();
    readOk = false;
    livePaths.clear();
    livePaths.shrink_to_fit();
    livePathsRead = false;
    if (store && store->isOpen()) {
        // A failure flagged by an earlier read is not this one's.
        store->clearWriteFailure();
        const std::optional<BaselineSet> set = store->baselineSet();
        // Asked right after the set is read and before the paths are visited, so that readOk
        // speaks of the set alone. If the paths fail, the set can still be edited and only the
        // preview has nothing to show.
        readOk = !store->readFailed();
        if (set && readOk)
            stored = *set;
        livePathsRead =
            store->visitLiveRecords([this](const std::string& path, const std::string&, const std::string&) {
                // Of the three strings of a record only the path is kept; the preview needs no
                // more.
                livePaths.push_back(path);
                return true;
            });
        // A visit that broke off leaves part of the paths behind. They are dropped, so that the
        // preview does not give counts out of an incomplete total.
        if (!livePathsRead)
            livePaths.clear();
    }
    showSet(stored);
    patternField->clear();
    patternError->hide();
    setState(stateText());
    // Clearing the field above may have started the timer. updatePreview() stops it and runs now,
    // so the new path count appears without the delay.
    updatePreview();
    updateButtons();
}

// Fills vectors and widgets from the same set in the same order, which sets up the match between
// row and index that removal relies on. Whatever was edited before is lost.
void BaselineSetEditor::showSet(const BaselineSet& set)
{
    roots = set.roots;
    patterns = set.excludes;
    rootList->clear();
    for (const std::string& root : roots)
        rootList->addItem(shown(root));
    patternList->clear();
    for (const std::string& pattern : patterns)
        patternList->addItem(shown(pattern));
    includeHiddenBox->setChecked(set.includeHidden);
    executablesOnlyBox->setChecked(set.executablesOnly);
    oneFileSystemBox->setChecked(set.oneFileSystem);
}

// The first case that holds wins, and the order matters: the store pointer is tested before it is
// used, and a failed read is reported ahead of write protection or a running scan. The first four
// cases are those in which isEditable() is false, so a new condition there needs its text here.
QString BaselineSetEditor::stateText() const
{
    if (!store || !store->isOpen())
        return tr("No database is open: the baseline set is kept in a database. Open one to see or change its set.");
    if (!readOk) {
        const QString reason = QString::fromStdString(store->errorMessage());
        return tr("The stored set could not be read (%1): it cannot be changed until it can be read.")
            .arg(reason.isEmpty() ? tr("unknown error") : reason);
    }
    if (!store->canWrite()) {
        const QString reason = QString::fromStdString(store->errorMessage());
        return tr("The database is open for reading only (%1): its set is shown but cannot be changed.")
            .arg(reason.isEmpty() ? tr("write-protected") : reason);
    }
    if (scanRunning)
        return tr("A scan is running: the set can be changed once it has finished.");
    // A set equal to a default-made BaselineSet reads as none stored, because readStore() leaves
    // stored in that form when the store returns nothing.
    if (stored == BaselineSet())
        return tr("No set is stored in this database yet: add its roots and patterns, and OK stores them.");
    return tr("The set stored in this database; OK stores what you change here.");
}

void BaselineSetEditor::setState(const QString& text)
{
    stateLabel->setText(text);
}

// Takes the lists from the byte vectors, not from the list items, whose text is escaped. The check
// boxes have no copy of their own and are read directly.
BaselineSet BaselineSetEditor::editedSet() const
{
    BaselineSet set;
    set.roots = roots;
    set.excludes = patterns;
    set.includeHidden = includeHiddenBox->isChecked();
    set.executablesOnly = executablesOnlyBox->isChecked();
    set.oneFileSystem = oneFileSystemBox->isChecked();
    return set;
}

bool BaselineSetEditor::isModified() const
{
    return editedSet() != stored;
}

bool BaselineSetEditor::isEditable() const
{
    return store && store->isOpen() && readOk && store->canWrite() && !scanRunning;
}

// Has to run after anything that changes the selection, the field's text, the store or the scan
// state. The removal buttons also need a selected row, and the add button a text that is not
// empty.
void BaselineSetEditor::updateButtons()
{
    const bool editable = isEditable();
    addRootButton->setEnabled(editable);
    removeRootButton->setEnabled(editable && !rootList->selectedItems().isEmpty());
    addPatternButton->setEnabled(editable && !patternField->text().isEmpty());
    removePatternButton->setEnabled(editable && !patternList->selectedItems().isEmpty());
    // The field stays open on a read-only store: the preview still answers.
    patternField->setEnabled(store && store->isOpen());
    for (QCheckBox* box : {includeHiddenBox, executablesOnlyBox, oneFileSystemBox})
        box->setEnabled(editable);
}

void BaselineSetEditor::chooseRoot()
{
    if (!isEditable())
        return;
    // The dialog opens at the last root in the list, or at the home directory when there is none.
    // Roots are bytes in the file system's encoding, so decodeName() is needed to make a QString
    // of one.
    const QString start = roots.empty() ? QDir::homePath() : QFile::decodeName(QByteArray::fromStdString(roots.back()));
    const QString dir =
        QFileDialog::getExistingDirectory(this, tr("Choose a root of the baseline"), start, QFileDialog::ShowDirsOnly);
    if (dir.isEmpty())
        return;
    // Brought to one absolute form before it is compared and kept, so that two spellings of a
    // directory do not become two roots: "/srv/data/../www" and "/srv/www/" both give "/srv/www".
    const std::string root = QFile::encodeName(QDir::cleanPath(QDir(dir).absolutePath())).toStdString();
    const auto found = std::find(roots.begin(), roots.end(), root);
    if (found == roots.end()) {
        roots.push_back(root);
        rootList->addItem(shown(root));
    }
    rootList->setCurrentRow(static_cast<int>(found - roots.begin()));
    updateButtons();
}

void BaselineSetEditor::removeRoots()
{
    if (!isEditable())
        return;
    // From the last row up, so that the rows still to go keep their numbers.
    QList<int> rows;
    for (QListWidgetItem* item : rootList->selectedItems())
        rows.append(rootList->row(item));
    // With rows 1 and 3 selected, 3 goes first and 1 is still row 1. The other way round, taking
    // out 1 would turn row 3 into row 2, and the wrong root would be erased.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : rows) {
        roots.erase(roots.begin() + row);
        // takeItem() hands the item to the caller, who must delete it. The vector entry and the
        // row go in the same step, so the two stay matched.
        delete rootList->takeItem(row);
    }
    updateButtons();
}

void BaselineSetEditor::addPattern()
{
    if (!isEditable() || patternField->text().isEmpty())
        return;
    // The text is taken as typed, without trimming, so a leading space becomes part of the
    // pattern. The preview encodes the field in the same way and so tests the same bytes.
    const std::string pattern = QFile::encodeName(patternField->text()).toStdString();
    const ExcludeRuleParse parsed = ExcludeRule::parse(pattern);
    if (!parsed.rule) {
        // The field keeps its text, so that the pattern can be corrected. The next change of the
        // text starts the preview, which hides the message or replaces it.
        showPatternError(fromBytes(parsed.error.message));
        return;
    }
    patternError->hide();
    const auto found = std::find(patterns.begin(), patterns.end(), pattern);
    if (found == patterns.end()) {
        patterns.push_back(pattern);
        patternList->addItem(shown(pattern));
    }
    patternList->setCurrentRow(static_cast<int>(found - patterns.begin()));
    patternField->clear();
    updateButtons();
}

void BaselineSetEditor::removePatterns()
{
    if (!isEditable())
        return;
    QList<int> rows;
    for (QListWidgetItem* item : patternList->selectedItems())
        rows.append(patternList->row(item));
    // Highest row first, for the same reason as in removeRoots().
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : rows) {
        patterns.erase(patterns.begin() + row);
        delete patternList->takeItem(row);
    }
    updateButtons();
}

void BaselineSetEditor::showPatternError(const QString& text)
{
    patternError->setText(tr("Not added: %1").arg(text));
    patternError->show();
}

// Works on the text in the field, whether or not it is ever added, and changes neither the pattern
// list nor the store. It leaves early for an empty field, a pattern that does not parse and paths
// that were not read, in that order, so a faulty pattern is reported even without a database.
void BaselineSetEditor::updatePreview()
{
    previewTimer->stop();
    previewList->clear();
    const QString text = patternField->text();
    if (text.isEmpty()) {
        patternError->hide();
        previewLabel->setText(tr("Type a pattern to see which of the %1 stored files it would leave out.")
                                  .arg(QLocale().toString(static_cast<qulonglong>(livePaths.size()))));
        return;
    }
    const ExcludeRuleParse parsed = ExcludeRule::parse(QFile::encodeName(text).toStdString());
    if (!parsed.rule) {
        showPatternError(fromBytes(parsed.error.message));
        previewLabel->setText(tr("Nothing to show: the pattern cannot be used."));
        return;
    }
    patternError->hide();
    if (!livePathsRead) {
        previewLabel->setText(store && store->isOpen() ? tr("The stored files could not be read: nothing to show.")
                                                       : tr("No database is open: no stored files to show."));
        return;
    }
    // The rule alone, as the walk would meet each stored path: excluded itself
    // or below an excluded directory.
    std::vector<std::string> one{QFile::encodeName(text).toStdString()};
    // A set of one rule, so that the patterns already in the list do not add to the count. rules
    // is used without a test of its own because the same bytes were parsed as a single rule above.
    const ExcludeRulesParse rules = ExcludeRules::parse(one);
    std::size_t excluded = 0;
    QStringList listed;
    for (const std::string& path : livePaths) {
        if (!rules.rules->excludesPathOrAncestor(path))
            continue;
        // Every match is counted but only the first PreviewLimit are listed: with 250 matches the
        // label says 250 and the list holds 200 rows. This keeps the widget small when a broad
        // pattern matches a large baseline.
        if (++excluded <= static_cast<std::size_t>(PreviewLimit))
            listed.append(shown(path));
    }
    previewList->addItems(listed);
    const QLocale locale;
    if (excluded == 0)
        previewLabel->setText(tr("\"%1\" would leave out none of the %2 stored files.")
                                  .arg(text, locale.toString(static_cast<qulonglong>(livePaths.size()))));
    else if (excluded <= static_cast<std::size_t>(PreviewLimit))
        previewLabel->setText(tr("\"%1\" would leave out %2 of the %3 stored files:")
                                  .arg(text, locale.toString(static_cast<qulonglong>(excluded)),
                                       locale.toString(static_cast<qulonglong>(livePaths.size()))));
    else
        previewLabel->setText(tr("\"%1\" would leave out %2 of the %3 stored files; the first %4 are listed:")
                                  .arg(text, locale.toString(static_cast<qulonglong>(excluded)),
                                       locale.toString(static_cast<qulonglong>(livePaths.size())))
                                  .arg(PreviewLimit));
}

// Returns true when nothing is left to store, which includes an unchanged set with no database
// open; the dialog's OK then still works. On false the edits stay in the controls and stored is
// unchanged, so a second try writes the same set.
bool BaselineSetEditor::save()
{
    if (!isModified())
        return true;
    // Reached with edits pending when the store can no longer be changed, for instance because a
    // scan has started since. The state line then gives the reason.
    if (!isEditable()) {
        setState(stateText());
        return false;
    }
    const BaselineSet set = editedSet();
    // Every pattern was parsed as it was added; one stored before by other
    // means is checked here, so that none that cannot be used is stored.
    const ExcludeRulesParse parsed = ExcludeRules::parse(set.excludes);
    if (!parsed.rules) {
        setState(tr("The set was not stored: %1").arg(fromBytes(parsed.error.message)));
        return false;
    }
    // The same refusal as a scan's: a database another user could replace is not written.
    if (const std::string file = store->localFile(); !file.empty()) {
        const std::string unsafe = unsafeDatabaseLocation(file);
        if (!unsafe.empty()) {
            setState(tr("The set was not stored: the database is not safe to write (%1).").arg(fromBytes(unsafe)));
            return false;
        }
    }
    // writeFailed() is read below as the result of this write, so a failure left from an earlier
    // one must be cleared first.
    store->clearWriteFailure();
    bool written = store->beginTransaction();
    if (written) {
        store->setBaselineSet(set);
        written = !store->writeFailed();
        // Committed whatever happened: a failed set was rolled back to its savepoint.
        written = store->commitTransaction() && written;
    }
    if (!written) {
        const QString reason = QString::fromStdString(store->errorMessage());
        setState(
            tr("The set was not stored: %1").arg(reason.isEmpty() ? tr("the database refused the write") : reason));
        return false;
    }
    // Only now, after the commit, does the edited set count as the stored one; isModified() is
    // false from here on.
    stored = set;
    setState(stateText());
    return true;
}
