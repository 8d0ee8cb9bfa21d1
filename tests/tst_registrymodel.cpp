// The registry's rules against a model of them (tests/support/registrymodel):
// random sequences of qvpack commands and of a user's edits, run as a user
// runs them, and after every step the folder, the copies in Backups/, the
// stored packages and every record qvpack tells compared with what the model
// says they should be. Sequences without the user's edits end byte for byte
// as they started once everything is uninstalled.
//
// The suite runs a few hundred steps from a fixed seed. A long run:
//   QV_MODEL_SEQUENCES=5000 QV_MODEL_SEED=7 build/bin/tst_registrymodel   (or scripts/model-run)
// A failure prints its seed, the steps so far and the first difference; the
// same seed with QV_MODEL_SEQUENCES=1 runs that sequence alone, and
// QV_MODEL_VERBOSE=1 prints each step as it runs.

#include "files.h"
#include "packagewriter.h"
#include "qvpackrunner.h"
#include "registrymodel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

// Where the program is known to part from the rules. While a switch is on,
// the sequences avoid every step that reaches its situation, as the model
// names it, or, for a fault of what a command says alone, compare less of
// what it says there; whoever fixes one turns its switch off here, and the
// sequences go there again. QV_MODEL_ALLOW=name,name turns some off for one run.
struct KnownFault
{
    // Matched against the situations the model reaches and a step adds, and against each entry of
    // QV_MODEL_ALLOW, so it must be spelt exactly as those are.
    const char *name;
    // Off for every entry in the table below, so knownFault() answers false for each of them, and
    // no step is avoided or compared less unless a switch here is turned on.
    bool on;
    // When set, a step that reaches the fault is replaced by another. When clear, the step runs
    // and only the comparison of what the command reports is relaxed, as install() and uninstall()
    // do.
    bool avoided; // else only what the command says is compared less
    // Read by people only; the code decides by name, on and avoided alone.
    const char *what;
};

// Those with avoided set come first and those that only relax a comparison come last, matching the
// comment that separates the two groups.
const KnownFault kKnownFaults[] = {
    { "upgrade-not-on-top", false, true,
      "an upgrade of a package with another package's layer above it writes over that layer's file" },
    { "upgrade-drops-folder", false, true,
      "an upgrade removes an emptied folder its earlier version made, records of others below it or not, "
      "and keeps the folder's row" },
    { "upgrade-keeps-a-folder-it-left", false, true,
      "an upgrade to a version with no file left in a folder the package holds (made, or was given by an "
      "uninstall) keeps holding it, so the last package with files there leaves it behind, emptied" },
    { "upgrade-not-writing-a-file", false, true,
      "an upgrade to a version that lists without writing (--skip-existing, not carried) a file the earlier "
      "one wrote forgets that layer: its bytes stay for good and its copy is left in Backups/" },
    { "upgrade-over-a-deleted-file", false, true,
      "an upgrade of a layer that sat on the same bytes, its file deleted, keeps \"below\": its new bytes "
      "stay for good and the package below is called changed" },
    { "restore-kept-over-newer-edit", false, true, "repair --restore-kept writes the kept version over a newer edit, which is lost" },
    { "restore-kept-beside-another-spelling", false, true,
      "repair --restore-kept puts a copy back under its old spelling beside the file spelt another way" },
    { "kept-copies-outlive-package", false, true,
      "a package installed again under a file name inherits the kept copies of the one uninstalled" },
    { "package-lists-file-twice", false, true,
      "a package naming one file twice in two letter cases, with other bytes, writes both and records the first" },
    { "listed-entry-spells-folder", false, true,
      "an install makes a folder as an entry it does not write (not carried) spells it where that entry comes "
      "first, and says it wrote the file under the written entry's spelling" },
    { "relocate-any-folder", false, true, "relocate accepts a folder without the recorded files, or one inside the old folder" },
    { "repair-handed-over", false, true, "repair refuses for good a file handed over from another package" },
    { "rebuild-forgets-records", false, true, "registry --rebuild brings the packages back without their folder and file records" },
    { "empty-registry-taken-as-new", false, true, "an empty Registry.sqlite is taken for a new registry" },
    { "unreadable-registry-answers", false, true, "with an unreadable registry, packages exits 0 and lists no packages" },
    // What a command says: compared less where the fault is reached.
    { "install-says-written", false, false,
      "install lists as written a file it left as it was (every file written must still be listed)" },
    { "uninstall-hands-over-within-batch", false, false,
      "a batch uninstall that hands a file from one of its packages to another says the file was kept, "
      "\"changed since the details were read\", and \"now also needed by\" nobody, though it deletes it" },
};

// Whether the switch of a known fault named so is on; avoided: one whose steps are avoided.
bool knownFault(const QString &name, bool avoided = false)
{
    // Read on every call, so a run's QV_MODEL_ALLOW applies throughout. Empty parts are dropped,
    // so "a,,b" allows a and b.
    const QStringList allowed = qEnvironmentVariable("QV_MODEL_ALLOW").split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const KnownFault &fault : kKnownFaults) {
        // With avoided true, only switches meant for avoiding count: "install-says-written" then
        // answers false, because it is never avoided and only relaxes a comparison. With avoided
        // false, any switch that is on counts. An allowed name always answers false.
        if (name == QLatin1String(fault.name))
            return fault.on && (fault.avoided || !avoided) && !allowed.contains(name);
    }
    // Names the table does not hold, such as the model's own rule names, are never known faults.
    return false;
}

// The suite's sequences. A qvpack built with the sanitizers starts some six
// times slower, and a step runs several: that build runs the first three of
// them, one without the user's edits among them, and the plain build all.
constexpr int kSuiteSequences = 8;
#if defined(__SANITIZE_ADDRESS__)
// Compilers that build with AddressSanitizer define this macro. The last test counts its steps
// only when all kSuiteSequences ran, so it skips in that build.
constexpr int kSequencesRun = 3;
#else
constexpr int kSequencesRun = kSuiteSequences;
#endif

