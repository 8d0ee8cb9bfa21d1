#ifndef DEMOFILES_H
#define DEMOFILES_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// Small sample files in the simulator's formats, for the demo folder.
namespace DemoFiles {

// A 2 x 2 pixel, 24-bit BMP image of one colour.
QByteArray bitmap(quint8 red, quint8 green, quint8 blue);

// A 3D Studio mesh file: one triangle object, and one material per texture
// whose map names the texture (the 0xA300 chunk the scanner looks for).
QByteArray mesh(const QString &objectName, const QStringList &textures);

// What a track names, chunk by chunk.
struct Track
{
    QStringList carTextures;          // TRCK, one record, ";"-separated
    QString comment;                  // INFO
    QList<QPair<QString, QString>> objects; // SCOB: (name, file below objects/)
    QString terrain[3];               // TERA: paths below the root
    QString environment;              // ENVC: file below environments/
};

// The bytes of a track file (big-endian, chunks TRCK, INFO, SCOB, TERA, ENVC);
// empty when they could not be made.
QByteArray trackBytes(const Track &track);

} // namespace DemoFiles

#endif
