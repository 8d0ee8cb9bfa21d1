/*
 * Builds packages for the installer tests. Each recipe file is written into a temporary tree, the
 * tree is saved with QvPack::Archive, and then the saved bytes are edited. In the table,
 * placeholder directory names are overwritten with hostile stored directories, and chosen entries
 * get one byte of their compressed data flipped. The file also writes a shell-script simulator
 * that records its arguments, reads those records back, and opens packages the way the program
 * does. InstallingFixture's setUpInstalling() and tearDownInstalling() create and destroy the
 * environment, the downloads folder and the settings.
 */
#include "installerpackages.h"

#include "archive.h"
#include "common.h"
#include "files.h"
#include "registryview.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QtDebug>

// A directory name of the same length as a stored directory: the table is
// patched in place afterwards, so every offset stays valid.
static QString placeholderDirectory(int index, int length)
{
    // The name is one character shorter than length, leaving room for the backslash the patch
    // search adds. For example, index 2 and length 6 give "h2qqq", and "h2qqq\" is 6 bytes, the
    // size of the stored directory that replaces it.
    QString name = QStringLiteral("h%1").arg(index);
    while (name.size() < length - 1)
        name += QLatin1Char('q');
    return name;
}

bool writeTestPackage(const QString &packagePath, const TestPackage &recipe)
{
    QTemporaryDir source;
    const QString root = source.path() + QLatin1Char('/');
    QList<QPair<QByteArray, QByteArray>> patches;
    QVector<QString> sourcePaths;
    for (int i = 0; i < recipe.files.size(); ++i) {
        const PackageFile &file = recipe.files.at(i);
        QString relative = file.path;
        if (!file.storedDirectory.isEmpty()) {
            // A length below 3 cannot hold "h", an index digit and the trailing backslash, so the
            // placeholder would not match the stored directory's size.
            if (file.storedDirectory.size() < 3) {
                qWarning("storedDirectory too short to patch: %s", file.storedDirectory.constData());
                return false;
            }
            const QString placeholder = placeholderDirectory(i, file.storedDirectory.size());
            // Only the file name of path is kept; its folders are replaced by the placeholder
            // directory.
            relative = placeholder + QLatin1Char('/') + QFileInfo(file.path).fileName();
            patches.append({(placeholder + QLatin1Char('\\')).toLatin1(), file.storedDirectory});
        }
        const QString path = root + relative;
        // Creates the parent folders of nested paths such as "objects/trees/oak.3ds" before the
        // file is opened.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(file.contents) != file.contents.size()) {
            qWarning("cannot write %s", qPrintable(path));
            return false;
        }
        sourcePaths << path;
    }

    QvPack::Archive archive;
    archive.setRootPath(root);
    // This relies on entryAt(i) being the file just added, so that entry flags follow the recipe's
    // order.
    for (int i = 0; i < recipe.files.size(); ++i) {
        archive.addFile(sourcePaths.at(i));
        QvPack::FileInformation *entry = archive.entryAt(i);
        entry->includeData = recipe.files.at(i).included;
    }
    archive.setTitle(recipe.title.toLatin1().constData());
    archive.setAuthor(recipe.author.toLatin1().constData());
    archive.setComment(recipe.comment.toLatin1().constData());
    archive.setTrackFile(recipe.trackFile.toLatin1().constData());
    // The archive takes 8-bit paths: save under a plain name, then rename.
    const QString plainPath = source.path() + QStringLiteral("/package.qvpack");
    QString error;
    if (!archive.save(plainPath, &error)) {
        qWarning("cannot save %s: %s", qPrintable(plainPath), qPrintable(error));
        return false;
    }

    QFile file(plainPath);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    for (const auto &patch : patches) {
        // Searching from the end takes the latest occurrence, passing over any earlier match that
        // happens to sit in the data area.
        const int at = bytes.lastIndexOf(patch.first);
        if (at < 0)
            return false;
        bytes.replace(at, patch.second.size(), patch.second);
    }
    for (int i = 0; i < recipe.files.size(); ++i) {
        if (!recipe.files.at(i).damaged)
            continue;
        const QvPack::FileInformation *entry = archive.entryAt(i);
        // Flips the byte halfway through the entry's compressed data, using the offset and
        // compressed size that save() left on the entry. For example, offset 100 and size 40 give
        // byte 120, which is XORed with 0x5a.
        const int at = entry->offset + entry->compressedSize / 2;
        bytes[at] = char(bytes.at(at) ^ 0x5a);
    }
    file.seek(0);
    if (file.write(bytes) != bytes.size())
        return false;
    file.close();
    // Any earlier package is removed first, because QFile::rename fails when the target already
    // exists.
    QFile::remove(packagePath);
    return QFile::rename(plainPath, packagePath);
}

