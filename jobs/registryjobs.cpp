// The jobs that change the registry's records alone: following a moved
// simulator folder, and building a new registry after one could not be read.

#include "registryjobs.h"

#include "common.h"
#include "migration.h"
#include "rebuild.h"
#include "registrylock.h"
#include "registrytransaction.h"
#include "registryview.h"
#include "startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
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

RebuildHints rebuildHints(const QString &resources)
{
    // What the registry kept aside still tells, else the Settings.xml it was
    // first imported from.
    const QStringList keptAside = QDir(resources).entryList({ QStringLiteral("Registry.sqlite.unreadable-*") },
                                                            QDir::Files, QDir::Time);
    Registry::KeptRegistryHints kept;
    for (const QString &name : keptAside) {
        if (!name.endsWith(QLatin1String("-wal")) && !name.endsWith(QLatin1String("-shm"))
            && !name.endsWith(QLatin1String("-journal"))) {
            kept = Registry::hintsOfKeptRegistry(resources + QLatin1Char('/') + name);
            break;
        }
    }
    const QSettings old(resources + QStringLiteral("/Settings.xml"), QSettings::NativeFormat);
    RebuildHints hints;
    hints.root = !kept.root.isEmpty() ? kept.root : old.value(QStringLiteral("QuarveloTrackPackager/QuarveloDir")).toString();
    hints.author = !kept.author.isEmpty() ? kept.author : old.value(QStringLiteral("QuarveloTrackPackager/Author")).toString();
    return hints;
}

OperationResult rebuildRegistry(const JobContext &context, const QString &root, RebuildReport *report,
                                const ProgressFn &progress)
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
    const RebuildHints hints = rebuildHints(context.resources);
    Registry::RebuildSources sources;
    sources.resourceDirectory = context.resources;
    sources.root = Common::absoluteCleanPath(root.isEmpty() ? hints.root : root);
    sources.author = hints.author;
    sources.reader = Common::readStoredPackage;
    if (sources.root.isEmpty())
        return OperationResult::failure(tr("The simulator folder the packages were installed into is not known: "
                                           "name it (\"qvpack registry --rebuild --root FOLDER\")."));
    struct stat info;
    if (::stat(QFile::encodeName(sources.root).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return OperationResult::failure(shown(sources.root), tr("is no folder"));
    Registry::MigrationReport found;
    const OperationResult rebuilt = Registry::rebuildFromStore(sources, database, &found, progress);
    if (rebuilt.ok && report) {
        report->root = sources.root;
        report->packages = found.packages;
        report->notes = Registry::notesOf(found, shown(context.resources + QStringLiteral("/Backups")));
        report->complete = found.unreadablePackages.isEmpty() && found.strayBackups.isEmpty();
    }
    return rebuilt;
}
