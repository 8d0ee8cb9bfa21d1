/*
 * Checks the directory and file name a package gives for an entry before they are used on disk,
 * and lower-cases category folder names. unsafeEntryPathReason makes one pass over each string to
 * collect flags, then reports a single reason in a fixed priority: control character, absolute
 * path, empty file name, separator in the file name, dot component, empty component.
 */
#include "entrypath.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>

#include <algorithm>

namespace QvPack {

namespace {

bool isSeparator(char c)
{
    // Both separators count on every platform, since a package may use either.
    return c == '\\' || c == '/';
}

bool isControl(unsigned char c)
{
    // C0 controls (NUL included), DEL and the C1 range. Because bytes are read as unsigned,
    // Latin-1 letters from 0xA0 upward pass.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool startsAbsolute(QByteArrayView path)
{
    if (path.isEmpty())
        return false;
    if (isSeparator(path.at(0)))
        return true;
    const char first = path.at(0);
    const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    // A letter followed by ":" counts as absolute even without a separator, as in "C:foo".
    return letter && path.size() >= 2 && path.at(1) == ':';
}

bool isDotComponent(QByteArrayView component)
{
    const qsizetype size = component.size();
    // Only "." and ".." match; "..." and ".a" do not.
    return (size == 1 || size == 2) && component.at(0) == '.' && component.at(size - 1) == '.';
}

} // namespace

QByteArray normaliseCategories(QByteArray directory)
{
    static const char *const categories[][2] = {
        { "Objects", "objects" },   { "Cartextures", "cartextures" },
        { "Elements", "elements" }, { "Environments", "environments" },
        { "Tracks", "tracks" },     { "Teratextures", "teratextures" },
    };
    // Most directories are in lower case already: looking first spares copies.
    const bool upper = std::any_of(directory.cbegin(), directory.cend(), [](char c) { return c >= 'A' && c <= 'Z'; });
    // Without an upper-case ASCII letter, no category name can be present, so the directory is
    // returned as given.
    if (!upper)
        return directory;
    for (const auto &category : categories) {
        // Matches anywhere, even inside a longer name. Example: "Tracks/MyObjects" becomes
        // "tracks/Myobjects".
        if (directory.contains(category[0]))
            directory.replace(category[0], category[1]);
    }
    return directory;
}

QString unsafeEntryPathReason(const QByteArray &directory, const QByteArray &fileName)
{
    // One pass over each string (every entry is checked when a package is
    // opened and again before it is written); the reasons keep their order.
    bool control = false;
    bool fileNameSeparator = false;
    for (const char c : fileName) {
        control = control || isControl(static_cast<unsigned char>(c));
        fileNameSeparator = fileNameSeparator || isSeparator(c);
    }
    // The first bad component of the directory; only the one after the final
    // separator may be empty.
    enum class Component { Fine, Dot, Empty } component = Component::Fine;
    qsizetype start = 0;
    // Runs one step past the end so the last component is examined at i == size.
    for (qsizetype i = 0; i <= directory.size(); ++i) {
        if (i < directory.size()) {
            const char c = directory.at(i);
            control = control || isControl(static_cast<unsigned char>(c));
            if (!isSeparator(c))
                continue;
        }
        // Only the first bad component is recorded; later ones cannot change the kind.
        if (component == Component::Fine) {
            const QByteArrayView name(directory.constData() + start, i - start);
            // Example: "a//b" finds an empty component at i == 2. "a/" ends with an empty name at
            // i == size, which is allowed, and an empty directory passes the same way.
            if (isDotComponent(name))
                component = Component::Dot;
            else if (name.isEmpty() && i < directory.size())
                component = Component::Empty;
        }
        start = i + 1;
    }

    // The order of these checks decides which single reason a path with several faults reports.
    if (control)
        return QObject::tr("Its path holds a control character.");
    if (startsAbsolute(directory) || startsAbsolute(fileName))
        return QObject::tr("Its path is absolute.");
    if (fileName.isEmpty())
        return QObject::tr("Its file name is empty.");
    if (fileNameSeparator)
        return QObject::tr("Its file name holds a path separator.");
    // A file name of "." or ".." is refused here; a file name holding a separator was already
    // refused above.
    if (isDotComponent(fileName) || component == Component::Dot)
        return QObject::tr("Its path holds a \".\" or \"..\" component.");
    if (component == Component::Empty)
        return QObject::tr("Its path holds an empty folder name.");
    return QString();
}

} // namespace QvPack
