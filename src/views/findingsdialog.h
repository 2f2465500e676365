#pragma once

#include "scan/baselinecheck.h"

#include <QDialog>

#include <functional>
#include <vector>

class FindingsModel;
class QLabel;
class QPushButton;
class QTableView;

// The findings of one check, in a window of their own: status, path and what
// changed for each, from which the selected findings or all of them are
// accepted into the baseline. The accept itself is the caller's (it owns the
// store); the dialog shows what it did: accepted findings leave the list,
// refused ones stay with their reason. Used on the GUI thread only.
class FindingsDialog : public QDialog
{
    Q_OBJECT

public:
    using Acceptor = std::function<AcceptResult(const std::vector<Finding>&)>;

    explicit FindingsDialog(QWidget* parent = nullptr);

    void setFindings(std::vector<Finding> findings);
    // What the check did (its counts, a stop, problems met).
    void setSummary(const QString& text);
    // How findings are accepted; with a refusal instead, the accept buttons
    // stay disabled and the reason is shown.
    void setAcceptor(Acceptor accept);
    void setAcceptRefusal(const QString& reason);
    // Called by the acceptor while it runs: the accept did not happen (a
    // passphrase cancelled or wrong, a baseline that no longer verifies),
    // for this reason; the list stays as it was.
    void stopAccept(const QString& reason);
    // Called by the acceptor while it runs: a line said after the accept's
    // outcome (whether the result was signed).
    void noteAfterAccept(const QString& text, bool problem = false);

    FindingsModel* model() const { return findings; }
    QTableView* tableView() const { return table; }
    // What the last accept did, in words.
    QString resultText() const;

public slots:
    void acceptSelected();
    void acceptAll();

signals:
    // An accept ran and may have changed the store.
    void findingsAccepted();

private:
    void acceptRows(const QList<int>& rows);
    void updateButtons();
    void showResult(const QString& text, bool problem);

    FindingsModel* findings = nullptr;
    QTableView* table = nullptr;
    QLabel* summaryLabel = nullptr;
    QLabel* resultLabel = nullptr;
    QPushButton* acceptSelectedButton = nullptr;
    QPushButton* acceptAllButton = nullptr;
    QPushButton* closeButton = nullptr;
    Acceptor acceptor;
    QString refusal;
    // What the acceptor said while it ran (stopAccept, noteAfterAccept).
    QString stopped;
    QString note;
    bool noteIsProblem = false;
};