void writeStandInSimulator(const QString &root, const QString &recordFolder)
{
    const QString path = root + QStringLiteral("QuarveloSimulator.app");
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    // Written under a temporary name first so that a reader never sees half a record.
    script.write("#!/bin/sh\n"
                 "record='" + QFile::encodeName(recordFolder) + "'/ride-$$\n"
                 "printf '%s\\n' \"$@\" > \"$record.tmp\"\n"
                 "mv \"$record.tmp\" \"$record.args\"\n"
                 "echo chatter; echo more chatter >&2\n");
    script.close();
    // Execute bits for owner, group and others let the program start the script directly through
    // its #! line.
    script.setPermissions(script.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

QList<QStringList> recordedRides(const QString &recordFolder)
{
    QList<QStringList> rides;
    // Only finished ".args" files count, so a ride still writing its ".tmp" file is not returned.
    const QStringList names = QDir(recordFolder).entryList({QStringLiteral("*.args")}, QDir::Files);
    for (const QString &name : names) {
        QString text = QString::fromUtf8(readAll(recordFolder + QLatin1Char('/') + name));
        // Drops printf's final newline so the split yields no trailing empty argument. A start
        // with no arguments still prints one empty line, so it reads back as a single empty
        // string.
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        rides << text.split(QLatin1Char('\n'));
    }
    return rides;
}

std::unique_ptr<QvPack::Archive> openPackage(const QString &path, const QString &root, bool skipContents)
{
    auto archive = std::make_unique<QvPack::Archive>(path);
    archive->setRootPath(root);
    archive->setSkipContents(skipContents);
    // The archive is returned whatever open() reports, for the caller to inspect.
    archive->open();
    return archive;
}

TestPackage threeFilePackage()
{
    TestPackage recipe;
    recipe.trackFile = QStringLiteral("Loop.qvtrack");
    recipe.files = {{QStringLiteral("tracks/Loop.qvtrack"), "track"},
                    {QStringLiteral("objects/trees/oak.3ds"), "oak"},
                    {QStringLiteral("cartextures/red.png"), "red"}};
    return recipe;
}

QString writeTestPackageIn(const QString &folder, const QString &name, const TestPackage &recipe)
{
    const QString path = folder + QLatin1Char('/') + name;
    if (!writeTestPackage(path, recipe))
        qFatal("cannot write test package %s", qPrintable(path));
    return path;
}

InstallingFixture::InstallingFixture() = default;

InstallingFixture::~InstallingFixture()
{
    tearDownInstalling();
}

bool InstallingFixture::setUpInstalling()
{
    // The environment is made first because the settings are stored on its root.
    env = std::make_unique<TestEnv>();
    downloads = std::make_unique<QTemporaryDir>();
    settings = new RegistryView;
    const OperationResult stored = settings->storePreferences(env->root(), std::nullopt);
    if (stored.ok)
        return true;
    qWarning("The test's settings could not be saved: %s", qPrintable(stored.text()));
    return false;
}

void InstallingFixture::tearDownInstalling()
{
    // The settings are deleted before the root they refer to goes away. Because settings is set to
    // null and the pointers are reset, a second call, such as the one from the destructor, has no
    // further effect.
    delete settings;
    settings = nullptr;
    downloads.reset();
    env.reset();
}

QString InstallingFixture::package(const QString &name, const TestPackage &recipe) const
{
    // Only valid between setUpInstalling() and tearDownInstalling(), while downloads exists.
    return writeTestPackageIn(downloads->path(), name, recipe);
}
