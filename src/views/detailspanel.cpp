#include "views/detailspanel.h"

#include "fileinfo/fileinfo.h"
#include "fileinfo/filename.h"
#include "fileinfo/recorddetails.h"
#include "store/datamodel.h"

#include <QEvent>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

const QStringList detailHeaders{QStringLiteral("Name"), QStringLiteral("Value"), QStringLiteral("Name"),
                                QStringLiteral("Value")};

QString fromBytes(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A name or link target in displayPath's form: no byte of it can break the
// row or pass for other text.
QString escaped(const std::string& bytes)
{
    return fromBytes(displayPath(bytes));
}

// A text that is already in the escaped form (a change line, the readable
// security attributes), shown as it is unless it was written unescaped.
QString escapedText(const std::string& text)
{
    return fromBytes(displayEscapedText(text));
}

// A value recordDetails gives, as the panel shows it. The security text is
// already in the escaped form; no link target is said in words, where
// veska-cli details leaves the value empty.
QString recordDetailText(const std::string& key, const std::optional<std::string>& value)
{
    if (!value)
        return QStringLiteral("Not recorded");
    if (key == "Security")
        return escapedText(*value);
    if (key == "Link target" && value->empty())
        return QStringLiteral("(not a link)");
    return escaped(*value);
}

// The change lines of an Altered or Changed entry's detail, one a line.
QStringList changeLines(const std::string& detail)
{
    QStringList lines;
    std::size_t start = 0;
    while (start <= detail.size()) {
        std::size_t end = detail.find('\n', start);
        if (end == std::string::npos)
            end = detail.size();
        if (end > start)
            lines.append(escapedText(detail.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// What a journal entry of the file at path says beyond its time and action,
// as the cell's text and, where they differ, its tip: which digests it went
// between, or where it came from. A path's history also holds the move of an
// earlier file away from it, which names where that went. The entry's own
// detail follows: what stood at a deleted path, that a move superseded the
// deletion its scan had recorded, or, for an Altered or Changed file, what
// changed besides the content, one line each, joined by "; " in the cell so
// that the row keeps one line, and a line each in the tip.
struct HistoryText
{
    QString text;
    QString tip;
};

HistoryText historyDetail(const JournalEntry& entry, const std::string& path)
{
    if ((entry.action == "Altered" || entry.action == "Changed") && !entry.detail.empty()) {
        QStringList lines = changeLines(entry.detail);
        if (entry.action == "Changed")
            lines.prepend(escaped(entry.oldHash) + QStringLiteral(" -> ") + escaped(entry.hash));
        return {lines.join(QStringLiteral("; ")), lines.join(QLatin1Char('\n'))};
    }
    QString text;
    if (entry.action == "Changed")
        text = escaped(entry.oldHash) + QStringLiteral(" -> ") + escaped(entry.hash);
    else if (entry.action == "Renamed" && entry.path != path && entry.oldPath == path)
        text = QStringLiteral("to ") + escaped(entry.path);
    else if (entry.action == "Renamed")
        text = QStringLiteral("from ") + escaped(entry.oldPath);
    else
        text = escaped(entry.hash);
    if (!entry.detail.empty())
        text +=
            (entry.action == "Deleted" ? QStringLiteral("; now: ") : QStringLiteral("; ")) + escapedText(entry.detail);
    return {text, text};
}

// A value too wide for its column loses its middle, where a path or digest is
// least telling; the whole of it is one hover away.
QTableWidgetItem* valueItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setToolTip(text);
    return item;
}

QTableWidget* makeTable(const QStringList& headers, const QString& name, QWidget* parent)
{
    auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->hide();
    // One line a row, as in the File Status table: more of the file in view.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideMiddle);
    // Tab goes on to the next control; the arrows move within the table.
    table->setTabKeyNavigation(false);
    table->setAccessibleName(name);
    // Down to the header and one row, so that the user may give the File
    // Status table nearly all of a small window (the scroll bars would ask
    // for three rows' height).
    table->setMinimumHeight(table->horizontalHeader()->sizeHint().height() +
                            table->verticalHeader()->defaultSectionSize() + 2 * table->frameWidth());
    return table;
}

// A table of name/value pairs, two pairs a row: the names are short and must
// be read whole, the values share what is left and are cut in the middle
// when they must be.
QTableWidget* makePairTable(const QStringList& headers, const QString& name, QWidget* parent)
{
    QTableWidget* table = makeTable(headers, name, parent);
    QHeaderView* header = table->horizontalHeader();
    for (int column = 0; column + 1 < table->columnCount(); column += 2) {
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        header->setSectionResizeMode(column + 1, QHeaderView::Stretch);
    }
    return table;
}

using Pairs = std::vector<std::pair<QString, QString>>;

void fillPairs(QTableWidget* table, const Pairs& pairs)
{
    QFont bold = table->font();
    bold.setBold(true);
    // Emptied first: with an odd count the last row's second pair must not
    // show what an earlier record put there.
    table->clearContents();
    table->setRowCount(static_cast<int>((pairs.size() + 1) / 2));
    for (int k = 0; k < static_cast<int>(pairs.size()); ++k) {
        const int row = k / 2;
        const int column = 2 * (k % 2);
        auto* name = new QTableWidgetItem(pairs[k].first);
        name->setFont(bold);
        name->setBackground(QColor(Qt::lightGray));
        table->setItem(row, column, name);
        table->setItem(row, column + 1, valueItem(pairs[k].second));
    }
}

} // namespace

DetailsPanel::DetailsPanel(DataModel* store, QWidget* parent) : QGroupBox(tr("File Details"), parent), dataModel(store)
{
    setObjectName(QStringLiteral("fileDetailsGroup"));
    setAccessibleName(tr("File Details"));

    QStringList headers = detailHeaders;
    if (dataModel && dataModel->getDetailColumnCount() == static_cast<int>(detailHeaders.size())) {
        headers.clear();
        for (const std::string& h : dataModel->getDetailHeaders())
            headers.append(fromBytes(h));
    }

    closeButton = new QToolButton(this);
    closeButton->setObjectName(QStringLiteral("hideDetailsButton"));
    closeButton->setText(tr("Hide"));
    closeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton, nullptr, this));
    closeButton->setAutoRaise(true);
    closeButton->setToolTip(tr("Hide File Details"));
    closeButton->setAccessibleName(tr("Hide File Details"));
    connect(closeButton, &QToolButton::clicked, this, [this] { setClosed(true); });

    propertiesTable = makePairTable(headers, tr("File properties"), this);
    propertiesTable->setObjectName(QStringLiteral("detailsTable"));

    imageToggle = new QToolButton(this);
    imageToggle->setObjectName(QStringLiteral("imageFieldsToggle"));
    imageToggle->setText(tr("PE Image"));
    imageToggle->setAccessibleName(tr("PE Image"));
    imageToggle->setToolTip(tr("Show or hide the fields read from a PE image"));
    imageToggle->setCheckable(true);
    imageToggle->setAutoRaise(true);
    imageToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    imageToggle->setArrowType(Qt::RightArrow);
    QFont bold = imageToggle->font();
    bold.setBold(true);
    imageToggle->setFont(bold);

    imageTable = makePairTable(headers, tr("PE image fields"), this);
    imageTable->setObjectName(QStringLiteral("imageTable"));
    imageTable->setVisible(false);
    connect(imageToggle, &QToolButton::toggled, this, [this](bool open) {
        imageToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        imageTable->setVisible(open);
    });

    historyLabel = new QLabel(tr("History"), this);
    historyLabel->setObjectName(QStringLiteral("historyLabel"));
    historyLabel->setFont(bold);

    historyTable = makeTable({tr("Time"), tr("Action"), tr("Details")}, tr("File history"), this);
    historyTable->setObjectName(QStringLiteral("historyTable"));
    historyLabel->setBuddy(historyTable);
    QHeaderView* header = historyTable->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::Stretch);

    auto* layout = new QVBoxLayout;
    layout->addWidget(propertiesTable, 3);
    layout->addWidget(imageToggle, 0, Qt::AlignLeft);
    layout->addWidget(imageTable, 2);
    layout->addWidget(historyLabel);
    layout->addWidget(historyTable, 2);
    setLayout(layout);
    placeCloseButton();
    updateFold();
}

