// qvpack repair: missing and changed files written again from the stored
// copy, byte for byte as the install wrote them, the user's version kept and
// put back, all of it or (on refusal or a kill) nothing.

#include "files.h"
#include "packagewriter.h"
#include "qvpackrunner.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

class TestInstallRepair : public QObject, private QvpackFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void repairWritesWhatTheInstallWrote_data();
    void repairWritesWhatTheInstallWrote();
    void theUsersVersionIsKeptAndPutBack();
    void anEarlierKeptVersionIsNeverOverwritten();
    void aFileALaterPackageReplacedIsLeftToIt();
    void aStoredCopyThatCannotServeRefuses_data();
    void aStoredCopyThatCannotServeRefuses();
    void anUnreadableFileIsLeftAndSaid();
    void nothingToRepair();
    // Putting a kept version back never loses what the file holds: a newer
    // edit is kept in its turn, and the name it has now is the one written.
    void restoreKeptKeepsANewerEdit_data();
    void restoreKeptKeepsANewerEdit();
    void restoreKeptPutsBackOverAnotherSpelling_data();
    void restoreKeptPutsBackOverAnotherSpelling();
    // Kept versions are the user's: an uninstall files them away by package
    // and date, and the next install under that file name starts without.
    void keptCopiesStayWithTheUserAfterUninstall();
    // A file handed over by an uninstall is written again with the bytes its
    // record holds, from whichever stored copy holds them; when none does, it says so.
    void repairWritesAHandedOverFile_data();
    void repairWritesAHandedOverFile();
    // A kill before each file operation and registry write of a repair (and
    // of putting a kept version back), then the next command: the folder and
    // the registry are as before or as after.
    void aKillAtAnyStepLeavesBeforeOrAfter_data();
    void aKillAtAnyStepLeavesBeforeOrAfter();

private:
    using Run = QvpackRunner::Run;
    Run qvpack(const QStringList &arguments) { return m_qvpack->run(arguments); }
    QString root() const { return m_env->root(); }
    // Where a repair keeps the user's version of an A file: resources/Backups/Kept/A.qvpack/
    // followed by the path below the root with forward slashes.
    QString kept(const QString &relative) const { return m_env->resources() + "/Backups/Kept/A.qvpack/" + relative; }
    // Maps each path below the root to its bytes, with folders included as "dir" entries. An empty
    // folder or a stray file therefore shows up as a difference.
    QMap<QString, QByteArray> folder() const { return snapshot(root()); }
    void install(const QString &name, const QList<PackageWriter::File> &files)
    {
        QVERIFY(writePackageOf(work(name), files));
        const Run run = qvpack({ "install", work(name) });
        QVERIFY2(run.exitCode == 0, run.err.constData());
    }
    // rock.3ds overwrites the simulator's rock written by init. "objects\New\" creates a folder
    // that one data row deletes whole.
    void installA()
    {
        // One entry spelt in capitals: written again under its own spelling, undone under it too.
        install("A.qvpack", { { "objects\\", "rock.3ds", "A's rock" }, { "objects\\New\\", "Tree.3DS", "A's tree" },
                              { "textures\\", "rock.bmp", "A's texture" } });
    }
    // check --full --json: the state of each entry of package.
    QMap<QString, QString> states(const QString &package = "A.qvpack")
    {
        QMap<QString, QString> states;
        // Runs a full check, so a same-size edit reads as changed. Entries of other packages are
        // skipped.
        for (const QJsonValue &checked : qvpack({ "--json", "check", "--full" }).json()["packages"].toArray()) {
            for (const QJsonValue &file : checked["files"].toArray()) {
                if (checked["package"].toString() == package)
                    states.insert(file["entry"].toString(), file["state"].toString());
            }
        }
        return states;
    }
};

void TestInstallRepair::init()
{
    setUpQvpack();
    // The simulator's own rock sits under A's rock from the moment A is installed.
    m_env->writeFile("objects/rock.3ds", "the simulator's rock");
    QCOMPARE(qvpack({ "config", "--set-root", root() }).exitCode, 0);
}

void TestInstallRepair::cleanup()
{
    tearDownQvpack();
}

