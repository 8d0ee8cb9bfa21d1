#ifndef BENEATH_H
#define BENEATH_H

#include <QByteArray>

// Opens relative below the folder rootFd one name at a time, never leaving
// it: each name is looked at without following it, a link is read and
// followed only while where it leads stays below the folder (an absolute
// link must name a place below rootCanonical, the folder's canonical path),
// and ".." never climbs above the folder. For the paths the kernel will not
// resolve beneath a handle itself (absolute links, which openat2 refuses
// even where they lead back inside). -1 with errno EXDEV when the path
// leads outside, ELOOP after too many links, or the errno of the failure.
int openResolvedBeneath(int rootFd, const QByteArray &rootCanonical, const QByteArray &relative, int flags);

#endif