// qEnvironmentVariableIntValue leaves ok false both when the variable is unset and when it is not
// an integer, so either case gives the fallback. A set value of 0 is taken as 0.
int setting(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

// The simulator's own files, there before anything is installed.
const QMap<QString, QByteArray> kOwn = {
    { "tracks/default.qvtrack", "the simulator's track" },
    { "objects/trees/oak.3ds", "the simulator's oak" },
    { "teratextures/grass.bmp", "the simulator's grass" },
};
// Every folder that holds one of kOwn's files, including the intermediate "objects", handed to the
// model as the folders that exist before any install.
const QStringList kOwnFolders = { "tracks", "objects", "objects/trees", "teratextures" };

// The files packages write: the simulator's own, new ones beside them, and in new folders.
const QStringList kPackagePaths = {
    "tracks/default.qvtrack", "objects/trees/oak.3ds", "teratextures/grass.bmp", "objects/trees/pine.3ds",
    "objects/a.3ds", "objects/new/b.3ds", "objects/new/deep/c.bmp", "scenery/x/y.bmp", "scenery/z.bmp",
    "cars/red/car.bmp",
};
// And files only the user makes, in the packages' folders too.
const QStringList kUserPaths = { "objects/mine.3ds", "objects/new/mine.bmp", "scenery/x/mine.bmp" };

// install() picks only among these names, so at most four packages are installed at once, and with
// all four installed a fresh install turns into an uninstall.
const char *const kNames[] = { "P1.qvpack", "P2.qvpack", "P3.qvpack", "P4.qvpack" };

// The bytes a package writes to path: a few versions, each of its own length.
QByteArray packageBytes(const QString &path, int version)
{
    // For example, path "scenery/z.bmp" gives "scenery/z.bmp #a" for version 0, "#bb" for version
    // 1 and "#ccc" for version 2. The bytes carry the path, so no two files share them by
    // accident. Callers pass versions 0 to 2.
    return path.toLatin1() + " #" + QByteArray(version + 1, char('a' + version));
}

QString hashOf(const QByteArray &bytes)
{
    // Keeps the first 12 hex digits of the SHA-1, enough to tell stored packages apart in a
    // compared line without printing their bytes.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().left(12));
}

QString listed(QStringList items)
{
    // Sorted, so the order in which qvpack or the model lists things never matters. An empty list
    // gives an empty string on both sides, so "nothing" compares equal to "nothing".
    items.sort();
    return items.join(QStringLiteral(" | "));
}

QStringList stringsOf(const QJsonValue &array)
{
    // A value that is missing or not an array gives an empty list, because QJsonValue::toArray()
    // returns an empty array for it.
    QStringList strings;
    for (const QJsonValue &value : array.toArray())
        strings << value.toString();
    return strings;
}

// What the suite saw, for the summary and for the test that the sequences go everywhere.
struct Tally
{
    // Counted at the end of each run(), whether it failed or not.
    int sequences = 0;
    int steps = 0;
    // Keyed by Step::kind; the last test requires each listed kind to be above zero.
    QMap<QString, int> kinds;   // steps run, by kind
    QMap<QString, int> avoided; // steps not run, by the known fault they would reach
    QMap<QString, int> allowed; // steps run into a known fault QV_MODEL_ALLOW let through
    // Filled from each run step's model copy, so only steps that actually ran count. The last test
    // looks for the "rule: ..." names here.
    QSet<QString> reached;      // the model's rules applied
};
// One tally for the whole process, shared by every data row, so cleanupTestCase() and the last
// test see every sequence that ran before them.
Tally tally;

using Answer = RegistryModel::Answer;

// One step: what it is, what the model does, and what runs it.
struct Step
{
    // The name used in tally.kinds and required by theSequencesReachEveryStepAndRule(), for
    // example "repair --discard-changes".
    QString kind;
    QString text;                       // for the log
    // Applied by step() to a copy of the model. The Answer it returns is what run compares
    // qvpack's output against.
    std::function<Answer(RegistryModel &)> model;
    // Returns an empty string when the command matched. A non-empty result ends the sequence
    // before compare() runs.
    std::function<QString(const Answer &)> run; // does it; says what differed from the answer
    // Extra paths whose owners compare() asks qvpack for. Duplicates are removed there.
    QStringList keys;                   // whose owners to ask after it
    // For example, relocating to a folder that is not the moved one adds "relocate-any-folder",
    // which the model cannot report by itself.
    QSet<QString> situations;           // besides those the model reaches
    // Once any step with this set has run, run() no longer demands that the folder end byte for
    // byte as it started.
    bool edits = false;                 // the user changes the folder
};

// One random sequence in folders of its own.
class Sequence
{
public:
    // Every choice draws from m_random, seeded here, so one seed always proposes the same steps.
    Sequence(quint32 seed, int steps, bool userEdits);
    // Runs it; empty when every step left what the model says, else what went wrong.
    QString run();

private:
    using Package = RegistryModel::Package;

    // Runs a step make() proposes, another of its kind while one reaches a known fault.
    QString step(const std::function<Step()> &make);
    // Draws one kind of step by weight, falling through to whatever the current state allows.
    Step propose();
    Step install(bool upgrade);
    Step uninstall(const QStringList &names);
    Step userWrites();
    Step userDeletes();
    Step repair(bool restore);
    Step check();
    Step relocate();
    Step damageRegistry();

    // With base null the package is new. Otherwise it keeps some of base's files and may add more.
    Package newVersion(const QString &name, const Package *base);
    QString versionPath(const Package &package) const;
    QString describe(const Package &package) const;
    // Draws from m_random, which is why it is a non-const member.
    QString typedPath(const QString &path);
    // The list must not be empty; every caller makes sure of that first.
    QString pick(const QStringList &from) { return from.at(int(m_random.bounded(quint32(from.size())))); }
    // bounded(100u) gives 0 to 99, so chance(75) is true for 75 of those 100 values, chance(0) is
    // never true and chance(100) always is.
    bool chance(int percent) { return int(m_random.bounded(100u)) < percent; }

    QvpackRunner::Run qvpack(const QStringList &arguments);
    QString exitDiffers(int expected, const QvpackRunner::Run &run) const;
    QString compare(const QStringList &keys);
    QMap<QString, QByteArray> expected(const QStringList &keys) const;
    QMap<QString, QByteArray> found(const QStringList &keys);
    QString relative(const QString &path) const;

    quint32 m_seed;
    int m_steps;
    bool m_userEdits;
    // m_userEdits only permits user edits; this records whether one actually ran.
    bool m_edited = false;
    QRandomGenerator m_random;
    // Removed along with the Sequence, so each sequence gets a fresh simulator, resources and work
    // folder. It is declared before m_root, so its path already exists when m_root is initialised.
    QTemporaryDir m_dir;
    // Changes only when relocate succeeds; expected() builds the roots it wants from it.
    QString m_root;      // the simulator folder, without a "/" at the end
    // Counts refused targets as well as moves, so every target folder gets a new name.
    int m_roots = 0;     // folders it was moved to
    std::unique_ptr<QvpackRunner> m_qvpack;
    RegistryModel m_model;
    // Versions whose stored file already exists under work/, so install() can install one again
    // without writing it.
    QMap<QString, QVector<Package>> m_versions; // written so far, by file name
    // Shared by all four names, so every title's number is unique within the sequence.
    // versionPath() uses that number as the version's folder.
    int m_versionCount = 0;
    int m_editCount = 0;
    QStringList m_log;
    // Holds any qvpack run, including the ones compare() makes.
    QvpackRunner::Run m_last;
    // Taken right after the step's own run and before compare() overwrites m_last, so the report
    // quotes the step's command and not a check.
    QvpackRunner::Run m_stepOutput; // of the last step's own command
    // Kept from the last step that ran, so the failure report can name the known faults it went
    // into.
    QSet<QString> m_situations; // those the running step reaches
};

Sequence::Sequence(quint32 seed, int steps, bool userEdits)
    : m_seed(seed)
    , m_steps(steps)
    , m_userEdits(userEdits)
    , m_random(seed)
    , m_root(m_dir.path() + QStringLiteral("/simulator"))
    , m_model(kOwn, kOwnFolders)
{
    // The own files go in before the first snapshot in run(), so they are part of what a sequence
    // without edits must end with.
    for (auto own = kOwn.cbegin(); own != kOwn.cend(); ++own)
        writeAll(m_root + QLatin1Char('/') + own.key(), own.value());
    QDir().mkpath(m_dir.path() + QStringLiteral("/resources"));
    QDir().mkpath(m_dir.path() + QStringLiteral("/work"));
    // The runner gets resources/, where this file expects Registry.sqlite, Backups/ and Packages/,
    // and work/, where versionPath() puts each version's stored file.
    m_qvpack = std::make_unique<QvpackRunner>(m_dir.path() + QStringLiteral("/resources"), m_dir.path() + QStringLiteral("/work"));
}

QvpackRunner::Run Sequence::qvpack(const QStringList &arguments)
{
    // Every run is recorded in m_last, so callers that get only an exit code can still quote its
    // stderr.
    m_last = m_qvpack->run(arguments);
    return m_last;
}

QString Sequence::relative(const QString &path) const
{
    // For example, with root R, "R/objects/a.3ds" gives "objects/a.3ds". A path outside the root,
    // or the root itself without a trailing slash, is returned unchanged.
    return path.startsWith(m_root + QLatin1Char('/')) ? path.mid(m_root.size() + 1) : path;
}

QString Sequence::run()
{
    // Taken before any command runs. Only sequences without the user's edits compare against it at
    // the end.
    const QMap<QString, QByteArray> start = snapshot(m_root);
    // Every later command relies on this root, so a failure here stops the sequence before any
    // step.
    if (qvpack({ "config", "--set-root", m_root }).exitCode != 0)
        return QStringLiteral("config --set-root failed: ") + QString::fromLocal8Bit(m_last.err);
    // The first step records the simulator's own files.
    QString failure = step([this] { return install(false); });
    // Starts at 1 because the first install is step one. A step count of 1 or less runs only that
    // install.
    for (int n = 1; n < m_steps && failure.isEmpty(); ++n)
        failure = step([this] { return propose(); });
    // Everything uninstalled again, in batches.
    while (failure.isEmpty() && !m_model.installed().isEmpty()) {
        // Each batch keeps every installed name with half a chance, and otherwise drops random
        // names one at a time. With three installed, for example, it may uninstall all three, two
        // or one.
        failure = step([this] {
            QStringList names = m_model.installed();
            // At least one name always stays, so every batch uninstalls something and the loop
            // ends once the model holds nothing, unless a step fails first.
            while (names.size() > 1 && chance(50))
                names.removeAt(int(m_random.bounded(quint32(names.size()))));
            return uninstall(names);
        });
    }
    if (failure.isEmpty()) {
        // Adds every path a package or the user can write, so owner records left for files nobody
        // holds any more show up as differences.
        QStringList keys = m_model.keys();
        for (const QString &path : kPackagePaths + kUserPaths)
            keys << RegistryModel::keyOf(path);
        failure = compare(keys);
    }
    // Runs qvpack's registry command without arguments and requires exit status 0 from it.
    if (failure.isEmpty() && qvpack({ "registry" }).exitCode != 0)
        failure = QStringLiteral("the registry's own check fails: ") + QString::fromLocal8Bit(m_last.err);
    if (failure.isEmpty() && !m_edited) {
        // Without the user's edits: as it started, and no copy left.
        const QMap<QString, QByteArray> end = snapshot(m_root);
        // Only for sequences without the user's edits, since an edit can legitimately leave the
        // folder changed.
        if (end != start)
            failure = QStringLiteral("the folder did not end as it started: ") + differencesOf(start, end);
        else if (!filesBelow(m_dir.path() + QStringLiteral("/resources/Backups")).isEmpty())
            failure = QStringLiteral("copies left in Backups/: ")
                + filesBelow(m_dir.path() + QStringLiteral("/resources/Backups")).join(QStringLiteral(", "));
    }
    // Counted before the early return, so sequences that pass are counted too.
    ++tally.sequences;
    if (failure.isEmpty())
        return failure;
    // Sequences without edits add QV_MODEL_EDITS=0, so a row chosen that way is also run that way
    // when run alone.
    QString report = QStringLiteral("seed %1 (run it alone: QV_MODEL_SEED=%1 QV_MODEL_SEQUENCES=1%2)\nsteps:\n")
                         .arg(m_seed)
                         .arg(m_userEdits ? QString() : QStringLiteral(" QV_MODEL_EDITS=0"));
    for (int i = 0; i < m_log.size(); ++i)
        report += QStringLiteral("  %1. %2\n").arg(i + 1).arg(m_log.at(i));
    // At most 3000 bytes of each stream, enough to show what the command said without flooding the
    // log.
    report += QStringLiteral("what the last step's command said: %1%2\n")
                  .arg(QString::fromLocal8Bit(m_stepOutput.out.left(3000)), QString::fromLocal8Bit(m_stepOutput.err.left(3000)));
    // With QV_MODEL_ALLOW, which of the faults let through the last step went into.
    QStringList faults;
    // m_situations belongs to the last step that ran, the one that failed or after which compare()
    // found a difference.
    for (const KnownFault &fault : kKnownFaults) {
        if (m_situations.contains(QLatin1String(fault.name)))
            faults << QLatin1String(fault.name);
    }
    if (!faults.isEmpty())
        report += QStringLiteral("known faults the last step reaches: %1\n").arg(faults.join(QStringLiteral(", ")));
    return report + failure;
}

QString Sequence::step(const std::function<Step()> &make)
{
    // Every attempt calls make() again, which draws fresh randomness, so a retry proposes a
    // different step.
    for (int attempt = 0;; ++attempt) {
        const Step chosen = make();
        // The model is applied to a copy, so an avoided step leaves m_model untouched. The copy
        // replaces it only once the step has run.
        RegistryModel next = m_model;
        const Answer answer = chosen.model(next);
        // The step's own situations are added to those the model reached, so a fault the model
        // cannot see still avoids the step.
        QSet<QString> situations = next.reached() + chosen.situations;
        QString avoided;
        for (const QString &situation : std::as_const(situations)) {
            // Nor is a batch whose end depends on the second each package was installed in.
            if (knownFault(situation, true) || situation == QLatin1String("batch-order-matters"))
                avoided = situation;
        }
        // The first step records the simulator's own files: an install refused (a
        // package naming a file twice) would leave none recorded.
        if (m_log.isEmpty() && answer.exitCode != 0)
            avoided = QStringLiteral("a refused first install");
        // Up to 200 retries. If every proposal reaches an avoided situation, for example with many
        // switches on and few packages, the sequence fails instead of looping forever.
        if (!avoided.isEmpty() && attempt < 200) {
            ++tally.avoided[avoided];
            continue;
        }
        if (!avoided.isEmpty())
            return QStringLiteral("no step avoids the known faults");
        // Logged before running, so a failing step appears as the last line of the report.
        m_log << chosen.text;
        if (qEnvironmentVariableIsSet("QV_MODEL_VERBOSE"))
            std::fprintf(stderr, "  %d. %s\n", int(m_log.size()), qPrintable(chosen.text));
        ++tally.steps;
        ++tally.kinds[chosen.kind];
        tally.reached += next.reached();
        for (const QString &situation : std::as_const(situations)) {
            // Counts the steps run into a fault that QV_MODEL_ALLOW let through. A fault with its
            // switch off is counted only when it is listed.
            if (qEnvironmentVariable("QV_MODEL_ALLOW").split(QLatin1Char(',')).contains(situation))
                ++tally.allowed[situation];
        }
        // Once set, it stays set for the rest of the sequence.
        m_edited = m_edited || chosen.edits;
        m_situations = situations;
        // Cleared so that a step running no qvpack, such as a user's edit, leaves an empty
        // m_stepOutput instead of an earlier command's output.
        m_last = QvpackRunner::Run();
        const QString differs = chosen.run(answer);
        m_stepOutput = m_last;
        // Advanced even when the output differed; the return below ends the sequence anyway.
        m_model = next;
        if (!differs.isEmpty())
            return chosen.text + QStringLiteral(": ") + differs;
        // The state is compared only when the command's own report matched the model.
        return compare(chosen.keys);
    }
}

Step Sequence::propose()
{
    const bool installed = !m_model.installed().isEmpty();
    for (;;) {
        // Bands of a 0 to 99 draw: below 22 install, below 38 upgrade, below 54 uninstall, below
        // 62 user writes, below 68 user deletes, below 78 repair, below 84 restore-kept, below 88
        // check, below 94 relocate, below 97 registry damage. A band whose condition fails falls
        // to the next true one. With nothing installed, for example, 30 gives a user's write when
        // edits are on. A draw of 97 to 99 draws again.
        const int kind = int(m_random.bounded(100u));
        if (kind < 22)
            return install(false);
        if (kind < 38 && installed)
            return install(true);
        if (kind < 54 && installed) {
            QStringList names = m_model.installed();
            // QRandomGenerator can drive std::shuffle as a uniform random bit generator, so the
            // shuffle follows the seed too.
            std::shuffle(names.begin(), names.end(), m_random);
            // Takes 1 to min(3, installed) of the shuffled names. With two installed, that is one
            // or two.
            return uninstall(names.mid(0, 1 + int(m_random.bounded(quint32(qMin(3, int(names.size())))))));
        }
        if (kind < 62 && m_userEdits)
            return userWrites();
        if (kind < 68 && m_userEdits)
            return userDeletes();
        if (kind < 78 && installed)
            return repair(false);
        if (kind < 84 && installed)
            return repair(true);
        if (kind < 88)
            return check();
        if (kind < 94 && installed)
            return relocate();
        // recoverable() gates this step, since the damage step expects a rebuild to restore every
        // record.
        if (kind < 97 && installed && m_model.recoverable())
            return damageRegistry();
    }
}

// --- Packages ----------------------------------------------------------------

// The spelling of a path in an entry: each part as it is, capitalised or in capitals.
QString Sequence::typedPath(const QString &path)
{
    QStringList parts = path.split(QLatin1Char('/'));
    for (QString &part : parts) {
        // In 7 of 10 draws the part stays as it is, a 7 capitalises it and an 8 or 9 turns it to
        // capitals. "objects/trees/oak.3ds" may become "Objects/TREES/oak.3ds", for example.
        const int spelling = int(m_random.bounded(10u));
        if (spelling == 7)
            part = part.left(1).toUpper() + part.mid(1);
        else if (spelling > 7)
            part = part.toUpper();
    }
    return parts.join(QLatin1Char('/'));
}

RegistryModel::Package Sequence::newVersion(const QString &name, const Package *base)
{
    Package package;
    package.fileName = name;
    package.title = QStringLiteral("%1 v%2").arg(QString(name).remove(QStringLiteral(".qvpack"))).arg(++m_versionCount);
    QStringList paths;
    if (base) {
        for (const RegistryModel::Entry &entry : base->entries) {
            // Lowered, so that contains() below and the picks from kPackagePaths, which are all
            // lower case, find the same file however the earlier version spelt it.
            const QString path = entry.path().toLower();
            // Each of the earlier version's files is kept with a chance of 75 in 100.
            if (!paths.contains(path) && chance(75))
                paths << path;
        }
    }
    // A new package adds 1 to 4 picks and a version based on another adds 0 to 2. Picks already
    // present are dropped, so fewer may be added.
    for (int more = int(m_random.bounded(base ? 3u : 4u)) + (base ? 0 : 1); more > 0; --more) {
        const QString path = pick(kPackagePaths);
        if (!paths.contains(path))
            paths << path;
    }
    // Guarantees at least one entry, for example when a base's files were all dropped and no pick
    // was added.
    if (paths.isEmpty())
        paths << pick(kPackagePaths);
    for (const QString &path : std::as_const(paths)) {
        const QString typed = typedPath(path);
        const int slash = typed.lastIndexOf(QLatin1Char('/'));
        RegistryModel::Entry entry;
        // "Objects/TREES/oak.3ds" gives directory "Objects\TREES\" and file name "oak.3ds". The
        // directory keeps its trailing backslash, and every path here has a slash.
        entry.directory = QString(typed.left(slash + 1)).replace(QLatin1Char('/'), QLatin1Char('\\')).toLatin1();
        entry.fileName = typed.mid(slash + 1).toLatin1();
        // One entry in ten is listed but not carried: it has no bytes and goes into the package as
        // excluded.
        entry.carried = !chance(10);
        if (entry.carried)
            entry.bytes = kOwn.contains(path) && chance(15) ? kOwn.value(path) : packageBytes(path, int(m_random.bounded(3u)));
        package.entries << entry;
    }
    if (chance(6)) {
        // The same file named again in another case, with the same bytes or others.
        RegistryModel::Entry twice = package.entries.first();
        // Flips the case of the first entry's name: a name all in capitals goes to lower case and
        // any other goes to capitals, so "oak.3ds" becomes "OAK.3DS".
        twice.fileName = twice.fileName.toUpper() == twice.fileName ? twice.fileName.toLower() : twice.fileName.toUpper();
        if (twice.carried && chance(50))
            twice.bytes += " (other bytes)";
        package.entries << twice;
    }
    PackageWriter writer;
    writer.title = package.title.toLatin1();
    writer.trackFile = "loop.qvtrack";
    for (const RegistryModel::Entry &entry : std::as_const(package.entries)) {
        if (entry.carried)
            writer.addFile(entry.directory, entry.fileName, entry.bytes);
        else
            writer.addExcluded(entry.directory, entry.fileName);
    }
    package.stored = writer.bytes();
    // The reader spells the simulator's own folder names in lower case.
    for (RegistryModel::Entry &entry : package.entries) {
        // QByteArray::replace matches case, so only the exact capitalised spelling changes:
        // "Objects\TREES\" becomes "objects\TREES\", while "OBJECTS\" stays as it is.
        for (const char *category : { "Objects", "Cartextures", "Elements", "Environments", "Tracks", "Teratextures" })
            entry.directory.replace(category, QByteArray(category).toLower());
    }
    return package;
}

QString Sequence::versionPath(const Package &package) const
{
    // For example "<temp>/work/v5/P2.qvpack". Each version gets its own folder, so its file keeps
    // the package's name.
    return QStringLiteral("%1/work/%2/%3").arg(m_dir.path(), package.title.section(QLatin1Char(' '), 1), package.fileName);
}

QString Sequence::describe(const Package &package) const
{
    QStringList entries;
    for (const RegistryModel::Entry &entry : package.entries)
        entries << entry.name() + QStringLiteral(" = ")
                + (entry.carried ? QLatin1Char('"') + QString::fromLatin1(entry.bytes) + QLatin1Char('"')
                                 : QStringLiteral("(not carried)"));
    // Produces "v5/P2.qvpack [...]" with each entry's bytes in quotes, so the log shows what a new
    // version holds.
    return QStringLiteral("%1/%2 [%3]").arg(package.title.section(QLatin1Char(' '), 1), package.fileName,
                                            entries.join(QStringLiteral(", ")));
}

// --- The steps ---------------------------------------------------------------

QString Sequence::exitDiffers(int expected, const QvpackRunner::Run &run) const
{
    // Empty when the exit status matches, including a matching non-zero one.
    if (run.exitCode == expected)
        return QString();
    return QStringLiteral("exit status %1, the model says %2: %3")
        .arg(run.exitCode)
        .arg(expected)
        .arg(QString::fromLocal8Bit(run.err));
}

Step Sequence::install(bool upgrade)
{
    QStringList names;
    for (const char *name : kNames) {
        // An upgrade chooses among installed names and an install among the rest.
        if (m_model.isInstalled(QLatin1String(name)) == upgrade)
            names << QLatin1String(name);
    }
    if (names.isEmpty())
        return upgrade ? install(false) : uninstall({ pick(m_model.installed()) });
    const QString name = pick(names);
    const QVector<Package> earlier = m_versions.value(name);
    Package package;
    bool written = false;
    // Installs an earlier version again, whose file is already written: 20 in 100 for an upgrade
    // and 35 for an install.
    if (!earlier.isEmpty() && chance(upgrade ? 20 : 35)) {
        package = earlier.at(int(m_random.bounded(quint32(earlier.size()))));
        written = true;
    } else {
        package = newVersion(name, earlier.isEmpty() || chance(20) ? nullptr : &earlier.last());
    }
    const bool skip = chance(upgrade ? 20 : 25);
    // Only upgrades get --yes, 95 in 100 of them. The flag goes to the model too, so it can answer
    // as it would.
    const bool yes = upgrade && chance(95);
    Step step;
    step.kind = upgrade ? QStringLiteral("upgrade") : skip ? QStringLiteral("install --skip-existing") : QStringLiteral("install");
    QStringList arguments{ "install" };
    if (skip)
        arguments << "--skip-existing";
    if (yes)
        arguments << "--yes";
    const QString path = versionPath(package);
    // A reused version is named only by its folder and file name; its contents appear in the log
    // line that first installed it.
    step.text = arguments.join(QLatin1Char(' ')) + QLatin1Char(' ') + (written ? package.title.section(QLatin1Char(' '), 1) + QLatin1Char('/') + name : describe(package));
    for (const RegistryModel::Entry &entry : std::as_const(package.entries))
        step.keys << RegistryModel::keyOf(entry.path());
    // Adds the files the name holds now, so a file an upgrade gives up also has its owners
    // checked.
    step.keys += m_model.keysOf(name);
    step.model = [package, skip, yes](RegistryModel &model) { return model.install(package, skip, yes); };
    step.run = [this, package, path, arguments, written](const Answer &answer) {
        if (!written) {
            // The stored file is written only for a new version, then recorded so a later install
            // can reuse it.
            QDir().mkpath(QFileInfo(path).path());
            writeAll(path, package.stored);
            m_versions[package.fileName] << package;
        }
        const QvpackRunner::Run run = qvpack(QStringList{ "--json" } + arguments + QStringList{ path });
        // A refusal that the model expected passes here, because exitDiffers() is empty when the
        // statuses match. Its report is not compared, only the state that compare() checks
        // afterwards.
        if (run.exitCode != answer.exitCode || run.exitCode != 0)
            return exitDiffers(answer.exitCode, run);
        QStringList writtenFiles;
        for (const QString &file : stringsOf(run.json().value("written")))
            writtenFiles << relative(file);
        const QStringList kept = stringsOf(run.json().value("kept"));
        const bool allWritten = std::all_of(answer.written.cbegin(), answer.written.cend(),
                                            [&writtenFiles](const QString &file) { return writtenFiles.contains(file); });
        // With that switch on, every file the model wrote must be listed, but extra listed files
        // are allowed. Otherwise the two lists must be equal.
        if (knownFault(QStringLiteral("install-says-written")) ? !allWritten : listed(writtenFiles) != listed(answer.written))
            return QStringLiteral("it says it wrote %1; the model wrote %2").arg(listed(writtenFiles), listed(answer.written));
        if (listed(kept) != listed(answer.kept))
            return QStringLiteral("it says it kept %1; the model kept %2").arg(listed(kept), listed(answer.kept));
        // What became of the earlier version's files, as an uninstall says it.
        QStringList deleted, restored, keptChanged;
        for (const QString &entry : stringsOf(run.json().value("deleted")))
            deleted << RegistryModel::keyOf(entry);
        for (const QString &entry : stringsOf(run.json().value("restored")))
            restored << RegistryModel::keyOf(entry);
        // Each keptChanged item is an object, and only its "entry" is compared.
        for (const QJsonValue &entry : run.json().value("keptChanged").toArray())
            keptChanged << RegistryModel::keyOf(entry.toObject().value("entry").toString());
        if (listed(deleted) != listed(answer.deleted) || listed(restored) != listed(answer.restored)
            || listed(keptChanged) != listed(answer.keptChanged))
            return QStringLiteral("it says it deleted %1, restored %2 and kept %3 of the earlier version's files; "
                                  "the model deleted %4, restored %5 and kept %6")
                .arg(listed(deleted), listed(restored), listed(keptChanged), listed(answer.deleted),
                     listed(answer.restored), listed(answer.keptChanged));
        return QString();
    };
    return step;
}

Step Sequence::uninstall(const QStringList &names)
{
    Step step;
    step.kind = names.size() > 1 ? QStringLiteral("uninstall several") : QStringLiteral("uninstall");
    step.text = QStringLiteral("uninstall ") + names.join(QLatin1Char(' '));
    for (const QString &name : names)
        step.keys += m_model.keysOf(name);
    step.model = [names](RegistryModel &model) { return model.uninstall(names); };
    step.run = [this, names](const Answer &answer) {
        const QvpackRunner::Run run = qvpack(QStringList{ "--json", "uninstall" } + names);
        if (run.exitCode != answer.exitCode || run.exitCode != 0)
            return exitDiffers(answer.exitCode, run);
        QStringList deleted, restored;
        for (const QString &entry : stringsOf(run.json().value("deleted")))
            deleted << RegistryModel::keyOf(entry);
        for (const QString &entry : stringsOf(run.json().value("restored")))
            restored << RegistryModel::keyOf(entry);
        // Relaxed only when the step actually reaches the situation and its switch is on.
        const bool saysLess = m_situations.contains(QStringLiteral("uninstall-hands-over-within-batch"))
            && knownFault(QStringLiteral("uninstall-hands-over-within-batch"));
        if (!saysLess && (listed(deleted) != listed(answer.deleted) || listed(restored) != listed(answer.restored)))
            return QStringLiteral("it says it deleted %1 and restored %2; the model deleted %3 and restored %4")
                .arg(listed(deleted), listed(restored), listed(answer.deleted), listed(answer.restored));
        return QString();
    };
    return step;
}

Step Sequence::userWrites()
{
    // 80 in 100 of the edits land on a package's path and the rest on a path only the user makes.
    const QString path = m_model.spelt(pick(chance(80) ? kPackagePaths : kUserPaths));
    // The user's bytes, or those of a package.
    const QByteArray bytes = chance(80) ? path.toLatin1() + " edited by the user " + QByteArray(++m_editCount, '*')
                                        : packageBytes(path.toLower(), int(m_random.bounded(3u)));
    Step step;
    step.kind = QStringLiteral("user writes");
    step.text = QStringLiteral("the user writes %1: \"%2\"").arg(path, QString::fromLatin1(bytes));
    step.keys << RegistryModel::keyOf(path);
    step.edits = true;
    step.model = [path, bytes](RegistryModel &model) {
        model.userWrites(path, bytes);
        return Answer();
    };
    step.run = [this, path, bytes](const Answer &) {
        // A failed write ends the sequence with that message.
        return writeAll(m_root + QLatin1Char('/') + path, bytes) ? QString() : QStringLiteral("cannot write it");
    };
    return step;
}

Step Sequence::userDeletes()
{
    QStringList files;
    const QMap<QString, QByteArray> folder = m_model.folder();
    for (auto file = folder.cbegin(); file != folder.cend(); ++file) {
        // The model's folder map marks folders with "dir", and those are never deleted here.
        if (file.value() != "dir")
            files << file.key();
    }
    // When the folder holds no file, the step becomes a write.
    if (files.isEmpty())
        return userWrites();
    const QString path = pick(files);
    Step step;
    step.kind = QStringLiteral("user deletes");
    step.text = QStringLiteral("the user deletes %1").arg(path);
    step.keys << RegistryModel::keyOf(path);
    step.edits = true;
    step.model = [path](RegistryModel &model) {
        model.userDeletes(RegistryModel::keyOf(path));
        return Answer();
    };
    step.run = [this, path](const Answer &) {
        return QFile::remove(m_root + QLatin1Char('/') + path) ? QString() : QStringLiteral("cannot delete it");
    };
    return step;
}

Step Sequence::repair(bool restore)
{
    QStringList names = m_model.installed();
    QStringList withCopies;
    for (const QString &name : std::as_const(names)) {
        if (m_model.hasKeptCopies(name))
            withCopies << name;
    }
    // A restore picks among packages with kept copies when there are any, and otherwise picks any
    // installed package.
    const QString name = pick(restore && !withCopies.isEmpty() ? withCopies : names);
    // --discard-changes is used only without --restore-kept, in 35 of 100 repairs.
    const bool discard = !restore && chance(35);
    QStringList arguments{ "repair" };
    if (restore)
        arguments << "--restore-kept";
    if (discard)
        arguments << "--discard-changes";
    arguments << name;
    Step step;
    step.kind = restore ? QStringLiteral("repair --restore-kept")
                        : discard ? QStringLiteral("repair --discard-changes") : QStringLiteral("repair");
    step.text = arguments.join(QLatin1Char(' '));
    step.keys = m_model.keysOf(name);
    step.model = [name, restore, discard](RegistryModel &model) {
        return restore ? model.restoreKept(name) : model.repair(name, discard);
    };
    step.run = [this, arguments, name](const Answer &answer) {
        const QvpackRunner::Run run = qvpack(QStringList{ "--json" } + arguments);
        if (run.exitCode != answer.exitCode || run.exitCode != 0)
            return exitDiffers(answer.exitCode, run);
        // One name is passed, so the first package in the report is that one.
        const QJsonObject report = run.json().value("packages").toArray().first().toObject();
        const QStringList rewritten = stringsOf(report.value("rewritten"));
        QStringList kept, restored;
        // Where a copy is kept is the program's to choose; which file it is, is not.
        for (const QString &copy : stringsOf(report.value("kept"))) {
            QString belongs;
            for (const QString &file : answer.kept) {
                if (copy.endsWith(QLatin1Char('/') + file))
                    belongs = file;
            }
            kept << (belongs.isEmpty() ? copy : belongs);
        }
        for (const QString &file : stringsOf(report.value("restored")))
            restored << relative(file);
        if (listed(rewritten) != listed(answer.rewritten) || listed(kept) != listed(answer.kept)
            || listed(restored) != listed(answer.restored))
            return QStringLiteral("it says it rewrote %1, kept %2, put back %3; the model rewrote %4, kept %5, put back %6")
                .arg(listed(rewritten), listed(kept), listed(restored), listed(answer.rewritten), listed(answer.kept),
                     listed(answer.restored));
        return QString();
    };
    return step;
}

Step Sequence::check()
{
    Step step;
    step.kind = QStringLiteral("check --full");
    step.text = QStringLiteral("check --full");
    step.model = [](RegistryModel &model) {
        Answer answer;
        // Exit status 1 when the model expects check to find something, 0 otherwise; the report
        // itself is compared later by compare().
        answer.exitCode = model.checkFinds() ? 1 : 0;
        return answer;
    };
    step.run = [this](const Answer &answer) {
        return exitDiffers(answer.exitCode, qvpack({ "check", "--full" }));
    };
    return step;
}

// The folder moved and followed; or another folder named, which is refused.
Step Sequence::relocate()
{
    Step step;
    // 8 in 10 are real moves, 1 in 10 targets a new empty folder and 1 in 10 targets a folder
    // inside the simulator folder.
    const int kind = int(m_random.bounded(10u));
    QString to;
    if (kind < 8) {
        to = m_dir.path() + QStringLiteral("/simulator-%1").arg(++m_roots);
        step.kind = QStringLiteral("relocate");
        step.text = QStringLiteral("the folder moves to %1; relocate").arg(QFileInfo(to).fileName());
    } else if (kind == 8) {
        to = m_dir.path() + QStringLiteral("/elsewhere-%1").arg(++m_roots);
        step.kind = QStringLiteral("relocate elsewhere");
        step.text = QStringLiteral("relocate to %1, an empty folder").arg(QFileInfo(to).fileName());
        step.situations << QStringLiteral("relocate-any-folder");
    } else {
        to = m_root + QStringLiteral("/objects/trees");
        step.kind = QStringLiteral("relocate inside");
        step.text = QStringLiteral("relocate to objects/trees inside the folder");
        step.situations << QStringLiteral("relocate-any-folder");
    }
    const bool moves = kind < 8;
    // Followed only where the folder is gone from where it was recorded and
    // the new one holds every file recorded as the simulator's own and at
    // least half of the packages' files as they wrote them.
    step.model = [moves](RegistryModel &model) {
        Answer answer;
        // A folder that was not moved is always refused, because the old folder is still where it
        // was recorded.
        answer.exitCode = moves && model.holdsOwnFiles() && model.holdsWrittenFiles() ? 0 : 1;
        return answer;
    };
    step.run = [this, to, moves](const Answer &answer) {
        // The folder is renamed first, so relocate finds it already gone from the recorded place.
        if (moves && !QDir().rename(m_root, to))
            return QStringLiteral("cannot move the folder");
        // Creates the empty target when nothing was moved; for a real move the folder already
        // exists.
        QDir().mkpath(to);
        const QvpackRunner::Run run = qvpack({ "relocate", m_root, to });
        // The root follows only when qvpack accepted the move, matching the model.
        if (run.exitCode == 0)
            m_root = to;
        // Refused: the user moves the folder back.
        else if (moves && !QDir().rename(to, m_root))
            return QStringLiteral("cannot move the folder back");
        return exitDiffers(answer.exitCode, run);
    };
    return step;
}

// The registry becomes unreadable, or empty; a rebuild brings back every record.
Step Sequence::damageRegistry()
{
    const bool empty = chance(50);
    Step step;
    step.kind = empty ? QStringLiteral("registry emptied") : QStringLiteral("registry unreadable");
    step.text = (empty ? QStringLiteral("Registry.sqlite emptied") : QStringLiteral("Registry.sqlite overwritten with zeros"))
        + QStringLiteral("; packages; registry --rebuild --root FOLDER");
    step.situations << QStringLiteral("rebuild-forgets-records")
                    << (empty ? QStringLiteral("empty-registry-taken-as-new") : QStringLiteral("unreadable-registry-answers"));
    step.keys = m_model.keys();
    step.model = [](RegistryModel &) { return Answer(); };
    step.run = [this, empty](const Answer &) {
        const QString registry = m_dir.path() + QStringLiteral("/resources/Registry.sqlite");
        // Either an empty file, or zeros of the file's own size.
        writeAll(registry, empty ? QByteArray() : QByteArray(int(QFileInfo(registry).size()), '\0'));
        QFile::remove(registry + QStringLiteral("-wal"));
        // Removing SQLite's write-ahead log and shared-memory files leaves the damaged main file
        // as all there is of the database.
        QFile::remove(registry + QStringLiteral("-shm"));
        // With the registry damaged, packages must refuse with status 1 before the rebuild runs.
        const QString refused = exitDiffers(1, qvpack({ "--json", "packages" }));
        if (!refused.isEmpty())
            return QStringLiteral("packages: ") + refused;
        // The model's answer for this step is empty and leaves it unchanged, so compare()
        // afterwards demands that every record is back.
        return exitDiffers(0, qvpack({ "registry", "--rebuild", "--root", m_root }));
    };
    return step;
}

// --- Comparing -----------------------------------------------------------------

QMap<QString, QByteArray> Sequence::expected(const QStringList &keys) const
{
    QMap<QString, QByteArray> all;
    const QMap<QString, QByteArray> folder = m_model.folder();
    for (auto file = folder.cbegin(); file != folder.cend(); ++file)
        all.insert(QStringLiteral("folder: ") + file.key(), file.value());
    // Copies are compared by their contents, sorted, because where a copy is stored is the
    // program's own choice.
    all.insert(QStringLiteral("Backups/: copies"), listed(m_model.backupCopies()).toLatin1());
    all.insert(QStringLiteral("Backups/Kept/: copies"), listed(m_model.keptCopies()).toLatin1());
    const QMap<QString, RegistryModel::Package> packages = m_model.packages();
    for (auto package = packages.cbegin(); package != packages.cend(); ++package) {
        all.insert(QStringLiteral("Packages/") + package.key(), hashOf(package->stored).toLatin1());
        // The root ends with "/", the form qvpack's packages command is expected to report.
        all.insert(QStringLiteral("packages: ") + package.key(),
                   QStringLiteral("title %1, root %2/").arg(package->title, m_root).toUtf8());
    }
    // Compared with the exit status of the "check --unowned" run that found() makes.
    all.insert(QStringLiteral("check: exit status"), QByteArray::number(m_model.checkFinds() ? 1 : 0));
    const QMap<QString, RegistryModel::Checked> checked = m_model.check();
    for (auto package = checked.cbegin(); package != checked.cend(); ++package) {
        all.insert(QStringLiteral("check: ") + package.key(), listed(package->files).toUtf8());
        all.insert(QStringLiteral("check: kept by ") + package.key(), listed(package->kept).toUtf8());
    }
    all.insert(QStringLiteral("check: unowned"), listed(m_model.unowned()).toUtf8());
    all.insert(QStringLiteral("config: root"), (m_root + QLatin1Char('/')).toUtf8());
    for (const QString &key : keys)
        all.insert(QStringLiteral("owners: ") + key, listed(m_model.owners(key)).toUtf8());
    return all;
}

QMap<QString, QByteArray> Sequence::found(const QStringList &keys)
{
    QMap<QString, QByteArray> all;
    const QMap<QString, QByteArray> folder = snapshot(m_root);
    for (auto file = folder.cbegin(); file != folder.cend(); ++file)
        all.insert(QStringLiteral("folder: ") + file.key(), file.value());
    const QString backups = m_dir.path() + QStringLiteral("/resources/Backups/");
    QStringList copies, kept;
    // Files under Kept/ are separated from the other copies. Both kinds are compared by contents,
    // as expected() lists them.
    for (const QString &file : filesBelow(backups))
        (file.startsWith(QLatin1String("Kept/")) ? kept : copies) << QString::fromLatin1(readAll(backups + file));
    all.insert(QStringLiteral("Backups/: copies"), listed(copies).toLatin1());
    all.insert(QStringLiteral("Backups/Kept/: copies"), listed(kept).toLatin1());
    const QString store = m_dir.path() + QStringLiteral("/resources/Packages");
    const QMap<QString, QByteArray> stored = snapshot(store);
    for (auto package = stored.cbegin(); package != stored.cend(); ++package)
        all.insert(QStringLiteral("Packages/") + package.key(), hashOf(package.value()).toLatin1());

    const QvpackRunner::Run packages = qvpack({ "--json", "packages" });
    for (const QJsonValue &package : packages.json().value("packages").toArray()) {
        // The model's line never carries this suffix, so any package reported as its own or with
        // its stored copy missing always shows as a difference.
        QString line = QStringLiteral("title %1, root %2").arg(package["title"].toString(), package["root"].toString());
        if (package["own"].toBool() || package["storedCopyMissing"].toBool())
            line += QStringLiteral(", own or stored copy missing");
        all.insert(QStringLiteral("packages: ") + package["filename"].toString(), line.toUtf8());
    }
    // The exit status of this check, not only its report, is part of what is compared.
    const QvpackRunner::Run check = qvpack({ "--json", "check", "--unowned" });
    all.insert(QStringLiteral("check: exit status"), QByteArray::number(check.exitCode));
    for (const QJsonValue &package : check.json().value("packages").toArray()) {
        QStringList files;
        for (const QJsonValue &file : package["files"].toArray())
            files << file["entry"].toString() + QStringLiteral(": ") + file["state"].toString();
        all.insert(QStringLiteral("check: ") + package["package"].toString(), listed(files).toUtf8());
        all.insert(QStringLiteral("check: kept by ") + package["package"].toString(),
                   listed(stringsOf(package["kept"])).toUtf8());
    }
    all.insert(QStringLiteral("check: unowned"), listed(stringsOf(check.json().value("unowned"))).toUtf8());
    // Compared with the root plus "/" as expected() gives it.
    all.insert(QStringLiteral("config: root"), qvpack({ "--json", "config" }).json().value("root").toString().toUtf8());
    for (const QString &key : keys) {
        // One qvpack run per key, so a step with many keys makes as many runs.
        const QvpackRunner::Run owners = qvpack({ "--json", "owners", key });
        all.insert(QStringLiteral("owners: ") + key, listed(stringsOf(owners.json().value("owners"))).toUtf8());
    }
    return all;
}

// Empty when the folder, the copies and the records are as the model says; else the first difference.
QString Sequence::compare(const QStringList &keys)
{
    QStringList unique = keys;
    unique.removeDuplicates();
    const QMap<QString, QByteArray> want = expected(unique);
    const QMap<QString, QByteArray> have = found(unique);
    QStringList differ;
    QString first;
    for (const QString &key : want.keys() + have.keys()) {
        if (want.value(key, "<none>") == have.value(key, "<none>") || differ.contains(key))
            continue;
        if (first.isEmpty())
            first = QStringLiteral("first difference, %1:\n  the model: %2\n  found:     %3")
                        .arg(key, QString::fromUtf8(want.value(key, "<none>")), QString::fromUtf8(have.value(key, "<none>")));
        differ << key;
    }
    if (differ.isEmpty())
        return QString();
    // The number of steps logged, which is the step that has just run.
    return QStringLiteral("after step %1, %2 differ; %3").arg(m_log.size()).arg(differ.join(QStringLiteral(", ")), first);
}

} // namespace