void TestInstallRepair::repairWritesWhatTheInstallWrote_data()
{
    QTest::addColumn<QStringList>("deleted");  // below the root
    QTest::addColumn<QStringList>("edited");   // below the root, same size
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("keptCopies");
    // Per row: the paths to delete, the paths to overwrite with same-size bytes, the extra repair
    // options, and the paths that must come out as kept copies.
    QTest::newRow("deleted") << QStringList{ "objects/rock.3ds" } << QStringList{} << QStringList{} << QStringList{};
    // Deletes objects/New together with Tree.3DS, so the repair must also create the folder under
    // its own spelling.
    QTest::newRow("a folder deleted with its file") << QStringList{ "objects/New" } << QStringList{} << QStringList{}
                                                    << QStringList{};
    QTest::newRow("edited, same size") << QStringList{} << QStringList{ "textures/rock.bmp" } << QStringList{}
                                       << QStringList{ "textures/rock.bmp" };
    // With --discard-changes the edit is written over and no kept copy is made.
    QTest::newRow("edited, --discard-changes") << QStringList{} << QStringList{ "textures/rock.bmp" }
                                               << QStringList{ "--discard-changes" } << QStringList{};
    QTest::newRow("all at once") << QStringList{ "objects/rock.3ds", "objects/New" }
                                 << QStringList{ "textures/rock.bmp" } << QStringList{} << QStringList{ "textures/rock.bmp" };
}

void TestInstallRepair::repairWritesWhatTheInstallWrote()
{
    QFETCH(QStringList, deleted);
    QFETCH(QStringList, edited);
    QFETCH(QStringList, options);
    QFETCH(QStringList, keptCopies);
    installA();
    const QMap<QString, QByteArray> installed = folder();
    for (const QString &path : deleted)
        QVERIFY(QFileInfo(root() + path).isDir() ? QDir(root() + path).removeRecursively() : QFile::remove(root() + path));
    QMap<QString, QByteArray> editions;
    for (const QString &path : edited) {
        // The edit is as many 'X' bytes as the installed file holds. For example, "A's texture"
        // (11 bytes) becomes eleven X's, so the size alone cannot show the change.
        editions.insert(path, QByteArray(installed.value(path).size(), 'X'));
        QVERIFY(writeAll(root() + path, editions.value(path)));
    }
    // Guards the row itself: spoiling must leave a difference for the repair to undo.
    QVERIFY(folder() != installed);

    const Run run = qvpack(QStringList{ "repair" } + options + QStringList{ "A.qvpack" });
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // The whole tree must match, folders included. The repair therefore puts back exactly what the
    // install wrote and leaves nothing extra below the root.
    QCOMPARE(folder(), installed);
    for (const QString &path : keptCopies) {
        QCOMPARE(readAll(kept(path)), editions.value(path));
        // The output names each kept copy with native separators.
        QVERIFY2(run.out.contains(QDir::toNativeSeparators(kept(path)).toLocal8Bit()), run.out.constData());
    }
    // Exactly the expected kept copies exist, none at all for --discard-changes.
    QCOMPARE(filesBelow(m_env->resources() + "/Backups/Kept/A.qvpack"), keptCopies);
    // The records follow the new files: the fast check trusts them without hashing.
    const Run check = qvpack({ "--json", "check" });
    QCOMPARE(check.exitCode, 0);
}

void TestInstallRepair::theUsersVersionIsKeptAndPutBack()
{
    installA();
    // A longer version than A's rock, which the repair must keep under Kept before it writes A's
    // bytes.
    QVERIFY(writeAll(root() + "objects/rock.3ds", "my own rock, longer"));
    QCOMPARE(qvpack({ "repair", "A.qvpack" }).exitCode, 0);
    QCOMPARE(readAll(root() + "objects/rock.3ds"), QByteArray("A's rock"));

    // check names the kept version.
    const Run check = qvpack({ "check" });
    // The text output lists kept versions with forward slashes, unlike entries. The JSON gives
    // them under "kept" in each package.
    QVERIFY2(check.out.contains("kept       objects/rock.3ds"), check.out.constData());
    QCOMPARE(qvpack({ "--json", "check" }).json()["packages"].toArray().at(0)["kept"].toArray().toVariantList(),
             QVariantList{ "objects/rock.3ds" });

    const Run restore = qvpack({ "repair", "--restore-kept", "A.qvpack" });
    QVERIFY2(restore.exitCode == 0, restore.err.constData());
    QCOMPARE(readAll(root() + "objects/rock.3ds"), QByteArray("my own rock, longer"));
    // Putting the only kept version back leaves no Backups/Kept folder at all.
    QVERIFY(!QFileInfo::exists(m_env->resources() + "/Backups/Kept"));
    // The user's bytes differ from what the install wrote, so the file stays changed until it is
    // repaired again.
    QCOMPARE(states().value("objects\\rock.3ds"), QString("changed"));

    // Uninstalling keeps the user's version, as for any changed file.
    QCOMPARE(qvpack({ "uninstall", "A.qvpack" }).exitCode, 0);
    QCOMPARE(readAll(root() + "objects/rock.3ds"), QByteArray("my own rock, longer"));
}

