#ifndef OWNEDSTRING_H
#define OWNEDSTRING_H

#include "fileoperations.h"

#include <QByteArray>
#include <cstdlib>
#include <cstring>

// Every string an archive holds is its own malloc'ed copy, freed with free().
namespace QvPack {

inline char *copyString(const char *text, size_t length)
{
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (!copy)
        std::abort();
    if (length > 0)
        std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

inline char *copyString(const char *text)
{
    return text ? copyString(text, std::strlen(text)) : copyString("", 0);
}

inline char *copyString(const QByteArray &text)
{
    return copyString(text.constData(), std::strlen(text.constData()));
}

// Takes a string from FileOperations::ReadString, which may be the shared empty one.
inline char *adoptReadString(char *text)
{
    return text == FileOperations::emptyString() ? copyString("", 0) : text;
}

inline void replaceString(char **slot, char *value)
{
    std::free(*slot);
    *slot = value;
}

} // namespace QvPack

#endif
