// The rules of a file's stack, played on a small world of files and copies:
// whatever is installed and then uninstalled, in any order and in batches,
// the folder ends as it started, no copy is left behind, and nothing the user
// wrote is lost.

#include "layerstack.h"

#include <QMap>
#include <QRandomGenerator>
#include <QTest>
#include <algorithm>

using namespace Registry;

namespace {

// One simulator folder: file contents by key, the copies in Backups/ and the
// stacks. A file's "hash" here is its content, which the rules only compare.
struct World
{
    // A missing key means the file does not exist, which state() reports as absent.
    QMap<QString, QByteArray> files;
    // These stand in for the files under Backups/, by copy name. checkCopies requires each one to
    // be named by exactly one Backup record.
    QMap<QString, QByteArray> copies;
    // The records for each key, in order; install puts a new copy's name on last(), the top
    // record.
    QMap<QString, Stack> stacks;
    // Each install or upgrade takes one position, shared by every key it touches. Positions only
    // grow, so a later call always gets a higher one.
    qint64 nextPosition = 1;
    // Copy names are never reused: "copy1", "copy2" and so on, unique within one World.
    int nextCopy = 1;

    FileState state(const QString &key) const
    {
        return files.contains(key) ? FileState::holding(files.value(key)) : FileState::absent();
    }

    // This snapshots the key's current bytes under a fresh name. It must run before the new bytes
    // are written, or the copy would hold the package's own bytes.
    QString keepCopy(const QString &key)
    {
        const QString name = QStringLiteral("copy%1").arg(nextCopy++);
        copies.insert(name, files.value(key));
        return name;
    }

    // Installs package: each key with the bytes it writes, or a null array
    // for a file it only lists.
    void install(qint64 package, const QMap<QString, QByteArray> &entries)
    {
        const qint64 position = nextPosition++;
        for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
            const QString &key = entry.key();
            // Only a null array means "lists"; an empty but non-null array counts as writing zero
            // bytes.
            const bool writes = !entry.value().isNull();
            // addRecord gets the stack as it stands (empty for a new key) and returns the new
            // stack plus flags. This World carries out each flag itself.
            Addition addition = addRecord(stacks.value(key), package, position, writes, entry.value(),
                                          entry.value().size(), state(key));
            // The copy is taken before the write at the next step, so it keeps what was there
            // before this package.
            if (addition.keepCopy)
                addition.stack.last().backup = keepCopy(key);
            if (addition.write)
                files.insert(key, entry.value());
            stacks.insert(key, addition.stack);
        }
    }

    // Installs newPackage over oldPackage as one upgrade.
    void upgrade(qint64 oldPackage, qint64 newPackage, const QMap<QString, QByteArray> &entries)
    {
        const qint64 position = nextPosition++;
        // The keys are the ones the new version lists plus every key on which the old package has
        // a record. A file that the upgrade drops is therefore still visited and can be restored.
        QSet<QString> keys(entries.keyBegin(), entries.keyEnd());
        for (auto stack = stacks.cbegin(); stack != stacks.cend(); ++stack) {
            for (const FileRecord &record : stack.value())
                if (record.package == oldPackage)
                    keys.insert(stack.key());
        }
        for (const QString &key : std::as_const(keys)) {
            const bool listed = entries.contains(key);
            // For a key that is not listed this is a null array, so it never counts as a write.
            const QByteArray bytes = entries.value(key);
            Replacement replacement = replaceRecord(stacks.value(key), oldPackage, newPackage, position, listed,
                                                    listed && !bytes.isNull(), bytes, bytes.size(), state(key));
            // The old record went away with nothing to replace it, so the removal's outcome is
            // applied as an uninstall would apply it.
            if (replacement.removed)
                applyRemoval(key, replacement.removal.outcome, replacement.removal.restoreFrom,
                             replacement.removal.unusedCopies);
            // The record at this index sits above the upgraded one, and its copy of what lies
            // below now has to hold the new version's bytes. A record that had no copy name is
            // given one first.
            if (replacement.rewriteCopyOf >= 0) {
                FileRecord &upper = replacement.stack[replacement.rewriteCopyOf];
                if (upper.backup.isEmpty())
                    upper.backup = QStringLiteral("copy%1").arg(nextCopy++);
                copies.insert(upper.backup, bytes);
            }
            // Only records of the new package that need a copy and have no name yet get one, taken
            // from the file as it stands before the write at the end.
            if (replacement.keepCopy) {
                for (FileRecord &record : replacement.stack) {
                    if (record.package == newPackage && record.before == Before::Backup && record.backup.isEmpty())
                        record.backup = keepCopy(key);
                }
            }
            // Here the copy is made from beforeHash rather than from the file. In this World a
            // hash is the content itself, so those are the bytes.
            if (replacement.copyEarlier) {
                // The earlier version's bytes, which its stored package holds.
                for (FileRecord &record : replacement.stack) {
                    if (record.package == newPackage && record.before == Before::Backup && record.backup.isEmpty()) {
                        record.backup = QStringLiteral("copy%1").arg(nextCopy++);
                        copies.insert(record.backup, record.beforeHash);
                    }
                }
            }
            // Writing comes last, so every copy above was taken from the old bytes.
            if (replacement.write)
                files.insert(key, bytes);
            stacks.insert(key, replacement.stack);
        }
    }

