#ifndef FOLDERSNAPSHOT_H
#define FOLDERSNAPSHOT_H

#include <QByteArray>
#include <QMap>
#include <QString>

// Every file below folder (relative paths, "/" separators, sorted), hidden
// ones included, with its contents; folders end in "/".
QMap<QString, QByteArray> snapshotFolder(const QString &folder);

#endif
