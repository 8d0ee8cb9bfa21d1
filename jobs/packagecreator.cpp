/*
 * Makes a package of a track and the files it needs from the simulator folder, in one of two ways
 * that share m_archive and m_rows. scan() reads the track into a fresh archive and makes one row
 * per entry found; create() then writes the entries the caller ticked. createWhileScanning()
 * instead streams each entry to the destination as the scan finds it, deciding from a list of
 * excluded names. Both begin with startScan(), which resets the archive and rows and refuses an
 * unspellable or outside track.
 */
#include "packagecreator.h"

#include <QLocale>

#include "chosenfiles.h"
#include "common.h"
#include "packagestore.h"
#include "packagestream.h"
#include "simulatorroot.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

namespace QvPack {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("PackageCreator", text);
}

// Passes progress on and remembers whether the watcher asked to stop, since
// the work itself only reports that it did not finish.
struct CancelWatch
{
    // This is a reference to the caller's function: the watch must not outlive it. Any function
    // fn() returns also points at the watch itself, so it must not outlive the watch either.
    const ProgressFn &progress;
    bool cancelled = false;

    ProgressFn fn()
    {
        // Without a progress function the work gets none, so it cannot be stopped and cancelled
        // stays false.
        if (!progress)
            return {};
        return [this](qint64 done, qint64 total) {
            if (!progress(done, total))
                cancelled = true;
            // Once a stop is asked, every later call keeps asking to stop, even if progress would
            // go on.
            return !cancelled;
        };
    }
};

// The track's path spelled below the root, also when the caller named it
// through a link to the root from elsewhere: so that it is read beneath the
// root's handle, and its entry is named as it lies below the root.
QString spelledBelowRoot(const QString &trackPath, const QString &rootPath)
{
    const SimulatorRoot root(rootPath);
    // The path is left as given when the root does not exist or the path already lies below the
    // root as spelled. Only a path whose canonical form lies below the root's canonical path is
    // respelled.
    if (!root.exists() || !root.relativeOf(trackPath).isNull())
        return trackPath;
    const QString canonical = QFileInfo(trackPath).canonicalFilePath();
    if (!root.containsCanonical(canonical))
        return trackPath;
    // For a canonical root /Volumes/D/Q and a track /Volumes/D/Q/T/a.trk, relative is T/a.trk once
    // its leading slash is removed. It is then appended to root.path() as it stands.
    QString relative = canonical.mid(root.canonicalPath().size());
    if (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    return root.path() + relative;
}

} // namespace

PackageCreator::PackageCreator(const QString &rootPath)
    : m_rootPath(rootPath)
{
}

PackageCreator::~PackageCreator() = default;

OperationResult PackageCreator::startScan(const QString &trackPath)
{
    // Any earlier scan is dropped before the checks, so a refused track leaves no rows and an
    // archive with nothing read.
    m_rows.clear();
    m_archive = std::make_unique<Archive>();
    m_archive->setRootPath(m_rootPath);
    // The part of a path below the root becomes an entry name, which is
    // Latin-1; anything else would name another file. The root's own path
    // is never stored in the package, so it may hold any character.
    const QString belowRoot = trackPath.startsWith(m_rootPath) ? trackPath.mid(m_rootPath.size()) : trackPath;
    // The prefix test is on the string alone: when the track does not start with the root's path,
    // the whole path must fit Latin-1.
    if (!Common::fitsLatin1(belowRoot))
        return OperationResult::failure(tr("The track %1 cannot be read: its path %2.")
                                            .arg(trackPath, Common::latin1Problem(belowRoot)));

    // Every file a track needs is looked up in the simulator folder, so a
    // track from elsewhere would make a package without its own track.
    const QString outside = trackOutsideRootReason(trackPath, m_rootPath);
    if (!outside.isEmpty())
        return OperationResult::failure(outside);
    return OperationResult();
}

