// qvpack check: every file an install wrote, compared with what it wrote, on
// packages installed with qvpack and files spoilt by hand afterwards.

#include "files.h"
#include "installcheck.h"
#include "packagewriter.h"
#include "qvpackrunner.h"
#include "registrydatabase.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QStandardPaths>
#include <QtTest>
#include <fcntl.h>
#include <sys/stat.h>

// What is done by hand to a file an install wrote.
enum class Spoil {
    Nothing,
    Delete,
    Truncate,
    EditSameSize,         // other bytes of the same size
    EditKeepingTheTime,   // the same, with size, time and inode as recorded
    FolderInItsPlace,
    FolderDeleted,        // the whole folder it was in
};
// Registers Spoil with Qt's meta-type system, which QTest needs before Spoil can be a data column
// read back with QFETCH.
Q_DECLARE_METATYPE(Spoil)

class TestInstallCheck : public QObject, private QvpackFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void eachSpoiltFileHasItsState_data();
    void eachSpoiltFileHasItsState();
    void aFileALaterPackageReplacedIsNoFault();
    void aFileInAFolderThatCannotBeSearchedIsUnreadable();
    void namesDifferingInCaseAreFound();
    void unownedFilesAreListedNotHidden();
    void theJsonHasItsShape();
    void theTextHasASummaryAndOneLinePerBadFile();
    void anUnknownPackageFails();
    void aMissingStoredCopyIsSaid();
    void afterAChangeOnlyPackagesSharingItsFilesAreChecked();

private:
    using Run = QvpackRunner::Run;
    Run qvpack(const QStringList &arguments) { return m_qvpack->run(arguments); }
    QString root() const { return m_env->root(); }
    void install(const QString &name, const QList<PackageWriter::File> &files)
    {
        // Writes the package file into the fixture's work area and installs it from there. A
        // failed install fails the test and prints qvpack's standard error.
        QVERIFY(writePackageOf(work(name), files));
        const Run run = qvpack({ "install", work(name) });
        QVERIFY2(run.exitCode == 0, run.err.constData());
    }
    // The state and reason check --json gives each entry of one package.
    static QMap<QString, QStringList> statesOf(const Run &run, const QString &package);
};

QMap<QString, QStringList> TestInstallCheck::statesOf(const Run &run, const QString &package)
{
    QMap<QString, QStringList> states;
    // The JSON has one object per checked package, each with its own "files" array. Only the
    // package asked for is read, so a file that another package shares shows up only under its own
    // record.
    for (const QJsonValue &checked : run.json()["packages"].toArray()) {
        if (checked["package"].toString() != package)
            continue;
        for (const QJsonValue &file : checked["files"].toArray())
            states.insert(file["entry"].toString(), { file["state"].toString(), file["reason"].toString() });
    }
    return states;
}

void TestInstallCheck::init()
{
    setUpQvpack();
    // These simulator files exist before any install. unownedFilesAreListedNotHidden expects
    // neither of them to be reported as unowned.
    m_env->writeFile("tracks/default.qvtrack", "the simulator's track");
    m_env->writeFile("objects/trees/oak.3ds", "the simulator's oak");
    // Stores the root in the configuration, so later commands need no --root.
    // unownedFilesAreListedNotHidden overrides it for a single run.
    QCOMPARE(qvpack({ "config", "--set-root", root() }).exitCode, 0);
}

void TestInstallCheck::cleanup()
{
    tearDownQvpack();
}

void TestInstallCheck::eachSpoiltFileHasItsState_data()
{
    QTest::addColumn<Spoil>("spoil");
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("state");
    const struct
    {
        const char *name;
        Spoil spoil;
        const char *fast;
        const char *full;
    } cases[] = {
        { "untouched", Spoil::Nothing, "ok", "ok" },
        { "deleted", Spoil::Delete, "missing", "missing" },
        { "truncated", Spoil::Truncate, "changed", "changed" },
        { "edited, same size", Spoil::EditSameSize, "changed", "changed" },
        // Size, time and inode as recorded: only hashing can tell.
        { "edited, time put back", Spoil::EditKeepingTheTime, "ok", "changed" },
        { "a folder in its place", Spoil::FolderInItsPlace, "unreadable", "unreadable" },
        { "its folder deleted", Spoil::FolderDeleted, "missing", "missing" },
    };
    for (const auto &row : cases) {
        // Each case gives two rows, one for the fast check and one for --full. For example,
        // "deleted" gives "deleted, fast" and "deleted, --full", so the 7 cases make 14 rows.
        QTest::addRow("%s, fast", row.name) << row.spoil << false << QString(row.fast);
        QTest::addRow("%s, --full", row.name) << row.spoil << true << QString(row.full);
    }
}

