// The jobs that change the registry's records alone: following a moved
// simulator folder, and building a new registry after one could not be read.

#include "registryjobs.h"

#include "common.h"
#include "migration.h"
#include "registrylock.h"
#include "registrytransaction.h"
#include "registryview.h"
#include "startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("RegistryJobs", text);
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Why newRoot cannot stand for the recorded folder old; empty when it can.
QString whyNotTheSameFolder(const Registry::RegistryDatabase &registry, const Registry::RootRecord &old,
                            const QString &newRoot)
{
    // Still there as the folder that was recorded: nothing was moved.
    struct stat was;
    if (old.path != newRoot && ::stat(QFile::encodeName(old.path).constData(), &was) == 0 && S_ISDIR(was.st_mode)
        && qint64(was.st_dev) == old.device && qint64(was.st_ino) == old.inode)
        return tr("%1 is still there, the folder the packages were installed into").arg(shown(old.path));
    const QString missing = ownFileMissingIn(registry, old.id, newRoot);
    if (!missing.isEmpty())
        return tr("it does not hold %1, one of the simulator's own files recorded in %2")
            .arg(QString(missing).replace(QLatin1Char('\\'), QLatin1Char('/')), shown(old.path));
    return QString();
}

} // namespace

OperationResult relocateFolder(const QString &oldRoot, const QString &newRoot, const JobContext &context)
{
    const QString from = Common::absoluteCleanPath(oldRoot);
    const QString to = Common::absoluteCleanPath(newRoot);
    struct stat info;
    if (to.isEmpty() || ::stat(QFile::encodeName(to).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return OperationResult::failure(shown(newRoot), tr("is no folder"));
    RegistryTransaction change(context.resources, context.lockWaiting);
    if (!change.opened().ok)
        return change.opened();
    const Registry::RegistryDatabase &registry = change.registry();
    std::optional<Registry::RootRecord> root = registry.rootByPath(from);
    if (!root)
        return OperationResult::failure(shown(oldRoot), tr("no package was installed into this folder"));
    if (from != to && registry.rootByPath(to))
        return OperationResult::failure(shown(newRoot), tr("packages were installed into this folder already"));
    const QString refused = whyNotTheSameFolder(registry, *root, to);
    if (!refused.isEmpty())
        return OperationResult::failure(shown(newRoot), refused);
    const std::optional<QString> preferred = registry.preference(Registry::rootPreference);
    const bool followPreference = preferred && Common::absoluteCleanPath(*preferred) == from;
    root->path = to;
    root->device = qint64(info.st_dev);
    root->inode = qint64(info.st_ino);
    return change.write([&](Registry::RegistryDatabase &db) {
        OperationResult written = db.updateRoot(*root);
        if (written.ok && followPreference)
            written = db.setPreference(Registry::rootPreference, to);
        return written;
    });
}

OperationResult rebuildRegistry(const JobContext &context, QStringList *notes, const ProgressFn &progress)
{
    // No transaction: there is no registry to open one on. The lock alone
    // keeps a second rebuild, or a first start's import, out meanwhile.
    QString error;
    RegistryLock lock(context.resources);
    if (!lock.acquire(context.lockWaiting, &error))
        return OperationResult::failure(error);
    const QString database = context.resources + QStringLiteral("/Registry.sqlite");
    if (QFileInfo::exists(database))
        return OperationResult::failure(shown(database), tr("is still there; only a registry that was kept aside is rebuilt"));
    // What is rebuilt comes from the stored packages, the backups and, when
    // there is one, the Settings.xml the registry was first imported from.
    Registry::MigrationReport report;
    const OperationResult rebuilt = Registry::migrateSettingsFile(context.resources + QStringLiteral("/Settings.xml"),
                                                                  context.resources, database,
                                                                  Common::readStoredPackage, &report, progress);
    if (rebuilt.ok && notes)
        *notes = Registry::notesOf(report, shown(context.resources + QStringLiteral("/Backups")));
    return rebuilt;
}
