#ifndef PACKAGECREATORFIXTURE_H
#define PACKAGECREATORFIXTURE_H

#include "testenv.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <sys/resource.h>

class Settings;

// A simulator root and resource folder with loaded settings (installed as
// Common::ApplicationSettings), for creating packages from small tracks.
class CreatorFixture
{
public:
    CreatorFixture();
    ~CreatorFixture();
    CreatorFixture(const CreatorFixture &) = delete;
    CreatorFixture &operator=(const CreatorFixture &) = delete;

    TestEnv env;
    Settings *settings = nullptr;

    // Writes root + "tracks/" + name naming the given car textures (below
    // "cartextures/") and terrain files (relative to the root), with comment.
    QString writeTrack(const QString &name, const QStringList &carTextures,
                       const QStringList &terrainFiles = {}, const QString &comment = {}) const;

    // Registry records of own packages as (file name, title).
    QList<QPair<QString, QString>> ownRecords() const;
};

// Lowers the largest file this process may write while it lives, so that a
// save fails for real even though the tests run as root.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// The entries of a saved package as (entry name, stored contents); a name
// maps to a null QByteArray when the entry carries no data.
QList<QPair<QString, QByteArray>> packageContents(const QString &packagePath, QString *title = nullptr,
                                                  QString *author = nullptr, QString *comment = nullptr);

// Every file below directory, relative to it, sorted.
QStringList filesBelow(const QString &directory);

QByteArray readAll(const QString &path);

#endif
