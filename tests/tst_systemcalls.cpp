// The calls only some systems have (openat2, O_TMPFILE, renameat2, linkat of
// an unnamed file) each have a portable way beside them. Every change must
// end the same either way: these tests turn each one off, in this process
// and in qvpack through QVPACKAGER_DISK_FALLBACKS, and kill a change at every
// step while the portable rename (a link, then an unlink) runs.

#include "files.h"
#include "packagewriter.h"
#include "qvpackrunner.h"
#include "systemcalls.h"
#include "testenv.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestSystemCalls : public QObject, private QvpackFixture
{
    Q_OBJECT

private slots:
    void init() { setUpQvpack(); }
    void cleanup()
    {
        for (const auto call : kCalls)
            SystemCalls::useFallback(call, false);
        tearDownQvpack();
    }

    void renameNoReplaceNeverReplaces_data();
    void renameNoReplaceNeverReplaces();
    void unnamedFileIsNamedOnlyWhenComplete_data();
    void unnamedFileIsNamedOnlyWhenComplete();
    void everyFallbackEndsTheSame_data();
    void everyFallbackEndsTheSame();
    void aKilledInstallWithThePortableRenameEndsBeforeOrAfter();

private:
    static constexpr SystemCalls::Call kCalls[] = { SystemCalls::Call::OpenBeneath, SystemCalls::Call::UnnamedFile,
                                                    SystemCalls::Call::RenameNoReplace,
                                                    SystemCalls::Call::LinkUnnamed };
    using Run = QvpackRunner::Run;
    Run qvpack(const QStringList &arguments) { return m_qvpack->run(arguments); }
    QString root() const { return m_env->root(); }
    // The files of the resource folder but the registry's own (its folders
    // Backups/ and Packages/, once made, are the program's and stay).
    QStringList resourcesWithoutRegistry() const
    {
        QStringList files = filesBelow(m_env->resources());
        files.erase(std::remove_if(files.begin(), files.end(),
                                   [](const QString &file) { return file.startsWith("Registry."); }),
                    files.end());
        return files;
    }
};

void TestSystemCalls::renameNoReplaceNeverReplaces_data()
{
    QTest::addColumn<bool>("portable");
    QTest::newRow("renameat2") << false;
    QTest::newRow("link and unlink") << true;
}

void TestSystemCalls::renameNoReplaceNeverReplaces()
{
    QFETCH(bool, portable);
    SystemCalls::useFallback(SystemCalls::Call::RenameNoReplace, portable);
    QTemporaryDir folder;
    QVERIFY(writeAll(folder.filePath("a"), "a") && writeAll(folder.filePath("b"), "b"));
    const int dir = ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(dir >= 0);
    QCOMPARE(SystemCalls::renameNoReplace(dir, "a", dir, "b"), EEXIST);
    QCOMPARE(readAll(folder.filePath("a")), QByteArray("a"));
    QCOMPARE(readAll(folder.filePath("b")), QByteArray("b"));
    QCOMPARE(SystemCalls::renameNoReplace(dir, "a", dir, "c"), 0);
    ::close(dir);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList({ "b", "c" }));
    QCOMPARE(readAll(folder.filePath("c")), QByteArray("a"));
}

void TestSystemCalls::unnamedFileIsNamedOnlyWhenComplete_data()
{
    QTest::addColumn<bool>("portable");
    QTest::newRow("O_TMPFILE") << false;
    QTest::newRow("none to be had") << true;
}

void TestSystemCalls::unnamedFileIsNamedOnlyWhenComplete()
{
    QFETCH(bool, portable);
    SystemCalls::useFallback(SystemCalls::Call::UnnamedFile, portable);
    QTemporaryDir folder;
    const int dir = ::open(QFile::encodeName(folder.path()).constData(), O_RDONLY | O_DIRECTORY);
    const int fd = SystemCalls::openUnnamed(dir, 0644);
    if (portable || !SystemCalls::enabled(SystemCalls::Call::UnnamedFile)) {
        // The caller then writes under a hidden name of its own.
        QCOMPARE(fd, -1);
        QCOMPARE(errno, EOPNOTSUPP);
        ::close(dir);
        return;
    }
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, "whole", 5), ssize_t(5));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(SystemCalls::linkUnnamed(fd, dir, "named"), 0);
    ::close(fd);
    ::close(dir);
    QCOMPARE(readAll(folder.filePath("named")), QByteArray("whole"));
}