class TestRegistryModel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void aSequenceFollowsTheModel_data();
    void aSequenceFollowsTheModel();
    // The suite's sequences go through every kind of step and every rule.
    void theSequencesReachEveryStepAndRule();

private:
    QElapsedTimer m_time;
};

void TestRegistryModel::initTestCase()
{
    // Times the whole run for the summary printed by cleanupTestCase().
    m_time.start();
    QStringList on;
    for (const KnownFault &fault : kKnownFaults) {
        if (knownFault(QLatin1String(fault.name)))
            on << QLatin1String(fault.name);
    }
    // With every switch off, as the table has them, the list is empty.
    qInfo("Known faults avoided: %s", qPrintable(on.join(QStringLiteral(", "))));
}

void TestRegistryModel::cleanupTestCase()
{
    QStringList kinds, avoided;
    for (auto kind = tally.kinds.cbegin(); kind != tally.kinds.cend(); ++kind)
        kinds << QStringLiteral("%1 %2").arg(kind.key()).arg(kind.value());
    for (auto fault = tally.avoided.cbegin(); fault != tally.avoided.cend(); ++fault)
        avoided << QStringLiteral("%1 %2").arg(fault.key()).arg(fault.value());
    for (auto fault = tally.allowed.cbegin(); fault != tally.allowed.cend(); ++fault)
        qInfo("Steps run into %s, let through by QV_MODEL_ALLOW: %d", qPrintable(fault.key()), fault.value());
    // Prints counts from the shared tally, covering every sequence run in this process.
    qInfo("%d sequences, %d steps in %.1f s; steps: %s; steps avoided: %s", tally.sequences, tally.steps,
          m_time.elapsed() / 1000.0, qPrintable(kinds.join(QStringLiteral(", "))),
          qPrintable(avoided.join(QStringLiteral(", "))));
}

