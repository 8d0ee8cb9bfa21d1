/*
 * Turns a machine's installed packages into a set and back. collectSet reads the registry and
 * hashes each stored copy in the Packages folder, and setDocument renders the result as JSON.
 * writeSetFile writes either that document alone or a tar with the document first and then every
 * package file, through a replacing file that is committed only on success. On import,
 * SetFile::open looks at the first non-blank byte to choose between a bare document and an
 * archive; an archive is walked once, and copyCarried later reopens it to stream one package out.
 * readSetDocument is the one validator both import forms share.
 */
#include "packageset.h"

#include "archive.h"
#include "filecopy.h"
#include "registrydatabase.h"
#include "replacingfile.h"

#include "libarchive.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <functional>
#include <memory>

namespace QvPack {

namespace {

// Messages are looked up under the "PackageSet" translation context, so their translations must be
// filed under that name.
QString tr(const char *text)
{
    return QCoreApplication::translate("PackageSet", text);
}

const QString kDocumentName = QStringLiteral("set.json");
const QString kPackagesFolder = QStringLiteral("packages/");
// Block size for streaming: 1 << 20 is 1 MiB, used both for the read buffer in readData and for
// the copy buffer in writeArchive.
constexpr qint64 kChunk = 1 << 20;

// These deleters let unique_ptr release libarchive handles on every early return. Read and write
// handles need different free functions, so each has its own deleter.
struct ReadDeleter
{
    void operator()(struct archive *a) const { archive_read_free(a); }
};
struct WriteDeleter
{
    void operator()(struct archive *a) const { archive_write_free(a); }
};
struct EntryDeleter
{
    void operator()(struct archive_entry *e) const { archive_entry_free(e); }
};
using ReadArchive = std::unique_ptr<struct archive, ReadDeleter>;
using WriteArchive = std::unique_ptr<struct archive, WriteDeleter>;
using ArchiveEntry = std::unique_ptr<struct archive_entry, EntryDeleter>;

// Falls back to a generic message when libarchive has no error text to give.
QString archiveError(struct archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : tr("the archive could not be read");
}

// Accepts exactly the form that toHex produces: 64 characters of lower-case hex. An upper-case
// digest is refused, so pins and computed hashes can be compared byte for byte.
bool isHexDigest(const QByteArray &hash)
{
    if (hash.size() != 64)
        return false;
    for (const char c : hash) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The first byte that is not white space decides the form: a document
// starts with '{', anything else is read as an archive.
bool looksLikeDocument(const QByteArray &head)
{
    // An empty head, or one that is all blank, yields false, so such a file goes to the archive
    // reader and is refused there.
    for (const char c : head) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        return c == '{';
    }
    return false;
}

// Only the tar format is enabled, read in 64 KiB blocks. On failure the handle is freed by
// ReadDeleter, and null is returned with *error set.
ReadArchive openTar(const QString &path, QString *error)
{
    ReadArchive a(archive_read_new());
    archive_read_support_format_tar(a.get());
    if (archive_read_open_filename(a.get(), QFile::encodeName(path).constData(), 64 * 1024) != ARCHIVE_OK) {
        *error = archiveError(a.get());
        return nullptr;
    }
    return a;
}

// Reads the data of the current entry, handing each block to sink; at most
// limit bytes, which a sound entry never passes (its size was checked).
bool readData(struct archive *a, qint64 limit, const std::function<bool(const char *, qint64)> &sink, QString *error)
{
    // The limit is checked after each block is counted. With a limit of 10 and a first block of 12
    // bytes, the call fails before the sink sees any of them.
    QByteArray buffer(int(kChunk), Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buffer.data(), size_t(buffer.size()));
        if (n < 0)
            return fail(error, archiveError(a));
        // A zero return marks the end of the entry's data. Callers that need an exact length
        // compare their own count with the declared size.
        if (n == 0)
            return true;
        total += n;
        if (total > limit)
            return fail(error, tr("holds more than its declared size"));
        // A sink that returns false stops the read without setting error, so the sink must record
        // its own failure, as the one in copyCarried does in written.
        if (!sink(buffer.constData(), n))
            return false;
    }
}

} // namespace

