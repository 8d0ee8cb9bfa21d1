#ifndef FILECOPY_H
#define FILECOPY_H

#include <QString>

namespace FileCopy {

// Copies source to destination, replacing a file already there. The copy is
// written beside the destination and renamed over it only when complete, so a
// failed copy leaves an existing destination untouched; error says why.
bool copyReplacing(const QString &source, const QString &destination, QString *error = nullptr);

} // namespace FileCopy

#endif
