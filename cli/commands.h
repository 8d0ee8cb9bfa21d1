#ifndef COMMANDS_H
#define COMMANDS_H

#include <QString>
#include <QVector>

class Invocation;
class QCommandLineParser;

// One qvpack command: its name, a line for the command list, the options and
// arguments it takes, and what it does.
struct Command
{
    QString name;
    QString summary;
    int positionalCount;                       // number of arguments (the least, with takesMore)
    void (*declare)(QCommandLineParser &parser); // its own options and arguments
    int (*run)(Invocation &run);               // exit status
    bool takesMore = false;                    // any number of arguments may follow
};

const QVector<Command> &allCommands();
const Command *findCommand(const QString &name);

// The commands, one file each.
void declareConfig(QCommandLineParser &parser);
int runConfig(Invocation &run);
void declarePackages(QCommandLineParser &parser);
int runPackages(Invocation &run);
void declareOwners(QCommandLineParser &parser);
int runOwners(Invocation &run);
void declareList(QCommandLineParser &parser);
int runList(Invocation &run);
void declareVerify(QCommandLineParser &parser);
int runVerify(Invocation &run);
void declareScan(QCommandLineParser &parser);
int runScan(Invocation &run);
void declareMakeDemo(QCommandLineParser &parser);
int runMakeDemo(Invocation &run);
void declareExtract(QCommandLineParser &parser);
int runExtract(Invocation &run);
void declareCreate(QCommandLineParser &parser);
int runCreate(Invocation &run);
void declareInstall(QCommandLineParser &parser);
int runInstall(Invocation &run);
void declareExportSet(QCommandLineParser &parser);
int runExportSet(Invocation &run);
void declareImportSet(QCommandLineParser &parser);
int runImportSet(Invocation &run);
void declareUninstall(QCommandLineParser &parser);
int runUninstall(Invocation &run);
void declareRelocate(QCommandLineParser &parser);
int runRelocate(Invocation &run);
void declareRegistry(QCommandLineParser &parser);
int runRegistry(Invocation &run);
void declareCheck(QCommandLineParser &parser);
int runCheck(Invocation &run);
void declareRepair(QCommandLineParser &parser);
int runRepair(Invocation &run);

#endif
