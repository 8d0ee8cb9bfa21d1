#include "crashpoint.h"

#include <QByteArray>
#include <csignal>
#include <mutex>

void crashPoint(const char *point)
{
    // Read at every point, so that a test may set it in a process that has
    // passed some already; "op:N" counts from the moment it was set.
    static std::mutex mutex;
    static QByteArray seen;
    static int operations = 0;
    const QByteArray wanted = qgetenv("QVPACKAGER_CRASH_AT");
    if (wanted.isEmpty())
        return;
    if (wanted == point)
        ::raise(SIGKILL);
    if (qstrcmp(point, "op") != 0 || !wanted.startsWith("op:"))
        return;
    std::lock_guard<std::mutex> lock(mutex);
    if (wanted != seen) {
        seen = wanted;
        operations = 0;
    }
    if (++operations == wanted.mid(3).toInt())
        ::raise(SIGKILL);
}
