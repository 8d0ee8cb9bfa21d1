#ifndef FUZZ_SANDBOX_H
#define FUZZ_SANDBOX_H

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

// A simulator root with a folder beside it that nothing may touch. The root
// holds links leading out of it, so a target that follows them gets caught.
class Sandbox
{
public:
    Sandbox();

    QString root() const { return m_base.path() + QStringLiteral("/root/"); }
    QString outside() const { return m_base.path() + QStringLiteral("/outside/"); }
    // A path in the base folder for the fuzzer's own input file.
    QString input(const QString &name) const { return m_base.path() + QLatin1Char('/') + name; }

    // Writes a file below the root (folders created); used to lay out fixtures.
    void writeBelowRoot(const QString &relativePath, const QByteArray &contents) const;
    // Remembers how the root and the outside folder look now.
    void remember();
    // Aborts with a message when the outside folder changed, or when the root
    // differs from what remember() saw and rootToo is set.
    void checkUnchanged(bool rootToo, const char *when) const;
    // Aborts unless the folder of path lies inside the root once links are resolved.
    void checkInsideRoot(const QString &path, const char *what) const;

    static void writeAll(const QString &path, const QByteArray &contents);

private:
    QTemporaryDir m_base;
    QMap<QString, QByteArray> m_root;
    QMap<QString, QByteArray> m_outside;
};

#endif
