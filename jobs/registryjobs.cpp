// The jobs that change the registry's records alone: following a moved
// simulator folder, and building a new registry after one could not be read.

#include "registryjobs.h"

#include "common.h"
#include "migration.h"
#include "rebuild.h"
#include "registrylock.h"
#include "registrytransaction.h"
#include "records.h"
#include "registryview.h"
#include "startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <algorithm>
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

// The file key spelt as it is below folder, whatever the letter case; empty
// when there is no such file.
QString pathOfKey(const QString &folder, const QString &key)
{
    QString path = folder;
    for (const QString &part : key.split(QLatin1Char('\\'))) {
        const QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const auto found = std::find_if(names.cbegin(), names.cend(), [&part](const QString &name) {
            return name.compare(part, Qt::CaseInsensitive) == 0;
        });
        if (found == names.cend())
            return QString();
        path += QLatin1Char('/') + *found;
    }
    return path;
}

// How many of the files the packages wrote into root, as recorded, folder
// holds with the recorded bytes, of how many looked at: all of them when
// full, else an even sample.
std::pair<int, int> recordedFilesHeldIn(const Registry::RegistryDatabase &registry, qint64 root, const QString &folder,
                                        bool full)
{
    constexpr int kSample = 64;
    QMap<QString, Registry::FileRecord> top; // the top content layer of each file, by key
    for (const Registry::KeyedRecord &keyed : registry.recordsIn(root)) {
        if (keyed.record.isContent())
            top.insert(keyed.key, keyed.record);
    }
    QVector<std::pair<QString, QByteArray>> written;
    for (auto file = top.cbegin(); file != top.cend(); ++file) {
        if (file->kind != Registry::Kind::User && !file->hash.isEmpty())
            written.append({ file.key(), file->hash });
    }
    const int looked = full ? int(written.size()) : std::min<int>(kSample, written.size());
    int held = 0;
    for (int n = 0; n < looked; ++n) {
        const auto &[key, hash] = written.at(int(qint64(n) * written.size() / looked));
        const QString path = pathOfKey(folder, key);
        if (!path.isEmpty() && Registry::fileStateOf(path) == Registry::FileState::holding(hash))
            ++held;
    }
    return { held, looked };
}

// Whether inner is folder or lies below it.
bool isWithin(const QString &inner, const QString &folder)
{
    return inner == folder || inner.startsWith(folder + QLatin1Char('/'));
}

// Why newRoot cannot stand for the recorded folder old; empty when it can.
QString whyNotTheSameFolder(const Registry::RegistryDatabase &registry, const Registry::RootRecord &old,
                            const QString &newRoot, bool full)
{
    if (old.path != newRoot && (isWithin(newRoot, old.path) || isWithin(old.path, newRoot)))
        return tr("it is inside %1, the folder the packages were installed into, or holds it").arg(shown(old.path));
    // Still there as the folder that was recorded: nothing was moved.
    struct stat was;
    if (old.path != newRoot && ::stat(QFile::encodeName(old.path).constData(), &was) == 0 && S_ISDIR(was.st_mode)
        && qint64(was.st_dev) == old.device && qint64(was.st_ino) == old.inode)
        return tr("%1 is still there, the folder the packages were installed into").arg(shown(old.path));
    const QString missing = ownFileMissingIn(registry, old.id, newRoot);
    if (!missing.isEmpty())
        return tr("it does not hold %1, one of the simulator's own files recorded in %2")
            .arg(QString(missing).replace(QLatin1Char('\\'), QLatin1Char('/')), shown(old.path));
    // The packages' files, by their content: most of them must be there as
    // recorded (the user may have changed a few since).
    const auto [held, looked] = recordedFilesHeldIn(registry, old.id, newRoot, full);
    if (held * 2 < looked)
        return (full ? tr("it holds %1 of the %2 files the packages wrote into %3 with the bytes they wrote")
                     : tr("it holds %1 of the %2 files the packages wrote into %3 that were looked at with the bytes "
                          "they wrote (--full looks at all of them)"))
            .arg(held).arg(looked).arg(shown(old.path));
    return QString();
}

} // namespace

OperationResult relocateFolder(const QString &oldRoot, const QString &newRoot, const JobContext &context, bool full)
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
    const QString refused = whyNotTheSameFolder(registry, *root, to, full);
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