PackageRow PackageCreator::rowOf(int index) const
{
    const FileInformation *entry = m_archive->entryAt(index);
    PackageRow row;
    row.entry = index;
    row.name = entry->entryName();
    row.directory = Common::latin1Text(entry->directory);
    row.fileName = Common::latin1Text(entry->fileName);
    row.state = entry->state;
    row.reason = entry->problem;
    // An entry whose data the archive does not include is shown as missing, with a default reason
    // when it has none.
    if (row.state == EntryState::Sound && !entry->includeData)
        row.state = EntryState::Missing;
    if (row.state == EntryState::Missing && row.reason.isEmpty())
        row.reason = tr("The file does not exist.");
    return row;
}

OperationResult PackageCreator::scanned(const std::map<int, int> &added, const QString &trackPath) const
{
    // The scanner's mark for a track it could not read.
    const auto unreadable = added.find(-1);
    // No mark means there is nothing to report. A mark with any value but 1 is a failure, e.g.
    // {-1: 0}, worded with the archive's track error when it has one.
    if (unreadable == added.end() || unreadable->second == 1)
        return OperationResult();
    const QString reason = m_archive->trackError();
    return OperationResult::failure(reason.isEmpty() ? tr("The track %1 could not be read.").arg(trackPath)
                                                     : tr("The track %1 could not be read: %2.").arg(trackPath, reason));
}

OperationResult PackageCreator::scan(const QString &trackPath, const ProgressFn &progress)
{
    const OperationResult started = startScan(trackPath);
    if (!started.ok)
        return started;

    CancelWatch watch{progress};
    const std::map<int, int> added = m_archive->addTrack(spelledBelowRoot(trackPath, m_rootPath), watch.fn());

    // The cancelled scan is thrown away: a fresh archive with the same root replaces it, and the
    // rows startScan() cleared stay empty.
    if (watch.cancelled) {
        m_archive = std::make_unique<Archive>();
        m_archive->setRootPath(m_rootPath);
        OperationResult cancelled;
        cancelled.cancel();
        return cancelled;
    }
    const OperationResult readable = scanned(added, trackPath);
    if (!readable.ok)
        return readable;
    // std::map visits keys in ascending order, so rows follow entry index. The -1 mark and indexes
    // beyond the archive make no row.
    for (const auto &[key, value] : added) {
        if (key >= 0 && key < m_archive->count())
            m_rows.append(rowOf(key));
    }
    return OperationResult();
}

OperationResult PackageCreator::createWhileScanning(const QString &trackPath, const QString &destination,
                                                    const Unattended &choices, const ProgressFn &progress,
                                                    const SizeWarningFn &warning)
{
    // The texts given are checked before anything is read, the track's own once it is.
    OperationResult result = checkDestination(destination, choices.title.value_or(QString()), choices.author,
                                              choices.comment.value_or(QString()));
    // A title or comment missing from choices was checked as empty above, since the track's own
    // are not read yet. The texts finally used are checked again after the scan.
    if (result.ok)
        result = startScan(trackPath);
    if (result.ok)
        result = writeWhileScanning(trackPath, destination, choices, progress, warning);
    // Rows stand only for a package written.
    if (!result.ok)
        m_rows.clear();
    return result;
}

OperationResult PackageCreator::writeWhileScanning(const QString &trackPath, const QString &destination,
                                                   const Unattended &choices, const ProgressFn &progress,
                                                   const SizeWarningFn &warning)
{
    CancelWatch watch{progress};
    PackageStream stream(*m_archive, destination, watch.fn());
    QString reason;
    // The destination is opened before the scan, so a path that cannot be written fails without
    // reading the track.
    if (!stream.open(&reason))
        return notSaved(destination, reason);
    stream.start();
    const std::map<int, int> added = m_archive->addTrack(spelledBelowRoot(trackPath, m_rootPath), stream,
                                                         chooseAsFound(choices.excluded, stream, warning));
    if (watch.cancelled || stream.cancelled())
        return cancelled();
    if (!stream.error().isEmpty())
        return notSaved(destination, stream.error());

    // The scan is done: what it found decides whether the package is written.
    OperationResult result = scanned(added, trackPath);
    QVector<bool> ticks;
    // Fails when an excluded name matches no row found.
    if (result.ok)
        result = chooseUnattended(choices.excluded, &ticks);
    // A title or comment in choices replaces the track's own; the author always comes from
    // choices.
    const QString title = choices.title.value_or(this->title());
    const QString comment = choices.comment.value_or(this->comment());
    if (result.ok)
        result = storableTexts(title, choices.author, comment);
    if (!result.ok)
        return result;
    m_archive->setTitle(Common::latin1Bytes(title));
    m_archive->setAuthor(Common::latin1Bytes(choices.author));
    m_archive->setComment(Common::latin1Bytes(comment));
    // Only a finished stream makes the package. A failure to finish counts as a cancel when either
    // the watcher or the stream stopped.
    if (stream.finish(&reason))
        return result;
    return watch.cancelled || stream.cancelled() ? cancelled() : notSaved(destination, reason);
}