void DetailsPanel::resizeEvent(QResizeEvent* event)
{
    QGroupBox::resizeEvent(event);
    placeCloseButton();
}

void DetailsPanel::changeEvent(QEvent* event)
{
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        placeCloseButton();
}

void DetailsPanel::placeCloseButton()
{
    // On the title's line, at its right end: the line is otherwise empty there,
    // and a row of its own would take a table row's height from a small window.
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    const QRect title = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
    const int side = std::max(title.height(), fontMetrics().height());
    closeButton->setFixedSize(side, side);
    closeButton->setIconSize(QSize(side - 4, side - 4));
    const int right = contentsRect().right() - layout()->contentsMargins().right();
    closeButton->move(right - side + 1, std::max(0, title.center().y() - side / 2));
    closeButton->raise();
}

void DetailsPanel::setDataModel(DataModel* store)
{
    dataModel = store;
    clear();
}

void DetailsPanel::clear()
{
    propertiesTable->setRowCount(0);
    imageTable->setRowCount(0);
    imageToggle->setChecked(false);
    historyTable->setRowCount(0);
    currentPath.clear();
    updateFold();
}

bool DetailsPanel::showPath(const QByteArray& path)
{
    if (!dataModel || path.isEmpty())
        return false;
    const std::unique_ptr<FileInfo> record = dataModel->findFileByPath(path.toStdString());
    if (!record)
        return false;
    fillProperties(*record);
    fillHistory(record->getFilePath());
    currentPath = path;
    updateFold();
    return true;
}

