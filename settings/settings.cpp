// The settings file holds the preferences, the package registry and the
// simulator's own files ("-Initial-"). A save never edits the file in place
// (see atomicsettingsfile.cpp), so a crash, a full disk or a read-only folder
// leaves either the old file or the complete new one. A file that exists but
// cannot be read is copied aside before a save could replace it with defaults.

#include "settings.h"

#include "common.h"
#include "atomicsettingsfile.h"
#include "initialfilescan.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

const QString kInitialOwner = QStringLiteral("-Initial-");
const QString kDefaultRoot = QStringLiteral("/Applications/Quarvelo/");
// NumFiles only marks that the simulator folder was walked; 1 when it held nothing.
constexpr int kScannedMark = 1;

QString tr(const char *text)
{
    return QCoreApplication::translate("Settings", text);
}

// The settings file. Built from the resource folder as a QString rather than
// through getResource's 8-bit copy, so that a home folder with characters
// outside Latin-1 still finds its file.
QString settingsFilePath()
{
    return Common::resourceDirectory() + QStringLiteral("/Settings.xml");
}

// A record's Path: the 8-bit copy the rest of the program opens.
char *storePath(bool ownPackage, const char *filename)
{
    char *folder = Common::getResource(ownPackage ? "OwnPackages" : "Packages", true);
    char *path = Common::ToChar(QString::fromLatin1(folder) + QLatin1Char('/') + QString::fromLatin1(filename));
    delete[] folder;
    return path;
}

// Where the stored file really is. The 8-bit Path turns characters of the
// resource folder outside Latin-1 into "?"; checking that instead would drop
// every record, and the next save would lose them from the file.
QString storedFile(bool ownPackage, const char *filename)
{
    return Common::resourceDirectory() + (ownPackage ? QStringLiteral("/OwnPackages/") : QStringLiteral("/Packages/"))
        + QString::fromLatin1(filename);
}

bool sameContents(const QString &a, const QString &b)
{
    QFile fa(a), fb(b);
    return fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly)
        && fa.size() == fb.size() && fa.readAll() == fb.readAll();
}

// Keeps an unreadable settings file beside itself; returns where, or an empty
// string when no copy could be made. An earlier copy is never overwritten.
QString keepUnreadableCopy(const QString &path)
{
    const QString base = path + QStringLiteral(".unreadable");
    QString target = base;
    for (int n = 1; QFileInfo::exists(target); ++n) {
        if (sameContents(path, target))
            return target;
        target = base + QLatin1Char('.') + QString::number(n);
    }
    if (QFile::copy(path, target))
        return target;
    // Not even readable as bytes: move it aside so that it is still kept.
    if (QFile::rename(path, target))
        return target;
    return QString();
}

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

Package::Package(const QString &filename, const QString &title, bool ownPackage)
    : Filename(Common::ToChar(filename))
    , Title(Common::ToChar(title))
    , Path(Common::ToChar(QString()))
    , OwnPackage(ownPackage)
{
}

Package::~Package()
{
    delete[] Filename;
    delete[] Title;
    delete[] Path;
}

Settings::Settings()
{
    const QString path = settingsFilePath();
    SettingsFile = std::make_unique<QSettings>(path, QSettings::NativeFormat);

    bool readable = true;
    if (SettingsFile->status() != QSettings::NoError && QFileInfo::exists(path)) {
        readable = false;
        const QString copy = keepUnreadableCopy(path);
        if (copy.isEmpty())
            m_loadProblem = tr("The settings file %1 could not be read, and no copy of it could be kept. "
                               "The program started with default settings.").arg(nativePath(path));
        else
            m_loadProblem = tr("The settings file %1 could not be read. It was kept as %2, and the program "
                               "started with default settings.").arg(nativePath(path), nativePath(copy));
        qDebug().noquote() << m_loadProblem;
    }

    // An unreadable file may have been parsed in part; take the defaults rather
    // than half a registry.
    auto value = [&](const QString &key, const QVariant &fallback) {
        return readable ? SettingsFile->value(key, fallback) : fallback;
    };

    QuarveloDir = value(QStringLiteral("QuarveloTrackPackager/QuarveloDir"), kDefaultRoot).toString();
    Author = value(QStringLiteral("QuarveloTrackPackager/Author"), QStringLiteral("Unknown")).toString();
    FirstRun = value(QStringLiteral("QuarveloTrackPackager/FirstRun"), true).toBool();

    const int numPackages = value(QStringLiteral("PackageInfo/NumPackages"), 0).toInt();
    for (int n = 0; n < numPackages; ++n) {
        const QString group = QStringLiteral("Package%1/").arg(n);
        PackageList.append(new Package(value(group + QStringLiteral("Filename"), QString()).toString(),
                                       value(group + QStringLiteral("Title"), QString()).toString(),
                                       value(group + QStringLiteral("OwnPackage"), false).toBool()));
    }

    NumFiles = value(QStringLiteral("InitalFile/NumFiles"), 0).toInt();
    // A root that was walked but held nothing stores no files; "Scanned" keeps
    // it from being walked again once packages have put files there.
    if (NumFiles == 0 && value(QStringLiteral("InitalFile/Scanned"), false).toBool())
        NumFiles = kScannedMark;
    else if (NumFiles != 0) {
        QMap<QString, bool> initial;
        for (int n = 0; n < NumFiles; ++n)
            initial.insert(value(QStringLiteral("InitalFile%1/Path").arg(n), QString()).toString(), true);
        AllExisitingFiles[kInitialOwner] = initial;
        qDebug() << "AllExisitingFiles[QString(\"-Initial-\")] First" << initial.size();
    }

    Check();
}

