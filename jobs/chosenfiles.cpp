/*
 * Judges the paths the user hands in and turns each verdict into a translated message that names
 * the file with native separators. sortDroppedFiles runs every path through unopenableFileReason
 * first, then decides by suffix, ignoring case, and asks trackOutsideRootReason about tracks. The
 * other functions compare two paths, add the package suffix to a typed destination, and list
 * command-line names that are not in a known list. Nothing here changes a file: only QFileInfo and
 * the simulator root are queried.
 */
#include "chosenfiles.h"

#include "simulatorroot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ChosenFiles", text);
}

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

bool hasSuffix(const QString &path, const QString &suffix)
{
    // QFileInfo::suffix takes the text after the last dot, so "a.QVPACK" and "b.tar.qvpack" both
    // match "qvpack".
    return QFileInfo(path).suffix().compare(suffix, Qt::CaseInsensitive) == 0;
}

} // namespace

namespace QvPack {

QString unopenableFileReason(const QString &path)
{
    const QFileInfo info(path);
    // The tests run in this order, so a missing path is never reported as a folder or as
    // unreadable.
    if (!info.exists())
        return tr("The file %1 could not be opened: it does not exist.").arg(shown(path));
    if (info.isDir())
        return tr("The file %1 could not be opened: it is a folder.").arg(shown(path));
    if (!info.isReadable())
        return tr("The file %1 could not be opened: you may not read it.").arg(shown(path));
    return QString();
}

QString trackOutsideRootReason(const QString &trackPath, const QString &root)
{
    const SimulatorRoot simulatorRoot(root);
    const QString canonicalTrack = QFileInfo(trackPath).canonicalFilePath();
    // containsCanonical is given the link-resolved path, so a track reached through a link inside
    // the folder is judged by where it really lies.
    if (!simulatorRoot.exists() || canonicalTrack.isEmpty() || simulatorRoot.containsCanonical(canonicalTrack))
        return QString();
    return tr("The track %1 lies outside the simulator folder %2. A package can only be made of a track "
              "inside the simulator folder, since every file it needs is found there.")
        .arg(shown(trackPath), shown(QDir::cleanPath(root)));
}

OperationResult unknownEntries(const QStringList &named, const QStringList &known, const QString &reason)
{
    OperationResult result;
    // An empty list gives a result with no failures, without building the set.
    if (named.isEmpty())
        return result;
    // Matching is exact and case-sensitive. A name that appears twice in named and is unknown
    // fails twice.
    const QSet<QString> names(known.cbegin(), known.cend());
    for (const QString &entry : named) {
        if (!names.contains(entry))
            result.fail(entry, reason);
    }
    return result;
}

bool isSameFile(const QString &a, const QString &b)
{
    const QFileInfo first(a);
    const QFileInfo second(b);
    // Links are resolved only when both files exist. Otherwise the cleaned absolute paths are
    // compared, so "x/../y" equals "y", but a link never equals its target.
    if (first.exists() && second.exists())
        return first.canonicalFilePath() == second.canonicalFilePath();
    return QDir::cleanPath(first.absoluteFilePath()) == QDir::cleanPath(second.absoluteFilePath());
}

QString withPackageSuffix(const QString &path)
{
    // "track" becomes "track.qvpack", while "track.zip" and the empty path come back unchanged.
    if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    return path + QStringLiteral(".qvpack");
}

QVector<DroppedFile> sortDroppedFiles(const QStringList &paths, const QString &root)
{
    QVector<DroppedFile> files;
    for (const QString &path : paths) {
        DroppedFile file;
        file.path = path;
        const QString unopenable = unopenableFileReason(path);
        // A file that cannot be opened is refused with that reason whatever its suffix; kind keeps
        // its default, Refused.
        if (!unopenable.isEmpty()) {
            file.reason = unopenable;
        } else if (hasSuffix(path, QStringLiteral("qvpack"))) {
            file.kind = DroppedFile::Kind::Package;
        } else if (hasSuffix(path, QStringLiteral("qvtrack"))) {
            file.reason = trackOutsideRootReason(path, root);
            // A track outside the root keeps kind Refused, with the reason from
            // trackOutsideRootReason.
            if (file.reason.isEmpty())
                file.kind = DroppedFile::Kind::Track;
        } else {
            file.reason = tr("%1 is neither a Quarvelo package (.qvpack) nor a Quarvelo track (.qvtrack).")
                              .arg(shown(path));
        }
        files.append(file);
    }
    return files;
}

} // namespace QvPack
