/*
 * Imports a set file in three steps that must run in order: open() reads the set and drops any
 * earlier plan, plan() gives each package a row with a state and a source of bytes, and install()
 * acts only on the rows that plan() left ready to install. Packages are matched by SHA-256 against
 * the copy the set carries and against files in the folders given. install() copies each chosen
 * package into a staging folder owned by this process and checks its hash again there. It then
 * runs PackageInstaller with the set's entries ticked and removes the staged copy. notInstalled()
 * pairs the rows with the outcomes, relying on the outcomes following the installable rows in row
 * order.
 */
#include "setimport.h"

#include "filecopy.h"
#include "packageinstaller.h"
#include "registrydatabase.h"
#include "replacingfile.h"
#include "resourcefiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <cerrno>
#include <signal.h>
#include <unistd.h>

namespace QvPack {

namespace {

// Every user-facing string here is translated under the one context "SetImport".
QString tr(const char *text)
{
    return QCoreApplication::translate("SetImport", text);
}

// The value of row.source when the pinned bytes come from the set's own archive; stage() tests it
// to choose copyCarried over reading a file on disk.
const QString kFromSet = QStringLiteral("<set>");
// Where a package is copied under its own file name before it is installed.
const QString kStagingFolder = QStringLiteral("/Importing");

// With an empty author this gives, for a title of Runway, "\"Runway\" by an unknown author".
QString named(const SetPackage &package)
{
    return tr("\"%1\" by %2").arg(package.title, package.author.isEmpty() ? tr("an unknown author") : package.author);
}

// The files of the folders given, by SHA-256 (the first of each), and
// those named as a package of the set is, to say why they are not it.
struct FoundFiles
{
    QHash<QByteArray, QString> byHash;
    QHash<QString, QPair<QString, QByteArray>> byName; // file name -> (path, SHA-256)
};

// A file is hashed only when its size equals some package's pinned size or its name equals some
// package's file name, so unrelated files are never read. Folders are scanned in the order given,
// and entries by name, so for two files with the same content or name the first one met is kept.
FoundFiles findFiles(const QVector<SetPackage> &packages, const QStringList &from)
{
    // Only a file of a pinned size can hold pinned content.
    QSet<qint64> sizes;
    QSet<QString> names;
    for (const SetPackage &package : packages) {
        sizes.insert(package.size);
        names.insert(package.fileName);
    }
    FoundFiles found;
    for (const QString &folder : from) {
        // Only plain files directly in the folder are listed, hidden ones included; subfolders are
        // not searched.
        const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &file : files) {
            if (!sizes.contains(file.size()) && !names.contains(file.fileName()))
                continue;
            const QByteArray hash = sha256OfFile(file.absoluteFilePath(), nullptr);
            // A file whose hash comes back empty is skipped as if it were not there.
            if (hash.isEmpty())
                continue;
            if (!found.byHash.contains(hash))
                found.byHash.insert(hash, file.absoluteFilePath());
            if (names.contains(file.fileName()) && !found.byName.contains(file.fileName()))
                found.byName.insert(file.fileName(), {file.absoluteFilePath(), hash});
        }
    }
    return found;
}

} // namespace

// The fixed lower-case names of the states; a value outside the enum gives an empty string.
QString SetImportRow::stateName(State state)
{
    switch (state) {
    case State::Installed: return QStringLiteral("installed");
    case State::Install: return QStringLiteral("install");
    case State::Upgrade: return QStringLiteral("upgrade");
    case State::OtherContent: return QStringLiteral("other-content");
    case State::Missing: return QStringLiteral("missing");
    case State::Mismatch: return QStringLiteral("mismatch");
    }
    return QString();
}

// The path is kept and the old rows are cleared before reading, so a failed open leaves no plan
// from an earlier set.
OperationResult SetImport::open(const QString &path)
{
    m_path = path;
    m_rows.clear();
    return m_file.open(path);
}

