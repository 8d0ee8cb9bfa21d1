#ifndef PACKAGEINSTALLER_H
#define PACKAGEINSTALLER_H

#include "archive.h"
#include "freespace.h"
#include "operationresult.h"
#include "packagedescription.h"
#include "progress.h"
#include "registrydatabase.h"
#include "removalactions.h"
#include "settings.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QVector>
#include <memory>
#include <optional>

class ChangeJournal;
class RegistryTransaction;
class Settings;
namespace PackageStore { class Placement; }

namespace QvPack {

// What the installer tells about one entry of the package, row i for entry i.
struct InstallRow
{
    QString text;          // directory + fileName exactly as stored ("objects\trees\oak.3ds")
    QString targetPath;    // where it would be written; empty when the entry may not be written
    bool targetExists = false;
    bool tickable = true;  // false for damaged, unsafe and not carried entries: never written
    EntryState state = EntryState::Sound;
    QString problem;       // why the entry is not tickable
};

// What a run without a person (the command line) writes: one tick per entry,
// and the targets written and the entries kept that follow from them.
struct UnattendedChoice
{
    QVector<bool> ticks;
    QStringList written; // absolute target paths, in entry order
    QStringList kept;    // chosen entries whose files exist and stay as they are
};

// Installs one package file below the simulator root: used by the installer
// dialog and by the command line alike, so that both behave the same.
//
// An install is all or nothing, and one registry transaction: begin() takes
// the registry lock, reads the registry again and, when nothing was ever
// recorded for this simulator folder, records its own files first (so that
// nothing this install writes is taken for the simulator's). The archive's
// extract() creates new files under their own names, writes the others beside
// their targets and renames them over only once all are written. Only
// then is the package copied into the store and recorded; if that fails, the
// extraction is rolled back (created files removed, replaced files put back).
// A package is reported installed only when its files, its store copy and its
// record are all in place.
//
// Extracting is installing without recording: the same rows, ticks and
// refusals, the same all-or-nothing writing below the root, but no journal,
// no stored copy and no registry change.
//
// Installing under a file name that is already installed is an upgrade: the
// record and the stored copy are replaced, and files only the earlier version
// held (that nothing else needs and the user did not change) are removed, as
// uninstalling it would.
class PackageInstaller
{
public:
    // Install opens the package with its contents, inflating and checking
    // every entry before anything is shown. extract() reads only the entry
    // table: each stream is checked as it is inflated into its file, and one
    // that turns out damaged fails the extraction as a whole.
    enum class Purpose { Install, Extract };

    // Opens the package at packagePath below rootPath.
    explicit PackageInstaller(const QString &packagePath, const QString &rootPath,
                              Purpose purpose = Purpose::Install);
    ~PackageInstaller();
    PackageInstaller(const PackageInstaller &) = delete;
    PackageInstaller &operator=(const PackageInstaller &) = delete;

    // Whether a package of this file name is installed (exact case).
    static bool isAlreadyInstalled(const Settings *settings, const QString &packagePath);

    bool isPackage() const;
    QString openError() const;
    // Why this package could not be recorded under its file name, or empty.
    QString fileNameProblem() const;
    // Why nothing at all may be installed from this package, or empty: its
    // entry table is cut short, so nobody can know what is missing.
    QString refusal() const;

    QString packagePath() const { return m_packagePath; }
    QString fileName() const;  // the package's owner key and registry file name
    // Its title, author and comment, and the defects of the file itself; an
    // install may go on despite those, as long as the entry table is whole.
    // It holds no entries: rows() lists them.
    const PackageDescription &description() const { return m_description; }

    int count() const;
    const QVector<InstallRow> &rows() const { return m_rows; }
    bool hasExistingTargets() const;
    bool hasUntickableEntries() const;

    // One tick per entry: every tickable entry whose target does not exist yet.
    QVector<bool> defaultTicks() const;
    // Every tickable entry.
    QVector<bool> allTicks() const;

    // The ticks of a run without a person to ask: every entry, or only those
    // named in only (as stored), leaving existing files as they are when
    // keepExisting is set and replacing them otherwise. The installer dialog
    // would show damaged and unsafe entries unticked; here a chosen one refuses
    // the whole package, as does a name the package does not hold or a named
    // entry it does not carry. The problems name each entry and why.
    OperationResult chooseUnattended(const QStringList &only, bool keepExisting, UnattendedChoice *choice) const;

