#ifndef DETAILSFIXTURE_H
#define DETAILSFIXTURE_H

#include "testenv.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class PackageWriter;
class Settings;
struct Package;

// A simulator root and a settings store holding registered packages, made the
// way an install and the next start-up leave them: the files below the root,
// the package's copy in the store, its record, and its owner entry in the
// ownership map (own packages get none).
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
    Settings *settings() const { return m_settings.get(); }

    // Writes files below the root, packs them into the store under name,
    // registers the package with its owner entry and returns its record.
    Package *install(const QString &name, const QList<File> &files, bool own = false,
                     const QString &comment = QString(), const QString &trackFile = QString());
    // Puts the package into the store as written and registers it (no owner entry).
    Package *registerStored(const QString &name, const PackageWriter &package, bool own = false);
    // Adds file keys to an owner in the ownership map.
    void addOwned(const QString &owner, const QStringList &keys);

    TestEnv env;

private:
    std::unique_ptr<Settings> m_settings;
};

#endif
