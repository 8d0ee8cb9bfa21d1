/*
 * Carries out the Package menu's commands that need no dialog of their own: riding a package's
 * track, saving a copy of it, showing it in the file manager, and a full check of installed
 * packages. Ride, Save As and Show work from the package's stored copy, whose path storedCopyOf
 * asks of PackageStore, and they report failures through Prompts, parented to the caller's widget.
 * Ride and the check handle packages whose install folder is gone before anything else. The check
 * runs through LongWork: a worker lambda gathers one summary line per package, and a finishing
 * lambda reports a registry error or hands the lines to done.
 */
#include "packagecommands.h"

#include "archive.h"
#include "common.h"
#include "filecopy.h"
#include "installcheck.h"
#include "launch.h"
#include "longwork.h"
#include "packagestore.h"
#include "prompts.h"
#include "registryview.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace PackageCommands {

namespace {

// Translates in the "PackageCommands" context, since these free functions have no QObject's tr; n
// selects plural forms and stays -1 when none apply.
QString tr(const char *text, int n = -1)
{
    return QCoreApplication::translate("PackageCommands", text, nullptr, n);
}

// The own flag is passed through, so the stored copy looked up follows whether the package was
// created here or installed.
QString storedCopyOf(const Package &package)
{
    return PackageStore::storedPath(package.fileName, package.own);
}

// What a full check found of one package, for the summary.
CheckSummary::Line lineOf(const QvPack::CheckedPackage &checked)
{
    CheckSummary::Line line;
    line.fileName = checked.package.fileName;
    line.title = checked.package.title;
    line.folder = QDir::toNativeSeparators(Common::absoluteCleanPath(checked.root));
    line.storedCopyMissing = checked.storedCopyMissing;
    // checked counts every file read; the three counts below each take only one state.
    line.checked = int(checked.files.size());
    line.changed = checked.count(QvPack::FileCheck::Changed);
    line.missing = checked.count(QvPack::FileCheck::Missing);
    line.unreadable = checked.count(QvPack::FileCheck::Unreadable);
    // Only files in a problem state get a line. For example, entry "tracks/a.trk", Changed, with
    // reason "size" becomes "tracks/a.trk: " plus the name of Changed, then " (size)"; the key
    // stands in for an empty entry.
    for (const QvPack::CheckedFile &file : checked.files) {
        if (file.state != QvPack::FileCheck::Changed && file.state != QvPack::FileCheck::Missing
            && file.state != QvPack::FileCheck::Unreadable)
            continue;
        QString what = QvPack::fileCheckName(file.state);
        if (!file.reason.isEmpty())
            what += QStringLiteral(" (%1)").arg(file.reason);
        line.files << QStringLiteral("%1: %2").arg(file.entry.isEmpty() ? file.key : file.entry, what);
    }
    return line;
}

// Where Save As starts: the folder a package was saved to last, else the
// user's documents; never the simulator's folder, which is not the place
// for copies to pass on.
QString &lastSaveFolder()
{
    // A function-local static: shared by every Save As and kept only while the program runs. It
    // starts empty, so the first save starts in the documents folder.
    static QString folder;
    return folder;
}

} // namespace

QString goneFolderOf(const Package &package)
{
    // Empty for created packages, for packages with no recorded root, and for roots that are
    // directories; a root path that exists but is a file counts as gone.
    if (package.own || package.rootPath.isEmpty() || QFileInfo(package.rootPath).isDir())
        return QString();
    return QDir::toNativeSeparators(Common::absoluteCleanPath(package.rootPath));
}

void ride(QWidget *parent, const Package &package, const QString &currentFolder)
{
    const QString gone = goneFolderOf(package);
    if (!gone.isEmpty()) {
        Prompts::instance().tell(parent, QMessageBox::Warning, tr("Ride"),
                                 tr("\u201c%1\u201d was installed into the simulator folder %2, which is not there "
                                    "any more. Install it again to ride it.")
                                     .arg(package.title, gone));
        return;
    }
    QvPack::Archive archive(storedCopyOf(package));
    // The package's track lies in the folder it went into, and that folder's simulator rides it.
    archive.setRootPath(package.rootPath.isEmpty() || package.own ? currentFolder
                                                                       : Common::folderPath(package.rootPath));
    archive.setSkipContents(true);
    archive.open();
    const OperationResult ride = Common::ridePackageTrack(&archive);
    // The simulator's start failing is told, with the reason from the result's text.
    if (!ride.ok)
        Prompts::instance().tell(parent, QMessageBox::Warning, tr("Ride"),
                                 tr("The simulator could not be started: ") + ride.text());
}

