/*
 * Reruns a test function and data row in a child process started under `unshare` with private
 * mount propagation, and takes the child's result as its own. Before that, a probe made once per
 * process checks that a tmpfs can be mounted there at all. The child knows it is the rerun by an
 * environment variable, and only there does TmpfsMount mount a tmpfs limited in bytes and inodes;
 * the mount is detached when the TmpfsMount is destroyed.
 */
#include "privatemounts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

namespace {

const char kInside[] = "QV_INSIDE_PRIVATE_MOUNTS";

QStringList unshare()
{
    return { QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private") };
}

// Why no tmpfs can be mounted in a private namespace here, or empty.
QString whyNoPrivateMounts()
{
    // The static lambda runs the probe once per process; every later call returns the cached
    // reason.
    static const QString why = [] {
        QTemporaryDir folder;
        QProcess probe;
        probe.setProcessChannelMode(QProcess::MergedChannels);
        // The folder goes in as "$1", with the first "sh" filling "$0", so the path needs no
        // quoting in the script. The mount dies with unshare's namespace, and the QTemporaryDir is
        // removed when the lambda returns.
        probe.start(QStringLiteral("unshare"),
                    unshare() + QStringList{ QStringLiteral("sh"), QStringLiteral("-c"),
                                             QStringLiteral("mount -t tmpfs -o size=4k tmpfs \"$1\""),
                                             QStringLiteral("sh"), folder.path() });
        if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit)
            return QStringLiteral("unshare could not be run: %1").arg(probe.errorString());
        // A nonzero exit makes the merged output the reason, such as mount's own error message.
        if (probe.exitCode() != 0)
            return QString::fromLocal8Bit(probe.readAll()).trimmed();
        return QString();
    }();
    return why;
}

} // namespace

namespace PrivateMounts {

bool inside()
{
    return qEnvironmentVariableIsSet(kInside);
}

void runInside()
{
    const QString why = whyNoPrivateMounts();
    if (!why.isEmpty()) {
        if (qEnvironmentVariableIsSet("QV_NO_MOUNT_TESTS"))
            QSKIP(qPrintable(QStringLiteral("No private mounts here (QV_NO_MOUNT_TESTS is set): ") + why));
        QFAIL(qPrintable(QStringLiteral("A tmpfs cannot be mounted in a private namespace (%1). These tests need "
                                        "root; set QV_NO_MOUNT_TESTS to skip them where that cannot be had.")
                             .arg(why)));
    }
    // QtTest accepts "function:tag" as an argument, so the child runs just this function and this
    // row.
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        function += QLatin1Char(':') + QString::fromLocal8Bit(QTest::currentDataTag());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kInside), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The child is this same test binary with the marker variable set, so its
    // QV_IN_PRIVATE_MOUNTS() sees inside() as true and runs the test body instead of starting
    // another child.
    child.start(QStringLiteral("unshare"), unshare() + QStringList{ QCoreApplication::applicationFilePath(), function });
    // A guard against a hang, not a measure of speed.
    const bool ended = child.waitForFinished(240000);
    const QByteArray output = child.readAll();
    // A timeout, a crash or a nonzero exit counts as failure, and whatever the child printed
    // becomes the message.
    if (!ended || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        QFAIL(qPrintable(QStringLiteral("In a private mount namespace:\n") + QString::fromLocal8Bit(output)));
    // A row that skipped there is no pass here.
    if (output.contains("SKIP   :"))
        QSKIP(qPrintable(QString::fromLocal8Bit(output)));
}

} // namespace PrivateMounts

TmpfsMount::TmpfsMount(const QString &folder, qint64 bytes, qint64 inodes)
    : m_folder(folder)
{
    // Outside the namespace nothing is mounted, and the error left in m_error also keeps the
    // destructor from unmounting.
    if (!PrivateMounts::inside()) {
        m_error = QStringLiteral("not in a private mount namespace");
        return;
    }
    QDir().mkpath(folder);
    // For example, bytes 8192 and inodes 3 give "size=8192,nr_inodes=3".
    const QByteArray options = QStringLiteral("size=%1,nr_inodes=%2").arg(bytes).arg(inodes).toLatin1();
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) != 0)
        m_error = QStringLiteral("tmpfs (%1) on %2: %3").arg(QString::fromLatin1(options), folder,
                                                               QString::fromLocal8Bit(std::strerror(errno)));
}

TmpfsMount::~TmpfsMount()
{
    // Only a successful mount is undone. MNT_DETACH unmounts lazily, so files still open under the
    // folder do not make the unmount fail.
    if (m_error.isEmpty())
        ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
}

qint64 pageSize()
{
    return qint64(::sysconf(_SC_PAGESIZE));
}
