#ifndef ATOMICSETTINGSFILE_H
#define ATOMICSETTINGSFILE_H

#include <QSettings>
#include <QString>
#include <functional>

// Fills a fresh settings store (native format) and puts it in place of the
// file at path in one rename, so that path holds either the old state or the
// complete new one. fill returns false to give up; nothing is replaced then.
// On failure returns false and, unless fill gave up, sets error to a reason.
bool WriteSettingsFileAtomically(const QString &path, const std::function<bool(QSettings &store)> &fill,
                                 QString &error);

#endif