    // Restored moves the bytes out of their copy, so that copy disappears. Any other outcome
    // except Deleted leaves the file as it is. Each unused copy must exist exactly once.
    void applyRemoval(const QString &key, Outcome outcome, const QString &restoreFrom, const QStringList &unused)
    {
        if (outcome == Outcome::Deleted)
            files.remove(key);
        if (outcome == Outcome::Restored)
            files.insert(key, copies.take(restoreFrom));
        for (const QString &copy : unused)
            QVERIFY2(copies.remove(copy) == 1, qPrintable(QStringLiteral("no copy %1 to delete").arg(copy)));
    }

    // Uninstalls packages as one batch, newest first.
    void uninstall(const QVector<qint64> &packages)
    {
        // Every stack is visited, including those without any of the packages; removeRecords
        // decides what, if anything, changes.
        for (auto stack = stacks.begin(); stack != stacks.end(); ++stack) {
            const QString &key = stack.key();
            const BatchRemoval batch = removeRecords(stack.value(), packages, state(key));
            if (batch.action == BatchRemoval::Action::Delete)
                files.remove(key);
            if (batch.action == BatchRemoval::Action::Restore)
                files.insert(key, copies.take(batch.restoreFrom));
            for (const QString &copy : batch.unusedCopies)
                QVERIFY2(copies.remove(copy) == 1, qPrintable(QStringLiteral("no copy %1 to delete").arg(copy)));
            // Emptied stacks stay in the map as empty entries, which empty() accepts.
            stack.value() = batch.stack;
        }
    }
    void uninstall(qint64 package) { uninstall(QVector<qint64>{ package }); }

    // Every copy is named by exactly one record.
    void checkCopies() const
    {
        // Copy names from every Backup record. A name used by two records appears twice and fails
        // the comparison.
        QStringList named;
        for (const Stack &stack : stacks) {
            for (const FileRecord &record : stack)
                if (record.before == Before::Backup)
                    named << record.backup;
        }
        // Sorting gives the same order as QMap's keys, so the two lists line up. For example,
        // "copy10" sorts before "copy2" in both.
        named.sort();
        QCOMPARE(named, copies.keys());
    }

    bool empty() const
    {
        // True when every stack is empty, even if their keys remain.
        return std::all_of(stacks.cbegin(), stacks.cend(), [](const Stack &s) { return s.isEmpty(); });
    }
};

const QString kOak = QStringLiteral("objects\\trees\\oak.3ds");
const QString kGrass = QStringLiteral("teratextures\\grass.bmp");

// One entry that writes the given bytes.
QMap<QString, QByteArray> writes(const QString &key, const char *bytes)
{
    return { { key, QByteArray(bytes) } };
}

// One entry with a null array, which install treats as listing without writing.
QMap<QString, QByteArray> lists(const QString &key)
{
    return { { key, QByteArray() } };
}

} // namespace

class TestLayerStack : public QObject
{
    Q_OBJECT

private slots:
    // Every order of uninstalling three packages over one file, one at a
    // time and in batches, leaves the folder as it started.
    void everyOrderEndsAsItStarted_data();
    void everyOrderEndsAsItStarted();

    // Many random histories of installs, upgrades and batched uninstalls
    // over two files (seeded, so a failure repeats).
    void randomHistoriesEndAsTheyStarted();

    void sameBytesAsTheUsersAreLeftAsTheyWere();
    void sameBytesAsAPackageGetALayerOfTheirOwn();
    void aLowerLayerHandsItsCopyUpwards();
    void aNeedKeepsTheFileUntilTheLastPackageThatNeedsItGoes();
    void aChangedFileIsTheUsersAndKeepsWhatWasBelow();
    void anUpgradeReplacesLayersInPlace();
    void anUpgradeBelowAnotherPackageRewritesItsCopy();
    void anUpgradeOfALayerOnTheSameBytesKeepsWhatIsBelow();
    void anUpgradeBetweenLayersOnTheSameBytesKeepsTheTopBytes();
    void anUpgradeDroppingAFileRestoresIt();
};

