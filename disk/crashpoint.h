#ifndef CRASHPOINT_H
#define CRASHPOINT_H

// For tests: with QVPACKAGER_CRASH_AT=<point> set, the process kills itself
// there, as a power cut would stop it. The point "op" is passed before every
// operation that changes a file or a folder (each is a function of the disk
// engine) and before every commit of the registry; "op:N" kills the process
// at the N-th of them, counted from the moment the variable was set. Named
// points mark the steps of every change (DiskChange): "journal-written" (the
// plan is kept), "placing" (every file staged), "acting" (the first target
// changed), "before-commit" and "committed".
void crashPoint(const char *point = "op");

#endif
