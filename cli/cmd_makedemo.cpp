/*
 * Implements the make-demo command, which fills a new or empty folder with a small demo simulator
 * tree. The tree contains a track, every file that track names, a few files it does not use, and
 * an executable script at the root. runMakeDemo checks and creates the folder, then passes a
 * DemoWriter to writeDemo. Every write goes through DemoWriter, which stops at the first failure
 * and keeps its message. When no write fails, the command prints the root and the track path, and
 * in JSON also the list of files written.
 */
#include "commands.h"
#include "common.h"
#include "demofiles.h"
#include "filecopy.h"
#include "invocation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

void declareMakeDemo(QCommandLineParser &parser)
{
    // The folder must be missing or empty. runMakeDemo checks this before writing anything.
    parser.addPositionalArgument(QStringLiteral("DIR"),
                                 QObject::tr("Folder to create (it must be missing or empty)."));
}

namespace {

// Writes the demo folder; the first failure stops it and is kept.
class DemoWriter
{
public:
    // Relative paths are appended directly to root, so root must end with a path separator.
    explicit DemoWriter(const QString &root) : m_root(root) {}

    // Files get mode 0666 unless a caller passes another, as the executable script does with 0777.
    void file(const QString &relativePath, const QByteArray &contents, int mode = 0666)
    {
        // After the first failure, every later call is a no-op, so writeDemo needs no checks of
        // its own.
        if (!m_error.isEmpty())
            return;
        const QString path = m_root + relativePath;
        const OperationResult written = FileCopy::writeNewFile(path, contents, mode);
        if (!written.ok) {
            // A failed file is neither retried nor added to m_written.
            m_error = written.text();
            return;
        }
        // Only files that were written successfully are recorded, in the order they were written.
        m_written << relativePath;
    }

    void track(const QString &relativePath, const DemoFiles::Track &contents)
    {
        if (!m_error.isEmpty())
            return;
        // An empty result from trackBytes is treated as a failure and reported against the full
        // track path.
        const QByteArray bytes = DemoFiles::trackBytes(contents);
        if (bytes.isEmpty()) {
            fail(m_root + relativePath, QObject::tr("could not be written"));
            return;
        }
        file(relativePath, bytes);
    }

    QString error() const { return m_error; }
    QStringList written() const { return m_written; }

private:
    // The message takes the form "path: reason" and is printed as a single problem line.
    void fail(const QString &path, const QString &reason) { m_error = path + QStringLiteral(": ") + reason; }