QString saveAs(QWidget *parent, const Package &package)
{
    // Falls back in order: the last folder, if it is still a directory, then the documents folder,
    // then the home folder.
    QString folder = lastSaveFolder();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    // The proposal keeps the package's own file name.
    const QString proposed = QDir(folder).filePath(package.fileName);
    const QString target = Prompts::instance().getPackageSaveFileName(parent, tr("Save Quarvelo Package"), proposed);
    if (target.isEmpty())
        return {};
    // Remembered before the copy, so the next Save As starts there even if this copy fails.
    lastSaveFolder() = QFileInfo(target).absolutePath();
    // The save dialog has already asked before replacing a file.
    const OperationResult saved = FileCopy::copyReplacing(storedCopyOf(package), target);
    if (!saved.ok) {
        Prompts::instance().tell(parent, QMessageBox::Warning, tr("Save Quarvelo Package"),
                                 tr("The package could not be saved.\n%1").arg(saved.text()));
        return {};
    }
    return target;
}

void showInFileManager(QWidget *parent, const Package &package)
{
    Prompts::instance().showInFileManager(parent, storedCopyOf(package));
}

void check(QWidget *parent, const QStringList &fileNames,
           const std::function<void(const QVector<CheckSummary::Line> &)> &done)
{
    // Read here and captured by value: the worker gets only a path and opens a connection of its
    // own.
    const QString database = RegistryView::databasePath();
    using Lines = QVector<CheckSummary::Line>;
    LongWork *work = LongWork::start<std::pair<Lines, QString>>(
        parent, tr("Checking the installed files..."),
        [database, fileNames](const ProgressFn &progress) {
            // A connection of the worker's own: the settings' is the window's thread's.
            OperationResult opened;
            const auto db = Registry::RegistryDatabase::open(database, &opened);
            // An unopenable registry gives no lines, only the error text, which the finishing
            // lambda shows.
            if (!db)
                return std::make_pair(Lines(), opened.text());
            QVector<Registry::PackageRecord> records;
            Lines lines;
            for (const QString &name : fileNames) {
                const auto record = db->package(name, false);
                // Names the registry no longer holds are skipped without a line.
                if (!record)
                    continue;
                // A package whose folder is gone is not read: every file would only be "missing".
                const auto root = db->rootById(record->root);
                // With no root record the package is still checked; only a root that exists in the
                // registry but not on disk gets a folderGone line, with no counts.
                if (root && !QFileInfo(root->path).isDir()) {
                    CheckSummary::Line line;
                    line.fileName = record->fileName;
                    line.title = record->title;
                    line.folder = QDir::toNativeSeparators(Common::absoluteCleanPath(root->path));
                    line.folderGone = true;
                    lines << line;
                    continue;
                }
                records << *record;
            }
            // One thread, with each package's line appended as its check finishes. When the check
            // is not whole, the lines are dropped, including the folderGone ones.
            const bool whole = QvPack::checkInstalledEach(
                *db, records, QvPack::CheckDepth::Full, progress, QvPack::CheckThreads::One,
                [&lines](QvPack::CheckedPackage &&checked) { lines << lineOf(checked); });
            // Cancelled: nothing to tell.
            return std::make_pair(whole ? lines : Lines(), QString());
        },
        [parent, done](const std::pair<Lines, QString> &found) {
            // An error takes precedence over any lines. When there are no lines (a cancelled
            // check, or no name was found), done is not called, and nothing is shown.
            if (!found.second.isEmpty())
                Prompts::instance().tell(parent, QMessageBox::Warning, tr("Check"),
                                         tr("The registry could not be read: %1").arg(found.second));
            else if (!found.first.isEmpty())
                done(found.first);
        });
    // Set after start, on the work object start returned.
    work->setTitle(tr("Checking Packages"));
}

} // namespace PackageCommands
