#pragma once

// What a user may give for "since": the history of veska-cli and the window's
// journal read it alike.

#include <QDateTime>
#include <QString>

#include <string>

// The journal's form of a time ("YYYY-MM-DDTHH:MM:SSZ", UTC) that a user gave:
//   - ISO 8601, a date or a date and time ("2026-12-01", "2026-12-01T08:00",
//     a blank for the T), in local time unless a zone is given;
//   - "today" or "yesterday": the start of that day;
//   - a weekday's name, whole or its first three letters ("monday", "Mon"): the
//     start of the latest such day, today when today is one.
// Words are read in any case. now is the time the words count from, and its
// zone is local time; the clock and the machine's zone unless a caller (a
// test) gives another. Empty when the text is none of these.
std::string journalSince(const QString& text, const QDateTime& now = QDateTime::currentDateTime());

// The forms journalSince reads, in one line, for a help text or an error.
QString journalSinceForms();