    // The folder prefix for every file. It ends with a separator.
    QString m_root;
    // Stays empty until the first failure.
    QString m_error;
    // The relative paths written so far, returned for the JSON output.
    QStringList m_written;
};

void writeDemo(DemoWriter &demo)
{
    using DemoFiles::bitmap;
    using DemoFiles::mesh;

    // The names given to the track below match files written later in this function: the car
    // textures under cartextures, the objects under objects, the terrain under teratextures and
    // the environment under environments.
    DemoFiles::Track loop;
    loop.carTextures = QStringList{QStringLiteral("demo_red.bmp"), QStringLiteral("demo_blue.bmp")};
    loop.comment = QStringLiteral("A short demo coaster through the woods.\nMade by qvpack make-demo.");
    loop.objects = {{QStringLiteral("Oak tree"), QStringLiteral("trees\\oak.3ds")},
                    {QStringLiteral("Station"), QStringLiteral("station.3ds")}};
    loop.terrain[0] = QStringLiteral("teratextures/grass.bmp");
    loop.terrain[1] = QStringLiteral("teratextures/rock.bmp");
    loop.terrain[2] = QStringLiteral("teratextures/sand.bmp");
    loop.environment = QStringLiteral("sunny.env");
    // The track is written first. If it fails, none of the other files are written.
    demo.track(QStringLiteral("tracks/DemoLoop.qvtrack"), loop);

    demo.file(QStringLiteral("cartextures/demo_red.bmp"), bitmap(200, 30, 30));
    demo.file(QStringLiteral("cartextures/demo_blue.bmp"), bitmap(30, 60, 200));
    // The mesh names bark.bmp and leaves.bmp, and both are written next to it in objects/trees.
    demo.file(QStringLiteral("objects/trees/oak.3ds"),
              mesh(QStringLiteral("oak"), {QStringLiteral("bark.bmp"), QStringLiteral("leaves.bmp")}));
    demo.file(QStringLiteral("objects/trees/bark.bmp"), bitmap(110, 70, 30));
    demo.file(QStringLiteral("objects/trees/leaves.bmp"), bitmap(40, 150, 40));
    demo.file(QStringLiteral("objects/station.3ds"), mesh(QStringLiteral("station"), {QStringLiteral("station.bmp")}));
    demo.file(QStringLiteral("objects/station.bmp"), bitmap(180, 180, 170));
    demo.file(QStringLiteral("teratextures/grass.bmp"), bitmap(60, 140, 50));
    demo.file(QStringLiteral("teratextures/rock.bmp"), bitmap(120, 120, 120));
    demo.file(QStringLiteral("teratextures/sand.bmp"), bitmap(220, 200, 140));
    // The environment file points at the two bitmaps written just below it in environments/sunny.
    demo.file(QStringLiteral("environments/sunny.env"),
              "# Sunny afternoon\n"
              "sky.path=environments\\sunny\\sky.bmp\n"
              "sun.path=environments\\sunny\\sun.bmp\n"
              "fog=0.1\n");
    demo.file(QStringLiteral("environments/sunny/sky.bmp"), bitmap(120, 180, 250));
    demo.file(QStringLiteral("environments/sunny/sun.bmp"), bitmap(255, 240, 120));

    // The simulator's own files that the demo track does not use.
    demo.file(QStringLiteral("objects/fence.3ds"), mesh(QStringLiteral("fence"), {QStringLiteral("fence.bmp")}));
    // These files go along with fence.3ds, which the track does not name.
    demo.file(QStringLiteral("objects/fence.bmp"), bitmap(150, 110, 60));
    demo.file(QStringLiteral("environments/night.env"), "sky.path=environments\\night\\sky.bmp\n");
    demo.file(QStringLiteral("environments/night/sky.bmp"), bitmap(10, 10, 40));

    // Stands in for the simulator: shows how the packager started it.
    demo.file(QStringLiteral("QuarveloSimulator.app"),
              "#!/bin/sh\n"
              "# Stand-in for the Quarvelo simulator, written by qvpack make-demo.\n"
              "echo \"QuarveloSimulator.app started with: $*\"\n", 0777);
}

} // namespace

// Runs the checks in order: not a file, then empty, then created. Each failure prints a problem
// and stops before anything is written.
int runMakeDemo(Invocation &run)
{
    const QString given = run.positional(0);
    const QFileInfo info(given);
    if (info.exists() && !info.isDir())
        return run.problem(given, QObject::tr("exists and is not a folder"));
    // Hidden and system entries count too, so a folder holding only dotfiles is refused.
    if (info.isDir() && !QDir(given).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return run.problem(given, QObject::tr("folder is not empty; give a new or empty folder"));
    // Creates the folder and any missing parents, using its absolute path.
    if (!FileCopy::makeFolders(QDir(given).absolutePath()).ok)
        return run.problem(given, QObject::tr("folder could not be created"));

    // folderPath gives the root with a trailing separator, which DemoWriter and the track path
    // below rely on.
    const QString root = Common::folderPath(given);
    DemoWriter demo(root);
    writeDemo(demo);
    // The error already names its file, so it is printed without a separate subject.
    if (!demo.error().isEmpty())
        return run.problem(demo.error());

    if (run.json()) {
        // The track path is built by the same concatenation as the one DemoWriter used to write
        // it.
        run.printJson({{QStringLiteral("root"), root},
                       {QStringLiteral("track"), root + QStringLiteral("tracks/DemoLoop.qvtrack")},
                       {QStringLiteral("files"), QJsonArray::fromStringList(demo.written())}});
    } else {
        run.print(QObject::tr("Demo simulator folder written to %1").arg(root));
        run.print(QObject::tr("Track: %1tracks/DemoLoop.qvtrack").arg(root));
    }
    return Invocation::Success;
}