std::function<bool(int)> PackageCreator::chooseAsFound(const QStringList &excluded, const PackageStream &stream,
                                                       const SizeWarningFn &warning)
{
    // Shared by the copies the scan makes of the function.
    auto warned = std::make_shared<bool>(false);
    // stream is held by reference, so the function may run only while writeWhileScanning()'s
    // stream exists. excluded becomes a set once, not per entry.
    return [this, left = QSet<QString>(excluded.cbegin(), excluded.cend()), &stream, warning, warned](int index) {
        const PackageRow row = rowOf(index);
        // Every entry the scan finds gets a row, in the order found, whether it is stored or not.
        m_rows.append(row);
        const bool store = row.canInclude() && !left.contains(row.name);
        // The size is the stream's bytes so far plus this entry's data size when it is stored. The
        // warning is given once, the first time that sum passes kMaxPackageBytes.
        const qint64 bytes = stream.bytesAdded() + (store ? m_archive->entryAt(index)->data.size() : 0);
        if (warning && !*warned && bytes > kMaxPackageBytes) {
            *warned = true;
            warning(sizeWarningFor(bytes));
        }
        return store;
    };
}

OperationResult PackageCreator::notSaved(const QString &destination, const QString &reason)
{
    return OperationResult::failure(tr("The package %1 could not be saved: %2").arg(destination, reason));
}

OperationResult PackageCreator::cancelled()
{
    OperationResult result;
    result.cancel();
    return result;
}

bool PackageCreator::hasProblems() const
{
    for (const PackageRow &row : m_rows) {
        if (!row.canInclude())
            return true;
    }
    return false;
}

// Texts the scan read from the track, or "" before a scan.
QString PackageCreator::title() const
{
    return m_archive ? Common::latin1Text(m_archive->title()) : QString();
}

QString PackageCreator::comment() const
{
    return m_archive ? Common::latin1Text(m_archive->comment()) : QString();
}

QString PackageCreator::trackFile() const
{
    return m_archive ? Common::latin1Text(m_archive->trackFile()) : QString();
}

OperationResult PackageCreator::chooseUnattended(const QStringList &excluded, QVector<bool> *ticks) const
{
    QStringList names;
    for (const PackageRow &row : m_rows)
        names << row.name;
    // Excluded names not among the rows fail the result, yet ticks are filled anyway, one per row
    // in row order. A tick is true only for an includable row that is not excluded.
    const OperationResult result = unknownEntries(excluded, names, tr("not among the files the track needs"));
    const QSet<QString> left(excluded.cbegin(), excluded.cend());
    ticks->clear();
    for (const PackageRow &row : m_rows)
        ticks->append(row.canInclude() && !left.contains(row.name));
    return result;
}

