#ifndef TESTENV_H
#define TESTENV_H

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include "simulatorroot.h"

// A temporary resource folder (through QVPACKAGER_RESOURCES) and a temporary
// simulator root, removed again when the test ends.
class TestEnv
{
public:
    TestEnv();
    ~TestEnv();

    QString resources() const { return m_resources.path(); }
    QString root() const { return m_root.path() + QLatin1Char('/'); }

    // Writes contents to root() + relativePath (with "/" separators), creating folders.
    QString writeFile(const QString &relativePath, const QByteArray &contents) const;

    // While it lives, paths below the root are resolved the portable way
    // (as where openat2 is missing) unless beneath is true; the default again
    // after. Tests take it through QV_RESOLVE_PATHS.
    class Resolving
    {
    public:
        explicit Resolving(bool beneath);
        ~Resolving();
        Resolving(const Resolving &) = delete;
        Resolving &operator=(const Resolving &) = delete;

        // Both ways, and the name of a data row for one of them.
        static constexpr bool kBothWays[] = { true, false };
        static QByteArray rowName(bool beneath, const char *row);
    };

private:
    QTemporaryDir m_resources;
    QTemporaryDir m_root;
    QByteArray m_previous;
    bool m_hadPrevious;
};

// Resolves paths below the root the given way for the rest of the test
// function; skips it where the system cannot resolve below a folder handle.
#define QV_RESOLVE_PATHS(beneath)                                                   \
    if ((beneath) && !QvPack::SimulatorRoot::resolvesBeneath())                     \
        QSKIP("This system cannot resolve paths below a folder handle.");          \
    const TestEnv::Resolving resolvingPaths(beneath)

#endif