void TestRegistryModel::aSequenceFollowsTheModel_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("steps");
    QTest::addColumn<bool>("userEdits");
    const quint32 seed = quint32(setting("QV_MODEL_SEED", 20240611));
    // Defaults to kSequencesRun, three in the sanitizer build and eight otherwise.
    const int sequences = setting("QV_MODEL_SEQUENCES", kSequencesRun);
    // Each sequence runs 30 steps by default, before the final uninstalls.
    const int steps = setting("QV_MODEL_STEPS", 30);
    // -1 lets each row decide; 0 turns edits off for every row and any other number turns them on.
    const int edits = setting("QV_MODEL_EDITS", -1); // 0 or 1: all without or all with
    for (int i = 0; i < sequences; ++i) {
        // One in three without the user's edits, so that it must end as it started.
        const bool userEdits = edits >= 0 ? edits != 0 : (seed + i) % 3 != 0;
        // The row name carries the seed, and ", no edits" for rows without edits, so a failing
        // row's name shows what to run.
        QTest::addRow("seed %u%s", seed + i, userEdits ? "" : ", no edits") << seed + quint32(i) << steps << userEdits;
    }
}

void TestRegistryModel::aSequenceFollowsTheModel()
{
    QFETCH(quint32, seed);
    QFETCH(int, steps);
    QFETCH(bool, userEdits);
    Sequence sequence(seed, steps, userEdits);
    const QString failure = sequence.run();
    if (!failure.isEmpty()) {
        // In full: the test log would cut it short.
        std::fprintf(stderr, "%s\n", qPrintable(failure));
        QFAIL(qPrintable(failure.section(QLatin1Char('\n'), 0, 0) + QStringLiteral(" (the steps and the difference above)")));
    }
}