bool DetailsPanel::showHistory(const QByteArray& path)
{
    if (!showPath(path))
        return false;
    setClosed(false);
    historyTable->scrollToTop();
    if (historyTable->rowCount() > 0)
        historyTable->setCurrentCell(0, 0);
    historyTable->setFocus(Qt::OtherFocusReason);
    return true;
}

bool DetailsPanel::imageFieldsShown() const
{
    return imageToggle->isChecked();
}

void DetailsPanel::setClosed(bool closed)
{
    if (closed == closedByUser)
        return;
    closedByUser = closed;
    // Said before the panel folds, so that the window can take the focus out
    // of it to a place of its choosing.
    emit closedChanged(closed);
    updateFold();
}

void DetailsPanel::updateFold()
{
    setHidden(closedByUser || currentPath.isEmpty());
}

void DetailsPanel::fillProperties(const FileInfo& record)
{
    // The file's own facts first, the record's properties in their order and
    // then what it keeps beside them, as veska-cli details lists both; the
    // image's fields apart. Every value is bytes from the store, shown escaped.
    Pairs facts;
    Pairs image;
    const std::vector<std::string> keys = record.getPropertyKeys();
    for (std::size_t k = 0; k < keys.size(); ++k)
        (isImageProperty(k) ? image : facts).emplace_back(fromBytes(keys[k]), escaped(record.getValue(keys[k])));
    for (const auto& [key, value] : recordDetails(record))
        facts.emplace_back(fromBytes(key), recordDetailText(key, value));
    fillPairs(propertiesTable, facts);
    fillPairs(imageTable, image);
    // Each file opens folded or not by its own kind, whatever the last one was.
    imageToggle->setChecked(isImageRecord(record));
}

void DetailsPanel::fillHistory(const std::string& path)
{
    // A database from before the journal has no history to ask for.
    const std::vector<JournalEntry> history =
        dataModel->hasJournal() ? dataModel->history(std::string(), &path) : std::vector<JournalEntry>();
    historyTable->setRowCount(static_cast<int>(history.size()));
    int row = 0;
    for (const JournalEntry& entry : history) {
        historyTable->setItem(row, 0, new QTableWidgetItem(escaped(entry.time)));
        historyTable->setItem(row, 1, new QTableWidgetItem(escaped(entry.action)));
        const HistoryText detail = historyDetail(entry, path);
        QTableWidgetItem* item = valueItem(detail.text);
        item->setToolTip(detail.tip);
        historyTable->setItem(row, 2, item);
        ++row;
    }
}
