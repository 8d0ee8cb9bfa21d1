/*
 * Builds case-insensitive keys for files: the path is split on either slash, empty and "." parts
 * are dropped, and the rest is joined with backslashes and lowercased.
 */
#include "filekey.h"

#include <QStringList>

QString FileKey(const QString &relativePath)
{
    QStringList parts;
    int start = 0;
    // i equal to the size acts as a final separator, so the last part is kept; "Data/./Sub//A.TXT"
    // gives "data\sub\a.txt".
    for (int i = 0; i <= relativePath.size(); ++i) {
        if (i < relativePath.size() && relativePath.at(i) != QLatin1Char('/') && relativePath.at(i) != QLatin1Char('\\'))
            continue;
        const QString part = relativePath.mid(start, i - start);
        if (!part.isEmpty() && part != QLatin1String("."))
            parts << part;
        start = i + 1;
    }
    return parts.join(QLatin1Char('\\')).toLower();
}

QString FileKey(const QString &directory, const QString &fileName)
{
    return FileKey(directory + QLatin1Char('\\') + fileName);
}

QString InitialOwner()
{
    return QStringLiteral("-Initial-");
}