void TestInstallCheck::eachSpoiltFileHasItsState()
{
    QFETCH(Spoil, spoil);
    QFETCH(bool, full);
    QFETCH(QString, state);
    // An entry is written as its folder with a trailing backslash plus its name, and check reports
    // it joined as "objects\rock.3ds". The texture is never touched and serves as a control that
    // must stay ok in every row.
    install("A.qvpack", { { "objects\\", "rock.3ds", "the package's rock" }, { "textures\\", "rock.bmp", "texture" } });
    const QString path = root() + "objects/rock.3ds";
    struct stat before;
    // Records the size, times and inode before any spoiling, so that EditKeepingTheTime can put
    // the times back afterwards.
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
    switch (spoil) {
    case Spoil::Nothing:
        break;
    case Spoil::Delete:
        QVERIFY(QFile::remove(path));
        break;
    case Spoil::Truncate:
        // Keeps 3 of the 18 bytes of "the package's rock". The size no longer matches the record,
        // so even the fast check reports changed.
        QVERIFY(QFile::resize(path, 3));
        break;
    case Spoil::EditSameSize:
    case Spoil::EditKeepingTheTime: {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Overwrites the first 3 bytes in place. The size stays at 18 and the inode stays the
        // same, so only the times and the content differ from the record.
        QCOMPARE(file.write("THE"), 3); // in place: the inode stays
        file.close();
        if (spoil == Spoil::EditKeepingTheTime) {
            // Following utimensat's order, the first timespec is the access time and the second is
            // the modification time. Both are put back to their values from before the edit, which
            // leaves only the bytes different.
            const struct timespec times[2] = { before.st_atim, before.st_mtim };
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        }
        break;
    }
    case Spoil::FolderInItsPlace:
        QVERIFY(QFile::remove(path));
        // A directory now stands at the file's own path. check must report this as unreadable,
        // with a reason, rather than as missing.
        QVERIFY(QDir().mkpath(path));
        break;
    case Spoil::FolderDeleted:
        // Removes rock.3ds together with its whole folder, the simulator's oak included. The file
        // is still reported missing, not unreadable.
        QVERIFY(QDir(root() + "objects").removeRecursively());
        break;
    }

    // --json is given before the subcommand, as an option of qvpack itself.
    const Run run = qvpack(full ? QStringList{ "--json", "check", "--full" } : QStringList{ "--json", "check" });
    const QMap<QString, QStringList> states = statesOf(run, "A.qvpack");
    QCOMPARE(states.value("objects\\rock.3ds").value(0), state);
    QCOMPARE(states.value("textures\\rock.bmp").value(0), QString("ok"));
    // Only unreadable and changed must carry a reason. The reason of ok or missing is not checked.
    if (state == "unreadable" || state == "changed")
        QVERIFY(!states.value("objects\\rock.3ds").value(1).isEmpty()); // says why
    // Exit code 1 means at least one file is in a bad state; ok everywhere gives 0.
    QCOMPARE(run.exitCode, state == "ok" ? 0 : 1);
    // A is the only package installed here, so it is the first element of the array.
    QCOMPARE(run.json()["packages"].toArray().at(0)["ok"].toBool(), state == "ok");
}

