#ifndef PACKAGEINSTALLER_H
#define PACKAGEINSTALLER_H

#include "archive.h"
#include "jobcontext.h"
#include "operationresult.h"
#include "packagedescription.h"
#include "progress.h"
#include "registryview.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QVector>
#include <memory>
#include <optional>

class RegistryView;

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

// What an install did to the file of one entry it was asked to write.
struct InstalledFile
{
    enum class Outcome {
        Written,  // its bytes were written: where no file stood, or over the package's own earlier version
        Replaced, // its bytes were written over another file's, which are kept in Backups/ until it goes
        Same,     // the file held its bytes already, and was left as it was
    };
    int index = -1;   // the entry
    QString entry;    // as stored ("objects\trees\oak.3ds")
    QString path;     // the file, absolute and spelt as on disk
    Outcome outcome = Outcome::Written;
};

// Installs one package file below the simulator root: the installer dialog
// and the command line run the same job.
//
// Reading the package (the rows, the ticks they start with) needs no lock.
// install() is the whole job, on whichever thread calls it: it takes the
// registry (RegistryTransaction), records the simulator folder's own files
// when nothing was ever installed there, works out from the records and the
// files as they are then what the install does to each file
// (docs/registry.md), and carries that out as one change of the disk engine
// (DiskChange): the entries, the copies of what they replace, the package's
// copy in the store and the records, all or nothing.
//
// Extracting is installing without recording: the same rows, ticks and
// refusals, the same all-or-nothing change below the root, but no copies,
// no stored package and no records.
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

    // Whether a package of this file name is installed (exact case), as the
    // window's records say now; install() asks the registry again.
    static bool isAlreadyInstalled(const RegistryView *settings, const QString &packagePath);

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

    // What an install is asked to do.
    struct Request
    {
        QVector<bool> ticks;  // one per entry; untickable entries are never written
        // Install even when a package of this file name is installed (an
        // upgrade the user agreed to). Without it, such an install stops with
        // a message: the registry is asked again under its lock.
        bool upgrade = false;
    };
    // The whole install (see above). progress follows the writing and may
    // cancel it. On failure nothing of the install is left behind; the
    // problems name the files that could not be written (by entry) or the
    // step that failed. Notes of a result that is ok say what stayed of an
    // earlier version, or what a recovered change left.
    OperationResult install(const Request &request, const JobContext &context, const ProgressFn &progress = {});
    // What the last install() that succeeded did to each file it was asked
    // to write, in entry order (a file named twice once); empty before.
    const QVector<InstalledFile> &installedFiles() const { return m_installed; }
    // Writes the ticked entries below the root, all or nothing, and records
    // nothing. With a registry to keep its plan in, a kill leaves it before
    // or after; without one (it cannot be read) it is all or nothing only
    // while the process runs.
    OperationResult extract(const QVector<bool> &ticks, const JobContext &context, const ProgressFn &progress = {});

    Archive *archive() { return m_archive.get(); }

    // What the last install() that succeeded did to the earlier version's
    // files, in the words an uninstall uses: the files it deleted, those it
    // put back as they were before, and those it kept as the user changed
    // them (each with why). Empty for an install that was not an upgrade.
    struct EarlierFiles
    {
        QStringList deleted;
        QStringList restored;
        QVector<Problem> kept;
        bool isEmpty() const { return deleted.isEmpty() && restored.isEmpty() && kept.isEmpty(); }
    };
    const EarlierFiles &earlierFiles() const { return m_earlierFiles; }

private:
    struct FilePlan;
    struct Run;

    void readRows();
    // Sets the archive's extract flags from ticks; untickable entries never.
    void markTicked(const QVector<bool> &ticks);
    // install()'s steps, each on the registry as it is under the lock.
    OperationResult checkFolderAndName(Run &run, const Request &request);
    OperationResult recordOwnFiles(Run &run, const ProgressFn &progress);
    OperationResult planFiles(Run &run);
    OperationResult planEntry(Run &run, int i, qint64 position, QSet<QString> *keys);
    void planEarlierRemovals(Run &run, QSet<QString> *keys);
    void planEarlierFolders(Run &run);
    OperationResult planEarlierCopy(Run &run, const QString &key, const QByteArray &hash, QString *copy);
    void declareSteps(Run &run);
    OperationResult act(Run &run, const ProgressFn &progress);
    OperationResult writeRecords(Run &run);

    QString m_packagePath;
    QString m_rootPath;
    Purpose m_purpose;
    std::unique_ptr<Archive> m_archive;
    PackageDescription m_description;
    QVector<InstallRow> m_rows;
    EarlierFiles m_earlierFiles;
    QVector<InstalledFile> m_installed;
};

} // namespace QvPack

#endif