// The 255 limit counts UTF-16 units, not bytes. Backslash is refused as well as slash, so a name
// cannot name a folder in either style, and 0x7f is refused along with the control range below
// 0x20.
bool isPlainPackageName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.size() > 255)
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

// addData reads the open file to its end in pieces, so a large package is never held whole in
// memory. The result is lower-case hex, the form isHexDigest demands.
QByteArray sha256OfFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error, tr("%1: %2").arg(path, file.errorString()));
        return QByteArray();
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        fail(error, tr("%1: %2").arg(path, file.errorString()));
        return QByteArray();
    }
    return hash.result().toHex();
}

// The output keys come in QJsonObject's sorted order, not in the order written here. size goes out
// as a double, which is exact for every value up to kMaxSetPackage.
QByteArray setDocument(const PackageSet &set)
{
    QJsonArray packages;
    for (const SetPackage &package : set.packages) {
        packages.append(QJsonObject{{QStringLiteral("fileName"), package.fileName},
                                    {QStringLiteral("title"), package.title},
                                    {QStringLiteral("author"), package.author},
                                    {QStringLiteral("size"), double(package.size)},
                                    {QStringLiteral("sha256"), QString::fromLatin1(package.sha256)},
                                    {QStringLiteral("entries"), QJsonArray::fromStringList(package.entries)}});
    }
    const QJsonObject document{{QStringLiteral("format"), kSetFormat},
                               {QStringLiteral("version"), kSetVersion},
                               {QStringLiteral("program"), set.program},
                               {QStringLiteral("when"), set.when},
                               {QStringLiteral("packages"), packages}};
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

// Checks the top level first (size, JSON syntax, format, version, packages array), then each
// package in turn, and returns at the first fault so the message names one problem. *set is
// assigned only after everything passes, so a failed read leaves it untouched.
OperationResult readSetDocument(const QByteArray &bytes, PackageSet *set)
{
    // The size test comes before parsing, so an oversized document is never parsed.
    if (bytes.size() > kMaxSetDocument)
        return OperationResult::failure(tr("its document is larger than %1 bytes").arg(kMaxSetDocument));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return OperationResult::failure(tr("its document is not valid JSON (%1 at byte %2)")
                                            .arg(parseError.errorString())
                                            .arg(parseError.offset));
    if (!document.isObject())
        return OperationResult::failure(tr("its document is not a set of packages"));
    const QJsonObject top = document.object();
    if (top.value(QStringLiteral("format")).toString() != kSetFormat)
        return OperationResult::failure(tr("not a set of packages (format \"%1\" expected)").arg(kSetFormat));
    const QJsonValue version = top.value(QStringLiteral("version"));
    // The version must be a JSON number equal to kSetVersion. The string "1" fails, while 1.0
    // passes, because JSON stores both as the same number.
    if (!version.isDouble() || version.toDouble() != kSetVersion)
        return OperationResult::failure(tr("a set of version %1; this program reads version %2")
                                            .arg(version.toVariant().toString())
                                            .arg(kSetVersion));
    const QJsonValue packages = top.value(QStringLiteral("packages"));
    if (!packages.isArray())
        return OperationResult::failure(tr("its document lists no packages"));
    PackageSet read;
    read.program = top.value(QStringLiteral("program")).toString();
    read.when = top.value(QStringLiteral("when")).toString();
    QSet<QString> names;
    // index starts counting at 1, so the first package is named "package 1 of the set".
    int index = 0;
    for (const QJsonValue &value : packages.toArray()) {
        ++index;
        const QJsonObject object = value.toObject();
        const QString subject = tr("package %1 of the set").arg(index);
        if (!value.isObject())
            return OperationResult::failure(subject, tr("not a package"));
        SetPackage package;
        const QJsonValue name = object.value(QStringLiteral("fileName"));
        package.fileName = name.toString();
        if (!name.isString() || !isPlainPackageName(package.fileName))
            return OperationResult::failure(subject, tr("\"%1\" is not a plain file name").arg(package.fileName));
        // Names are compared exactly, so two names that differ only in case are both accepted.
        if (names.contains(package.fileName))
            return OperationResult::failure(package.fileName, tr("listed twice"));
        names.insert(package.fileName);
        const QJsonValue title = object.value(QStringLiteral("title"));
        const QJsonValue author = object.value(QStringLiteral("author"));
        if (!title.isString() || !author.isString())
            return OperationResult::failure(package.fileName, tr("no title or author"));
        package.title = title.toString();
        package.author = author.toString();
        const QJsonValue size = object.value(QStringLiteral("size"));
        const double bytes = size.toDouble(-1);
        // size must be a whole number from 0 to kMaxSetPackage. A missing size gives -1, and -1,
        // 12.5 and 5 GiB all fail; the qint64 round trip catches fractions, since qint64(12.5) is
        // 12. The cast is reached only after the upper bound has passed.
        if (!size.isDouble() || bytes < 0 || bytes > double(kMaxSetPackage) || bytes != double(qint64(bytes)))
            return OperationResult::failure(package.fileName,
                                            tr("its size is not a number of bytes up to %1").arg(kMaxSetPackage));
        package.size = qint64(bytes);
        package.sha256 = object.value(QStringLiteral("sha256")).toString().toLatin1();
        // A missing sha256 becomes an empty array here and fails the 64-digit check.
        if (!isHexDigest(package.sha256))
            return OperationResult::failure(package.fileName, tr("its SHA-256 is not 64 lower-case hex digits"));
        const QJsonValue entries = object.value(QStringLiteral("entries"));
        if (!entries.isArray())
            return OperationResult::failure(package.fileName, tr("no list of installed entries"));
        // Entries are only checked to be strings, so they may be empty or repeat.
        for (const QJsonValue &entry : entries.toArray()) {
            if (!entry.isString())
                return OperationResult::failure(package.fileName, tr("an installed entry is not a text"));
            package.entries << entry.toString();
        }
        read.packages.append(package);
    }
    *set = read;
    return OperationResult();
}

// With no names, takes every package whose record is not own. With names, looks each one up among
// the packages that are not own and skips a name that repeats, so each package appears once. Every
// unknown name is gathered into one failure before it returns, so two misspelt names fail once,
// naming both. Each chosen package is then pinned by the size and SHA-256 of its stored copy, and
// listed with the archive entries its install wrote.
OperationResult collectSet(const Registry::RegistryDatabase &db, const QString &resources, const QStringList &names,
                           PackageSet *set)
{
    QVector<Registry::PackageRecord> chosen;
    const QVector<Registry::PackageRecord> all = db.packages();
    if (names.isEmpty()) {
        for (const Registry::PackageRecord &package : all) {
            if (!package.own)
                chosen.append(package);
        }
    } else {
        OperationResult unknown;
        for (const QString &name : names) {
            // The false argument asks for a package that is not own, which matches the Packages
            // folder its stored copy is read from below.
            const std::optional<Registry::PackageRecord> package = db.package(name, false);
            if (!package)
                unknown.fail(name, tr("no installed package of this file name"));
            else if (!std::any_of(chosen.cbegin(), chosen.cend(),
                                  [&](const Registry::PackageRecord &p) { return p.id == package->id; }))
                chosen.append(*package);
        }
        if (!unknown.ok)
            return unknown;
    }

    PackageSet made;
    // The programs name their version at start; the core is built without it.
    made.program = QCoreApplication::applicationVersion();
    // The time is taken in UTC and written in ISO 8601 form with a trailing Z.
    made.when = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    for (const Registry::PackageRecord &record : chosen) {
        SetPackage package;
        package.fileName = record.fileName;
        package.title = record.title;
        package.author = record.author;
        const QString stored = resources + QStringLiteral("/Packages/") + record.fileName;
        QString error;
        package.sha256 = sha256OfFile(stored, &error);
        if (package.sha256.isEmpty())
            return OperationResult::failure(record.fileName, tr("its stored copy cannot be read (%1)").arg(error));
        package.size = QFileInfo(stored).size();
        // Import refuses any package over kMaxSetPackage in both readSetDocument and openArchive,
        // so such a package is refused here, before any set is written.
        if (package.size > kMaxSetPackage)
            return OperationResult::failure(record.fileName, tr("larger than a set can carry (%1 bytes)").arg(kMaxSetPackage));

        // The entries whose files the install wrote: the records that hold
        // the package's bytes. Kept and listed files were not ticked.
        QSet<QString> writtenKeys;
        // Only records of kind Wrote or Unknown count as files the install wrote; every other kind
        // is left out of entries.
        for (const Registry::KeyedRecord &file : db.recordsOf(record.id)) {
            if (file.record.kind == Registry::Kind::Wrote || file.record.kind == Registry::Kind::Unknown)
                writtenKeys.insert(file.key);
        }
        Archive archive(stored);
        // Only entry names and keys are used below, so the archive is told to skip contents.
        archive.setSkipContents(true);
        archive.open();
        if (!archive.isPackage())
            return OperationResult::failure(record.fileName, tr("its stored copy is not a package (%1)").arg(archive.openError()));
        // An archive may hold several entries with the same key. seen keeps the first of them in
        // archive order, so each written file is listed once.
        QSet<QString> seen;
        for (int i = 0; i < archive.count(); ++i) {
            const FileInformation *entry = archive.entryAt(i);
            const QString key = entry->fileKey();
            if (writtenKeys.contains(key) && !seen.contains(key)) {
                seen.insert(key);
                package.entries << entry->entryName();
            }
        }
        made.packages.append(package);
    }
    *set = made;
    return OperationResult();
}

namespace {

// Writes a pax-restricted tar onto an already open descriptor. set.json comes first, so a reader
// can check the document before any package, followed by each stored copy under packages/. Every
// copy is reopened and its size compared with the pin before its header is written. Its bytes are
// hashed as they stream, so a copy altered since collectSet fails the whole write instead of
// producing a set whose pins do not match.
OperationResult writeArchive(int fd, const QString &out, const PackageSet &set, const QString &resources)
{
    WriteArchive a(archive_write_new());
    archive_write_set_format_pax_restricted(a.get());
    if (archive_write_open_fd(a.get(), fd) != ARCHIVE_OK)
        return OperationResult::failure(out, archiveError(a.get()));
    // The time is taken once, so every header in the archive carries the same mtime.
    const time_t now = time(nullptr);
    // The size a header declares must equal the bytes written after it; callers pass either the
    // document's length or the pinned package size.
    const auto header = [&](const QString &name, qint64 size) {
        ArchiveEntry entry(archive_entry_new());
        archive_entry_set_pathname_utf8(entry.get(), name.toUtf8().constData());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_size(entry.get(), size);
        archive_entry_set_mtime(entry.get(), now, 0);
        return archive_write_header(a.get(), entry.get()) == ARCHIVE_OK;
    };
    const QByteArray document = setDocument(set);
    if (!header(kDocumentName, document.size())
        || archive_write_data(a.get(), document.constData(), size_t(document.size())) != document.size())
        return OperationResult::failure(out, archiveError(a.get()));
    for (const SetPackage &package : set.packages) {
        const QString stored = resources + QStringLiteral("/Packages/") + package.fileName;
        QFile in(stored);
        if (!in.open(QIODevice::ReadOnly))
            return OperationResult::failure(package.fileName, tr("its stored copy cannot be read (%1)").arg(in.errorString()));
        // The header about to be written promises package.size bytes, so a copy that grew or
        // shrank is refused before the tar is bound to that length.
        if (in.size() != package.size)
            return OperationResult::failure(package.fileName, tr("its stored copy changed while the set was written"));
        if (!header(kPackagesFolder + package.fileName, package.size))
            return OperationResult::failure(out, archiveError(a.get()));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        QByteArray buffer(int(kChunk), Qt::Uninitialized);
        qint64 total = 0;
        for (;;) {
            const qint64 n = in.read(buffer.data(), buffer.size());
            if (n < 0)
                return OperationResult::failure(package.fileName, tr("its stored copy cannot be read (%1)").arg(in.errorString()));
            if (n == 0)
                break;
            total += n;
            // Stops as soon as the copy holds more than its pinned size, before writing bytes the
            // header did not declare.
            if (total > package.size)
                return OperationResult::failure(package.fileName, tr("its stored copy changed while the set was written"));
            hash.addData(QByteArrayView(buffer.constData(), n));
            if (archive_write_data(a.get(), buffer.constData(), size_t(n)) != n)
                return OperationResult::failure(out, archiveError(a.get()));
        }
        // A short copy or a changed hash fails after the data is written. writeSetFile cancels on
        // any failure, so the partial archive never replaces out.
        if (total != package.size || hash.result().toHex() != package.sha256)
            return OperationResult::failure(package.fileName, tr("its stored copy changed while the set was written"));
    }
    // Closing flushes the final blocks and the end-of-archive marker, so an error here still fails
    // the write.
    if (archive_write_close(a.get()) != ARCHIVE_OK)
        return OperationResult::failure(out, archiveError(a.get()));
    return OperationResult();
}

} // namespace

// Both forms write through file.handle(). A failed write cancels the replacing file and returns
// that write's result; otherwise commit decides the outcome, and a failed commit is reported with
// the file's own error text.
OperationResult writeSetFile(const QString &out, const PackageSet &set, bool withPackages, const QString &resources)
{
    ReplacingFile file(out);
    if (!file.open())
        return OperationResult::failure(out, file.errorString());
    OperationResult written;
    if (withPackages) {
        written = writeArchive(file.handle(), out, set, resources);
    } else {
        const QByteArray document = setDocument(set);
        written = FileCopy::writeOpen(file.handle(), out, document.constData(), document.size());
    }
    if (!written.ok) {
        file.cancel();
        return written;
    }
    if (!file.commit())
        return OperationResult::failure(out, file.errorString());
    return OperationResult();
}

// Resets every member before reading, so a failed open leaves an empty set and no carried packages
// rather than the previous file's. The form is decided from the first 512 bytes, peeked without
// consuming them. A document is read whole into memory up to kMaxSetDocument; for an archive, the
// file is closed here and openArchive reopens it by path.
OperationResult SetFile::open(const QString &path)
{
    m_path = path;
    m_archive = false;
    m_set = PackageSet();
    m_carried.clear();
    const auto refused = [&](const QString &reason) { return OperationResult::failure(path, reason); };

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refused(file.errorString());
    const QByteArray head = file.peek(512);
    if (looksLikeDocument(head)) {
        if (file.size() > kMaxSetDocument)
            return refused(tr("its document is larger than %1 bytes").arg(kMaxSetDocument));
        // Reading one byte past the cap means a file that grew after the size check reaches
        // readSetDocument as kMaxSetDocument + 1 bytes and is refused there.
        const QByteArray bytes = file.read(kMaxSetDocument + 1);
        OperationResult read = readSetDocument(bytes, &m_set);
        if (!read.ok)
            return refused(read.problems.value(0).text());
        return OperationResult();
    }
    file.close();
    m_archive = true;
    return openArchive();
}

// Walks the tar once, from front to back. The first entry must be a regular set.json within the
// document limit, and it is parsed into m_set. Each later entry must be a regular file named
// packages/ followed by a plain name, must not repeat, and must fit the package limit; it is
// hashed as it streams, and the hash goes into m_carried. A header error on the first entry is
// reported as "not a set"; a later one is reported as a damaged archive.
OperationResult SetFile::openArchive()
{
    const QString &path = m_path;
    const auto refused = [&](const QString &reason) { return OperationResult::failure(path, reason); };
    QString error;
    ReadArchive a = openTar(path, &error);
    if (!a)
        return refused(tr("not a set of packages (%1)").arg(error));
    bool first = true;
    for (;;) {
        struct archive_entry *entry = nullptr;
        const int status = archive_read_next_header(a.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            return refused(first ? tr("not a set of packages (%1)").arg(archiveError(a.get()))
                                 : tr("damaged archive (%1)").arg(archiveError(a.get())));
        // The UTF-8 name is preferred, with the raw name as the fallback. A missing name becomes
        // empty, which then fails the name checks.
        const char *rawName = archive_entry_pathname_utf8(entry);
        if (!rawName)
            rawName = archive_entry_pathname(entry);
        const QString name = rawName ? QString::fromUtf8(rawName) : QString();
        // -1 marks a size the entry does not declare; the limit checks below refuse it.
        const qint64 size = archive_entry_size_is_set(entry) ? qint64(archive_entry_size(entry)) : -1;
        // Hard links and symlinks are refused even when their type is regular, so every accepted
        // entry carries its own data.
        const bool regular = archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry)
            && !archive_entry_symlink(entry);
        if (first) {
            first = false;
            if (name != kDocumentName || !regular)
                return refused(tr("its first entry is \"%1\", not %2").arg(name, kDocumentName));
            if (size < 0 || size > kMaxSetDocument)
                return refused(tr("%1 declares %2 bytes; at most %3 are read").arg(kDocumentName).arg(size).arg(kMaxSetDocument));
            QByteArray bytes;
            if (!readData(a.get(), size, [&](const char *data, qint64 n) { bytes.append(data, n); return true; }, &error))
                return refused(tr("%1: %2").arg(kDocumentName, error));
            const OperationResult read = readSetDocument(bytes, &m_set);
            if (!read.ok)
                return refused(read.problems.value(0).text());
            continue;
        }
        // packages/x gives x. A name outside the folder, or packages/ alone, gives an empty
        // fileName, and packages/a/b keeps a slash; isPlainPackageName refuses both.
        const QString fileName = name.startsWith(kPackagesFolder) ? name.mid(kPackagesFolder.size()) : QString();
        if (!regular || !isPlainPackageName(fileName))
            return refused(tr("the entry \"%1\" is not a package file under %2").arg(name, kPackagesFolder));
        if (m_carried.contains(fileName))
            return refused(tr("the entry \"%1\" is there twice").arg(name));
        if (size < 0 || size > kMaxSetPackage)
            return refused(tr("the entry \"%1\" declares %2 bytes; a package in a set may have at most %3")
                               .arg(name).arg(size).arg(kMaxSetPackage));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        qint64 total = 0;
        if (!readData(a.get(), size, [&](const char *data, qint64 n) {
                hash.addData(QByteArrayView(data, n));
                total += n;
                return true;
            }, &error))
            return refused(tr("the entry \"%1\": %2").arg(name, error));
        // readData stops only at the limit, so a tar entry that ends early shows up here as a
        // total below the declared size.
        if (total != size)
            return refused(tr("the entry \"%1\" is cut short").arg(name));
        // m_carried is keyed by bare file name and holds lower-case hex, the same form as
        // SetPackage::sha256, so the two compare directly.
        m_carried.insert(fileName, hash.result().toHex());
    }
    // If first is still true, the archive held no entries at all.
    if (first)
        return refused(tr("not a set of packages (an empty archive)"));
    return OperationResult();
}

// Reopens the archive by path and scans it for packages/fileName, so the file must still be there
// and readable after open. The SHA-256 is computed from the bytes actually copied, so it can
// differ from m_carried if the file changed after open.
OperationResult SetFile::copyCarried(const QString &fileName, int out, const QString &outName, QByteArray *sha256) const
{
    QString error;
    ReadArchive a = openTar(m_path, &error);
    if (!a)
        return OperationResult::failure(m_path, error);
    const QString wanted = kPackagesFolder + fileName;
    for (;;) {
        struct archive_entry *entry = nullptr;
        const int status = archive_read_next_header(a.get(), &entry);
        // Reaching the end of the archive and hitting a header error both mean the wanted entry
        // was not found.
        if (status != ARCHIVE_OK)
            return OperationResult::failure(m_path, tr("%1 is no longer in the set").arg(wanted));
        const char *rawName = archive_entry_pathname_utf8(entry);
        if (!rawName)
            rawName = archive_entry_pathname(entry);
        if (!rawName || QString::fromUtf8(rawName) != wanted)
            continue;
        const qint64 size = archive_entry_size_is_set(entry) ? qint64(archive_entry_size(entry)) : -1;
        if (size < 0 || size > kMaxSetPackage || archive_entry_filetype(entry) != AE_IFREG)
            return OperationResult::failure(m_path, tr("the entry \"%1\" is not a package file").arg(wanted));
        QCryptographicHash hash(QCryptographicHash::Sha256);
        OperationResult written;
        // Each block is hashed, then written out. The sink returns written.ok, so a write failure
        // stops the read, and the return below passes on that write error instead of an archive
        // error.
        if (!readData(a.get(), size, [&](const char *data, qint64 n) {
                hash.addData(QByteArrayView(data, n));
                written = FileCopy::writeOpen(out, outName, data, n);
                return written.ok;
            }, &error))
            return written.ok ? OperationResult::failure(m_path, tr("the entry \"%1\": %2").arg(wanted, error)) : written;
        *sha256 = hash.result().toHex();
        return OperationResult();
    }
}

} // namespace QvPack
