#include "detailsfixture.h"

#include "common.h"
#include "packagestore.h"
#include "packagewriter.h"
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
    PackageWriter package;
    package.title = "Loop Ride";
    package.author = "Ann";
    package.comment = comment.toLatin1();
    package.trackFile = trackFile.toLatin1();
    QStringList keys;
    for (const File &file : files) {
        env.writeFile(file.path, file.contents);
        QString directory = QString(file.path).replace(QLatin1Char('/'), QLatin1Char('\\'));
        keys << directory.toLower();
        const QString fileName = directory.mid(directory.lastIndexOf(QLatin1Char('\\')) + 1);
        directory.chop(fileName.size());
        if (file.included) {
            const int index = package.addFile(directory.toLatin1(), fileName.toLatin1(), file.contents);
            if (file.damaged) {
                QByteArray &stored = package.entries[index].stored;
                stored[stored.size() - 1] = char(stored.at(stored.size() - 1) ^ 0x5a);
            }
        } else
            package.addExcluded(directory.toLatin1(), fileName.toLatin1());
    }
    Package *record = registerStored(name, package, own);
    if (!own)
        addOwned(name, keys);
    return record;
}

Package *DetailsFixture::registerStored(const QString &name, const PackageWriter &package, bool own)
{
    QDir().mkpath(PackageStore::directory(own));
    const QString stored = PackageStore::storedPath(name, own);
    if (!package.write(stored))
        qFatal("DetailsFixture: cannot write %s", qPrintable(stored));

    auto *record = new Package(name, QStringLiteral("Loop Ride"), own);
    m_settings->PackageList.append(record);
    m_settings->Check();
    if (!m_settings->PackageList.contains(record))
        qFatal("DetailsFixture: %s was not registered", qPrintable(name));
    return record;
}

void DetailsFixture::addOwned(const QString &owner, const QStringList &keys)
{
    for (const QString &key : keys)
        m_settings->AllExisitingFiles[owner].insert(key, true);
}
