#ifndef DIAGNOSTICS_H
#define DIAGNOSTICS_H

#include <QLoggingCategory>

// What the program does step by step, for whoever looks into a fault: off by
// default, so a user's terminal stays quiet. QT_LOGGING_RULES=
// "quarvelo.diagnostics.debug=true" shows it (qvpack: QVPACK_DEBUG too).
Q_DECLARE_LOGGING_CATEGORY(qvDiagnostics)

#endif
