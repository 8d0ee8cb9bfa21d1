#ifndef SETTINGSFIXTURE_H
#define SETTINGSFIXTURE_H

#include "packageuninstaller.h"
#include "progress.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <QVector>
#include <memory>
#include <optional>

class OperationResult;
class RegistryView;
namespace QvPack { class PackageInstaller; }
class TestEnv;

// Installs with these ticks as the installer does (an upgrade of an
// installed package of that name goes on), then reads settings again.
OperationResult installWith(QvPack::PackageInstaller &installer, const QVector<bool> &ticks, RegistryView *settings,
                            const ProgressFn &progress = {});

// Uninstalls with these ticks as the details dialog does (the job on the
// resource folder of the test), then reads settings again.
PackageUninstaller::Result uninstallWith(PackageUninstaller &uninstaller, const QVector<bool> &ticks, RegistryView *settings,
                                         const ProgressFn &progress = {});

// Registers the package file (own: among the created packages), its copy in
// the store and its record, then reads settings again.
OperationResult registerWith(RegistryView *settings, const QString &packageFile, const QString &title, bool own);

// Installs the package file below root as a user installs it, every entry it
// carries ticked: its files written, its copy in the store, its records.
OperationResult installPackage(RegistryView *settings, const QString &packagePath, const QString &root);

// The simulator's own files that the registry of settings holds for the
// folder root, in key order; nothing when no install ever recorded that folder.
std::optional<QStringList> ownFilesOf(const RegistryView &settings, const QString &root);

// The settings file of a TestEnv as a test sees it on disk.
QString settingsFilePath(const TestEnv &env);

// Writes a settings file by hand: "Group/Key" -> value. Written before the
// first RegistryView of the resource folder, it is the older registry that start
// imports.
void writeSettingsFile(const TestEnv &env, const QVariantMap &values);

// Puts a package file into the store ("Packages" or "OwnPackages").
void placeInStore(const TestEnv &env, bool ownPackage, const QString &filename);

// The packages the saved settings record, read again as the next start reads
// them: "file name: title", with " (own)" for the user's own packages and
// " (removed)" for those marked removed.
QStringList recordedPackages();

// Reads the settings file as it is on disk now. QSettings caches files by
// path, so this reads a private copy to be sure to see the latest save.
class StoredSettings
{
public:
    explicit StoredSettings(const TestEnv &env);
    QVariant value(const QString &key) const { return m_settings->value(key); }
    QStringList childGroups() const { return m_settings->childGroups(); }

private:
    QTemporaryDir m_copyDir;
    std::unique_ptr<QSettings> m_settings;
};

#endif