OperationResult PackageCreator::create(const QString &destination, const QString &title,
                                       const QString &author, const QString &comment,
                                       const QVector<bool> &ticks, const ProgressFn &progress)
{
    // create() needs a scan that found rows, and exactly one tick per row.
    if (!m_archive || m_rows.isEmpty())
        return OperationResult::failure(tr("No track has been read, so there is nothing to pack."));
    if (ticks.size() != m_rows.size())
        return OperationResult::failure(tr("Internal error: %1 choices for %2 files.").arg(ticks.size()).arg(m_rows.size()));
    const OperationResult checked = checkDestination(destination, title, author, comment);
    if (!checked.ok)
        return checked;

    // The texts are set on the archive before saving and stay set even when the save fails.
    m_archive->setTitle(Common::latin1Bytes(title));
    m_archive->setAuthor(Common::latin1Bytes(author));
    m_archive->setComment(Common::latin1Bytes(comment));

    // Rows point at their entries through row.entry. A row's entry is included only when it is
    // ticked and includable, whatever its tick says otherwise.
    for (int i = 0; i < m_rows.size(); ++i) {
        FileInformation *entry = m_archive->entryAt(m_rows[i].entry);
        entry->includeData = ticks[i] && m_rows[i].canInclude();
    }

    // save() writes beside the target and renames only a complete package, so an
    // existing file is never deleted first.
    CancelWatch watch{progress};
    QString reason;
    const bool saved = m_archive->save(destination, &reason, watch.fn());
    OperationResult result;
    if (saved)
        return result;
    // save() reports only that it did not finish, so the watch tells a cancel apart from an error.
    if (watch.cancelled) {
        result.cancel();
        return result;
    }
    return notSaved(destination, reason);
}

OperationResult PackageCreator::checkDestination(const QString &destination, const QString &title,
                                                 const QString &author, const QString &comment) const
{
    // Checks run in order: an empty name, then a name Latin-1 cannot spell, then the three texts.
    if (destination.isEmpty())
        return OperationResult::failure(tr("No file name was given for the package."));
    if (!Common::fitsLatin1(destination))
        return OperationResult::failure(tr("The package cannot be saved as %1: the path %2.")
                                            .arg(destination, Common::latin1Problem(destination)));
    // Nothing is stored with "?" in place of a character: the caller chooses the spelling.
    return storableTexts(title, author, comment);
}

qint64 PackageCreator::bytesToStore(const QVector<bool> &ticks) const
{
    qint64 bytes = 0;
    // ticks.value() gives false past the end, and with no archive the sum is 0. The bytes counted
    // are the entries' data sizes, not what they compress to.
    for (int i = 0; i < m_rows.size() && m_archive; ++i) {
        if (ticks.value(i) && m_rows.at(i).canInclude())
            bytes += m_archive->entryAt(m_rows.at(i).entry)->data.size();
    }
    return bytes;
}

QString PackageCreator::sizeWarning(const QVector<bool> &ticks) const
{
    const qint64 bytes = bytesToStore(ticks);
    return bytes <= kMaxPackageBytes ? QString() : sizeWarningFor(bytes);
}

QString PackageCreator::sizeWarningFor(qint64 bytes)
{
    const QLocale locale;
    // The files' size is shown in SI units with one decimal; the limit is shown as
    // kMaxPackageBytes + 1 in IEC units with none.
    return tr("The files add up to %1, more than the %2 a package can hold. The package can be written only "
              "if they compress to less; writing stops as soon as it passes %2.")
        .arg(locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat),
             locale.formattedDataSize(kMaxPackageBytes + 1, 0, QLocale::DataSizeIecFormat));
}

OperationResult PackageCreator::storableTexts(const QString &title, const QString &author, const QString &comment)
{
    // Each text is checked whatever the others gave, so one result can carry a failure for each of
    // the three.
    OperationResult result;
    const QString titleProblem = Common::latin1Problem(title);
    if (!titleProblem.isEmpty())
        result.fail(tr("The title \"%1\" %2.").arg(title, titleProblem));
    const QString authorProblem = Common::latin1Problem(author);
    if (!authorProblem.isEmpty())
        result.fail(tr("The author \"%1\" %2.").arg(author, authorProblem));
    // A comment is too long to repeat: its characters are named.
    if (!Common::fitsLatin1(comment))
        result.fail(tr("The comment holds characters that cannot be stored: %1.")
                        .arg(Common::namedOutsideLatin1(comment)));
    return result;
}

OperationResult PackageCreator::registerCreated(const JobContext &context, const QString &packageFile,
                                               const QString &title)
{
    return PackageStore::registerPackage(context, packageFile, title, true);
}

} // namespace QvPack