// For each package, the source is chosen first (the set's copy, then a found file with the pinned
// hash), then a file meant to be it with other content, and then the state. For example, a package
// installed with other content, not exact, whose pinned file was found in a folder, becomes
// Upgrade.
void SetImport::plan(const Registry::RegistryDatabase &db, const QString &resources, const QStringList &from, bool exact)
{
    m_rows.clear();
    const QVector<SetPackage> &packages = m_file.set().packages;

    const FoundFiles found = findFiles(packages, from);
    for (const SetPackage &package : packages) {
        SetImportRow row;
        row.package = package;
        // Where the pinned bytes are, and a file meant to be the package that holds others.
        const QByteArray carried = m_file.carriedHash(package.fileName);
        // The set's own copy is preferred whenever its hash is the pin, even if a folder also
        // holds the same bytes.
        if (carried == package.sha256)
            row.source = kFromSet;
        else if (found.byHash.contains(package.sha256))
            row.source = found.byHash.value(package.sha256);
        QString otherFile;
        // The set's own copy with the wrong content is reported ahead of a folder file that only
        // shares the name.
        if (!carried.isEmpty() && carried != package.sha256) {
            otherFile = tr("the set's %1").arg(package.fileName);
            row.foundHash = carried;
        } else if (found.byName.contains(package.fileName)) {
            otherFile = found.byName.value(package.fileName).first;
            row.foundHash = found.byName.value(package.fileName).second;
        }
        // Built for every package but used only when the state ends up Mismatch.
        const QString mismatch = tr("%1 has SHA-256 %2, but the set pins %3")
                                     .arg(otherFile, QString::fromLatin1(row.foundHash), QString::fromLatin1(package.sha256));

        const std::optional<Registry::PackageRecord> installed = db.package(package.fileName, false);
        if (installed) {
            // Judges the installed package by the hash of its stored copy under Packages/ against
            // the pin.
            const QByteArray here = sha256OfFile(resources + QStringLiteral("/Packages/") + package.fileName, nullptr);
            if (here == package.sha256) {
                row.state = SetImportRow::State::Installed;
                row.reason = tr("already installed with the same content");
            } else if (exact) {
                row.state = SetImportRow::State::OtherContent;
                row.reason = tr("installed here with other content (SHA-256 %1, the set pins %2); "
                                "an exact import leaves it")
                                 .arg(QString::fromLatin1(here), QString::fromLatin1(package.sha256));
            } else if (!row.source.isEmpty()) {
                row.state = SetImportRow::State::Upgrade;
            } else if (!otherFile.isEmpty()) {
                row.state = SetImportRow::State::Mismatch;
                row.reason = tr("installed here with other content; %1").arg(mismatch);
            } else {
                row.state = SetImportRow::State::OtherContent;
                row.reason = tr("installed here with other content, and no file with SHA-256 %1 was found")
                                 .arg(QString::fromLatin1(package.sha256));
            }
        } else if (!row.source.isEmpty()) {
            row.state = SetImportRow::State::Install;
        } else if (!otherFile.isEmpty()) {
            row.state = SetImportRow::State::Mismatch;
            row.reason = mismatch;
        } else {
            row.state = SetImportRow::State::Missing;
            row.reason = tr("missing: %1, no file with SHA-256 %2 was found")
                             .arg(named(package), QString::fromLatin1(package.sha256));
        }
        // After this, source is non-empty only for Install and Upgrade rows.
        if (!row.willInstall())
            row.source.clear();
        m_rows.append(row);
    }
}

