/*
 * Lets tests drive installs, uninstalls and registrations the way the program does, then has a
 * RegistryView read the registry again so that checks see the saved state. Other helpers write or
 * read the settings file and the package store straight on disk, to set up or inspect what a later
 * start would find. Paths come from the TestEnv resource folder or from
 * Common::resourceDirectory().
 */
#include "settingsfixture.h"

#include "common.h"
#include "packageinstaller.h"
#include "packagestore.h"
#include "registrydatabase.h"
#include "registryview.h"
#include "testenv.h"

#include <QDir>
#include <QFile>

QStringList recordedPackages()
{
    // A fresh view rather than one a test already holds, so the list shows what was saved and not
    // what is in memory; an own, removed P1.qvpack titled "Trees" reads "P1.qvpack: Trees (own)
    // (removed)".
    const RegistryView reloaded;
    QStringList records;
    for (const Package *package : reloaded.packages)
        records << package->fileName + QStringLiteral(": ") + package->title
                       + (package->own ? QStringLiteral(" (own)") : QString())
                       + (package->removed ? QStringLiteral(" (removed)") : QString());
    return records;
}

QString settingsFilePath(const TestEnv &env)
{
    return env.resources() + QStringLiteral("/Settings.xml");
}

void writeSettingsFile(const TestEnv &env, const QVariantMap &values)
{
    QSettings settings(settingsFilePath(env), QSettings::NativeFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    // Syncing before the status check makes a failed write stop the test here, before a later
    // start could import a half-written file.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        qFatal("writeSettingsFile: cannot write %s", qPrintable(settingsFilePath(env)));
}

void placeInStore(const TestEnv &env, bool ownPackage, const QString &filename)
{
    const QString folder = env.resources() + (ownPackage ? "/OwnPackages" : "/Packages");
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + filename);
    // The content is the seven bytes "package"; a short write is treated like a failed open and
    // stops the test.
    if (!file.open(QIODevice::WriteOnly) || file.write("package") != 7)
        qFatal("placeInStore: cannot write %s", qPrintable(file.fileName()));
}

StoredSettings::StoredSettings(const TestEnv &env)
{
    const QString copy = m_copyDir.path() + QStringLiteral("/Settings.xml");
    QFile::copy(settingsFilePath(env), copy);
    // m_copyDir is declared before m_settings, so the QSettings is destroyed before its temporary
    // folder is removed.
    m_settings = std::make_unique<QSettings>(copy, QSettings::NativeFormat);
}

OperationResult installWith(QvPack::PackageInstaller &installer, const QVector<bool> &ticks, RegistryView *settings,
                            const ProgressFn &progress)
{
    const OperationResult installed = installer.install({ ticks, true }, { Common::resourceDirectory(), {} }, progress);
    // The view reloads only after the operation has returned, so it sees what the operation saved;
    // a null view skips the reload.
    if (settings)
        settings->reload();
    return installed;
}

PackageUninstaller::Result uninstallWith(PackageUninstaller &uninstaller, const QVector<bool> &ticks, RegistryView *settings,
                                         const ProgressFn &progress)
{
    const PackageUninstaller::Result result = uninstaller.uninstall(ticks, { Common::resourceDirectory(), {} }, progress);
    if (settings)
        settings->reload();
    return result;
}

OperationResult registerWith(RegistryView *settings, const QString &packageFile, const QString &title, bool own)
{
    const OperationResult registered =
        PackageStore::registerPackage({ Common::resourceDirectory(), {} }, packageFile, title, own);
    if (settings)
        settings->reload();
    return registered;
}

OperationResult installPackage(RegistryView *settings, const QString &packagePath, const QString &root)
{
    QvPack::PackageInstaller installer(packagePath, root);
    // A file that does not open as a package never reaches install; the result names the path and
    // the installer's open error.
    if (!installer.isPackage())
        return OperationResult::failure(packagePath, installer.openError());
    const OperationResult installed = installer.install({ installer.allTicks(), true }, { Common::resourceDirectory(), {} });
    if (settings)
        settings->reload();
    return installed;
}

std::optional<QStringList> ownFilesOf(const RegistryView &settings, const QString &root)
{
    if (!settings.database())
        return std::nullopt;
    // The root is looked up by its absolute, cleaned path, so a relative or unnormalised root
    // still finds its record.
    const auto folder = settings.database()->rootByPath(Common::absoluteCleanPath(root));
    // A folder with no record and a folder whose own files were never recorded both give nullopt,
    // which is not the same as an empty list.
    if (!folder || !folder->ownRecorded)
        return std::nullopt;
    QStringList keys = settings.database()->ownFiles(folder->id);
    keys.sort();
    return keys;
}
