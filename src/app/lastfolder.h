#pragma once

// The folders the window's file dialogs start in: where the user went last
// time, kept in the settings, as long as it is still there.

#include <QFileInfo>
#include <QSettings>
#include <QString>

// The settings keys: the folder of the last database opened or created
// through a dialog, and the last directory chosen for a scan.
inline const char* const LastDatabaseFolderKey = "lastDatabaseFolder";
inline const char* const LastScanFolderKey = "lastScanFolder";

// The folder kept under key, or fallback when none is kept or it is gone.
inline QString lastFolder(const char* key, const QString& fallback)
{
    const QString kept = QSettings().value(QLatin1String(key)).toString();
    return !kept.isEmpty() && QFileInfo(kept).isDir() ? kept : fallback;
}

inline void rememberFolder(const char* key, const QString& folder)
{
    if (!folder.isEmpty())
        QSettings().setValue(QLatin1String(key), folder);
}
