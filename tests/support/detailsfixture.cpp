#include "detailsfixture.h"

#include "archive.h"
#include "common.h"
#include "packagestore.h"
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QtTest>

DetailsFixture::DetailsFixture()
    : m_settings(std::make_unique<Settings>())
{
    m_settings->QuarveloDir = env.root();
    // The simulator's own files are set by each test, never found by a scan.
    m_settings->NumFiles = 1;
    Common::ApplicationSettings = m_settings.get();
}

DetailsFixture::~DetailsFixture()
{
    if (Common::ApplicationSettings == m_settings.get())
        Common::ApplicationSettings = nullptr;
}

Package *DetailsFixture::install(const QString &name, const QList<File> &files, bool own,
                                 const QString &comment, const QString &trackFile)
{
    QvPack::Archive archive;
    archive.SetAttribute(QvPack::Archive::RootPath, root().toLatin1().constData());
    QStringList keys;
    for (const File &file : files) {
        const QString path = env.writeFile(file.path, file.contents);
        archive.AddFile(path.toLatin1().constData());
        keys << QString(file.path).replace(QLatin1Char('/'), QLatin1Char('\\')).toLower();
        if (!file.included)
            archive.GetFile(archive.count() - 1)->includeData = false;
    }
    archive.SetAttribute(QvPack::Archive::Title, "Loop Ride");
    archive.SetAttribute(QvPack::Archive::Author, "Ann");
    archive.SetAttribute(QvPack::Archive::Comment, comment.toLatin1().constData());
    archive.SetAttribute(QvPack::Archive::TrackFile, trackFile.toLatin1().constData());

    QDir().mkpath(PackageStore::directory(own));
    const QString stored = PackageStore::storedPath(name, own);
    QString error;
    if (!archive.Save(stored.toLatin1().constData(), &error))
        qFatal("DetailsFixture: cannot write %s: %s", qPrintable(stored), qPrintable(error));

    auto *record = new Package(name, QStringLiteral("Loop Ride"), own);
    m_settings->PackageList.append(record);
    m_settings->Check();
    if (!m_settings->PackageList.contains(record))
        qFatal("DetailsFixture: %s was not registered", qPrintable(name));
    if (!own)
        addOwned(name, keys);
    return record;
}

void DetailsFixture::addOwned(const QString &owner, const QStringList &keys)
{
    for (const QString &key : keys)
        m_settings->AllExisitingFiles[owner].insert(key, true);
}