void TestLayerStack::everyOrderEndsAsItStarted_data()
{
    QTest::addColumn<QByteArray>("original"); // null: no file before
    QTest::addColumn<QList<QByteArray>>("versions"); // what packages 1, 2, 3 write; null: only lists it

    const QByteArray none;
    QTest::newRow("three new versions over nothing") << none << QList<QByteArray>{ "a", "b", "c" };
    QTest::newRow("three new versions over the simulator's") << QByteArray("o") << QList<QByteArray>{ "a", "b", "c" };
    QTest::newRow("two write the same bytes") << QByteArray("o") << QList<QByteArray>{ "a", "a", "c" };
    QTest::newRow("all write the same bytes") << none << QList<QByteArray>{ "a", "a", "a" };
    QTest::newRow("the first writes what was there") << QByteArray("o") << QList<QByteArray>{ "o", "b", "o" };
    QTest::newRow("one only lists it") << QByteArray("o") << QList<QByteArray>{ "a", none, "c" };
    QTest::newRow("the first only lists a missing file") << none << QList<QByteArray>{ none, "b", "c" };
    QTest::newRow("two only list it") << none << QList<QByteArray>{ "a", none, none };
}

void TestLayerStack::everyOrderEndsAsItStarted()
{
    QFETCH(QByteArray, original);
    QFETCH(QList<QByteArray>, versions);

    // Starting from the sorted order, do/while with next_permutation visits all six orders.
    QVector<qint64> order{ 1, 2, 3 };
    do {
        // Each order runs twice: once one package at a time, and once with the first two as a
        // single batch followed by the last.
        for (const bool batched : { false, true }) {
            World world;
            if (!original.isNull())
                world.files.insert(kOak, original);
            const QMap<QString, QByteArray> before = world.files;
            // Packages go in as 1, 2, 3, so a larger id is always the newer one.
            for (int i = 0; i < versions.size(); ++i)
                world.install(i + 1, { { kOak, versions.at(i) } });
            world.checkCopies();
            if (batched) {
                // A batch is uninstalled newest first, whatever order it was chosen in.
                QVector<qint64> newestFirst = order.mid(0, 2);
                // Example: order 2,3,1 gives the batch {3,2}, then 1 alone.
                std::sort(newestFirst.begin(), newestFirst.end(), std::greater<>());
                world.uninstall(newestFirst);
                world.checkCopies();
                world.uninstall(order.last());
            } else {
                for (const qint64 package : order) {
                    world.uninstall(package);
                    world.checkCopies();
                }
            }
            // For example, "order 231, first two as one batch".
            const QString how = QStringLiteral("order %1%2%3%4").arg(order[0]).arg(order[1]).arg(order[2])
                                    .arg(batched ? QStringLiteral(", first two as one batch") : QString());
            QVERIFY2(world.files == before, qPrintable(how));
            QVERIFY2(world.copies.isEmpty(), qPrintable(how));
            QVERIFY2(world.empty(), qPrintable(how));
        }
    } while (std::next_permutation(order.begin(), order.end()));
}

void TestLayerStack::randomHistoriesEndAsTheyStarted()
{
    // A fixed seed, so a failing run number repeats on every execution.
    QRandomGenerator random(20261213);
    // A null entry picked here means the package only lists the file.
    const QList<QByteArray> contents{ QByteArray(), "a", "b", "o" };
    const auto entries = [&] {
        QMap<QString, QByteArray> chosen;
        for (const QString &key : { kOak, kGrass }) {
            // Each key is included with a chance of 3 in 4, so a package may list nothing at all.
            if (random.bounded(4) != 0)
                chosen.insert(key, contents.at(random.bounded(contents.size())));
        }
        return chosen;
    };
    for (int run = 0; run < 2000; ++run) {
        World world;
        if (random.bounded(2))
            world.files.insert(kOak, "o");
        if (random.bounded(2))
            world.files.insert(kGrass, "b");
        const QMap<QString, QByteArray> before = world.files;
        QVector<qint64> installed;
        for (qint64 package = 1; package <= 4; ++package) {
            world.install(package, entries());
            installed << package;
        }
        // An upgrade of one of them, under a new id that keeps its place in the order.
        const int upgraded = random.bounded(installed.size());
        // The new id is 10 plus the old one, for example 3 becomes 13. Its last digit keeps its
        // place for the sort below.
        world.upgrade(installed[upgraded], 10 + installed[upgraded], entries());
        installed[upgraded] += 10;
        world.checkCopies();

        const QString how = QStringLiteral("run %1").arg(run);
        while (!installed.isEmpty()) {
            std::shuffle(installed.begin(), installed.end(), random);
            // A batch takes between one and all of the remaining packages.
            QVector<qint64> batch = installed.mid(0, 1 + random.bounded(installed.size()));
            installed.remove(0, batch.size());
            // Sorting by id modulo 10, highest first, puts the newest first in install order. For
            // example, {2,13,1} becomes 13, 2, 1.
            std::sort(batch.begin(), batch.end(), [](qint64 a, qint64 b) { return a % 10 > b % 10; });
            world.uninstall(batch);
            world.checkCopies();
        }
        QVERIFY2(world.files == before, qPrintable(how));
        QVERIFY2(world.copies.isEmpty(), qPrintable(how));
        QVERIFY2(world.empty(), qPrintable(how));
    }
}