Settings::~Settings()
{
    qDeleteAll(PackageList);
    qDeleteAll(m_dropped);
}

bool Settings::SaveSettings(const ProgressFn &progress)
{
    const bool wasFirstRun = FirstRun;
    FirstRun = false;
    m_lastError.clear();
    const bool saved = writeSettingsFile(progress);
    if (!saved)
        FirstRun = wasFirstRun; // nothing reached the disk
    Check();
    return saved;
}

bool Settings::writeSettingsFile(const ProgressFn &progress)
{
    // An empty root stays empty: "/" would make the scan walk the whole disk.
    if (!QuarveloDir.isEmpty() && !QuarveloDir.endsWith(QLatin1Char('/')))
        QuarveloDir += QLatin1Char('/');

    const QString path = settingsFilePath();
    bool cancelled = false;
    auto fill = [&](QSettings &store) {
        store.setValue(QStringLiteral("QuarveloTrackPackager/QuarveloDir"), QuarveloDir);
        store.setValue(QStringLiteral("QuarveloTrackPackager/Author"), Author);
        store.setValue(QStringLiteral("QuarveloTrackPackager/FirstRun"), false);

        int count = 0;
        for (const Package *package : std::as_const(PackageList)) {
            if (package->Removed)
                continue;
            qDebug().noquote() << QString::fromLatin1(package->Filename);
            const QString group = QStringLiteral("Package%1/").arg(count);
            store.setValue(group + QStringLiteral("Filename"), QString::fromLatin1(package->Filename));
            store.setValue(group + QStringLiteral("Title"), QString::fromLatin1(package->Title));
            store.setValue(group + QStringLiteral("OwnPackage"), package->OwnPackage);
            ++count;
        }
        store.setValue(QStringLiteral("PackageInfo/NumPackages"), count);

        if (NumFiles == 0 && !scanInitialFiles(progress)) {
            cancelled = true;
            return false;
        }

        const QMap<QString, bool> initial = AllExisitingFiles.value(kInitialOwner);
        int n = 0;
        for (auto it = initial.cbegin(); it != initial.cend(); ++it, ++n)
            store.setValue(QStringLiteral("InitalFile%1/Path").arg(n), it.key());
        qDebug() << "AllExisitingFiles[QString(\"-Initial-\")] Sec" << initial.size();
        store.setValue(QStringLiteral("InitalFile/NumFiles"), int(initial.size()));
        if (NumFiles != 0)
            store.setValue(QStringLiteral("InitalFile/Scanned"), true);
        return true;
    };

    // Let go of the old file while it is replaced; reopen whatever is there after.
    SettingsFile.reset();
    const bool written = WriteSettingsFileAtomically(path, fill, m_lastError);
    SettingsFile = std::make_unique<QSettings>(path, QSettings::NativeFormat);
    if (cancelled)
        m_lastError = tr("the reading of the simulator folder was cancelled");
    return written;
}

bool Settings::scanInitialFiles(const ProgressFn &progress)
{
    // The simulator's own files are recorded once, by the first save that has
    // a root; an empty root counts as missing and is never walked.
    if (QuarveloDir.isEmpty())
        return true;
    QMap<QString, bool> found;
    if (!ScanInitialFiles(QuarveloDir, QuarveloDir, found, progress))
        return false;
    if (!found.isEmpty()) {
        QMap<QString, bool> &initial = AllExisitingFiles[kInitialOwner];
        for (auto it = found.cbegin(); it != found.cend(); ++it)
            initial.insert(it.key(), true);
    }
    // A root that does not exist yet is walked again by a later save.
    if (QFileInfo(QuarveloDir).isDir())
        NumFiles = qMax(int(AllExisitingFiles.size()), kScannedMark);
    return true;
}

void Settings::Check()
{
    RootDirMissing = QuarveloDir.isEmpty() || !QFileInfo(QuarveloDir).isDir();

    QSet<QString> seenInstalled;
    QSet<QString> seenOwn;
    QList<Package *> kept;
    for (Package *package : std::as_const(PackageList)) {
        if (package->Removed) {
            m_dropped.append(package);
            continue;
        }
        delete[] package->Path;
        package->Path = storePath(package->OwnPackage, package->Filename);

        QSet<QString> &seen = package->OwnPackage ? seenOwn : seenInstalled;
        const QString filename = QString::fromLatin1(package->Filename);
        if (seen.contains(filename) || !QFileInfo::exists(storedFile(package->OwnPackage, package->Filename))) {
            m_dropped.append(package);
            continue;
        }
        seen.insert(filename);
        kept.append(package);
    }
    PackageList = kept;
}

void Settings::SetExistingFilesFilesFromPath(const QString &directory)
{
    QMap<QString, bool> found;
    ScanInitialFiles(QuarveloDir, directory, found);
    if (found.isEmpty())
        return;
    QMap<QString, bool> &initial = AllExisitingFiles[kInitialOwner];
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        initial.insert(it.key(), true);
}

char *Common::GetQuarveloPath()
{
    return ToChar(ApplicationSettings ? ApplicationSettings->QuarveloDir : QString());
}
