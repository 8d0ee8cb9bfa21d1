#include "diagnostics.h"

// Warnings and worse are shown; debug and info messages only when asked for.
Q_LOGGING_CATEGORY(qvDiagnostics, "quarvelo.diagnostics", QtWarningMsg)