void TestLayerStack::sameBytesAsTheUsersAreLeftAsTheyWere()
{
    World world;
    world.files.insert(kGrass, "mine");
    world.install(1, writes(kGrass, "mine"));
    // The package's bytes equal the user's file, so its record is Kept and no copy is made.
    QCOMPARE(world.stacks.value(kGrass).first().kind, Kind::Kept);
    QVERIFY(world.copies.isEmpty());
    world.uninstall(1);
    QCOMPARE(world.files.value(kGrass), QByteArray("mine"));
}

void TestLayerStack::sameBytesAsAPackageGetALayerOfTheirOwn()
{
    World world;
    world.files.insert(kGrass, "original");
    world.install(1, writes(kGrass, "new"));
    world.install(2, writes(kGrass, "new"));
    // The second package's record is Before::Below rather than Backup, so checkCopies expects no
    // copy name from it.
    QCOMPARE(world.stacks.value(kGrass).last().kind, Kind::Wrote);
    QCOMPARE(world.stacks.value(kGrass).last().before, Before::Below);
    world.uninstall(1);
    // The package still installed keeps its bytes.
    QCOMPARE(world.files.value(kGrass), QByteArray("new"));
    world.uninstall(2);
    QCOMPARE(world.files.value(kGrass), QByteArray("original"));
}

void TestLayerStack::aLowerLayerHandsItsCopyUpwards()
{
    World world;
    world.install(1, writes(kOak, "a"));
    world.install(2, writes(kOak, "b"));
    world.uninstall(1);
    QCOMPARE(world.files.value(kOak), QByteArray("b"));
    // With package 1 gone, the layer below package 2 is "no file", so the copy of "a" is no longer
    // needed.
    QVERIFY2(world.copies.isEmpty(), "the copy of A's bytes is of no use once A is gone");
    world.uninstall(2);
    QVERIFY(!world.files.contains(kOak));
}

void TestLayerStack::aNeedKeepsTheFileUntilTheLastPackageThatNeedsItGoes()
{
    World world;
    world.files.insert(kOak, "original");
    world.install(1, lists(kOak));
    world.install(2, writes(kOak, "two"));

    // removeRecord is called alone, without carrying out its result, to see the decision: package
    // 1 only lists the file, yet receives it.
    const Removal removal = removeRecord(world.stacks.value(kOak), 2, world.state(kOak));
    QCOMPARE(removal.outcome, Outcome::HandedOver);
    QCOMPARE(removal.handedTo, qint64(1));

    world.uninstall(2);
    // The file stays "two" while package 1, which needs it, is still installed.
    QCOMPARE(world.files.value(kOak), QByteArray("two"));
    world.uninstall(1);
    QCOMPARE(world.files.value(kOak), QByteArray("original"));
    QVERIFY(world.copies.isEmpty());
}

void TestLayerStack::aChangedFileIsTheUsersAndKeepsWhatWasBelow()
{
    World world;
    world.files.insert(kOak, "original");
    world.install(1, writes(kOak, "one"));
    world.install(2, writes(kOak, "two"));
    // The user's edit makes the file differ from the top layer's bytes.
    world.files.insert(kOak, "edited");

    const Removal removal = removeRecord(world.stacks.value(kOak), 2, world.state(kOak));
    QCOMPARE(removal.outcome, Outcome::KeptChanged);
    world.uninstall(2);
    world.uninstall(1);
    QCOMPARE(world.files.value(kOak), QByteArray("edited"));
    // Nothing below was lost: the original is still kept, by the user's layer.
    QCOMPARE(world.stacks.value(kOak).size(), 1);
    QCOMPARE(world.stacks.value(kOak).first().kind, Kind::User);
    QCOMPARE(world.copies.value(world.stacks.value(kOak).first().backup), QByteArray("original"));
    world.checkCopies();
}