// A later package's layer on a file is no fault of the earlier one; once it
// is uninstalled, the earlier one's bytes are back and the file is ok again.
void TestInstallCheck::aFileALaterPackageReplacedIsNoFault()
{
    install("A.qvpack", { { "objects\\", "shared.3ds", "A's version" }, { "objects\\", "a.3ds", "a" } });
    install("B.qvpack", { { "objects\\", "shared.3ds", "B's version, longer" } });

    // A's record of shared.3ds now describes bytes that B overwrote. Because "replaced" is not a
    // fault, the exit code is still 0.
    Run run = qvpack({ "--json", "check", "--full" });
    QCOMPARE(run.exitCode, 0);
    QMap<QString, QStringList> states = statesOf(run, "A.qvpack");
    QCOMPARE(states.value("objects\\shared.3ds").value(0), QString("replaced"));
    QVERIFY2(states.value("objects\\shared.3ds").value(1).contains("B.qvpack"), qPrintable(states.value("objects\\shared.3ds").value(1)));
    QCOMPARE(statesOf(run, "B.qvpack").value("objects\\shared.3ds").value(0), QString("ok"));

    // The later package's file spoilt: its fault, not the earlier one's.
    QVERIFY(QFile::remove(root() + "objects/shared.3ds"));
    // The fast check is enough here: a missing file needs no hashing. The fault is charged to B,
    // and A still reports replaced.
    run = qvpack({ "--json", "check" });
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(statesOf(run, "A.qvpack").value("objects\\shared.3ds").value(0), QString("replaced"));
    QCOMPARE(statesOf(run, "B.qvpack").value("objects\\shared.3ds").value(0), QString("missing"));
    // Puts B's exact bytes back, so that B's uninstall finds its own file as it installed it. The
    // uninstall must then bring A's version back.
    QVERIFY(writeAll(root() + "objects/shared.3ds", "B's version, longer"));

    QCOMPARE(qvpack({ "uninstall", "B.qvpack" }).exitCode, 0);
    run = qvpack({ "--json", "check", "--full" });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(statesOf(run, "A.qvpack").value("objects\\shared.3ds").value(0), QString("ok"));
}

