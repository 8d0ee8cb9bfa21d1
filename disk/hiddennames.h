#ifndef HIDDENNAMES_H
#define HIDDENNAMES_H

#include <QString>

// The names a change gives files while it runs, beside the file they stand
// for, made here and nowhere else:
//
//   .NAME.qvpart-ID   new contents, staged before they take NAME's place
//   .NAME.qvkeep-ID   what stood at NAME before the change replaced it
//   .NAME.qvdel-ID    what stood at NAME before the change deleted it
//
// ID is the change's id, so recovery finds them, and nothing else is ever
// taken for them. They go when the change finishes or is undone.
namespace HiddenNames {

enum class Kind {
    Staged,   // qvpart
    Replaced, // qvkeep
    Deleted,  // qvdel
};

// The hidden name of NAME (a plain name) for a change.
QString of(const QString &name, Kind kind, const QString &changeId);
// The kind's word ("qvpart"), as plans of earlier versions name it.
QString word(Kind kind);
// Whether word names a kind that sets a file aside ("qvkeep", "qvdel"), and which.
bool asideKindOf(const QString &word, Kind *kind);
// Whether id could be a change's id: 1 to 32 digits and lower-case letters.
bool isChangeId(const QString &id);
// A new change id: the time in base 36 and a random part.
QString newChangeId();

} // namespace HiddenNames

#endif
