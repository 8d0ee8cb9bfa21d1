#ifndef PACKAGECREATORFIXTURE_H
#define PACKAGECREATORFIXTURE_H

#include "files.h"
#include "testenv.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class RegistryView;

// A simulator root and resource folder with the registry as the window
// sees it, for creating packages from small tracks.
class CreatorFixture
{
public:
    CreatorFixture();
    ~CreatorFixture();
    CreatorFixture(const CreatorFixture &) = delete;
    CreatorFixture &operator=(const CreatorFixture &) = delete;

    TestEnv env;
    RegistryView *settings = nullptr;

    // Writes root + "tracks/" + name naming the given car textures (below
    // "cartextures/") and terrain files (relative to the root), with comment.
    QString writeTrack(const QString &name, const QStringList &carTextures,
                       const QStringList &terrainFiles = {}, const QString &comment = {}) const;

    // Registry records of own packages as (file name, title).
    QList<QPair<QString, QString>> ownRecords() const;
};

// The entries of a saved package as (entry name, stored contents); a name
// maps to a null QByteArray when the entry carries no data.
QList<QPair<QString, QByteArray>> packageContents(const QString &packagePath, QString *title = nullptr,
                                                  QString *author = nullptr, QString *comment = nullptr);

#endif
