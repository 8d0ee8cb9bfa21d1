/*
 * Keeps named byte states in the "window" group of Window.ini in the resource folder; read()
 * returns every key of that group, and write() adds or replaces only the keys given, leaving the
 * others in the file.
 */
#include "windowstate.h"

#include "common.h"

#include <QSettings>

namespace WindowState {

QString filePath()
{
    return Common::resourceDirectory() + QStringLiteral("/Window.ini");
}

QMap<QString, QByteArray> read()
{
    // A QSettings on a file of our own: never the system's default location.
    QSettings file(filePath(), QSettings::IniFormat);
    QMap<QString, QByteArray> states;
    file.beginGroup(QStringLiteral("window"));
    // A missing file gives an empty map.
    for (const QString &name : file.childKeys())
        states.insert(name, file.value(name).toByteArray());
    return states;
}

bool write(const QMap<QString, QByteArray> &states)
{
    QSettings file(filePath(), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("window"));
    for (auto state = states.cbegin(); state != states.cend(); ++state)
        file.setValue(state.key(), state.value());
    file.endGroup();
    // Written now, so status() reports this write's failure.
    file.sync();
    return file.status() == QSettings::NoError;
}

} // namespace WindowState
