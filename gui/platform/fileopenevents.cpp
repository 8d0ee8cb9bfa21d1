#include "desktophandover.h"

#ifdef Q_OS_MACOS

#include <QCoreApplication>
#include <QEvent>
#include <QFileOpenEvent>

// The Finder hands a package over as a file-open event, possibly before the
// main window exists; such events wait until delivery is switched on.

namespace {

class FileOpenFilter : public QObject
{
public:
    bool delivering = false;
    QStringList pending;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::FileOpen)
            return QObject::eventFilter(watched, event);
        const QString path = static_cast<QFileOpenEvent *>(event)->file();
        if (delivering)
            DesktopHandover::openPaths({path});
        else
            pending << path;
        return true;
    }
};

FileOpenFilter *filter = nullptr;

} // namespace

namespace DesktopHandover {

void watchFileOpenEvents()
{
    if (filter)
        return;
    filter = new FileOpenFilter;
    filter->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(filter);
}

void deliverFileOpenEvents()
{
    if (!filter)
        return;
    filter->delivering = true;
    const QStringList paths = filter->pending;
    filter->pending.clear();
    openPaths(paths);
}

} // namespace DesktopHandover

#else

namespace DesktopHandover {

// Other desktops start the program with the file on its command line.
void watchFileOpenEvents() {}
void deliverFileOpenEvents() {}

} // namespace DesktopHandover

#endif
