/*
 * Checks entry paths read from a package before they are used to build file names, and turns
 * capitalised category folder names to lower case. unsafeEntryPathReason returns an empty string
 * for an acceptable path and otherwise the first reason it finds, testing in a fixed order, so a
 * path with both a control character and a ".." reports the control character.
 */
#include "entrypath.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>

namespace QvPack {

namespace {

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool isControl(unsigned char c)
{
    // Refuses C0 bytes, DEL and the C1 range 0x80 to 0x9F.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool startsAbsolute(const QByteArray &path)
{
    if (path.isEmpty())
        return false;
    if (isSeparator(path.at(0)))
        return true;
    const char first = path.at(0);
    const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    // Besides a leading slash or backslash, a drive prefix such as "C:" counts as absolute.
    return letter && path.size() >= 2 && path.at(1) == ':';
}

bool hasControl(const QByteArray &text)
{
    for (char c : text) {
        if (isControl(static_cast<unsigned char>(c)))
            return true;
    }
    return false;
}

bool isDotComponent(const QByteArray &component)
{
    return component == "." || component == "..";
}

} // namespace

QByteArray normaliseCategories(QByteArray directory)
{
    static const char *const categories[][2] = {
        { "Objects", "objects" },   { "Cartextures", "cartextures" },
        { "Elements", "elements" }, { "Environments", "environments" },
        { "Tracks", "tracks" },     { "Teratextures", "teratextures" },
    };
    // Each replace changes every occurrence anywhere in the text, so "Tracks/Objects" becomes
    // "tracks/objects".
    for (const auto &category : categories)
        directory.replace(category[0], category[1]);
    return directory;
}

QString unsafeEntryPathReason(const QByteArray &directory, const QByteArray &fileName)
{
    if (hasControl(directory) || hasControl(fileName))
        return QObject::tr("Its path holds a control character.");
    if (startsAbsolute(directory) || startsAbsolute(fileName))
        return QObject::tr("Its path is absolute.");
    if (fileName.isEmpty())
        return QObject::tr("Its file name is empty.");
    for (char c : fileName) {
        if (isSeparator(c))
            return QObject::tr("Its file name holds a path separator.");
    }
    if (isDotComponent(fileName))
        return QObject::tr("Its path holds a \".\" or \"..\" component.");

    // Components between separators; only the one after the final separator may be empty.
    int start = 0;
    // i runs one past the end so the last component is checked too. Example: "a//b" has an empty
    // component ending at i 2 and is refused, while "a/b/" ends with an empty one at the end,
    // which is allowed, as is an empty directory.
    for (int i = 0; i <= directory.size(); ++i) {
        if (i < directory.size() && !isSeparator(directory.at(i)))
            continue;
        const QByteArray component = directory.mid(start, i - start);
        if (isDotComponent(component))
            return QObject::tr("Its path holds a \".\" or \"..\" component.");
        if (component.isEmpty() && i < directory.size())
            return QObject::tr("Its path holds an empty folder name.");
        start = i + 1;
    }
    return QString();
}

} // namespace QvPack