void TestSystemCalls::everyFallbackEndsTheSame_data()
{
    QTest::addColumn<QString>("fallbacks");
    for (const char *row : { "", "openat2", "tmpfile", "renameat2", "linkat", "all" })
        QTest::newRow(*row ? row : "none") << QString::fromLatin1(row);
}

// An install over the simulator's own file, a check, a create and the
// uninstall, each with the calls named turned off: the same outcome, and
// nothing of ours left behind.
void TestSystemCalls::everyFallbackEndsTheSame()
{
    QFETCH(QString, fallbacks);
    m_qvpack->setEnvironment("QVPACKAGER_DISK_FALLBACKS", fallbacks);
    m_env->writeFile("objects/trees/oak.3ds", "the simulator's oak");
    m_env->writeFile("tracks/Loop.qvtrack", "the simulator's track");
    QVERIFY(writePackageOf(work("A.qvpack"), { { "objects\\trees\\", "oak.3ds", "A's oak" },
                                               { "objects\\new\\deep\\", "pine.3ds", "A's pine" } }));
    const auto before = snapshot(root());
    const auto resources = resourcesWithoutRegistry();

    const Run installed = qvpack({ "install", "--root", root(), work("A.qvpack") });
    QVERIFY2(installed.exitCode == 0, installed.err.constData());
    QCOMPARE(readAll(root() + "objects/trees/oak.3ds"), QByteArray("A's oak"));
    QCOMPARE(readAll(root() + "objects/new/deep/pine.3ds"), QByteArray("A's pine"));
    const Run checked = qvpack({ "--root", root(), "check", "--full" });
    QVERIFY2(checked.exitCode == 0, checked.err.constData());

    QVERIFY(QDir().mkpath(work("out")));
    const Run created = qvpack({ "--root", root(), "create", root() + "tracks/Loop.qvtrack", "-o", work("out/Loop.qvpack") });
    QVERIFY2(created.exitCode == 0, created.err.constData());
    QCOMPARE(filesBelow(work("out")), QStringList({ "Loop.qvpack" }));

    const Run uninstalled = qvpack({ "uninstall", "A.qvpack" });
    QVERIFY2(uninstalled.exitCode == 0, uninstalled.err.constData());
    QCOMPARE(snapshot(root()), before);
    QCOMPARE(resourcesWithoutRegistry(), resources);
}

// renameat2 turned off, the staged files are placed by a link and an
// unlink: a kill between the two leaves one file under both names, which
// the next command takes for placed. Killed at every step, the install
// leaves the folder before or after, with nothing of ours in it.
void TestSystemCalls::aKilledInstallWithThePortableRenameEndsBeforeOrAfter()
{
    m_qvpack->setEnvironment("QVPACKAGER_DISK_FALLBACKS", "renameat2");
    m_env->writeFile("objects/trees/oak.3ds", "the simulator's oak");
    QVERIFY(writePackageOf(work("A.qvpack"), { { "objects\\trees\\", "oak.3ds", "A's oak" },
                                               { "objects\\trees\\", "pine.3ds", "A's pine" },
                                               { "tracks\\", "loop.qvtrack", "A's track" } }));
    const QStringList install{ "install", "--root", root(), work("A.qvpack") };
    const QString resources = m_env->resources();
    QTemporaryDir saved;
    QVERIFY(copyTree(root(), saved.path() + "/root") && copyTree(resources, saved.path() + "/resources"));
    const auto before = snapshot(root());
    QCOMPARE(qvpack(install).exitCode, 0);
    const auto after = snapshot(root());

    bool finished = false;
    for (int n = 1; n <= 80 && !finished; ++n) {
        QVERIFY(restoreTree(saved.path() + "/root", root()) && restoreTree(saved.path() + "/resources", resources));
        m_qvpack->setEnvironment("QVPACKAGER_CRASH_AT", QStringLiteral("op:%1").arg(n));
        const Run killed = qvpack(install);
        m_qvpack->setEnvironment("QVPACKAGER_CRASH_AT", QString());
        finished = killed.exitCode == 0;
        QVERIFY2(finished || killed.exitCode == -1, killed.err.constData());
        const Run next = qvpack({ "packages" });
        QCOMPARE(next.exitCode, 0);
        const auto now = snapshot(root());
        QVERIFY2(now == before || now == after,
                 qPrintable(QStringLiteral("killed at operation %1: %2").arg(n).arg(differencesOf(after, now))));
    }
    QVERIFY(finished);
}

QTEST_GUILESS_MAIN(TestSystemCalls)
#include "tst_systemcalls.moc"