// Root reads everything, so the check runs as another user, for whom one
// folder cannot be searched.
void TestInstallCheck::aFileInAFolderThatCannotBeSearchedIsUnreadable()
{
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    // The test fails rather than skips when setpriv is absent.
    QVERIFY2(!setpriv.isEmpty(), "setpriv (util-linux) is needed to run qvpack as another user");
    install("A.qvpack", { { "objects\\closed\\", "rock.3ds", "rock" }, { "objects\\", "open.3ds", "open" } });

    // Everything else may be read and written by anybody.
    for (const QString &top : { m_env->resources(), root() }) {
        // In Qt's flag layout this value sets the read, write and execute flags for owner, user,
        // group and others alike.
        QVERIFY(QFile::setPermissions(top, QFileDevice::Permissions(0x7777)));
        QDirIterator walk(top, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (walk.hasNext())
            QVERIFY(QFile::setPermissions(walk.next(), QFileDevice::Permissions(0x7777)));
    }
    // Mode 0700 leaves only the owner able to search the folder. The other user therefore cannot
    // reach rock.3ds, while open.3ds next to it stays readable.
    QCOMPARE(::chmod(QFile::encodeName(root() + "objects/closed").constData(), 0700), 0);
    // Every later qvpack run is started through setpriv with uid and gid 65534 and no
    // supplementary groups.
    m_qvpack->setLauncher({ setpriv, "--reuid=65534", "--regid=65534", "--clear-groups" });

    const Run run = qvpack({ "--json", "check" });
    const QMap<QString, QStringList> states = statesOf(run, "A.qvpack");
    QCOMPARE(states.value("objects\\closed\\rock.3ds").value(0), QString("unreadable"));
    // The reason is the system's permission-denied text in the local 8-bit encoding, so the
    // comparison holds whatever the locale's wording is.
    QCOMPARE(states.value("objects\\closed\\rock.3ds").value(1), QString::fromLocal8Bit(strerror(EACCES)));
    QCOMPARE(states.value("objects\\open.3ds").value(0), QString("ok"));
    QCOMPARE(run.exitCode, 1);
}

// The simulator sees names without regard to case: an entry spelt otherwise
// than the folder it went into is found there.
void TestInstallCheck::namesDifferingInCaseAreFound()
{
    // The package spells the folders "Objects\Trees", but init already created objects/trees. The
    // file lands in the existing lower-case folder and keeps its own spelling, Pine.3DS.
    install("A.qvpack", { { "Objects\\Trees\\", "Pine.3DS", "pine" } });
    QVERIFY(QFileInfo::exists(root() + "objects/trees/Pine.3DS"));
    const Run run = qvpack({ "--json", "check", "--full" });
    const QMap<QString, QStringList> states = statesOf(run, "A.qvpack");
    QCOMPARE(states.size(), 1);
    // The key is compared lower-cased, so the test does not depend on which spelling check
    // reports.
    QCOMPARE(states.firstKey().toLower(), QString("objects\\trees\\pine.3ds"));
    QCOMPARE(states.first().value(0), QString("ok"));
    QCOMPARE(run.exitCode, 0);
}

void TestInstallCheck::unownedFilesAreListedNotHidden()
{
    install("A.qvpack", { { "objects\\", "rock.3ds", "rock" } });
    m_env->writeFile("objects/handmade.3ds", "copied in by hand");
    m_env->writeFile("objects/.hidden.3ds", "hidden");
    // Neither the dot-named file nor the dot-named folder may appear in the list.
    m_env->writeFile(".other-tool/state", "another tool's");
    const Run run = qvpack({ "--json", "check", "--unowned" });
    QCOMPARE(run.exitCode, 0);
    // Unowned paths are reported relative to the root with forward slashes, unlike the backslashed
    // entries. Of the four files not installed by A, only handmade.3ds is listed.
    QCOMPARE(run.json()["unowned"].toArray().toVariantList(), QVariantList{ "objects/handmade.3ds" });
    QVERIFY(QFileInfo::exists(root() + "objects/handmade.3ds")); // informational only

    // Without an install there, nothing tells the simulator's files from others.
    QTemporaryDir elsewhere;
    // The temporary folder is empty and has no install. The failure message must name that folder.
    const Run none = qvpack({ "--root", elsewhere.path(), "check", "--unowned" });
    QCOMPARE(none.exitCode, 1);
    QVERIFY2(none.err.contains(QFile::encodeName(elsewhere.path())), none.err.constData());
}

void TestInstallCheck::theJsonHasItsShape()
{
    install("A.qvpack", { { "objects\\", "rock.3ds", "rock" } });
    // Returns the object's keys sorted, so the comparisons below name exact key sets in a fixed
    // order.
    const auto keysOf = [](const QJsonValue &value) {
        QStringList keys = value.toObject().keys();
        keys.sort();
        return keys;
    };
    Run run = qvpack({ "--json", "check" });
    // Without --unowned the top level holds "packages" alone; the "unowned" key appears only when
    // asked for, as the last comparison shows.
    QCOMPARE(keysOf(run.json()), QStringList{ "packages" });
    const QJsonValue package = run.json()["packages"].toArray().at(0);
    QCOMPARE(keysOf(package), (QStringList{ "files", "ok", "package" }));
    QCOMPARE(package["package"].toString(), QString("A.qvpack"));
    QCOMPARE(package["ok"].toBool(), true);
    QCOMPARE(keysOf(package["files"].toArray().at(0)), (QStringList{ "entry", "reason", "state" }));
    run = qvpack({ "--json", "check", "--unowned" });
    QCOMPARE(keysOf(run.json()), (QStringList{ "packages", "unowned" }));
}

void TestInstallCheck::theTextHasASummaryAndOneLinePerBadFile()
{
    install("A.qvpack", { { "objects\\", "one.3ds", "one" }, { "objects\\", "two.3ds", "two" },
                          { "objects\\", "three.3ds", "three" }, { "objects\\", "four.3ds", "four" } });
    // B covers four.3ds, which leaves A with one of each state: three ok, two changed, one missing
    // and four replaced.
    install("B.qvpack", { { "objects\\", "four.3ds", "B's four" } });
    QVERIFY(QFile::remove(root() + "objects/one.3ds"));
    // "a longer two" is 12 bytes against the 3 of "two", which is the pair of numbers the changed
    // line must give.
    QVERIFY(writeAll(root() + "objects/two.3ds", "a longer two"));
    const Run run = qvpack({ "check" });
    QCOMPARE(run.exitCode, 1);
    const QStringList lines = QString::fromLocal8Bit(run.out).split('\n', Qt::SkipEmptyParts);
    // One summary per package plus one line per bad file: replaced and ok files get no line, so A
    // gives 3 lines and B gives 1.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(0), QString("A.qvpack: 4 files, 1 ok, 1 changed, 1 missing, 1 replaced"));
    QVERIFY2(lines.at(1).startsWith("  missing    objects\\one.3ds"), qPrintable(lines.at(1)));
    QVERIFY2(lines.at(2).startsWith("  changed    objects\\two.3ds  (It holds 12 bytes; the install wrote 3.)"),
             qPrintable(lines.at(2)));
    // B's single file gives the singular "1 file".
    QCOMPARE(lines.at(3), QString("B.qvpack: 1 file, 1 ok"));

    // Only the packages named.
    const Run named = qvpack({ "check", "B.qvpack" });
    // A's faults do not count when only B is named, so the exit code is 0.
    QCOMPARE(named.exitCode, 0);
    QCOMPARE(QString::fromLocal8Bit(named.out), QString("B.qvpack: 1 file, 1 ok\n"));
}

void TestInstallCheck::anUnknownPackageFails()
{
    install("A.qvpack", { { "objects\\", "rock.3ds", "rock" } });
    const Run run = qvpack({ "check", "A.qvpack", "Nothing.qvpack" });
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("Nothing.qvpack: no installed package"), run.err.constData());
    // The unknown name fails the run, yet A, named before it, is still checked and printed.
    QVERIFY2(run.out.startsWith("A.qvpack: 1 file, 1 ok"), run.out.constData()); // the others are checked
}

