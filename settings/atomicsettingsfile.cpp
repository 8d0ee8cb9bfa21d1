// QSettings, given an existing file, merges into it and keeps stale groups;
// and in this Qt it can miss a failed flush (a full disk) and leave a short
// file while reporting success. So the new state goes into a file of its own
// in the same folder, is read back under a name QSettings has not cached, and
// only then is renamed over the old file.

#include "atomicsettingsfile.h"

#include "changejournal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <filesystem>
#include <system_error>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Settings", text);
}

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Replaces to with from; rename(2) replaces an existing file atomically.
bool renameOver(const QString &from, const QString &to, QString &reason)
{
    std::error_code error;
    std::filesystem::rename(QFile::encodeName(from).toStdString(), QFile::encodeName(to).toStdString(), error);
    if (error)
        reason = QString::fromLocal8Bit(error.message().c_str());
    return !error;
}

bool readsBack(const QString &path, const QSettings &written)
{
    const QSettings reader(path, QSettings::NativeFormat);
    if (reader.status() != QSettings::NoError)
        return false;
    const QStringList keys = written.allKeys();
    if (reader.allKeys().size() != keys.size())
        return false;
    for (const QString &key : keys) {
        if (reader.value(key).toString() != written.value(key).toString())
            return false;
    }
    return true;
}

QString diskFull()
{
    return tr("the data could not be written completely (is the disk full?)");
}

} // namespace

bool WriteSettingsFileAtomically(const QString &path, const std::function<bool(QSettings &store)> &fill,
                                 QString &error)
{
    const QString folder = QFileInfo(path).absolutePath();
    QTemporaryFile fresh(path + QStringLiteral(".XXXXXX"));
    if (!fresh.open()) {
        error = tr("no file can be created in %1: %2").arg(nativePath(folder), fresh.errorString());
        return false;
    }
    fresh.close();
    const QString written = fresh.fileName();
    const QString checked = written + QStringLiteral("-checked");

    {
        QSettings store(written, QSettings::NativeFormat);
        if (!fill(store))
            return false;
        store.sync();
        if (store.status() != QSettings::NoError) {
            QFile probe(written);
            error = tr("%1 could not be written: %2")
                        .arg(nativePath(written), probe.open(QIODevice::Append) ? diskFull() : probe.errorString());
            return false;
        }

        QString reason;
        if (!renameOver(written, checked, reason)) {
            error = tr("%1 could not be renamed: %2").arg(nativePath(written), reason);
            return false;
        }
        if (!readsBack(checked, store)) {
            QFile::remove(checked);
            error = tr("%1 could not be written: %2").arg(nativePath(written), diskFull());
            return false;
        }
    }

    // The new file's data reaches the disk before its name does, and the name
    // before anyone is told the change was made.
    ChangeJournal::syncFile(checked);
    QString reason;
    if (!renameOver(checked, path, reason)) {
        QFile::remove(checked);
        error = tr("%1 could not be replaced: %2").arg(nativePath(path), reason);
        return false;
    }
    ChangeJournal::syncFolder(folder);
    return true;
}
