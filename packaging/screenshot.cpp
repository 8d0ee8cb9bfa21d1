// Takes the software-centre screenshot: the main window as a user sees it
// after installing a few packages and creating two, drawn on Qt's offscreen
// platform and saved as a PNG. The build runs it; nothing of the user's is
// read or written (the registry lives in a temporary folder).
//
//   qv-screenshot OUT.png

#include "common.h"
#include "startup.h"
#include "images.h"
#include "mainwindow.h"
#include "settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QPixmap>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: qv-screenshot OUT.png\n");
        return 2;
    }
    QTemporaryDir resources;
    if (!resources.isValid()) {
        std::fprintf(stderr, "qv-screenshot: no temporary folder: %s\n", qPrintable(resources.errorString()));
        return 1;
    }
    qputenv("QVPACKAGER_RESOURCES", QFile::encodeName(resources.path()));
    registerImages();
    QApplication::setApplicationName(QStringLiteral("Quarvelo Track Packager"));

    Common::init();
    Settings *settings = Common::ApplicationSettings;
    const QString root = resources.filePath(QStringLiteral("Quarvelo"));
    QDir().mkpath(root);
    settings->storePreferences(root, std::nullopt);
    Registry::RegistryDatabase &db = *settings->database();
    db.begin();

    // The registry keeps a record only while its package file is in the store.
    struct Shown { const char *file; const char *title; bool own; };
    const Shown shown[] = {
        {"DemoLoop.qvpack", "Demo Loop", false},
        {"CanyonRunner.qvpack", "Canyon Runner", false},
        {"HarbourWoodie.qvpack", "Harbour Woodie", false},
        {"NightFlyer.qvpack", "Night Flyer", false},
        {"FamilyCoaster.qvpack", "Family Coaster", true},
        {"Corkscrew.qvpack", "Corkscrew Test Track", true},
    };
    for (const Shown &package : shown) {
        const QString store = resources.filePath(QLatin1String(package.own ? "OwnPackages" : "Packages"));
        QDir().mkpath(store);
        QFile file(store + QLatin1Char('/') + QLatin1String(package.file));
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "qv-screenshot: %s: %s\n", qPrintable(file.fileName()), qPrintable(file.errorString()));
            return 1;
        }
        Registry::PackageRecord record;
        record.fileName = QLatin1String(package.file);
        record.title = QLatin1String(package.title);
        record.own = package.own;
        db.addPackage(&record);
    }
    db.commit(false);
    settings->reload();

    MainWindow main(nullptr);
    window = &main;
    // The window alone: MainWindow::show() would also run the first-start check.
    main.QMainWindow::show();
    QApplication::processEvents();
    const QPixmap picture = main.grab();
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "qv-screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
