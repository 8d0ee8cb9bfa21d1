#include "packagecommands.h"

#include "archive.h"
#include "common.h"
#include "filecopy.h"
#include "installcheck.h"
#include "launch.h"
#include "longwork.h"
#include "packagestore.h"
#include "prompts.h"
#include "settings.h"

#include <QCoreApplication>
#include <QFile>

namespace PackageCommands {

namespace {

QString tr(const char *text, int n = -1)
{
    return QCoreApplication::translate("PackageCommands", text, nullptr, n);
}

QString storedCopyOf(const Package &package)
{
    return PackageStore::storedPath(package.Filename, package.OwnPackage);
}

// What a full check found of one package, in a line.
QString summaryOf(const QvPack::CheckedPackage &checked)
{
    QStringList what;
    for (const QvPack::FileCheck state :
         {QvPack::FileCheck::Missing, QvPack::FileCheck::Changed, QvPack::FileCheck::Unreadable}) {
        if (const int count = checked.count(state))
            what << QStringLiteral("%1 %2").arg(count).arg(QvPack::fileCheckName(state));
    }
    const QString title = checked.package.title.isEmpty() ? checked.package.fileName : checked.package.title;
    return what.isEmpty() ? tr("%1: no file changed or missing (%n checked).", int(checked.files.size())).arg(title)
                          : tr("%1: %2.").arg(title, what.join(QStringLiteral(", ")));
}

} // namespace

void ride(QWidget *parent, const Package &package)
{
    QvPack::Archive archive(storedCopyOf(package));
    archive.setRootPath(Common::simulatorRoot());
    archive.setSkipContents(true);
    archive.open();
    const OperationResult ride = Common::ridePackageTrack(&archive);
    if (!ride.ok)
        Prompts::instance().tell(parent, QMessageBox::Warning, tr("Ride"),
                                 tr("The simulator could not be started: ") + ride.text());
}

QString saveAs(QWidget *parent, const Package &package)
{
    const QString proposed = Common::simulatorRoot() + QStringLiteral("tracks/") + package.Filename;
    const QString target = Prompts::instance().getPackageSaveFileName(parent, tr("Save Quarvelo Package"), proposed);
    if (target.isEmpty())
        return {};
    // The save dialog has already asked before replacing a file.
    const OperationResult saved = FileCopy::copyReplacing(storedCopyOf(package), target);
    if (!saved.ok) {
        Prompts::instance().tell(parent, QMessageBox::Warning, tr("Save Quarvelo Package"),
                                 tr("The package could not be saved.\n%1").arg(saved.text()));
        return {};
    }
    return target;
}

void showInFileManager(QWidget *parent, const Package &package)
{
    Prompts::instance().showInFileManager(parent, storedCopyOf(package));
}

void check(QWidget *parent, const QStringList &fileNames, const std::function<void()> &done)
{
    const QString database = Settings::databasePath();
    LongWork *work = LongWork::start<QStringList>(
        parent, tr("Checking the installed files..."),
        [database, fileNames](const ProgressFn &progress) {
            // A connection of the worker's own: the settings' is the window's thread's.
            OperationResult opened;
            const auto db = Registry::RegistryDatabase::open(database, &opened);
            if (!db)
                return QStringList{opened.text()};
            QVector<Registry::PackageRecord> records;
            for (const QString &name : fileNames) {
                if (const auto record = db->package(name, false))
                    records << *record;
            }
            QStringList lines;
            for (const QvPack::CheckedPackage &checked :
                 QvPack::checkInstalled(*db, records, QvPack::CheckDepth::Full, progress))
                lines << summaryOf(checked);
            return lines;
        },
        [parent, done](const QStringList &lines) {
            Prompts::instance().tell(parent, QMessageBox::Information, tr("Check"), lines.join(QLatin1Char('\n')));
            done();
        });
    work->setTitle(tr("Checking Packages"));
}

} // namespace PackageCommands
