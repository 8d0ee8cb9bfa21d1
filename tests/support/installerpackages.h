#ifndef INSTALLERPACKAGES_H
#define INSTALLERPACKAGES_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class RegistryView;
namespace QvPack {
class Archive;
}
class TestEnv;

// Packages for the installer tests, written with the archive's own writer.
struct PackageFile
{
    QString path;               // relative to the simulator root, "/" separators
    QByteArray contents;
    bool included = true;       // false: listed in the table without its data
    bool damaged = false;       // a byte of its compressed data is flipped
    QByteArray storedDirectory; // when set, the table holds this directory instead (hostile packages)
};

struct TestPackage
{
    QString title = QStringLiteral("Loop Ride");
    QString author = QStringLiteral("Ann");
    QString comment;
    QString trackFile;
    QList<PackageFile> files;
};

// Writes recipe as a package file at packagePath; false (and a test failure
// message through qWarning) when it could not be written.
bool writeTestPackage(const QString &packagePath, const TestPackage &recipe);

// Opens the package at path as the program does, for the simulator root
// root; with skipContents the entries' data is not read.
std::unique_ptr<QvPack::Archive> openPackage(const QString &path, const QString &root, bool skipContents);

// The track, an object and a car texture: where most installer tests start.
TestPackage threeFilePackage();

// Writes recipe as folder/name and returns its path; ends the test run when it cannot.
QString writeTestPackageIn(const QString &folder, const QString &name, const TestPackage &recipe);

// A stand-in simulator at root + "QuarveloSimulator.app": every start writes
// its arguments, one a line, to a new file in recordFolder.
void writeStandInSimulator(const QString &root, const QString &recordFolder);
// The argument lists recorded so far, in no particular order.
QList<QStringList> recordedRides(const QString &recordFolder);

// Where the installer tests start: a temporary simulator root and resource
// folder, a downloads folder, and settings on that root, saved (so the
// simulator's own files are recorded) and made the program's settings. A
// test class derives from it and calls setUpInstalling() from init() and
// tearDownInstalling() from cleanup().
class InstallingFixture
{
protected:
    InstallingFixture();
    ~InstallingFixture();
    // False (with a warning) when the settings could not be saved.
    bool setUpInstalling();
    void tearDownInstalling();
    // Writes recipe into the downloads folder as name and returns its path.
    QString package(const QString &name, const TestPackage &recipe) const;

    std::unique_ptr<TestEnv> env;
    std::unique_ptr<QTemporaryDir> downloads;
    RegistryView *settings = nullptr;
};

#endif