void TestLayerStack::anUpgradeReplacesLayersInPlace()
{
    World world;
    world.files.insert(kOak, "original");
    world.install(1, writes(kOak, "v1"));
    world.upgrade(1, 11, writes(kOak, "v2"));
    QCOMPARE(world.files.value(kOak), QByteArray("v2"));
    // The upgrade replaces the record in place: still one record, holding the one copy of
    // "original".
    QCOMPARE(world.stacks.value(kOak).size(), 1);
    QCOMPARE(world.copies.size(), 1);
    world.uninstall(11);
    QCOMPARE(world.files.value(kOak), QByteArray("original"));
    QVERIFY(world.copies.isEmpty());
}

void TestLayerStack::anUpgradeBelowAnotherPackageRewritesItsCopy()
{
    // This runs twice: with the package above writing different bytes, and with it writing the
    // same bytes as v1.
    for (const bool sameBytesAbove : { false, true }) {
        World world;
        world.install(1, writes(kOak, "v1"));
        world.install(2, writes(kOak, sameBytesAbove ? "v1" : "other"));
        world.upgrade(1, 11, writes(kOak, "v2"));
        // The package above keeps what is seen.
        QCOMPARE(world.files.value(kOak), QByteArray(sameBytesAbove ? "v1" : "other"));
        world.checkCopies();
        world.uninstall(2);
        // "v2" comes back from the copy held by package 2's record, which the upgrade rewrote.
        QCOMPARE(world.files.value(kOak), QByteArray("v2"));
        world.uninstall(11);
        QVERIFY(!world.files.contains(kOak));
        QVERIFY(world.copies.isEmpty());
    }
}

void TestLayerStack::anUpgradeOfALayerOnTheSameBytesKeepsWhatIsBelow()
{
    World world;
    world.install(1, writes(kOak, "x"));
    world.install(2, writes(kOak, "x"));
    world.install(3, writes(kOak, "other"));
    // Packages 1 and 2 hold the same bytes, and the upgraded layer sits between them and package
    // 3.
    world.upgrade(2, 12, writes(kOak, "v2"));
    world.checkCopies();
    world.uninstall(3);
    QCOMPARE(world.files.value(kOak), QByteArray("v2"));
    world.uninstall(12);
    QCOMPARE(world.files.value(kOak), QByteArray("x"));
    world.uninstall(1);
    QVERIFY(!world.files.contains(kOak));
    QVERIFY(world.copies.isEmpty());
}

// Three layers on the same bytes, the middle one upgraded: the file keeps
// the top layer's bytes, and each layer gets the copy of what is below it.
void TestLayerStack::anUpgradeBetweenLayersOnTheSameBytesKeepsTheTopBytes()
{
    for (const bool userDeletedIt : { false, true }) {
        World world;
        world.install(1, writes(kOak, "x"));
        world.install(2, writes(kOak, "x"));
        world.install(3, writes(kOak, "x"));
        if (userDeletedIt)
            world.files.remove(kOak);
        world.upgrade(2, 12, writes(kOak, "v2"));
        // The "<missing>" default tells an absent file apart from any real content.
        QCOMPARE(world.files.value(kOak, "<missing>"), QByteArray(userDeletedIt ? "<missing>" : "x"));
        world.checkCopies();
        if (userDeletedIt)
            world.files.insert(kOak, "x");
        world.uninstall(3);
        QCOMPARE(world.files.value(kOak), QByteArray("v2"));
        world.uninstall(12);
        QCOMPARE(world.files.value(kOak), QByteArray("x"));
        world.uninstall(1);
        QVERIFY(!world.files.contains(kOak));
        QVERIFY(world.copies.isEmpty());
    }
}

void TestLayerStack::anUpgradeDroppingAFileRestoresIt()
{
    World world;
    world.files.insert(kOak, "original");
    world.install(1, { { kOak, "v1" }, { kGrass, "grass" } });
    // The new version lists only grass, so oak is dropped and returns to "original" with an empty
    // stack.
    world.upgrade(1, 11, writes(kGrass, "grass2"));
    QCOMPARE(world.files.value(kOak), QByteArray("original"));
    QVERIFY(world.stacks.value(kOak).isEmpty());
    world.uninstall(11);
    // The whole folder is compared: grass is gone and oak is back as it was.
    QCOMPARE(world.files, (QMap<QString, QByteArray>{ { kOak, "original" } }));
    QVERIFY(world.copies.isEmpty());
}

// No application object is created, since only maps and the stack functions are exercised.
QTEST_APPLESS_MAIN(TestLayerStack)
#include "tst_layerstack.moc"
