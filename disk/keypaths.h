#ifndef KEYPATHS_H
#define KEYPATHS_H

#include "simulatorroot.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>
#include <mutex>

namespace QvPack {

// Where the files of one simulator folder lie, by file key ("objects\trees\oak.3ds"),
// for looking at many of them. Each folder is checked against the root and
// opened once, beneath the root's handle, whatever number of files it holds;
// its files are then looked at through that handle, by name. The simulator
// sees names without regard to case, so a key finds the file whatever case
// its name has there: a folder is listed only when a file is not found
// under the key's own spelling.
class KeyPaths
{
public:
    // An open folder below the root, shared by the locations of its files.
    class Folder
    {
    public:
        QString path;                 // ending in "/"
        SimulatorRoot::Folder handle; // invalid when its files may not be looked at
        // The name as spelt on disk when it differs from name only by case
        // (and no other name does); empty otherwise. Safe on any thread.
        QString spellingOf(const QString &name) const;

    private:
        mutable std::once_flag m_listed;
        mutable QHash<QString, QString> m_names; // lower case: as on disk ("" where two differ only by case)
    };

    struct Location
    {
        QString path; // for messages and results; empty when the file may not be looked at
        QString name;
        std::shared_ptr<const Folder> folder; // null when the folder is not there: the file is missing
    };

    explicit KeyPaths(const QString &root) : m_root(root) {}
    // The identity the registry recorded for the folder: when the folder at
    // the path is another one (replaced by a link to a copy, say), no file
    // of it is looked at, and why says which folder it is now.
    void expectIdentity(quint64 device, quint64 inode);
    KeyPaths(const KeyPaths &) = delete;
    KeyPaths &operator=(const KeyPaths &) = delete;

    bool rootExists() const { return m_root.exists(); }
    // Where the file key lies; an empty path, with why, when it may not be looked at.
    Location locate(const QString &key, QString *why);
    // Forgets the folders (those in a location stay open while it lives), so
    // that the next look opens them again and no more than a batch's stay open.
    void release();

private:
    QString m_notRecorded; // why no file is looked at: the folder is not the recorded one
    struct Looked
    {
        std::shared_ptr<const Folder> folder; // null when not there or not to be looked at
        QString path;                         // ending in "/"
        bool missing = false;                 // not there: its files are missing
        QString error;
    };
    Looked look(const QString &folderKey) const;

    SimulatorRoot m_root;
    QHash<QString, Looked> m_folders; // by the folder's key, ending in "\"
};

} // namespace QvPack

#endif
