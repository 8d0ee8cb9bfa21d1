#ifndef WINDOWSTATE_H
#define WINDOWSTATE_H

#include <QByteArray>
#include <QMap>
#include <QString>

class QWidget;

// What the main window keeps between runs: its geometry, and the state of
// each table's header (column widths, order, sort) and of the splitter, each
// under its object name. Kept in "Window.ini" in the resource folder, beside
// the registry: the program writes nowhere else (not in ~/.config).
namespace WindowState {

QString filePath();
// The states stored, by name ("geometry", a header's or splitter's object name).
QMap<QString, QByteArray> read();
// Stores states; false when the file could not be written.
bool write(const QMap<QString, QByteArray> &states);

} // namespace WindowState

#endif