void TestInstallCheck::aMissingStoredCopyIsSaid()
{
    install("A.qvpack", { { "objects\\", "rock.3ds", "rock" } });
    // The stored copy is kept under resources/Packages under the package's name. The installed
    // files themselves are left as they are.
    QVERIFY(QFile::remove(m_env->resources() + "/Packages/A.qvpack"));
    const Run run = qvpack({ "check" });
    QCOMPARE(run.exitCode, 0); // the files are as installed
    QVERIFY2(run.out.contains("stored copy missing"), run.out.constData());
}

// The main window checks again, after a change, only the packages whose
// check it may alter: the package itself and those sharing a file with it.
void TestInstallCheck::afterAChangeOnlyPackagesSharingItsFilesAreChecked()
{
    install("A.qvpack", { { "objects\\", "shared.3ds", "A's version" }, { "objects\\", "a.3ds", "a" } });
    install("B.qvpack", { { "objects\\", "shared.3ds", "B's version" } });
    install("C.qvpack", { { "objects\\", "c.3ds", "c" } });
    const QString database = m_env->resources() + "/Registry.sqlite";
    {
        OperationResult opened;
        const auto db = Registry::RegistryDatabase::open(database, &opened);
        QVERIFY2(db, qPrintable(opened.text()));
        // A and B share shared.3ds, so a change to either one may alter the other's check. C
        // shares nothing.
        QCOMPARE(QvPack::packagesToCheckAfterChanging(*db, "A.qvpack"), (QSet<QString>{ "A.qvpack", "B.qvpack" }));
        QCOMPARE(QvPack::packagesToCheckAfterChanging(*db, "B.qvpack"), (QSet<QString>{ "A.qvpack", "B.qvpack" }));
        QCOMPARE(QvPack::packagesToCheckAfterChanging(*db, "C.qvpack"), QSet<QString>{ "C.qvpack" });
        // Uninstalled already: only its name, which clears its mark.
        QCOMPARE(QvPack::packagesToCheckAfterChanging(*db, "Gone.qvpack"), QSet<QString>{ "Gone.qvpack" });
    }

    // One fault for A and one for C; B stays whole.
    QVERIFY(QFile::remove(root() + "objects/a.3ds"));
    QVERIFY(QFile::remove(root() + "objects/c.3ds"));
    const std::atomic_bool stop{ false };
    const QSet<QString> only{ "A.qvpack", "B.qvpack" };
    // With the filter, C is skipped even though its file is gone. B is checked but has no problem,
    // so it gets no key.
    const QHash<QString, QString> some = QvPack::problemsOfInstalled(database, stop, &only);
    // A single key is expected, so the hash's key order cannot matter.
    QCOMPARE(QStringList(some.keys()), QStringList{ "A.qvpack" });
    QVERIFY2(some.value("A.qvpack").contains("1 missing"), qPrintable(some.value("A.qvpack")));
    // With no filter every installed package is checked: A and C come back, while B, having no
    // problem, does not.
    const QHash<QString, QString> all = QvPack::problemsOfInstalled(database, stop);
    QCOMPARE(QSet<QString>(all.keyBegin(), all.keyEnd()), (QSet<QString>{ "A.qvpack", "C.qvpack" }));
}

QTEST_GUILESS_MAIN(TestInstallCheck)
#include "tst_installcheck.moc"
