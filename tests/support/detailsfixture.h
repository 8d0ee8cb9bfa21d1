#ifndef DETAILSFIXTURE_H
#define DETAILSFIXTURE_H

#include "testenv.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "operationresult.h"

#include <functional>

namespace Registry { class RegistryDatabase; }
class PackageWriter;
class RegistryView;
struct Package;

// A simulator root and a registry holding registered packages, installed the
// way a user installs them: the files below the root, the package's copy in
// the store, its records.
class DetailsFixture
{
public:
    struct File
    {
        QString path;          // relative to the root, "/" separators
        QByteArray contents;   // what the package carries
        bool included = true;  // false: listed without its data
        bool damaged = false;  // its packed data fails the checksum
    };

    DetailsFixture();
    ~DetailsFixture();

    QString root() const { return env.root(); }
    RegistryView *settings() const { return m_settings.get(); }

    // Packs files into a package named name and installs it below the root
    // (own: registers it as created, and writes its files); files listed
    // without data or damaged are written below the root as they are.
    Package *install(const QString &name, const QList<File> &files, bool own = false,
                     const QString &comment = QString(), const QString &trackFile = QString());
    // Puts the package into the store as written and registers it (no file records).
    Package *registerStored(const QString &name, const PackageWriter &package, bool own = false);
    // Records that the installed package owner (registered when it is not)
    // needs the files with these keys: it left them as they were.
    void addOwned(const QString &owner, const QStringList &keys);
    // Where the earlier content of the file with this key is kept, as the
    // registry says of its topmost layer with a copy; empty when none is.
    QString backupOf(const QString &key) const;

    TestEnv env;
    // What the next install() writes into the package about itself.
    QByteArray title = "Loop Ride";
    QByteArray author = "Ann";

private:
    qint64 recordPackage(const QString &name, bool own);
    // Writes records as the program does, through a transaction holding the lock.
    void record(const char *what, const std::function<OperationResult(Registry::RegistryDatabase &)> &records);

    std::unique_ptr<RegistryView> m_settings;
    QTemporaryDir m_incoming;
    qint64 m_root = 0;
};

#endif