void TestInstallRepair::anEarlierKeptVersionIsNeverOverwritten()
{
    installA();
    QVERIFY(writeAll(root() + "objects/rock.3ds", "first edit"));
    QCOMPARE(qvpack({ "repair", "A.qvpack" }).exitCode, 0);
    QVERIFY(writeAll(root() + "objects/rock.3ds", "second edit"));
    QVERIFY(QFile::remove(root() + "textures/rock.bmp"));
    const QMap<QString, QByteArray> before = folder();

    // A second repair would have to keep "second edit" where "first edit" is already kept. It
    // refuses instead and points to --restore-kept.
    const Run run = qvpack({ "repair", "A.qvpack" });
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("--restore-kept"), run.err.constData());
    // Refusal is all or nothing: the deleted texture is not written either.
    QCOMPARE(folder(), before); // all or nothing
    QCOMPARE(readAll(kept("objects/rock.3ds")), QByteArray("first edit"));
    // With --discard-changes the second edit is not kept, so the earlier kept version can stay,
    // and the repair goes ahead.
    QCOMPARE(qvpack({ "repair", "--discard-changes", "A.qvpack" }).exitCode, 0);
    QCOMPARE(readAll(root() + "objects/rock.3ds"), QByteArray("A's rock"));
}

void TestInstallRepair::aFileALaterPackageReplacedIsLeftToIt()
{
    installA();
    install("B.qvpack", { { "objects\\", "rock.3ds", "B's rock" } });
    QVERIFY(QFile::remove(root() + "objects/rock.3ds"));
    QVERIFY(QFile::remove(root() + "textures/rock.bmp"));

    QCOMPARE(qvpack({ "repair", "A.qvpack" }).exitCode, 0);
    // B's layer owns rock.3ds, so repairing A leaves it missing while still writing A's texture.
    QVERIFY(!QFileInfo::exists(root() + "objects/rock.3ds")); // B's, not A's to write
    QCOMPARE(readAll(root() + "textures/rock.bmp"), QByteArray("A's texture"));
    QCOMPARE(qvpack({ "repair", "B.qvpack" }).exitCode, 0);
    QCOMPARE(readAll(root() + "objects/rock.3ds"), QByteArray("B's rock"));
    // Full check of every package exits 0: A's rock counts as replaced, not as a fault.
    QCOMPARE(qvpack({ "check", "--full" }).exitCode, 0);
}

void TestInstallRepair::aStoredCopyThatCannotServeRefuses_data()
{
    QTest::addColumn<QByteArray>("storedCopy"); // "<none>": removed
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("missing") << QByteArray("<none>") << QByteArray("is missing");
    QTest::newRow("not a package") << QByteArray("garbage") << QByteArray("not a package");
    // Built in memory only: the same entries as A's, except that rock.3ds holds other bytes, so
    // only that entry must be named.
    PackageWriter other;
    other.addFiles({ { "objects\\", "rock.3ds", "other bytes" }, { "objects\\New\\", "Tree.3DS", "A's tree" },
                     { "textures\\", "rock.bmp", "A's texture" } });
    QTest::newRow("other bytes") << other.bytes() << QByteArray("does not hold what the install wrote of objects\\rock.3ds");
}

