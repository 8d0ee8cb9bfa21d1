#ifndef FILECOPY_H
#define FILECOPY_H

#include "operationresult.h"

#include <QString>

namespace FileCopy {

// Copies source to destination, replacing a file already there. The copy is
// written beside the destination and renamed over it only when complete, so a
// failed copy leaves an existing destination untouched; the result says why.
OperationResult copyReplacing(const QString &source, const QString &destination);

} // namespace FileCopy

#endif
