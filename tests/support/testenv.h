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

private:
    QTemporaryDir m_resources;
    QTemporaryDir m_root;
    QByteArray m_previous;
    bool m_hadPrevious;
};

#endif