void TestInstallRepair::aStoredCopyThatCannotServeRefuses()
{
    QFETCH(QByteArray, storedCopy);
    QFETCH(QByteArray, reason);
    installA();
    QVERIFY(QFile::remove(root() + "objects/rock.3ds"));
    QVERIFY(QFile::remove(root() + "objects/New/Tree.3DS"));
    const QString stored = m_env->resources() + "/Packages/A.qvpack";
    // The stored copy lives at resources/Packages/A.qvpack and is either deleted or overwritten
    // with the row's bytes.
    QVERIFY(storedCopy == "<none>" ? QFile::remove(stored) : writeAll(stored, storedCopy));
    const QMap<QString, QByteArray> before = folder();

    const Run run = qvpack({ "repair", "A.qvpack" });
    QCOMPARE(run.exitCode, 1);
    // Each refusal says both why and that nothing was changed. The folder check below confirms
    // that not even Tree.3DS was written.
    QVERIFY2(run.err.contains(reason) && run.err.contains("nothing was changed"), run.err.constData());
    QCOMPARE(folder(), before);
    // Named as the stored copy spells it, or by its key when that copy cannot tell.
    QMap<QString, QString> lowered;
    // Lower-cased, because the entry's spelling can come from the stored copy or from the key,
    // depending on whether the copy can be read.
    for (auto [entry, state] : states().asKeyValueRange())
        lowered.insert(entry.toLower(), state);
    QCOMPARE(lowered.value("objects\\new\\tree.3ds"), QString("missing"));
}

void TestInstallRepair::anUnreadableFileIsLeftAndSaid()
{
    installA();
    QVERIFY(QFile::remove(root() + "objects/rock.3ds"));
    QVERIFY(QDir().mkpath(root() + "objects/rock.3ds"));
    QVERIFY(QFile::remove(root() + "textures/rock.bmp"));
    // Unlike a refusal, a folder in a file's place stops only that file. The texture is still
    // written, though the exit code is 1.
    const Run run = qvpack({ "repair", "A.qvpack" });
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("objects\\rock.3ds: not repaired: A folder is in its place."), run.err.constData());
    QVERIFY(QFileInfo(root() + "objects/rock.3ds").isDir());
    QCOMPARE(readAll(root() + "textures/rock.bmp"), QByteArray("A's texture"));
}

void TestInstallRepair::nothingToRepair()
{
    installA();
    const QMap<QString, QByteArray> before = folder();
    const Run run = qvpack({ "repair", "A.qvpack" });
    QCOMPARE(run.exitCode, 0);
    // The exact output when every file is as installed; nothing below the root is touched.
    QCOMPARE(run.out, QByteArray("A.qvpack: nothing to repair\n"));
    QCOMPARE(folder(), before);
    // An unknown package name fails.
    QCOMPARE(qvpack({ "repair", "Nothing.qvpack" }).exitCode, 1);
}

void TestInstallRepair::restoreKeptKeepsANewerEdit_data()
{
    QTest::addColumn<QByteArray>("since"); // what the file holds after the repair; "<none>": deleted
    QTest::addColumn<bool>("keptInItsTurn");
    // The file still holds A's bytes, or in the next row is gone, so there is nothing new to keep
    // before the first edit goes back.
    QTest::newRow("as the repair wrote it") << QByteArray("A's rock") << false;
    QTest::newRow("deleted") << QByteArray("<none>") << false;
    QTest::newRow("edited again") << QByteArray("a newer edit") << true;
}

void TestInstallRepair::restoreKeptKeepsANewerEdit()
{
    QFETCH(QByteArray, since);
    QFETCH(bool, keptInItsTurn);
    installA();
    QVERIFY(writeAll(root() + "objects/rock.3ds", "the first edit"));
    QCOMPARE(qvpack({ "repair", "A.qvpack" }).exitCode, 0);
    QVERIFY(since == "<none>" ? QFile::remove(root() + "objects/rock.3ds") : writeAll(root() + "objects/rock.3ds", since));

    const Run run = qvpack({ "repair", "--restore-kept", "A.qvpack" });
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // In every row the first edit is what ends up in the file.
    QCOMPARE(readAll(root() + "objects/rock.3ds"), QByteArray("the first edit"));
    if (keptInItsTurn) {
        QCOMPARE(readAll(kept("objects/rock.3ds")), since);
        QVERIFY2(run.out.contains(QDir::toNativeSeparators(kept("objects/rock.3ds")).toLocal8Bit()), run.out.constData());
        // The first edit's copy was used up in putting it back, so the newer edit is now the only
        // kept file.
        QCOMPARE(filesBelow(m_env->resources() + "/Backups/Kept"), QStringList{ "A.qvpack/objects/rock.3ds" });
        // And that one goes back in its turn, keeping the first edit.
        QCOMPARE(qvpack({ "repair", "--restore-kept", "A.qvpack" }).exitCode, 0);
        QCOMPARE(readAll(root() + "objects/rock.3ds"), since);
        QCOMPARE(readAll(kept("objects/rock.3ds")), QByteArray("the first edit"));
    } else {
        QVERIFY(filesBelow(m_env->resources() + "/Backups/Kept").isEmpty());
    }
}

