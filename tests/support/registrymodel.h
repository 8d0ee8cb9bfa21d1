#ifndef REGISTRYMODEL_H
#define REGISTRYMODEL_H

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

// What docs/registry.md promises, kept apart from the code that keeps the
// promise: what each file of one simulator folder should hold, what each
// install did to it (its stack of records), which copies Backups/ should
// hold, and what qvpack should answer. It is written from the rules as the
// document states them and shares nothing with registry/ or jobs/, so that a
// fault in those is a difference between the two, never the same mistake
// made twice.
//
// A file is known by its key: its path below the folder, lower case, "\"
// between the parts. Names in another case resolve to the file or folder
// that is there; new ones are spelt as the first entry writing them spells
// them. Contents are compared as bytes (they are short in the tests).
//
// Where the rules lead somewhere the program is known to get wrong, the
// model notes the situation by name (reached()); a test may avoid steps that
// reach one, and is told so in one place.
class RegistryModel
{
public:
    struct Entry
    {
        QByteArray directory; // as stored: "objects\\trees\\"
        QByteArray fileName;
        QByteArray bytes;
        bool carried = true;  // false: listed without its contents
        QString name() const { return QString::fromLatin1(directory + fileName); }
        QString path() const { return QString(name()).replace(QLatin1Char('\\'), QLatin1Char('/')); }
    };

    struct Package
    {
        QString fileName; // "P1.qvpack"
        QString title;
        QVector<Entry> entries;
        QByteArray stored; // the package file, as Packages/ should keep it
    };

    // What a command should answer beside its effect on the files.
    struct Answer
    {
        int exitCode = 0;
        QStringList written;   // install: the files it wrote, below the folder
        QStringList kept;      // install: entries --skip-existing left; repair: the copies kept, below Backups/Kept/<package>/
        QStringList deleted;   // uninstall, upgrade: keys of the files deleted
        QStringList restored;  // uninstall, upgrade: keys given back their earlier content; restore-kept: paths
        QStringList keptChanged; // upgrade: keys of the earlier version's files the user changed, kept
        QStringList rewritten; // repair: entries written again
    };

    struct Checked
    {
        QStringList files; // "entry: state", sorted
        QStringList kept;  // kept copies, below Backups/Kept/<package>/, sorted
    };

    // A folder holding these files (relative paths, "/" between the parts)
    // and these folders, before anything was installed.
    RegistryModel(const QMap<QString, QByteArray> &files, const QStringList &folders);

    static QString keyOf(const QString &path);

    // The commands. Each changes the model as the command should change the
    // folder, the copies and the records.
    Answer install(const Package &package, bool skipExisting, bool yes);
    Answer uninstall(const QStringList &fileNames);
    Answer repair(const QString &fileName, bool discardChanges);
    Answer restoreKept(const QString &fileName);
    // The user at work in the folder: path is spelt as typed, the folders
    // and file that are there under another case are used.
    void userWrites(const QString &path, const QByteArray &bytes);
    void userDeletes(const QString &key);

    // What there should be.
    QMap<QString, QByteArray> folder() const; // as files.h's snapshot() shows it
    QStringList backupCopies() const;          // the contents of Backups/ outside Kept/, sorted
    QStringList keptCopies() const;            // the contents below Backups/Kept/, sorted
    QMap<QString, Package> packages() const;   // the installed ones, by file name
    QMap<QString, Checked> check() const;      // by installed package
    bool checkFinds() const;                   // a file changed or missing: check exits 1
    QStringList unowned() const;
    QStringList owners(const QString &key) const;
    QStringList keys() const;                  // every key with a file or a record
    QStringList keysOf(const QString &fileName) const; // the keys a package has records of
    bool isInstalled(const QString &fileName) const { return m_installed.contains(fileName); }
    QStringList installed() const { return m_installed.keys(); }
    bool hasKeptCopies(const QString &fileName) const { return !m_kept.value(fileName).isEmpty(); }
    // path with the folders and the file that are there spelt as on disk.
    QString spelt(const QString &path) const;
    // Every file is the simulator's own or one package's and holds what that
    // package wrote over the own file or over nothing; nothing else is in the
    // folder and no copy was kept: a state a rebuild from the stored
    // packages, the files and the copies can recover exactly.
    bool recoverable() const;
    // Every file recorded as the simulator's own is there (in any case):
    // relocate takes a folder moved to another place only then.
    bool holdsOwnFiles() const;
    // At least half of the files whose top layer a package wrote hold its
    // bytes: relocate takes a moved folder only then.
    bool holdsWrittenFiles() const;

