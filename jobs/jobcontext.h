#ifndef JOBCONTEXT_H
#define JOBCONTEXT_H

#include <QString>
#include <functional>

// What every job is handed instead of reaching for a global: the resource
// folder whose registry it changes, and who to tell when it must wait for
// another program that holds the registry.
struct JobContext
{
    QString resources;
    std::function<void()> lockWaiting; // called once when the wait begins
};

#endif