    // Writes the ticked entries below the root, all or nothing, and records
    // nothing (see above). progress follows the writing and may cancel it.
    // With settings whose registry is usable, the extract holds the registry
    // lock and its plan is journalled there, so a kill leaves before or after.
    OperationResult extract(const QVector<bool> &ticks, const ProgressFn &progress = {}, Settings *settings = nullptr);

    // Writes the ticked entries (untickable ones are never written, whatever
    // ticks says), copies the package into the store, records it and saves the
    // settings. progress follows the extraction and may cancel it. On failure
    // nothing of the install is left behind; the problems name the files that
    // could not be written (by entry) or the step that failed. Over an earlier
    // version of the package, the files only that version held are removed;
    // those that stay (and folders left) are the problems of a result that is ok.
    OperationResult install(const QVector<bool> &ticks, Settings *settings, const ProgressFn &progress = {});

    // The three steps of install(), for a caller that extracts on a worker
    // thread: begin() and record() run on the caller's thread, extractTicked()
    // touches only files below the root and the backups. An extraction that
    // is never recorded is undone, and the lock released, when the installer
    // is destroyed.
    OperationResult begin(Settings *settings);
    // begin() in steps, for a caller that walks the simulator folder on a
    // worker thread: lock() takes the registry lock and reads the registry
    // again; folderToRecord() then names the folder whose own files must be
    // recorded first (the first install into a folder records them), or is
    // empty. The walk, scanInitialFiles(folder, folder, found), touches
    // nothing of the settings, and the lock held meanwhile keeps anything
    // from being installed there. begin(settings, found) records what it
    // found and goes on as begin().
    OperationResult lock(Settings *settings);
    QString folderToRecord(const Settings *settings) const;
    OperationResult begin(Settings *settings, const QMap<QString, bool> &initialFiles);
    // extractTicked() syncs what it wrote to the disk before it returns, so
    // that record() does not wait for the disk.
    OperationResult extractTicked(const QVector<bool> &ticks, const ProgressFn &progress = {});
    OperationResult record(Settings *settings);
    // Gives up an install that began: undoes its extraction, releases the lock.
    void release();

    Archive *archive() { return m_archive.get(); }

private:
    struct FilePlan;

    void readRows();
    // Sets the archive's extract flags from ticks; untickable entries never.
    void markTicked(const QVector<bool> &ticks);
    // Works out, from the records and the files as they are under the lock,
    // what the install does to each file (docs/registry.md), keeps copies of
    // what it replaces and writes the journal, before anything below the
    // root changes.
    bool prepareJournal(QString *error);
    bool planFiles(QString *error);
    // planFiles' steps: the plan of entry i's file, unless its key is among
    // keys (which it joins); and the removals of the files and folders only
    // the earlier version had.
    bool planEntry(int i, qint64 package, qint64 position, QSet<QString> *keys, QString *error);
    void planEarlierRemovals(qint64 package, QSet<QString> *keys);
    // record()'s steps: what each file this install wrote holds now, and the
    // package's records staged in the change.
    void noteWrittenFiles();
    void stageRecords();
    QString keepCopy(const FilePlan &file, int entry, const QString &copy);
    // What the ticked entries, the copies kept in Backups/ and the stored copy
    // (the last two for an install, once planned) take on the disk.
    QVector<FreeSpace::Need> roomNeeded() const;

    QString m_packagePath;
    QString m_rootPath;
    Purpose m_purpose;
    std::unique_ptr<Archive> m_archive;
    PackageDescription m_description;
    QVector<InstallRow> m_rows;
    std::unique_ptr<ExtractedFiles> m_pending; // extracted, not yet recorded
    std::unique_ptr<PackageStore::Placement> m_storedCopy; // placed with it, not yet recorded

    Settings *m_settings = nullptr;
    std::unique_ptr<RegistryTransaction> m_change;
    std::unique_ptr<ChangeJournal> m_journal; // what the change touches, until it is recorded
    Registry::RootRecord m_root;              // the simulator folder's record
    std::optional<Registry::PackageRecord> m_earlier; // the version installed before, for an upgrade
    QVector<FilePlan> m_plan;                 // every file the install has a record of, afterwards
    QVector<RemovalAction> m_removals;        // files only the earlier version had
    QStringList m_madeFolders;                // folders the extraction makes, below the root
    QStringList m_earlierFolders;             // folders the earlier version made, for an upgrade
};

} // namespace QvPack

#endif