void TestInstallRepair::restoreKeptPutsBackOverAnotherSpelling_data()
{
    QTest::addColumn<QString>("renamedFrom"); // below the root, after the repair
    QTest::addColumn<QString>("renamedTo");
    QTest::addColumn<QString>("file");        // where the kept version must be
    QTest::newRow("the file") << "objects/New/Tree.3DS" << "objects/New/tree.3ds" << "objects/New/tree.3ds";
    QTest::newRow("its folder") << "objects/New" << "objects/NEW" << "objects/NEW/Tree.3DS";
}

void TestInstallRepair::restoreKeptPutsBackOverAnotherSpelling()
{
    QFETCH(QString, renamedFrom);
    QFETCH(QString, renamedTo);
    QFETCH(QString, file);
    installA();
    QVERIFY(writeAll(root() + "objects/New/Tree.3DS", "my tree"));
    QCOMPARE(qvpack({ "repair", "A.qvpack" }).exitCode, 0);
    // Renames either the file or its folder to a different case after the repair kept "my tree".
    QVERIFY(QDir().rename(root() + renamedFrom, root() + renamedTo));

    const Run run = qvpack({ "--json", "repair", "--restore-kept", "A.qvpack" });
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QMap<QString, QByteArray> expected = { { "objects/rock.3ds", "A's rock" }, { file, "my tree" },
                                           { "textures/rock.bmp", "A's texture" } };
    QMap<QString, QByteArray> found;
    // Folders are left out, so only files are compared. No file may remain under the old spelling,
    // and the kept version must sit under the new one.
    for (auto [path, bytes] : folder().asKeyValueRange()) {
        if (bytes != "dir")
            found.insert(path, bytes);
    }
    QCOMPARE(found, expected);
    QCOMPARE(run.json()["packages"].toArray().at(0)["restored"].toArray().toVariantList(),
             QVariantList{ root() + file });
    QVERIFY(filesBelow(m_env->resources() + "/Backups/Kept").isEmpty());
}

void TestInstallRepair::keptCopiesStayWithTheUserAfterUninstall()
{
    installA();
    QVERIFY(writeAll(root() + "objects/rock.3ds", "my rock"));
    QCOMPARE(qvpack({ "repair", "A.qvpack" }).exitCode, 0);

    const Run uninstall = qvpack({ "uninstall", "A.qvpack" });
    QVERIFY2(uninstall.exitCode == 0, uninstall.err.constData());
    // Filed away under the package's name and the date, and said where.
    const QStringList copies = filesBelow(m_env->resources() + "/Backups/Kept");
    QCOMPARE(copies.size(), 1);
    // The first path component of the single kept file is its dated folder.
    const QString folderName = copies.first().section(QLatin1Char('/'), 0, 0);
    // The folder name is the package name, a space, a year-month-day date, another space, and the
    // hour and minute joined by a hyphen.
    QVERIFY2(QRegularExpression("^A\\.qvpack \\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d$").match(folderName).hasMatch(),
             qPrintable(folderName));
    QCOMPARE(copies.first(), folderName + "/objects/rock.3ds");
    QCOMPARE(readAll(m_env->resources() + "/Backups/Kept/" + copies.first()), QByteArray("my rock"));
    QVERIFY2(uninstall.out.contains(
                 QDir::toNativeSeparators(m_env->resources() + "/Backups/Kept/" + folderName).toLocal8Bit()),
             uninstall.out.constData());

    // Installed again: nothing of the earlier install's kept versions is its.
    installA();
    QVERIFY(writeAll(root() + "objects/rock.3ds", "my second rock"));
    // The fresh install starts with an empty kept list, although the earlier install's copy still
    // sits in its dated folder.
    QCOMPARE(qvpack({ "--json", "check" }).json()["packages"].toArray().at(0)["kept"].toArray().size(), 0);
    const Run repair = qvpack({ "repair", "A.qvpack" });
    QVERIFY2(repair.exitCode == 0, repair.err.constData());
    // The new kept copy goes under Kept/A.qvpack, not into the dated folder.
    QCOMPARE(readAll(kept("objects/rock.3ds")), QByteArray("my second rock"));
    QCOMPARE(qvpack({ "repair", "--restore-kept", "A.qvpack" }).exitCode, 0);
    QCOMPARE(readAll(root() + "objects/rock.3ds"), QByteArray("my second rock"));
    // The dated copy from the earlier install is untouched by the new repair and restore.
    QCOMPARE(readAll(m_env->resources() + "/Backups/Kept/" + copies.first()), QByteArray("my rock"));
}