void TestRegistryModel::theSequencesReachEveryStepAndRule()
{
    // Qt Test runs slots in declaration order, so this runs after every row. It counts only the
    // suite's own rows, unchanged by the environment.
    if (qEnvironmentVariableIsSet("QV_MODEL_SEED") || qEnvironmentVariableIsSet("QV_MODEL_SEQUENCES")
        || qEnvironmentVariableIsSet("QV_MODEL_STEPS") || tally.sequences == 0)
        QSKIP("Only the suite's own sequences are counted, run before this.");
    // Needs all kSuiteSequences sequences, which only the build without sanitizers runs.
    if (tally.sequences < kSuiteSequences)
        QSKIP("The sanitizer build runs only some of the suite's sequences; the plain build counts them all.");
    // The kinds of relocate into other folders and the registry damage steps are not required
    // here.
    for (const char *kind : { "install", "install --skip-existing", "upgrade", "uninstall", "uninstall several",
                              "user writes", "user deletes", "repair", "repair --discard-changes",
                              "repair --restore-kept", "check --full", "relocate" })
        QVERIFY2(tally.kinds.value(QLatin1String(kind)) > 0, kind);
    for (const char *rule : { "rule: a name in another case", "rule: the same bytes as the package below",
                              "rule: the same bytes as the folder's own", "rule: a copy of what it replaces",
                              "rule: the new version takes the layer's place", "rule: a lower layer goes",
                              "rule: a lower layer becomes the user's", "rule: a changed file becomes the user's",
                              "rule: handed over", "rule: deleted", "rule: restored", "rule: a folder handed over",
                              "rule: a folder removed" })
        QVERIFY2(tally.reached.contains(QLatin1String(rule)), rule);
}

// Runs the tests with a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(TestRegistryModel)
#include "tst_registrymodel.moc"
