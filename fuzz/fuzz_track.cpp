// A track made of the fuzzer's bytes goes the package assistant's way: scan it
// inside the sandbox root, which holds objects, textures and an environment to
// find (and links leading out), then save the package and open it again.
// Nothing may change on disk but the package written, no data may be read from
// outside the root, and every entry saved with its data must come back sound
// and equal.

#include "archive.h"
#include "sandbox.h"
#include "trackwriter.h"

#include <QFile>
#include <QFileInfo>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using QvPack::Archive;

namespace {

// Reports the broken invariant on stderr and aborts, which the fuzzer records as a crash for this
// input.
void fail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "%s: %s\n", what, qPrintable(detail));
    std::abort();
}

Sandbox &sandbox()
{
    // The fixture tree is laid out once per process and never freed, so it outlives every run. The
    // oak mesh and the environment each name a file through "..", which leads to the outside
    // folder, for the scan to refuse.
    static Sandbox *box = [] {
        auto *made = new Sandbox;
        made->writeBelowRoot(QStringLiteral("objects/trees/oak.3ds"),
                             ThreeDs::meshWithTextures({ "bark.bmp", "../../../outside/target.txt", "leaf.bmp" }));
        made->writeBelowRoot(QStringLiteral("objects/trees/bark.bmp"), "bark");
        made->writeBelowRoot(QStringLiteral("objects/rock.3ds"), ThreeDs::meshWithTextures({ "rock.bmp" }));
        made->writeBelowRoot(QStringLiteral("environments/day.env"),
                             "sky.path=environments\\day\\sky.bmp\nout.path=../outside/target.txt\n");
        made->writeBelowRoot(QStringLiteral("environments/day/sky.bmp"), "sky");
        made->writeBelowRoot(QStringLiteral("cartextures/a.bmp"), "car");
        made->writeBelowRoot(QStringLiteral("teratextures/t1.bmp"), "terrain");
        return made;
    }();
    return *box;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Sandbox &box = sandbox();
    // Each input overwrites the same track file below the root, and remember() then takes that
    // file into the root's snapshot, so the later check sees only what the scan itself changed.
    const QString track = box.root() + QStringLiteral("tracks/input.qvtrack");
    Sandbox::writeAll(track, QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    box.remember();
    const QString package = box.input(QStringLiteral("output.qvpack"));

    QVector<QByteArray> stored;
    {
        Archive archive;
        archive.setRootPath(box.root());
        const std::map<int, int> result = archive.addTrack(track);
        // A lone key of -1 is taken as an unreadable track; any other result must number the
        // entries 0, 1, 2 and so on with the value 0 each, and must list every entry.
        if (result.size() == 1 && result.begin()->first == -1)
            fail("The track was not readable", track);
        int expected = 0;
        for (const auto &pair : result) {
            if (pair.first != expected++ || pair.second != 0)
                fail("Entry numbers are not consecutive", QString::number(pair.first));
        }
        if (int(result.size()) != archive.count())
            fail("The result does not list every entry", QString::number(archive.count()));
        // Every entry that carries data must resolve, links followed, to a file below the
        // canonical root; the stored name uses backslashes, so they become slashes first.
        for (int i = 0; i < archive.count(); ++i) {
            const QvPack::FileInformation *entry = archive.entryAt(i);
            if (!entry->hasData)
                continue;
            const QString source = box.root() + entry->entryName().replace(QLatin1Char('\\'), QLatin1Char('/'));
            const QString canonical = QFileInfo(source).canonicalFilePath();
            if (!canonical.startsWith(QFileInfo(box.root()).canonicalFilePath() + QLatin1Char('/')))
                fail("Data was read from outside the root", source);
        }
        // Scanning may read but not write: both the root and the outside folder must equal their
        // snapshots.
        box.checkUnchanged(true, "after scanning");
        QString error;
        if (!archive.save(package, &error))
            fail("The package could not be saved", error);
        for (int i = 0; i < archive.count(); ++i) {
            const QvPack::FileInformation *entry = archive.entryAt(i);
            if (entry->state == QvPack::EntryState::OutsideRoot)
                continue; // never listed in a saved package
            // What each listed entry should read back as, in saved-table order: its data when it
            // was saved with data, otherwise empty.
            stored.append(entry->includeData && entry->hasData ? entry->data.readAll() : QByteArray());
        }
    }

    Archive opened(package);
    opened.setRootPath(box.root());
    opened.open();
    // The reopened package must list exactly as many entries as recorded above, so the OutsideRoot
    // entries have to be left out of it.
    if (!opened.isPackage() || opened.count() != stored.size())
        fail("The saved package does not read back", opened.openError());
    for (int i = 0; i < opened.count(); ++i) {
        const QvPack::FileInformation *entry = opened.entryAt(i);
        // A Sound entry must read back byte for byte; any other state is allowed only for an entry
        // that was saved without data.
        if (entry->state == QvPack::EntryState::Sound ? entry->data.readAll() != stored.at(i) : !stored.at(i).isEmpty())
            fail("A saved entry reads back different", entry->entryName() + QLatin1String(": ") + entry->problem);
    }
    return 0;
}
