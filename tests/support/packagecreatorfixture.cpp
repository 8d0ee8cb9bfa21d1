/*
 * Sets up a creator fixture whose registry settings are stored on the test root with the name
 * "Ada". It can write small tracks into the root's tracks folder, list the live records of own
 * packages, and read a saved package back into entry names, contents, title, author and comment.
 */
#include "packagecreatorfixture.h"

#include "archive.h"
#include "common.h"
#include "registryview.h"
#include "trackwriter.h"

#include <QFile>

CreatorFixture::CreatorFixture()
{
    settings = new RegistryView;
    settings->storePreferences(env.root(), QStringLiteral("Ada"));
}

CreatorFixture::~CreatorFixture()
{
    delete settings;
}

QString CreatorFixture::writeTrack(const QString &name, const QStringList &carTextures,
                                   const QStringList &terrainFiles, const QString &comment) const
{
    QList<QByteArray> records;
    for (const QString &texture : carTextures)
        records << texture.toLatin1();
    TrackWriter track;
    track.carTextures(records);
    // An empty comment writes no info record at all.
    if (!comment.isEmpty())
        track.info(comment.toLatin1());
    if (!terrainFiles.isEmpty()) {
        // The list is padded with two empty names, so one or two terrain files still give three
        // arguments; for example, {"a.raw"} becomes ("a.raw", "", ""). Names past the third are
        // ignored.
        const QStringList t = terrainFiles + QStringList{QString(), QString()};
        track.terrain(t[0].toLatin1(), t[1].toLatin1(), t[2].toLatin1());
    }
    const QString path = env.root() + QStringLiteral("tracks/") + name;
    if (!track.save(path))
        qFatal("cannot write the track %s", qPrintable(path));
    return path;
}

QList<QPair<QString, QString>> CreatorFixture::ownRecords() const
{
    QList<QPair<QString, QString>> records;
    for (const Package *package : settings->packages) {
        // Only own packages count; those marked removed are left out.
        if (package->own && !package->removed)
            records.append({package->fileName, package->title});
    }
    return records;
}

QList<QPair<QString, QByteArray>> packageContents(const QString &packagePath, QString *title,
                                                  QString *author, QString *comment)
{
    QvPack::Archive archive(packagePath);
    archive.open();
    QList<QPair<QString, QByteArray>> entries;
    for (int i = 0; i < archive.count(); ++i) {
        const QvPack::FileInformation *entry = archive.entryAt(i);
        // Entries whose isWritable() is false map to a null QByteArray instead of being read.
        entries.append({entry->entryName(), entry->isWritable() ? entry->data.readAll() : QByteArray()});
    }
    if (title)
        *title = QString::fromLatin1(archive.title());
    if (author)
        *author = QString::fromLatin1(archive.author());
    if (comment)
        *comment = QString::fromLatin1(archive.comment());
    return entries;
}
