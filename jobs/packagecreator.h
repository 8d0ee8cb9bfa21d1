#ifndef PACKAGECREATOR_H
#define PACKAGECREATOR_H

#include "archive.h"
#include "jobcontext.h"
#include "operationresult.h"
#include "progress.h"

#include <QString>
#include <QVector>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class RegistryView;

namespace QvPack {

class PackageStream;

// One file of the package being built, in entry order.
struct PackageRow
{
    int entry = -1;     // index in the archive
    QString name;       // directory + file name as stored ("objects\trees\oak.3ds")
    QString directory;  // as stored, with its trailing "\" ("" for the root itself)
    QString fileName;
    EntryState state = EntryState::Sound; // Sound, Missing or OutsideRoot
    QString reason;     // why the file cannot be packed, for any state but Sound

    bool canInclude() const { return state == EntryState::Sound; }
};

// Builds one package from one track: scan() collects the track and every file
// it needs, create() writes the package with the files the caller keeps, and
// registerCreated() records it among the user's own packages. Without a
// person to choose between the scan and the write (the command line),
// createWhileScanning() does both at once, compressing each file as soon as
// it is found. The assistant and the command line both go through here.
class PackageCreator
{
public:
    // rootPath is the simulator folder the track lies in, ending in "/".
    // rootPath: the simulator folder the track lies in.
    explicit PackageCreator(const QString &rootPath);
    ~PackageCreator();
    PackageCreator(const PackageCreator &) = delete;
    PackageCreator &operator=(const PackageCreator &) = delete;

    // Reads the track and every file it refers to into a new archive. Fails
    // when the track cannot be read (no rows then); cancelled when progress
    // asked to stop (the scan is thrown away).
    OperationResult scan(const QString &trackPath, const ProgressFn &progress = {});

    const QVector<PackageRow> &rows() const { return m_rows; }
    bool hasProblems() const;
    QString title() const;   // the track's base name after a scan
    QString comment() const; // the track's own comment after a scan
    QString trackFile() const; // the track's file name, as the package names it

    // The ticks of a run without a person to ask (the command line): every
    // file that can be packed but those named in excluded (as stored). A name
    // that is not among the rows fails it; the problems name each such entry.
    OperationResult chooseUnattended(const QStringList &excluded, QVector<bool> *ticks) const;

    // What a run without a person to ask (the command line) chooses: texts
    // left unset are the track's (its base name, its comment), the author
    // always given; and the entries (as stored) listed without their data.
    struct Unattended
    {
        std::optional<QString> title;
        QString author;
        std::optional<QString> comment;
        QStringList excluded;
    };

    // Scans the track and writes the package to destination at the same
    // time, as scan(), chooseUnattended() and create() one after the other
    // would, with the same bytes: each file is compressed as soon as the scan
    // finds it. The rows are those of scan() when it succeeds. A name in
    // choices.excluded that is not among the rows fails it, and so does a
    // track that cannot be read; a failed or cancelled run leaves nothing and
    // the file at destination as it was. warning hears, at most once and
    // while the work goes on, that the files found add up to more than a
    // package can hold (see sizeWarning()).
    using SizeWarningFn = std::function<void(const QString &warning)>;
    OperationResult createWhileScanning(const QString &trackPath, const QString &destination,
                                        const Unattended &choices, const ProgressFn &progress = {},
                                        const SizeWarningFn &warning = {});

    // Writes the package to destination, storing the files of the rows whose
    // tick is set (never one that is missing or outside the root). The write
    // is atomic: an existing file is replaced only by a complete package, and
    // a failed or cancelled write leaves nothing behind and the old file as it
    // was. ticks holds one flag per row.
    OperationResult create(const QString &destination, const QString &title, const QString &author,
                           const QString &comment, const QVector<bool> &ticks, const ProgressFn &progress = {});

    // The most a package can hold: its offsets are 32-bit signed numbers.
    static constexpr qint64 kMaxPackageBytes = 0x7fffffff;
    // The bytes of the files the ticks would store, before compression.
    qint64 bytesToStore(const QVector<bool> &ticks) const;
    // A warning, before anything is compressed, when those files add up to
    // more than a package can hold (only compression can make them fit;
    // the writing stops as soon as the package passes the limit), or empty.
    QString sizeWarning(const QVector<bool> &ticks) const;

    // The package stores its title, author and comment as 8-bit Latin-1: a
    // failure naming each text that cannot be stored as it is, its characters
    // and a spelling that can (Common::latin1Problem). create() refuses such
    // texts rather than store "?" in their place.
    static OperationResult storableTexts(const QString &title, const QString &author, const QString &comment);

    // Keeps a copy of the package written by create() among the own packages
    // and records it in the registry of the context's resource folder; all
    // or nothing. The caller reads its records again afterwards.
    static OperationResult registerCreated(const JobContext &context, const QString &packageFile, const QString &title);

    Archive *archive() const { return m_archive.get(); }

private:
    // The checks of scan() before the track is read; a new empty archive.
    OperationResult startScan(const QString &trackPath);
    // The checks of create() before anything is written.
    OperationResult checkDestination(const QString &destination, const QString &title, const QString &author,
                                     const QString &comment) const;
    // The row of the entry at index of the archive, as the scan found it.
    PackageRow rowOf(int index) const;
    // A scan's failure from addTrack()'s result, or success.
    OperationResult scanned(const std::map<int, int> &added, const QString &trackPath) const;
    // createWhileScanning() once the track may be read and the texts given are sound.
    OperationResult writeWhileScanning(const QString &trackPath, const QString &destination,
                                       const Unattended &choices, const ProgressFn &progress,
                                       const SizeWarningFn &warning);
    // What addTrack() asks of each new entry: lists its row, and tells
    // whether it is stored (it can be, and is not excluded); warns once the
    // files to store pass what a package can hold.
    std::function<bool(int index)> chooseAsFound(const QStringList &excluded, const PackageStream &stream,
                                                 const SizeWarningFn &warning);
    static QString sizeWarningFor(qint64 bytes);
    static OperationResult notSaved(const QString &destination, const QString &reason);
    static OperationResult cancelled();

    QString m_rootPath;
    std::unique_ptr<Archive> m_archive;
    QVector<PackageRow> m_rows;
};

} // namespace QvPack

#endif
