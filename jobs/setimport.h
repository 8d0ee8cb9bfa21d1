#ifndef SETIMPORT_H
#define SETIMPORT_H

#include "jobcontext.h"
#include "operationresult.h"
#include "packageset.h"
#include "progress.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace Registry {
class RegistryDatabase;
}

namespace QvPack {

// One package of a set, as the import finds it on this machine.
struct SetImportRow
{
    enum class State {
        Installed,    // installed here with the same content: nothing to do
        Install,      // not installed here; a file with its pinned content was found
        Upgrade,      // installed here with other content; the pinned file was found
        OtherContent, // installed here with other content, and it stays (--exact, or nothing found)
        Missing,      // no file with its pinned content was found
        Mismatch      // a file meant to be it was found, but its SHA-256 is not the pin
    };

    SetPackage package;
    State state = State::Missing;
    QString source;        // the file it is installed from; "<set>" for the set's own archive
    QByteArray foundHash;  // Mismatch: the SHA-256 of the file found
    QString reason;        // why it is not installed (every state but Install and Upgrade)

    bool willInstall() const { return state == State::Install || state == State::Upgrade; }
    static QString stateName(State state);
};

// What happened to one package that was to be installed.
struct SetImportOutcome
{
    QString fileName;
    bool installed = false;
    QString reason; // why not
};

// Imports a set: reads it, plans one row per package, and installs each
// package that can be as a change of its own through the install job
// (PackageInstaller), with the entries the set says were installed ticked.
//
// A package is installed only from bytes whose SHA-256 is its pin: the
// set's own archive or a file in one of the folders given, whatever its file
// name. The bytes are copied into the resource folder under the package's
// file name (through the disk engine), checked again there, installed, and
// the copy removed.
class SetImport
{
public:
    // Reads and checks the set file.
    OperationResult open(const QString &path);
    const SetFile &setFile() const { return m_file; }

    // The plan against the registry as db has it now. Files in each folder
    // of from are matched by SHA-256. exact refuses to replace a package
    // installed with other content.
    void plan(const Registry::RegistryDatabase &db, const QString &resources, const QStringList &from, bool exact);
    const QVector<SetImportRow> &rows() const { return m_rows; }

    // Installs every row that willInstall() below root, one change each; the
    // outcomes follow rows() for those rows. progress follows each package.
    // chosen, when given, has one tick per row: a row left unticked is not
    // installed, and its outcome says so.
    QVector<SetImportOutcome> install(const QString &root, const JobContext &context, const ProgressFn &progress = {},
                                      const QVector<bool> &chosen = {});

    // Every row not installed with its reason: the plan's and the outcomes'.
    static QVector<Problem> notInstalled(const QVector<SetImportRow> &rows, const QVector<SetImportOutcome> &outcomes);

private:
    // Copies the row's pinned bytes to staged, checking their SHA-256: why
    // it could not, or empty.
    QString stage(const SetImportRow &row, const QString &staged) const;
    SetImportOutcome installRow(const SetImportRow &row, const QString &root, const JobContext &context,
                                const ProgressFn &progress);

    QString m_path;
    SetFile m_file;
    QVector<SetImportRow> m_rows;
};

} // namespace QvPack

#endif