void TestInstallRepair::repairWritesAHandedOverFile_data()
{
    // Packages installed with --skip-existing over A's texture, in this
    // order, "NAME=BYTES" ("NAME=": listed, not carried); the last is given
    // the file when A is uninstalled.
    QTest::addColumn<QStringList>("needers");
    QTest::addColumn<bool>("repaired");
    // The last needer is given the file when A is uninstalled. "repaired" says whether some stored
    // copy holds the bytes its record describes.
    QTest::newRow("its own copy holds the bytes") << QStringList{ "B.qvpack=A's texture" } << true;
    QTest::newRow("another package's copy holds them") << QStringList{ "C.qvpack=A's texture", "B.qvpack=B's texture" }
                                                       << true;
    QTest::newRow("another package's copy, its own only listing it")
        << QStringList{ "C.qvpack=A's texture", "B.qvpack=" } << true;
    // Only B is installed, and its copy carries other bytes than A's, which is what the
    // handed-over record holds.
    QTest::newRow("no stored copy holds them") << QStringList{ "B.qvpack=B's texture" } << false;
    QTest::newRow("it lists the file without carrying it") << QStringList{ "B.qvpack=" } << false;
}

void TestInstallRepair::repairWritesAHandedOverFile()
{
    QFETCH(QStringList, needers);
    QFETCH(bool, repaired);
    installA();
    for (const QString &needer : needers) {
        const QString name = needer.section(QLatin1Char('='), 0, 0);
        // Everything after the first '=' is taken, and an empty string means the entry is listed
        // but not carried.
        const QByteArray bytes = needer.section(QLatin1Char('='), 1).toLatin1();
        PackageWriter writer;
        writer.title = "Ride";
        writer.trackFile = "loop.qvtrack";
        if (bytes.isEmpty())
            writer.addExcluded("textures\\", "rock.bmp");
        else
            writer.addFile("textures\\", "rock.bmp", bytes);
        // Each needer also carries its own file, named from the lower-cased first letter of its
        // package name. For example, "B.qvpack" gives objects\b.3ds holding "B.qvpack".
        writer.addFile("objects\\", name.left(1).toLower().toLatin1() + ".3ds", name.toLatin1());
        QVERIFY(writer.write(work(name)));
        // --skip-existing leaves A's texture in place, so the needer's own bytes for it are never
        // written.
        const Run run = qvpack({ "install", "--skip-existing", work(name) });
        QVERIFY2(run.exitCode == 0, run.err.constData());
    }
    QCOMPARE(qvpack({ "uninstall", "A.qvpack" }).exitCode, 0);
    // Uninstalling A hands the texture over instead of removing it, so it still holds A's bytes.
    QCOMPARE(readAll(root() + "textures/rock.bmp"), QByteArray("A's texture"));
    QVERIFY(QFile::remove(root() + "textures/rock.bmp"));
    // Also removes B's own file, which must be written again whatever happens to the texture.
    QVERIFY(QFile::remove(root() + "objects/b.3ds"));
    // The texture's record now belongs to B.
    QCOMPARE(states("B.qvpack").value("textures\\rock.bmp"), QString("missing"));

    const Run run = qvpack({ "repair", "B.qvpack" });
    // B's own file is written again either way.
    QCOMPARE(readAll(root() + "objects/b.3ds"), QByteArray("B.qvpack"));
    if (repaired) {
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(readAll(root() + "textures/rock.bmp"), QByteArray("A's texture"));
        QCOMPARE(qvpack({ "check", "--full" }).exitCode, 0);
    } else {
        // Said as it is: those bytes are nowhere to be written from, and
        // the file is left missing, not written with other bytes.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("textures\\rock.bmp: not repaired")
                     && run.err.contains("nor does any other package's stored copy"),
                 run.err.constData());
        // No other bytes are written in place of the missing ones.
        QVERIFY(!QFileInfo::exists(root() + "textures/rock.bmp"));
        QCOMPARE(states("B.qvpack").value("textures\\rock.bmp"), QString("missing"));
        QCOMPARE(states("B.qvpack").value("objects\\b.3ds"), QString("ok"));
    }
}

