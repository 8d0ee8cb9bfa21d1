#ifndef CHANGEJOURNAL_H
#define CHANGEJOURNAL_H

#include "operationresult.h"

#include <QJsonObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

namespace Registry { class RegistryDatabase; }

// What an install or an uninstall is about to do to the simulator folder and
// the package store, written down before it does any of it, so that a crash,
// a kill or a power cut at any moment can be finished or undone at the next
// start (by whichever process takes the registry lock next).
//
// The change's files are named after it: a file replaced or deleted below the
// root is first renamed to ".<name>.<kind>-<id>" beside itself, new contents are
// staged as ".<name>.qvpart-<id>...". The journal is a row of the registry's
// database, written and synced before anything is touched; the change commits
// in the same SQLite transaction that records it, which marks the row
// committed. So at recovery, a committed journal is finished (what was set
// aside is deleted), any other is undone (what was set aside goes back, what
// was created goes away), and either way its row is removed last.
class ChangeJournal
{
public:
    struct Target
    {
        QString path;      // absolute, below the simulator root
        bool existed = false;
        QString asideKind; // "qvkeep" (replaced by an install) or "qvdel" (deleted by an uninstall)
    };

    ChangeJournal(const QString &resourceDirectory, Registry::RegistryDatabase *database);

    QString id() const { return m_id; }
    // The simulator folder the change writes to: synced before it commits.
    void setRoot(const QString &root) { m_root = root; }
    QString root() const { return m_root; }

    // Parts of the change, declared before write().
    void addTarget(const QString &path, bool existed, const QString &asideKind);
    void addCreatedFolders(const QStringList &folders);       // removed on undo when empty
    void addUndoRename(const QString &from, const QString &to); // e.g. an earlier stored copy
    void addUndoRemove(const QString &path);                  // files or folders this change made
    void addFinishRemove(const QString &path);                // files that go once it is committed
    void addFinishRemoveFolder(const QString &folder);        // folders removed once committed, when empty

    // Writes the journal and syncs it to the disk. False, with error, when it cannot.
    bool write(QString *error);
    // Marks the written journal committed, inside the caller's transaction
    // of the database that records the change.
    OperationResult markCommitted();
    // After the commit: deletes what was set aside, then the journal.
    void finish();
    // Instead of a commit: puts everything back, then removes the journal.
    void undo();

    // Names of a target's files during the change.
    static QString asideOf(const QString &target, const QString &kind, const QString &id);
    static QString stagedPrefixOf(const QString &target, const QString &id);

    // Finishes or undoes the journal a change that did not end left in the
    // database. The caller holds the registry lock. True when there was one.
    static bool recover(const QString &resourceDirectory, Registry::RegistryDatabase *database);
    // The same for a journal of the kind kept before the database, a
    // "Journal.json" beside Settings.xml, whose "Journal/Committed" is
    // committedId. Only paths below root and the resource folder are acted on.
    static bool recoverFile(const QString &resourceDirectory, const QString &committedId, const QString &root);
    static QString legacyPath(const QString &resourceDirectory);

    // rename(2): replaces to in one step, files and links alike.
    static bool renameOver(const QString &from, const QString &to);

    // The file's data and then its folder entry reach the disk.
    static bool syncFile(const QString &path);
    static bool syncFolder(const QString &folder);
    // Everything written on the file system that holds path.
    static void syncFileSystemOf(const QString &path);

    // For tests: with QVPACKAGER_CRASH_AT=<point> set, the process kills itself
    // there, as a power cut would stop it. The point "op" is passed before
    // every file operation and registry write of a change; "op:N" kills the
    // process at the N-th.
    static void crashPoint(const char *point);

private:
    void apply(bool committed);
    void forget();
    static ChangeJournal fromJson(const QString &resourceDirectory, const QJsonObject &json);

    QString m_resources;
    Registry::RegistryDatabase *m_db = nullptr;
    qint64 m_row = 0; // in the database, once written
    QString m_root;
    QString m_id;
    QVector<Target> m_targets;
    QStringList m_createdFolders;
    QSet<QString> m_createdFolderSet; // the same, to find one in a constant time
    QVector<QPair<QString, QString>> m_undoRenames;
    QStringList m_undoRemoves;
    QStringList m_finishRemoves;
    QStringList m_finishRemoveFolders;
};

#endif
