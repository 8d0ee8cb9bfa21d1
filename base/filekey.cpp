#include "filekey.h"

// One pass over the text: the start-up reads the keys of every entry of every
// installed package, so this stays cheap.
QString fileKey(const QString &relativePath)
{
    QString key;
    key.reserve(relativePath.size());
    const int size = relativePath.size();
    int start = 0;
    for (int i = 0; i <= size; ++i) {
        const bool separator = i == size || relativePath.at(i) == QLatin1Char('/') || relativePath.at(i) == QLatin1Char('\\');
        if (!separator)
            continue;
        const int length = i - start;
        const bool dot = length == 1 && relativePath.at(start) == QLatin1Char('.');
        if (length > 0 && !dot) {
            if (!key.isEmpty())
                key += QLatin1Char('\\');
            key += QStringView(relativePath).mid(start, length);
        }
        start = i + 1;
    }
    return key.toLower();
}

QString fileKey(const QString &directory, const QString &fileName)
{
    return fileKey(directory + QLatin1Char('\\') + fileName);
}

QString initialOwner()
{
    return QStringLiteral("-Initial-");
}
