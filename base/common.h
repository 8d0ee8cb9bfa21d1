#ifndef COMMON_H
#define COMMON_H

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace Common {

// The one place where text meets the 8-bit strings of packages (and of the
// Settings.xml of earlier versions): they are Latin-1. Characters outside
// Latin-1 become "?"; callers that store what a user typed check it first
// with latin1Problem(), so that nothing is stored as "?" unasked.
QByteArray latin1Bytes(const QString &text);
// The text 8-bit bytes stand for: every byte is the Latin-1 character of its value.
inline QString latin1Text(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes);
}

// The distinct characters of text that latin1Bytes cannot keep (outside Latin-1),
// in the order they first appear; empty when every character can be stored.
QString charactersOutsideLatin1(const QString &text);

// Whether latin1Bytes keeps every character of text.
bool fitsLatin1(const QString &text);

// Those characters quoted and listed for a message: "\"Ł\", \"ź\"".
QString namedOutsideLatin1(const QString &text);

// A spelling of text that Latin-1 can hold, to propose where text cannot be
// stored as it is: a character outside Latin-1 loses its accents and marks
// ("ź" becomes "z"), a few letters that have none to lose are written as
// their base letter ("Ł" as "L", "Đ" as "D"), typographic quotes and dashes
// as their plain forms. Characters none of that helps (other scripts) are
// left out. Latin-1 characters ("ó", "Ø", "ß") are kept as they are.
QString latin1Spelling(const QString &text);

// latin1Spelling() as a person would write it: where characters were left
// out, the spaces they stood between become one, and no line starts or ends
// with a space ("Demo Loop 東京" becomes "Demo Loop", not "Demo Loop ").
// Text that Latin-1 holds as it is comes back unchanged.
QString latin1Proposal(const QString &text);

// Why text cannot be kept in the 8-bit strings of packages and settings, or
// empty when it can: "holds characters that cannot be stored: \"Ł\", \"ź\"",
// followed by the spelling proposed, when there is one, as "; it could be
// written \"Lódz\"". The caller says what text is ("The title ...").
QString latin1Problem(const QString &text);

// What the 8-bit strings of packages keep of text: latin1Bytes read back,
// so characters outside Latin-1 are "?".
QString throughLatin1(const QString &text);

// path made absolute (a relative one is taken from the current folder) and
// clean: no ".", ".." or doubled separators, no final "/". Empty stays empty:
// no path at all, never the current folder.
QString absoluteCleanPath(const QString &path);

// A folder as the program keeps it: absoluteCleanPath() ending in "/".
QString folderPath(const QString &path);

// The folder path lies in, as QFileInfo(path).path() gives it ("." for a bare
// name, "/" for a path just below the root), without looking at the disk.
QString parentPath(const QString &path);

// The resource folder for an executable in executableDir:
//  1. $QVPACKAGER_RESOURCES when set;
//  2. executableDir + "/../Resources", cleaned and absolute, when that folder exists;
//  3. otherwise the per-user application data folder.
// Pure: creates nothing, so it can be tested without moving the program.
QString resourceDirectoryFor(const QString &executableDir);

// resourceDirectoryFor(the running executable's folder); it is made where it
// is missing by the first start (ResourceFiles::makeFolder).
QString resourceDirectory();

} // namespace Common

#endif
