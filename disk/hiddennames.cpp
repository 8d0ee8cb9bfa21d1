/*
 * Builds and recognises the hidden names a change gives files. word() holds the fixed word of each
 * kind, of() joins the parts, asideKindOf() accepts only the two set-aside words, and isChangeId()
 * checks the ids that newChangeId() makes.
 */
#include "hiddennames.h"

#include <QDateTime>
#include <QRandomGenerator>

namespace HiddenNames {

QString word(Kind kind)
{
    switch (kind) {
    case Kind::Staged:
        return QStringLiteral("qvpart");
    case Kind::Replaced:
        return QStringLiteral("qvkeep");
    case Kind::Deleted:
        return QStringLiteral("qvdel");
    }
    return QString();
}

QString of(const QString &name, Kind kind, const QString &changeId)
{
    // For example of("oak.3ds", Kind::Staged, "k2x9") gives ".oak.3ds.qvpart-k2x9".
    return QLatin1Char('.') + name + QLatin1Char('.') + word(kind) + QLatin1Char('-') + changeId;
}

bool asideKindOf(const QString &text, Kind *kind)
{
    for (const Kind candidate : { Kind::Replaced, Kind::Deleted }) {
        if (text == word(candidate)) {
            *kind = candidate;
            return true;
        }
    }
    return false;
}

bool isChangeId(const QString &id)
{
    if (id.isEmpty() || id.size() > 32)
        return false;
    for (const QChar c : id) {
        if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))))
            return false;
    }
    return true;
}

QString newChangeId()
{
    // Both parts are written in base 36 with digits and lower-case letters, so a new id passes
    // isChangeId(); the random part takes at most 7 characters.
    return QStringLiteral("%1%2").arg(QDateTime::currentMSecsSinceEpoch(), 0, 36)
        .arg(QRandomGenerator::global()->generate(), 0, 36);
}

} // namespace HiddenNames
