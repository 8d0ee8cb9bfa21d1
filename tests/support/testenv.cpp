/*
 * Gives each test its own resource folder by pointing QVPACKAGER_RESOURCES at a temporary
 * directory for as long as the object lives. Afterwards the earlier value is put back, or the
 * variable is unset if it was unset before. Resolving switches whether SimulatorRoot may resolve
 * beneath for one scope.
 */
#include "testenv.h"

#include "files.h"
#include "simulatorroot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TestEnv::TestEnv()
    : m_previous(qgetenv("QVPACKAGER_RESOURCES"))
    , m_hadPrevious(qEnvironmentVariableIsSet("QVPACKAGER_RESOURCES"))
{
    qputenv("QVPACKAGER_RESOURCES", m_resources.path().toLocal8Bit());
}

TestEnv::~TestEnv()
{
    // m_hadPrevious tells a variable that was set but empty apart from one that was never set.
    if (m_hadPrevious)
        qputenv("QVPACKAGER_RESOURCES", m_previous);
    else
        qunsetenv("QVPACKAGER_RESOURCES");
}

QString TestEnv::writeFile(const QString &relativePath, const QByteArray &contents) const
{
    const QString path = root() + relativePath;
    if (!writeAll(path, contents))
        qFatal("TestEnv: cannot write %s", qPrintable(path));
    return path;
}

TestEnv::Resolving::Resolving(bool beneath)
{
    QvPack::SimulatorRoot::setResolveBeneathAllowed(beneath);
}

TestEnv::Resolving::~Resolving()
{
    // The flag always goes back to allowed, whatever it was before the Resolving was made.
    QvPack::SimulatorRoot::setResolveBeneathAllowed(true);
}

QByteArray TestEnv::Resolving::rowName(bool beneath, const char *row)
{
    // rowName(false, "x") gives "portable, x".
    return QByteArray(beneath ? "beneath, " : "portable, ") + row;
}
