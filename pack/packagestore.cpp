#include "packagestore.h"

#include "common.h"
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace PackageStore {

QString directory(bool own)
{
    return Common::resourceDirectory() + (own ? QStringLiteral("/OwnPackages") : QStringLiteral("/Packages"));
}

QString storedPath(const QString &fileName, bool own)
{
    return directory(own) + QLatin1Char('/') + fileName;
}

static bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

bool registerPackage(Settings *settings, const QString &packageFile, const QString &title,
                     bool own, QString *error)
{
    const QString fileName = QFileInfo(packageFile).fileName();
    const QString folder = directory(own);
    if (!QDir().mkpath(folder))
        return fail(error, QObject::tr("The folder %1 could not be created.").arg(folder));

    const QString copy = storedPath(fileName, own);
    bool madeCopy = false;
    if (!QFileInfo::exists(copy)) {
        QFile source(packageFile);
        if (!source.copy(copy))
            return fail(error, QObject::tr("%1 could not be copied to %2: %3")
                                   .arg(packageFile, folder, source.errorString()));
        madeCopy = true;
    }

    auto *record = new Package(fileName, title, own);
    settings->PackageList.append(record);
    if (!settings->SaveSettings()) {
        if (settings->PackageList.removeOne(record))
            delete record;
        if (madeCopy)
            QFile::remove(copy);
        return fail(error, QObject::tr("The settings could not be saved: %1").arg(settings->lastError()));
    }
    return true;
}

} // namespace PackageStore