namespace {

// Each import stages its packages in a folder of its own process below
// Importing/, so that what a killed import left is told from what another
// import running now uses: the folders of processes that are gone are removed.
QString stagingFolderOf(const QString &resources)
{
    // Names the staging folder after the process id; for example, process 4242 stages in
    // Importing/4242 below the resource folder.
    return resources + kStagingFolder + QLatin1Char('/') + QString::number(::getpid());
}

// A staging folder is removed only when its name is a positive number other than this process's id
// and kill(pid, 0) fails with ESRCH, meaning no such process exists. A live process, or any other
// error such as EPERM, keeps the folder. Non-numeric names and links are left alone.
void removeStagingLeftBehind(const QString &resources)
{
    const QString top = resources + kStagingFolder;
    for (const QString &name : QDir(top).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (!number || pid <= 0 || pid == ::getpid() || ::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        const QString folder = top + QLatin1Char('/') + name;
        // Only files are deleted, and the folder is then handed to removeEmptyFolder.
        for (const QString &file : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System))
            ResourceFiles::remove(folder, file);
        ResourceFiles::removeEmptyFolder(top, name);
    }
    ResourceFiles::removeEmptyFolder(resources, kStagingFolder.mid(1));
}

} // namespace

QVector<SetImportOutcome> SetImport::install(const QString &root, const JobContext &context, const ProgressFn &progress,
                                             const QVector<bool> &chosen)
{
    // Leftovers of killed imports are cleared once, before any package is staged.
    removeStagingLeftBehind(context.resources);
    QVector<SetImportOutcome> outcomes;
    for (int i = 0; i < m_rows.size(); ++i) {
        const SetImportRow &row = m_rows.at(i);
        if (!row.willInstall())
            continue;
        // An empty chosen means every row. chosen.value(i) gives false past its end, so a vector
        // shorter than the rows leaves the later rows out.
        if (!chosen.isEmpty() && !chosen.value(i)) {
            outcomes.append({row.package.fileName, false, tr("left out of this import")});
            continue;
        }
        // An outcome is appended only for rows that willInstall(), in row order; notInstalled()
        // depends on that order.
        outcomes.append(installRow(row, root, context, progress));
    }
    return outcomes;
}

namespace {

// Copies the file at source to the open descriptor out (named outName),
// computing its SHA-256 into *sha256.
OperationResult copyFile(const QString &source, int out, const QString &outName, QByteArray *sha256)
{
    // Reads in 1 MiB chunks, hashing and writing each one. It fails as soon as the running total
    // passes kMaxSetPackage, leaving whatever was already written for the caller to cancel.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return OperationResult::failure(source, in.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0)
            return OperationResult::failure(source, in.errorString());
        if (n == 0)
            break;
        total += n;
        if (total > kMaxSetPackage)
            return OperationResult::failure(source, tr("larger than a package of a set may be"));
        hash.addData(QByteArrayView(buffer.constData(), n));
        const OperationResult written = FileCopy::writeOpen(out, outName, buffer.constData(), n);
        if (!written.ok)
            return written;
    }
    *sha256 = hash.result().toHex();
    return OperationResult();
}

// The ticks that install the entries the set names; empty, with why, when
// one of them cannot be installed from this package here.
QVector<bool> ticksFor(const PackageInstaller &installer, const QStringList &entries, QString *why)
{
    const QSet<QString> chosen(entries.cbegin(), entries.cend());
    QVector<bool> ticks;
    QSet<QString> found;
    QStringList unusable;
    for (const InstallRow &entry : installer.rows()) {
        const bool tick = chosen.contains(entry.text);
        if (tick) {
            found.insert(entry.text);
            if (!entry.tickable)
                unusable << tr("%1 (%2)").arg(entry.text, entry.problem);
        }
        ticks.append(tick && entry.tickable);
    }
    for (const QString &entry : entries) {
        if (!found.contains(entry))
            unusable << tr("%1 (not in the package)").arg(entry);
    }
    if (unusable.isEmpty())
        return ticks;
    *why = tr("entries the set installs cannot be installed here: %1").arg(unusable.join(QStringLiteral(", ")));
    return {};
}

} // namespace

