#ifndef PACKAGESTREAM_H
#define PACKAGESTREAM_H

#include "entrycontents.h"
#include "progress.h"

#include <QString>
#include <memory>

namespace QvPack {

class Archive;

// Writes a package while its entries are still being found. Each entry handed
// to add() is deflated as soon as a thread is free for it, and the streams go
// into the package strictly in entry order, each made from its own file alone:
// the bytes are those of Archive::save(), and each stream the one compress2
// makes of the file. Nothing has the target's name before finish() succeeds:
// a stream that failed, was cancelled or is dropped before leaves no file, and
// the target as it was.
//
// The calling thread adds the entries, reports progress and hears a cancel;
// the other threads only deflate. Files handed over open, and bytes handed over
// in memory, wait only so far (kWaitingFiles, kWaitingBytes): beyond that the
// calling thread deflates waiting entries itself before it adds more.
class PackageStream
{
public:
    static constexpr int kWaitingFiles = 128;
    static constexpr qint64 kWaitingBytes = 16 << 20;

    // The package of archive's entries, written to target.
    PackageStream(Archive &archive, const QString &target, const ProgressFn &progress = {});
    ~PackageStream();
    PackageStream(const PackageStream &) = delete;
    PackageStream &operator=(const PackageStream &) = delete;

    // Makes the package file, without a name yet; false with error when it cannot.
    bool open(QString *error);
    // Starts the deflating threads while entries are still to come. Without
    // it they start in finish(), with every entry known, the largest first.
    void start();
    // Stores entry index of the archive, which must carry its data, in turn:
    // from contents, or from the entry's own data when contents is empty.
    // Entries are stored in the order they are added. False once the work has
    // stopped (failed, or cancelled through progress): nothing more is stored.
    bool add(int index, const EntryContents &contents = {});
    // How far the entries are found, when more are still to come (for
    // instance bytes of a track searched of its size): progress then tells the
    // share of the work done on a scale of kScale, by the share of the bytes
    // found that are deflated times the share found, and never goes back.
    // Without it progress tells bytes deflated of the bytes added.
    void setFound(qint64 done, qint64 total);
    static constexpr qint64 kScale = 10000;
    // The bytes of the entries added so far, as they were found.
    qint64 bytesAdded() const;

    // Waits for every stream, writes the table behind them and gives the
    // package its name. The entries then describe the file written (their
    // offsets, sizes and compressed data), as after Archive::save().
    bool finish(QString *error);
    // Whether progress asked to stop; error() says why the work failed otherwise.
    bool cancelled() const;
    QString error() const;

private:
    class Work;
    std::unique_ptr<Work> d;
};

} // namespace QvPack

#endif
