/*
 * Turns what a user typed into a UTC time text that compares with the journal's times.
 * journalSince tries day words first and then ISO 8601, and both routes end in journalForm. Times
 * without a zone of their own are read in the zone of now, and text that cannot be read gives an
 * empty string.
 */
#include "store/journaltime.h"

#include <QDate>
#include <QStringList>
#include <QTimeZone>

namespace {

// The start of day where now is: its zone stands for local time.
QDateTime startOf(const QDate& day, const QDateTime& now)
{
    // A time spec alone does not say which zone or which offset is meant, so those two cases pass
    // it along.
    switch (now.timeSpec()) {
    case Qt::TimeZone:
        return day.startOfDay(now.timeZone());
    case Qt::OffsetFromUTC:
        return day.startOfDay(Qt::OffsetFromUTC, now.offsetFromUtc());
    default:
        return day.startOfDay(now.timeSpec());
    }
}

// A date and time given without a zone, read in now's zone.
QDateTime inZoneOf(const QDateTime& local, const QDateTime& now)
{
    switch (now.timeSpec()) {
    case Qt::TimeZone:
        return QDateTime(local.date(), local.time(), now.timeZone());
    case Qt::OffsetFromUTC:
        return QDateTime(local.date(), local.time(), Qt::OffsetFromUTC, now.offsetFromUtc());
    default:
        return QDateTime(local.date(), local.time(), now.timeSpec());
    }
}

// The day a word names, counted back from today; invalid for no such word.
QDate dayOfWord(const QString& word, const QDate& today)
{
    if (word == QLatin1String("today"))
        return today;
    if (word == QLatin1String("yesterday"))
        return today.addDays(-1);
    static const char* const weekdays[] = {"monday", "tuesday",  "wednesday", "thursday",
                                           "friday", "saturday", "sunday"};
    for (int day = 1; day <= 7; ++day) {
        const QLatin1String name(weekdays[day - 1]);
        // Adding 7 keeps the remainder from going negative. On a Wednesday (3), "fri" (5) goes
        // back (3 - 5 + 7) % 7 = 5 days, and "wed" goes back 0.
        if (word == name || (word.size() == 3 && name.startsWith(word)))
            return today.addDays(-((today.dayOfWeek() - day + 7) % 7));
    }
    return QDate();
}

std::string journalForm(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toStdString();
}

} // namespace

std::string journalSince(const QString& given, const QDateTime& now)
{
    QString text = given.trimmed();
    const QDate day = dayOfWord(text.toLower(), now.date());
    if (day.isValid()) {
        const QDateTime start = startOf(day, now);
        return start.isValid() ? journalForm(start) : std::string();
    }
    // The blank sits right after the ten characters of the date, so "2026-12-01 08:00" becomes
    // "2026-12-01T08:00".
    if (text.size() > 10 && text[10] == QLatin1Char(' '))
        text[10] = QLatin1Char('T');
    QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid() && text.size() == 10) {
        // A date alone; fromString would also take a date with anything after it.
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (!date.isValid())
            return std::string();
        time = startOf(date, now);
    } else if (time.isValid() && time.timeSpec() == Qt::LocalTime) {
        // Text with its own zone is left alone here. Otherwise the clock reading is kept and only
        // its zone is replaced: 08:00 with now at UTC+2 ends as 06:00 UTC.
        time = inZoneOf(time, now);
    }
    if (!time.isValid())
        return std::string();
    return journalForm(time);
}

QString journalSinceForms()
{
    return QStringLiteral("ISO 8601 (e.g. 2026-12-01 or 2026-12-01T08:00; local time unless a zone is given), "
                          "today, yesterday, or a weekday (monday or mon: the start of the latest one, today if "
                          "it is one)");
}
