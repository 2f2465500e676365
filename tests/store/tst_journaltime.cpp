// What a user may give for "since", read against a fixed "now": ISO 8601 dates
// and times, and the words for days (today, yesterday, the weekdays), in the
// zone of that "now".

#include "store/journaltime.h"

#include <QTimeZone>
#include <QtTest>

namespace {

// Wednesday 18 March 2026, 15:30, two hours ahead of UTC.
QDateTime wednesday()
{
    // A fixed offset, in seconds, needs no time zone data. It puts the start of a local day at
    // 22:00 UTC on the day before.
    return QDateTime(QDate(2026, 3, 18), QTime(15, 30), Qt::OffsetFromUTC, 2 * 3600);
}

} // namespace

// The table runs one text per row through journalSince with a given "now", so the answers do not
// depend on the clock or zone of the machine. Expected times are in UTC, and an empty one means
// the text was refused. The summer time case stands apart because it needs real zone rules.
class TestJournalTime : public QObject
{
    Q_OBJECT

private slots:
    void since_data();
    void since();
    void acrossSummerTime();
};

void TestJournalTime::since_data()
{
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // empty: not a time
    const QDateTime now = wednesday();
    // Midnight on the 18th at two hours ahead is 22:00 UTC on the 17th.
    QTest::newRow("today: its start where now is") << now << "today"
                                                   << "2026-03-17T22:00:00Z";
    QTest::newRow("a word in any case, blanks around") << now << "  ToDay "
                                                       << "2026-03-17T22:00:00Z";
    QTest::newRow("yesterday") << now << "yesterday"
                               << "2026-03-16T22:00:00Z";
    QTest::newRow("today's weekday is today") << now << "wednesday"
                                              << "2026-03-17T22:00:00Z";
    QTest::newRow("monday of this week") << now << "Monday"
                                         << "2026-03-15T22:00:00Z";
    // Accepted forms of a weekday are the full name and its first three letters; the refused rows
    // further down hold the other lengths.
    QTest::newRow("a weekday's first three letters") << now << "mon"
                                                     << "2026-03-15T22:00:00Z";
    QTest::newRow("the day before today") << now << "Tue"
                                          << "2026-03-16T22:00:00Z";
    // Weekdays look back only: from Wednesday the 18th, Thursday is six days ago, the 12th, whose
    // start is 22:00 UTC on the 11th.
    QTest::newRow("a weekday after today's is last week's") << now << "thursday"
                                                            << "2026-03-11T22:00:00Z";
    QTest::newRow("sunday") << now << "sun"
                            << "2026-03-14T22:00:00Z";
    // Midnight already belongs to the new day, so the answer equals "now" itself and does not go
    // back a week.
    QTest::newRow("at midnight a weekday is that very day")
        << QDateTime(QDate(2026, 3, 16), QTime(0, 0), Qt::UTC) << "monday"
        << "2026-03-16T00:00:00Z";
    // One second earlier it is still Sunday the 15th, and Monday is six days back, the 9th.
    QTest::newRow("a second before midnight, still sunday")
        << QDateTime(QDate(2026, 3, 15), QTime(23, 59, 59), Qt::UTC) << "monday"
        << "2026-03-09T00:00:00Z";
    // The day is the one where "now" is: midnight on the 18th at five hours behind is 05:00 UTC
    // the same day.
    QTest::newRow("behind UTC, the day before in UTC is the start")
        << QDateTime(QDate(2026, 3, 18), QTime(1, 0), Qt::OffsetFromUTC, -5 * 3600) << "today"
        << "2026-03-18T05:00:00Z";

    // Midnight on 1 March falls in February once given in UTC.
    QTest::newRow("a date alone: its start where now is") << now << "2026-03-01"
                                                          << "2026-02-28T22:00:00Z";
    QTest::newRow("a date and time where now is") << now << "2026-03-01T08:00"
                                                  << "2026-03-01T06:00:00Z";
    QTest::newRow("a blank between date and time") << now << "2026-03-01 08:00:30"
                                                   << "2026-03-01T06:00:30Z";
    // A zone written in the text wins over that of "now", so nothing is shifted here.
    QTest::newRow("a time in UTC") << now << "2026-03-01T08:00:00Z"
                                   << "2026-03-01T08:00:00Z";
    // 08:00 at five hours ahead is 03:00 UTC; the two hours of "now" play no part.
    QTest::newRow("a time with its own offset") << now << "2026-03-01T08:00:00+05:00"
                                                << "2026-03-01T03:00:00Z";

    // From here on the texts are refused, and the answer is an empty string.
    QTest::newRow("nothing") << now << ""
                             << "";
    QTest::newRow("blanks") << now << "   "
                            << "";
    QTest::newRow("a word it does not know") << now << "someday"
                                             << "";
    QTest::newRow("tomorrow is no past") << now << "tomorrow"
                                         << "";
    QTest::newRow("two letters of a weekday") << now << "mo"
                                              << "";
    QTest::newRow("four letters of a weekday") << now << "mond"
                                               << "";
    QTest::newRow("a weekday and more") << now << "mondays"
                                        << "";
    // A word stands for a whole day and takes no time after it.
    QTest::newRow("a word and a time") << now << "monday 08:00"
                                       << "";
    QTest::newRow("a month 13") << now << "2026-13-01"
                                << "";
    QTest::newRow("an hour 25") << now << "2026-03-01T25:00"
                                << "";
    // The text must be a date to its end; a valid beginning is not enough.
    QTest::newRow("a date and trailing words") << now << "2026-03-01xyz"
                                               << "";
}

void TestJournalTime::since()
{
    QFETCH(QDateTime, now);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(journalSince(text, now)), expected);
}

// Where the clocks moved on overnight, today began an hour later (in UTC) than
// a day after yesterday's start.
void TestJournalTime::acrossSummerTime()
{
    // A named zone is needed, as its offset changes between the two days compared.
    const QTimeZone berlin("Europe/Berlin");
    if (!berlin.isValid())
        QSKIP("no time zone data for Europe/Berlin here");
    // Summer time began on Sunday 29 March 2026 at 02:00.
    const QDateTime monday(QDate(2026, 3, 30), QTime(10, 0), berlin);
    // Midnight on the 30th is already summer time, two hours ahead.
    QCOMPARE(QString::fromStdString(journalSince(QStringLiteral("today"), monday)),
             QStringLiteral("2026-03-29T22:00:00Z"));
    // Midnight on the 29th came before the change, one hour ahead, so it is 23:00 UTC. That day
    // had 23 hours; taking 24 from today's start would give 22:00, an hour too early.
    QCOMPARE(QString::fromStdString(journalSince(QStringLiteral("yesterday"), monday)),
             QStringLiteral("2026-03-28T23:00:00Z"));
    // Sunday is yesterday here, and must give the same start by way of the weekday.
    QCOMPARE(QString::fromStdString(journalSince(QStringLiteral("sunday"), monday)),
             QStringLiteral("2026-03-28T23:00:00Z"));
    // Noon on the 29th lies after the change, so two hours are taken off, not the one that held at
    // that day's start.
    QCOMPARE(QString::fromStdString(journalSince(QStringLiteral("2026-03-29T12:00"), monday)),
             QStringLiteral("2026-03-29T10:00:00Z"));
}

QTEST_GUILESS_MAIN(TestJournalTime)
#include "tst_journaltime.moc"
