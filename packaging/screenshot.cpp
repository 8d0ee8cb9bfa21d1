// Takes the software-centre screenshot: the main window as a user who trades
// tracks sees it, with 200 installed packages and a few created ones, drawn
// on Qt's offscreen platform and saved as a PNG. The build runs it; nothing of the user's is
// read or written (the registry lives in a temporary folder).
//
//   qv-screenshot OUT.png

#include "common.h"
#include "startup.h"
#include "images.h"
#include "mainwindow.h"
#include "registrytransaction.h"
#include "registryview.h"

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

    const std::unique_ptr<RegistryView> settings = Common::openRegistryView();
    const QString root = resources.filePath(QStringLiteral("Quarvelo"));
    QDir().mkpath(root);
    settings->storePreferences(root, std::nullopt);
    RegistryTransaction change(resources.path());
    const OperationResult written = change.write([&](Registry::RegistryDatabase &db) {
        Registry::RootRecord folder;
        folder.path = QDir::cleanPath(root);
        folder.ownRecorded = true;
        db.addRoot(&folder);

        // The registry keeps a record only while its package file is in the store.
        const auto store = [&](const QString &fileName, bool own) {
            const QString dir = resources.filePath(QLatin1String(own ? "OwnPackages" : "Packages"));
            QDir().mkpath(dir);
            QFile file(dir + QLatin1Char('/') + fileName);
            return file.open(QIODevice::WriteOnly);
        };
        const char *const adjectives[] = {"Alpine", "Canyon", "Harbour", "Night", "Desert", "River", "Thunder",
                                          "Golden", "Silver", "Forest", "Polar", "Crimson", "Coastal", "Mountain"};
        const char *const kinds[] = {"Runner", "Woodie", "Flyer", "Loop", "Express", "Rapids", "Comet",
                                     "Twister", "Coaster", "Dive", "Spiral", "Rush", "Glide", "Storm", "Drop"};
        const char *const authors[] = {"Ana Lopes", "Ben Okafor", "Chris Wu", "Dana Ivers", "Eli Novak",
                                       "Fay Morgan", "Gus Hart", "Hana Sato", "Ivo Brandt", "Jules Petit"};
        const qint64 newest = 1797000000; // a day in December 2026
        quint32 seed = 12345;
        const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
        for (int i = 0; i < 200; ++i) {
            // Every adjective with every kind: 210 titles, none twice.
            const QString title = QStringLiteral("%1 %2").arg(QLatin1String(adjectives[i % 14]), QLatin1String(kinds[i / 14 % 15]));
            Registry::PackageRecord record;
            record.fileName = QString(title).remove(QLatin1Char(' ')) + QStringLiteral(".qvpack");
            record.title = title;
            record.author = QLatin1String(authors[next() % 10]);
            record.root = folder.id;
            record.at = newest - qint64(i) * 37 * 3600 - qint64(next() % 3600);
            record.storedSize = 40000 + qint64(next() % 9000000);
            // Two whose stored copy went missing: the status column says so.
            if (i != 14 && i != 56 && !store(record.fileName, false))
                return OperationResult::failure(record.fileName, QStringLiteral("cannot be stored"));
            db.addPackage(&record);
            const int files = 3 + int(next() % 60);
            for (int f = 0; f < files; ++f) {
                Registry::FileRecord layer;
                layer.package = record.id;
                layer.position = db.nextPosition();
                layer.kind = Registry::Kind::Kept; // the check reads no file for these
                Registry::Stack stack{layer};
                db.writeStack(folder.id, QStringLiteral("objects\\%1\\part%2.3ds").arg(record.fileName.toLower()).arg(f), &stack);
            }
        }
        struct Created { const char *file; const char *title; };
        for (const Created &created : {Created{"FamilyCoaster.qvpack", "Family Coaster"},
                                       Created{"Corkscrew.qvpack", "Corkscrew Test Track"},
                                       Created{"HarbourNight.qvpack", "Harbour at Night"}}) {
            if (!store(QLatin1String(created.file), true))
                return OperationResult::failure(QLatin1String(created.file), QStringLiteral("cannot be stored"));
            Registry::PackageRecord record;
            record.fileName = QLatin1String(created.file);
            record.title = QLatin1String(created.title);
            record.author = QStringLiteral("You");
            record.own = true;
            record.at = newest - 3 * 24 * 3600;
            record.storedSize = 250000 + qint64(next() % 2000000);
            db.addPackage(&record);
        }
        return OperationResult();
    });
    if (!written.ok) {
        std::fprintf(stderr, "qv-screenshot: %s\n", qPrintable(written.text()));
        return 1;
    }
    settings->reload();

    MainWindow main(*settings);
    window = &main;
    // The window alone: MainWindow::show() would also run the first-start check.
    main.resize(1000, 640);
    main.QMainWindow::show();
    QApplication::processEvents();
    const QPixmap picture = main.grab();
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "qv-screenshot: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
