#include "common.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace Common {


QByteArray latin1Bytes(const QString &text)
{
    return text.toLatin1();
}

// Example: "ŁódźŁ" gives "Łź". The "ó" fits in Latin-1 and is skipped, and the second "Ł" is
// already in found. The contains() check keeps the order of first appearance.
QString charactersOutsideLatin1(const QString &text)
{
    QString found;
    // Code points, so a character beyond 16 bits is named whole.
    for (const char32_t c : text.toUcs4()) {
        if (c <= 0xff)
            continue;
        const QString character = QString::fromUcs4(&c, 1);
        if (!found.contains(character))
            found += character;
    }
    return found;
}

namespace {

// Letters and signs without a decomposition into a Latin-1 base and marks.
char32_t plainForm(char32_t c, const char **several)
{
    *several = nullptr;
    // Three outcomes: a nonzero single replacement; 0 with *several set to a multi-letter
    // spelling; or 0 with *several null, which leaves latin1Spelling to try Unicode decomposition.
    switch (c) {
    case 0x0141: return U'L';  // Ł
    case 0x0142: return U'l';  // ł
    case 0x0110: return U'D';  // Đ
    case 0x0111: return U'd';  // đ
    case 0x0126: return U'H';  // Ħ
    case 0x0127: return U'h';  // ħ
    case 0x0166: return U'T';  // Ŧ
    case 0x0167: return U't';  // ŧ
    case 0x0131: return U'i';  // ı
    case 0x0138: return U'k';  // ĸ
    case 0x0152: *several = "OE"; return 0; // Œ
    case 0x0153: *several = "oe"; return 0; // œ
    case 0x0132: *several = "IJ"; return 0; // Ĳ
    case 0x0133: *several = "ij"; return 0; // ĳ
    case 0x2018: case 0x2019: case 0x201A: case 0x2032: return U'\'';
    case 0x201C: case 0x201D: case 0x201E: case 0x2033: return U'"';
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2212: return U'-';
    case 0x2026: *several = "..."; return 0; // …
    case 0x20AC: *several = "EUR"; return 0; // €
    default: return 0;
    }
}

} // namespace

QString latin1Spelling(const QString &text)
{
    QString spelt;
    for (const char32_t c : text.toUcs4()) {
        // Every Latin-1 code point, control characters included, is copied unchanged.
        if (c <= 0xff) {
            spelt += QChar(c);
            continue;
        }
        const char *several = nullptr;
        // A nonzero plain form wins. *several is looked at only when plainForm returned 0.
        if (const char32_t plain = plainForm(c, &several)) {
            spelt += QChar(plain);
            continue;
        }
        if (several) {
            spelt += QLatin1String(several);
            continue;
        }
        // The base letter and its marks; the marks go, a base outside Latin-1 too.
        const QString decomposed = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_D);
        // Example: "ź" decomposes to "z" followed by a combining acute above 0xff, so only "z" is
        // kept. A character with no decomposition, such as an ideograph, stays whole above 0xff
        // and is dropped.
        for (const char32_t part : decomposed.toUcs4()) {
            if (part <= 0xff)
                spelt += QChar(part);
        }
    }
    return spelt;
}

QString latin1Proposal(const QString &text)
{
    // Text that already fits comes back untouched, spaces included. The space tidying below
    // applies only to text that had to change.
    if (fitsLatin1(text))
        return text;
    QStringList lines = latin1Spelling(text).split(QLatin1Char('\n'));
    for (QString &line : lines) {
        QString tidy;
        tidy.reserve(line.size());
        for (const QChar c : std::as_const(line)) {
            // Skips a space at a line's start or one that follows another space. This collapses
            // every run of spaces in the line, including runs the text already had.
            if (c == QLatin1Char(' ') && (tidy.isEmpty() || tidy.endsWith(QLatin1Char(' '))))
                continue;
            tidy += c;
        }
        // Example: "Demo Loop 東京" is spelt "Demo Loop " because the ideographs are dropped; the
        // trailing space is chopped here.
        while (tidy.endsWith(QLatin1Char(' ')))
            tidy.chop(1);
        line = tidy;
    }
    return lines.join(QLatin1Char('\n'));
}

QString namedOutsideLatin1(const QString &text)
{
    QStringList named;
    for (const char32_t c : charactersOutsideLatin1(text).toUcs4())
        named << QLatin1Char('"') + QString::fromUcs4(&c, 1) + QLatin1Char('"');
    return named.join(QStringLiteral(", "));
}

QString latin1Problem(const QString &text)
{
    if (fitsLatin1(text))
        return QString();
    // The message lists the characters; the caller puts in front of it what the text is.
    QString problem = QCoreApplication::translate("Common", "holds characters that cannot be stored: %1")
                          .arg(namedOutsideLatin1(text));
    const QString spelling = latin1Proposal(text);
    // The proposal is empty when every character was dropped. Example: "東京" spells to "", so no
    // "could be written" part is added.
    if (!spelling.isEmpty())
        problem += QCoreApplication::translate("Common", "; it could be written \"%1\"").arg(spelling);
    return problem;
}

bool fitsLatin1(const QString &text)
{
    // A round trip: latin1Bytes turns characters outside Latin-1 into "?", so the read-back
    // differs from text. A "?" already in text round-trips unchanged and counts as fitting.
    return latin1Text(latin1Bytes(text)) == text;
}

QString throughLatin1(const QString &text)
{
    return latin1Text(latin1Bytes(text));
}

QString absoluteCleanPath(const QString &path)
{
    if (path.isEmpty())
        return QString();
    // A relative path is resolved against the current folder at the time of the call, so the
    // result depends on when it is called.
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // Examples: "a/b" gives "a", "b" gives ".", and "/b" gives "/". Only the last "/" counts, so
    // "a/b/" gives "a/b".
    return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString folderPath(const QString &path)
{
    QString folder = absoluteCleanPath(path);
    // The empty check keeps a missing path empty instead of turning it into "/".
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QString resourceDirectoryFor(const QString &executableDir)
{
    // The variable wins even when its folder does not exist. A relative value is taken from the
    // current folder.
    const QString fromEnvironment = qEnvironmentVariable("QVPACKAGER_RESOURCES");
    if (!fromEnvironment.isEmpty())
        return QDir::cleanPath(QDir(fromEnvironment).absolutePath());

    // Example: executableDir "/Apps/P.app/Contents/MacOS" gives "/Apps/P.app/Contents/Resources".
    // It is used only when it is an existing folder.
    const QString bundled = QDir::cleanPath(QDir(executableDir + QStringLiteral("/../Resources")).absolutePath());
    if (QFileInfo(bundled).isDir())
        return bundled;

    // An installed program must never write next to its executable in a system folder.
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

QString resourceDirectory()
{
    return resourceDirectoryFor(QCoreApplication::applicationDirPath());
}

} // namespace Common
