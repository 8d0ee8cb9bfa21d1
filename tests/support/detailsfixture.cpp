/*
 * Builds registry state for tests on a simulator root of its own from TestEnv, with a RegistryView
 * pointed at it and the root recorded once in the constructor. install() packs the given files
 * with PackageWriter into a temporary folder, then either registers the package as created or
 * installs it with PackageInstaller, and finally writes below the root what the package does not
 * deliver. registerStored() and addOwned() add records without installing. Every record is written
 * through record(), which reloads the view afterwards so findPackage() and database() see it; any
 * failure ends the process with qFatal instead of returning.
 */
#include "detailsfixture.h"

#include "common.h"
#include "packageinstaller.h"
#include "packagestore.h"
#include "registrydatabase.h"
#include "registrytransaction.h"
#include "packagewriter.h"
#include "settingsfixture.h"
#include "registryview.h"

#include <QDir>
#include <QFile>
#include <QtTest>

DetailsFixture::DetailsFixture()
    : m_settings(std::make_unique<RegistryView>())
{
    // The result is not checked; the root recorded next is what later records hang on.
    m_settings->storePreferences(env.root(), std::nullopt);
    // The simulator's own files are set by each test, never found by a scan.
    Registry::RootRecord root;
    root.path = Common::absoluteCleanPath(env.root());
    root.ownRecorded = true;
    record("the simulator folder", [&](Registry::RegistryDatabase &db) { return db.addRoot(&root); });
    // addRoot() fills root.id through the pointer; recordPackage() and addOwned() use it for every
    // package not created here.
    m_root = root.id;
}

DetailsFixture::~DetailsFixture() = default;

Package *DetailsFixture::install(const QString &name, const QList<File> &files, bool own,
                                 const QString &comment, const QString &trackFile)
{
    PackageWriter package;
    package.title = title;
    package.author = author;
    package.comment = comment.toLatin1();
    package.trackFile = trackFile.toLatin1();
    for (const File &file : files) {
        // Splits the path into a directory with a trailing backslash and a file name:
        // "objects/tree.3ds" gives "objects\" and "tree.3ds"; a path without a separator gives an
        // empty directory, since lastIndexOf() returns -1 and mid(0) is the whole name.
        QString directory = QString(file.path).replace(QLatin1Char('/'), QLatin1Char('\\'));
        const QString fileName = directory.mid(directory.lastIndexOf(QLatin1Char('\\')) + 1);
        directory.chop(fileName.size());
        if (file.included) {
            const int index = package.addFile(directory.toLatin1(), fileName.toLatin1(), file.contents);
            // Flipping bits of the last stored byte with 0x5a keeps the size but breaks the
            // checksum; the stored data must not be empty.
            if (file.damaged) {
                QByteArray &stored = package.entries[index].stored;
                stored[stored.size() - 1] = char(stored.at(stored.size() - 1) ^ 0x5a);
            }
        } else
            package.addExcluded(directory.toLatin1(), fileName.toLatin1());
    }
    const QString incoming = m_incoming.path() + QLatin1Char('/') + name;
    if (!package.write(incoming))
        qFatal("DetailsFixture: cannot write %s", qPrintable(incoming));
    // A created package is only registered, so its files come from the loop below rather than from
    // an installer.
    if (own) {
        if (!registerWith(m_settings.get(), incoming, QString::fromLatin1(title), true).ok)
            qFatal("DetailsFixture: %s was not registered", qPrintable(name));
    } else {
        // Installed as a user installs it: every file it carries is written.
        QvPack::PackageInstaller installer(incoming, env.root());
        // allTicks() selects every file the package carries.
        const OperationResult installed = installer.install({ installer.allTicks(), true }, { Common::resourceDirectory(), {} });
        // Reloaded before the result is checked, so the view matches whatever the installer
        // recorded even when it failed.
        m_settings->reload();
        if (!installed.ok)
            qFatal("DetailsFixture: %s was not installed: %s", qPrintable(name), qPrintable(installed.text()));
    }
    // What the package lists without carrying is there too, as the simulator's.
    for (const File &file : files) {
        // For created packages every file is written here; for installed ones only those the
        // installer could not deliver, excluded or damaged.
        if (own || !file.included || file.damaged)
            env.writeFile(file.path, file.contents);
    }
    Package *record = m_settings->findPackage(name, own);
    if (!record)
        qFatal("DetailsFixture: %s was not registered", qPrintable(name));
    return record;
}

// Only the package record is added, by recordPackage(); no file records, so nothing below the root
// belongs to it.
Package *DetailsFixture::registerStored(const QString &name, const PackageWriter &package, bool own)
{
    QDir().mkpath(PackageStore::directory(own));
    const QString stored = PackageStore::storedPath(name, own);
    if (!package.write(stored))
        qFatal("DetailsFixture: cannot write %s", qPrintable(stored));
    recordPackage(name, own);
    Package *record = m_settings->findPackage(name, own);
    if (!record)
        qFatal("DetailsFixture: %s was not registered", qPrintable(name));
    return record;
}

void DetailsFixture::record(const char *what, const std::function<OperationResult(Registry::RegistryDatabase &)> &records)
{
    RegistryTransaction transaction(env.resources());
    // When the transaction did not open, its opening result is what gets reported.
    const OperationResult written = transaction.opened().ok ? transaction.write(records) : transaction.opened();
    if (!written.ok)
        qFatal("DetailsFixture: cannot record %s: %s", what, qPrintable(written.text()));
    m_settings->reload();
}

qint64 DetailsFixture::recordPackage(const QString &name, bool own)
{
    // An existing record is reused, so calling this twice with the same name and own adds no
    // second package.
    if (const auto known = m_settings->database()->package(name, own))
        return known->id;
    Registry::PackageRecord package;
    package.fileName = name;
    package.own = own;
    package.root = own ? 0 : m_root;
    package.title = QStringLiteral("Loop Ride");
    record(qPrintable(name), [&](Registry::RegistryDatabase &db) { return db.addPackage(&package); });
    return package.id;
}

void DetailsFixture::addOwned(const QString &owner, const QStringList &keys)
{
    const qint64 package = recordPackage(owner, false);
    record("the files it needs", [&](Registry::RegistryDatabase &db) {
        OperationResult written;
        // Once a writeStack() fails, no later stack is written and that failure is what the
        // transaction returns.
        for (const QString &key : keys) {
            Registry::Stack stack = db.stack(m_root, key);
            Registry::FileRecord need;
            need.package = package;
            // Each need takes the next position, so it becomes the topmost layer of its key's
            // stack.
            need.position = db.nextPosition();
            need.kind = Registry::Kind::Kept;
            stack.append(need);
            if (written.ok)
                written = db.writeStack(m_root, key, &stack);
        }
        return written;
    });
}

QString DetailsFixture::backupOf(const QString &key) const
{
    const Registry::Stack stack = m_settings->database()->stack(m_root, key);
    // Walks from the end of the stack, the topmost layer, down to the first layer that has a
    // backup copy.
    for (auto record = stack.crbegin(); record != stack.crend(); ++record) {
        if (record->before == Registry::Before::Backup && !record->backup.isEmpty())
            return RegistryView::backupDirectory() + QLatin1Char('/') + record->backup;
    }
    return QString();
}
