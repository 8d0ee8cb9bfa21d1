/*
 * Registers the images resource with Qt's resource system.
 */
#include "images.h"

#include <QtGlobal>

void registerImages()
{
    Q_INIT_RESOURCE(images);
}