    // The situations the last command reached: the rules it applied
    // ("rule: ...") and the places where the program is known to differ.
    const QSet<QString> &reached() const { return m_reached; }

private:
    enum class Kind { Wrote, Kept, Listed, User };
    enum class Before { Nothing, Backup, Below };
    struct Layer
    {
        QString package; // empty for the user's
        Kind kind = Kind::Wrote;
        QByteArray bytes;
        Before before = Before::Nothing;
        QByteArray beforeBytes; // the copy in Backups/ (Backup)
        bool isContent() const { return kind == Kind::Wrote || kind == Kind::User; }
        void becomeUsers()
        {
            package.clear();
            kind = Kind::User;
        }
        // Whether this layer went on the bytes of lower, with nothing of the user's between.
        bool sitsOn(const Layer &lower) const
        {
            return before == Before::Below || (before == Before::Backup && beforeBytes == lower.bytes);
        }
    };
    using Stack = QVector<Layer>;
    enum class Outcome { None, Deleted, Restored, KeptChanged, HandedOver };
    struct File
    {
        QString path;
        QByteArray bytes;
    };
    struct Installed
    {
        Package package;
        qint64 id = 0; // the order of the first install
        QSet<QString> folders; // the folders it holds: its installs made them, or it was given them
    };

    void reach(const QString &situation) { m_reached.insert(situation); }
    const Entry *entryOf(const Package &package, const QString &key) const;
    int indexOf(const QString &key, const QString &package) const;
    int contentAbove(const QString &key, int index) const;
    const File *fileAt(const QString &key) const;
    void write(const QString &path, const QByteArray &bytes, QStringList *madeFolders = nullptr);
    void writeEntry(const QString &package, const Entry &entry, Answer *answer);
    bool isEmptyFolder(const QString &key) const;
    bool heldByOther(const QString &folder, const QSet<QString> &except) const;
    QSet<QString> packagesBelow(const QString &folder) const;
    void leaveFolders(const QSet<QString> &leaving, const QSet<QString> &folders);
    static QStringList deepestFirst(const QSet<QString> &folders);

    void add(const QString &key, const QString &package, const Entry &entry, bool writes, Answer *answer);
    void upgrade(const QString &key, const QString &name, const Entry &entry, bool writes, Answer *answer);
    void replaceTop(const QString &key, int index, const Entry &entry, Answer *answer);
    void replaceUnder(const QString &key, int index, int above, const Entry &entry);
    Outcome removeRecord(const QString &key, const QString &package, const QString &typed);
    Answer removePackages(const QStringList &order);
    QByteArray state() const;

    QMap<QString, File> m_files;     // by key
    QMap<QString, QString> m_folders; // by key: the path as spelt on disk
    QMap<QString, Stack> m_stacks;   // by key, bottom first
    QSet<QString> m_own;
    bool m_ownRecorded = false;
    QMap<QString, Installed> m_installed;
    QMap<QString, QMap<QString, QByteArray>> m_kept; // the user's versions, by package, then path below the folder
    QMap<QString, QList<QByteArray>> m_keptOfGone; // copies whose package was uninstalled
    qint64 m_ids = 0;
    QSet<QString> m_reached;
};

#endif
