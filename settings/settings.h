#ifndef SETTINGS_H
#define SETTINGS_H

#include "progress.h"

#include <QList>
#include <QMap>
#include <QSettings>
#include <QString>
#include <memory>

// One registry record. Settings owns the record and its three strings (new[]).
struct Package
{
    char *Filename = nullptr;
    char *Title = nullptr;
    char *Path = nullptr;
    bool OwnPackage = false;
    bool Removed = false;

    Package() = default;
    Package(const QString &filename, const QString &title, bool ownPackage);
    ~Package();
    Package(const Package &) = delete;
    Package &operator=(const Package &) = delete;
};

// Preferences, package registry and ownership map, kept in "Settings.xml" in
// the resource folder.
class Settings
{
public:
    Settings();
    ~Settings();
    Settings(const Settings &) = delete;
    Settings &operator=(const Settings &) = delete;

    // Rewrites the settings file from memory and re-checks the registry. The
    // new file replaces the old one only when it was written completely; on
    // failure the old file stays and lastError() says why. progress follows
    // the one-time walk of the simulator folder as (files found, 0); when it
    // returns false the save is given up. FirstRun is cleared only by a save
    // that reached the disk.
    bool SaveSettings(const ProgressFn &progress = {});
    QString lastError() const { return m_lastError; }

    // Set when an existing settings file could not be read at start-up; the
    // file was kept aside and this says where.
    QString loadProblem() const { return m_loadProblem; }

    void Check();
    void SetExistingFilesFilesFromPath(const QString &directory);

    QString QuarveloDir;
    QString Author;
    bool FirstRun = true;
    bool RootDirMissing = false;
    QMap<QString, QMap<QString, bool>> AllExisitingFiles;
    std::unique_ptr<QSettings> SettingsFile;
    int NumFiles = 0;
    QList<Package *> PackageList;

private:
    bool writeSettingsFile(const ProgressFn &progress);
    bool scanInitialFiles(const ProgressFn &progress);

    QString m_lastError;
    QString m_loadProblem;
    // Records the check took out of PackageList; a dialog may still hold one,
    // so they live as long as the settings.
    QList<Package *> m_dropped;
};

#endif
