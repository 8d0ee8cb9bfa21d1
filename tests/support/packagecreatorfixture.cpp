#include "packagecreatorfixture.h"

#include "archive.h"
#include "common.h"
#include "settings.h"

#include <QDirIterator>
#include <QFile>
#include <QtEndian>
#include <csignal>

namespace {

QByteArray bigEndian(int value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian<qint32>(value, bytes.data());
    return bytes;
}

QByteArray trackString(const QString &text)
{
    const QByteArray latin1 = text.toLatin1();
    return bigEndian(latin1.size()) + latin1;
}

} // namespace

CreatorFixture::CreatorFixture()
{
    settings = new Settings;
    settings->QuarveloDir = env.root();
    settings->Author = QStringLiteral("Ada");
    settings->SaveSettings();
    Common::ApplicationSettings = settings;
}

CreatorFixture::~CreatorFixture()
{
    Common::ApplicationSettings = nullptr;
    delete settings;
}

// Chunks as the simulator writes them (big-endian), only the fields that lead
// to file names filled in.
QString CreatorFixture::writeTrack(const QString &name, const QStringList &carTextures,
                                   const QStringList &terrainFiles, const QString &comment) const
{
    QByteArray track("QVTRACK1");
    track += "TRCK" + QByteArray(8, '\0') + bigEndian(carTextures.size()) + QByteArray(4, '\0');
    for (const QString &texture : carTextures)
        track += QByteArray(8, '\0') + trackString(texture) + QByteArray(16, '\0');
    if (!comment.isEmpty())
        track += "INFO" + QByteArray(20, '\0') + trackString(comment);
    if (!terrainFiles.isEmpty()) {
        const QStringList t = terrainFiles + QStringList{QString(), QString()};
        track += "TERA" + QByteArray(20, '\0') + trackString(t[0]) + QByteArray(4, '\0')
                 + trackString(t[1]) + QByteArray(9, '\0') + trackString(t[2]);
    }
    track += QByteArray(16, '\0');
    return env.writeFile(QStringLiteral("tracks/") + name, track);
}

QList<QPair<QString, QString>> CreatorFixture::ownRecords() const
{
    QList<QPair<QString, QString>> records;
    for (const Package *package : settings->PackageList) {
        if (package->OwnPackage && !package->Removed)
            records.append({QString::fromLatin1(package->Filename), QString::fromLatin1(package->Title)});
    }
    return records;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &m_old);
    rlimit lowered = m_old;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_oldHandler);
}

QList<QPair<QString, QByteArray>> packageContents(const QString &packagePath, QString *title,
                                                  QString *author, QString *comment)
{
    const QByteArray path = packagePath.toLatin1();
    QvPack::Archive archive(path.constData());
    archive.Open();
    QList<QPair<QString, QByteArray>> entries;
    for (int i = 0; i < archive.count(); ++i) {
        const QvPack::FileInformation *entry = archive.GetFile(i);
        entries.append({entry->entryName(), entry->isWritable() ? entry->data : QByteArray()});
    }
    if (title)
        *title = QString::fromLatin1(archive.GetAttribute<char *>(QvPack::Archive::Title));
    if (author)
        *author = QString::fromLatin1(archive.GetAttribute<char *>(QvPack::Archive::Author));
    if (comment)
        *comment = QString::fromLatin1(archive.GetAttribute<char *>(QvPack::Archive::Comment));
    return entries;
}

QStringList filesBelow(const QString &directory)
{
    QStringList files;
    QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(directory).relativeFilePath(it.next()));
    files.sort();
    return files;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
