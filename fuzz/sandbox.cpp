#include "sandbox.h"

#include "files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

Sandbox::Sandbox()
{
    QDir().mkpath(root() + QStringLiteral("objects"));
    QDir().mkpath(root() + QStringLiteral("tracks"));
    QDir().mkpath(outside());
    writeAll(outside() + QStringLiteral("target.txt"), "outside");
    QFile::link(outside(), root() + QStringLiteral("objects/escape"));
    QFile::link(outside() + QStringLiteral("target.txt"), root() + QStringLiteral("objects/link.txt"));
    remember();
}

void Sandbox::writeBelowRoot(const QString &relativePath, const QByteArray &contents) const
{
    writeAll(root() + relativePath, contents);
}

void Sandbox::remember()
{
    m_root = snapshot(root());
    m_outside = snapshot(outside());
}

void Sandbox::checkUnchanged(bool rootToo, const char *when) const
{
    if (snapshot(outside()) != m_outside) {
        std::fprintf(stderr, "The folder beside the root changed %s\n", when);
        std::abort();
    }
    if (rootToo && snapshot(root()) != m_root) {
        std::fprintf(stderr, "The root differs from before %s\n", when);
        std::abort();
    }
}

void Sandbox::checkInsideRoot(const QString &path, const char *what) const
{
    const QString canonicalRoot = QFileInfo(root()).canonicalFilePath() + QLatin1Char('/');
    // The file and some of its folders may not exist (yet, or any more): resolve
    // the nearest folder that does, and let the rest be plain names. The file
    // itself may be a link: writing replaces the link, never what it points to
    // (the snapshot of the outside folder catches the opposite).
    QString existing = QFileInfo(path).path();
    QString rest = QFileInfo(path).fileName();
    while (!QFileInfo::exists(existing) && existing != QFileInfo(existing).path()) {
        rest = QFileInfo(existing).fileName() + QLatin1Char('/') + rest;
        existing = QFileInfo(existing).path();
    }
    const QString resolved = QFileInfo(existing).canonicalFilePath() + QLatin1Char('/') + rest;
    const bool plainRest = !rest.split(QLatin1Char('/')).contains(QStringLiteral(".."));
    if (!resolved.startsWith(canonicalRoot) || !plainRest) {
        std::fprintf(stderr, "%s outside the root: %s\n", what, qPrintable(path));
        std::abort();
    }
}

void Sandbox::writeAll(const QString &path, const QByteArray &contents)
{
    if (!::writeAll(path, contents)) {
        std::fprintf(stderr, "Cannot write %s\n", qPrintable(path));
        std::abort();
    }
}