void TestInstallRepair::aKillAtAnyStepLeavesBeforeOrAfter_data()
{
    QTest::addColumn<QStringList>("command");
    // True only for the row that edits the repaired file again, so that restoring must also keep
    // the newer edit.
    QTest::addColumn<bool>("editedAgain"); // the repaired file, before the kept version goes back
    QTest::newRow("repair") << QStringList{ "repair", "A.qvpack" } << false;
    QTest::newRow("restore the kept version") << QStringList{ "repair", "--restore-kept", "A.qvpack" } << false;
    QTest::newRow("restore it over a newer edit") << QStringList{ "repair", "--restore-kept", "A.qvpack" } << true;
}

void TestInstallRepair::aKillAtAnyStepLeavesBeforeOrAfter()
{
    QFETCH(QStringList, command);
    QFETCH(bool, editedAgain);
    installA();
    // The restore rows need a kept version first, which this repair makes from "my own rock".
    if (command.contains("--restore-kept")) {
        QVERIFY(writeAll(root() + "objects/rock.3ds", "my own rock"));
        QCOMPARE(qvpack({ "repair", "A.qvpack" }).exitCode, 0);
    }
    if (editedAgain)
        QVERIFY(writeAll(root() + "objects/rock.3ds", "my newer rock"));
    // Gives every command something to do: Tree.3DS is missing, and the texture holds other bytes
    // of another size.
    QVERIFY(QFile::remove(root() + "objects/New/Tree.3DS"));
    QVERIFY(writeAll(root() + "textures/rock.bmp", "my own texture"));

    const QString resources = m_env->resources();
    // Builds one comparable state: the files below the root, each check state keyed "<check> " and
    // each backup keyed "<backup> ". The prefixes keep those keys apart from paths below the root.
    const auto state = [&] {
        // The next command finishes or undoes an interrupted change first;
        // anything of ours left below the root shows as a difference.
        const QMap<QString, QString> checked = states();
        QMap<QString, QByteArray> all = folder();
        for (auto file = checked.cbegin(); file != checked.cend(); ++file)
            all.insert("<check> " + file.key(), file.value().toLatin1());
        for (const QString &file : filesBelow(resources + "/Backups"))
            all.insert("<backup> " + file, readAll(resources + "/Backups/" + file));
        return all;
    };
    const QMap<QString, QByteArray> before = state();
    QTemporaryDir saved;
    // Saves both trees so that each killed run starts from exactly the state that "before"
    // describes.
    QVERIFY(copyTree(root(), saved.path() + "/root") && copyTree(resources, saved.path() + "/resources"));
    // The uninterrupted run gives "after", and it must differ from "before".
    QCOMPARE(qvpack(command).exitCode, 0);
    const QMap<QString, QByteArray> after = state();
    QVERIFY(after != before);

    bool finished = false;
    for (int n = 1; n <= 100 && !finished; ++n) {
        QVERIFY(restoreTree(saved.path() + "/root", root()) && restoreTree(saved.path() + "/resources", resources));
        // op:n stops qvpack before its nth file operation or registry write. Once n passes the
        // number of steps, the run completes and exits 0.
        m_qvpack->setEnvironment("QVPACKAGER_CRASH_AT", QStringLiteral("op:%1").arg(n));
        const Run killed = qvpack(command);
        // Cleared so that the check run inside state() is never stopped.
        m_qvpack->setEnvironment("QVPACKAGER_CRASH_AT", QString());
        finished = killed.exitCode == 0;
        // A stopped run reports exit code -1; any other failure is an error and fails the test.
        QVERIFY2(finished || killed.exitCode == -1, killed.err.constData());
        const QMap<QString, QByteArray> now = state();
        // Whatever step the kill hit, the next command must leave the state exactly as before or
        // as after.
        QVERIFY2(now == before || now == after,
                 qPrintable(QStringLiteral("killed at operation %1; against before: %2; against after: %3")
                                .arg(n).arg(differencesOf(before, now), differencesOf(after, now))));
        if (finished)
            QCOMPARE(now, after);
    }
    // The loop only ends early on a finished run, so the command must complete within 100 steps.
    QVERIFY(finished);
}

QTEST_GUILESS_MAIN(TestInstallRepair)
#include "tst_installrepair.moc"