// Writes through a ReplacingFile so that a failed copy or a wrong hash is cancelled. The bytes are
// hashed again because the source may have changed since plan().
QString SetImport::stage(const SetImportRow &row, const QString &staged) const
{
    ReplacingFile out(staged);
    if (!out.open())
        return tr("%1: %2").arg(staged, out.errorString());
    QByteArray hash;
    const OperationResult copied = row.source == kFromSet
        ? m_file.copyCarried(row.package.fileName, out.handle(), staged, &hash)
        : copyFile(row.source, out.handle(), staged, &hash);
    if (!copied.ok) {
        out.cancel();
        return copied.text();
    }
    if (hash != row.package.sha256) {
        out.cancel();
        return tr("%1 has SHA-256 %2 now, but the set pins %3")
            .arg(row.source == kFromSet ? tr("the set's copy") : row.source, QString::fromLatin1(hash),
                 QString::fromLatin1(row.package.sha256));
    }
    // Commits only after the hash matched the pin.
    if (!out.commit())
        return tr("%1: %2").arg(staged, out.errorString());
    return QString();
}

SetImportOutcome SetImport::installRow(const SetImportRow &row, const QString &root, const JobContext &context,
                                       const ProgressFn &progress)
{
    SetImportOutcome outcome;
    outcome.fileName = row.package.fileName;
    const QString folder = stagingFolderOf(context.resources);
    // If the folder cannot be made, the reason is filled in by makeFolder and nothing is staged.
    if (!ResourceFiles::makeFolder(folder, &outcome.reason))
        return outcome;
    // The pinned bytes, copied and checked where nobody else writes them.
    const QString staged = folder + QLatin1Char('/') + row.package.fileName;
    outcome.reason = stage(row, staged);
    if (!outcome.reason.isEmpty())
        return outcome;
    {
        PackageInstaller installer(staged, root, PackageInstaller::Purpose::Install);
        PackageInstaller::Request request;
        if (!installer.isPackage())
            outcome.reason = tr("not a package (%1)").arg(installer.openError());
        else if (!installer.refusal().isEmpty())
            outcome.reason = installer.refusal();
        else
            request.ticks = ticksFor(installer, row.package.entries, &outcome.reason);
        if (outcome.reason.isEmpty()) {
            // The entries ticked as on the machine the set was made on.
            request.upgrade = row.state == SetImportRow::State::Upgrade;
            const OperationResult result = installer.install(request, context, progress);
            outcome.installed = result.ok;
            if (!result.ok)
                outcome.reason = result.cancelled ? tr("stopped") : result.text();
        }
    }
    // Reached whether or not the install succeeded; the staged copy and then its empty folders go.
    ResourceFiles::remove(folder, row.package.fileName);
    // Nothing of the import stays behind: the folders go once they are empty.
    ResourceFiles::removeEmptyFolder(context.resources + kStagingFolder, QFileInfo(folder).fileName());
    ResourceFiles::removeEmptyFolder(context.resources, kStagingFolder.mid(1));
    return outcome;
}

// Walks the rows with an index into the outcomes that advances only for rows that willInstall().
// An outcome is trusted only if its file name matches the row, and a missing one comes back
// default-constructed, giving "not installed". Installed rows are skipped, and the remaining rows
// report the reason from the plan.
QVector<Problem> SetImport::notInstalled(const QVector<SetImportRow> &rows, const QVector<SetImportOutcome> &outcomes)
{
    QVector<Problem> problems;
    int next = 0;
    for (const SetImportRow &row : rows) {
        if (row.state == SetImportRow::State::Installed)
            continue;
        if (row.willInstall()) {
            const SetImportOutcome outcome = outcomes.value(next++);
            if (outcome.fileName == row.package.fileName && outcome.installed)
                continue;
            problems.append({row.package.fileName,
                             outcome.fileName == row.package.fileName ? outcome.reason : tr("not installed")});
            continue;
        }
        problems.append({row.package.fileName, row.reason});
    }
    return problems;
}

} // namespace QvPack
