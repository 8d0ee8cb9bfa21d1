#ifndef TESTENV_H
#define TESTENV_H

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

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
    // (as where openat2 is missing) unless beneath is true; the default again after.
    class Resolving
    {
    public:
        explicit Resolving(bool beneath);
        ~Resolving();
        Resolving(const Resolving &) = delete;
        Resolving &operator=(const Resolving &) = delete;
    };

private:
    QTemporaryDir m_resources;
    QTemporaryDir m_root;
    QByteArray m_previous;
    bool m_hadPrevious;
};

#endif
