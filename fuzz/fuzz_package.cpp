// A package made of the fuzzer's bytes goes the installer's way: open it with
// contents, tick every entry (refused ones too), extract into the sandbox root.
// Nothing beside the root may change, every written file must resolve inside
// the root, and rolling back must leave the root as it was. Then it is listed
// the way start-up lists installed packages.

#include "archive.h"
#include "sandbox.h"

#include <QFile>
#include <cstdint>

using QvPack::Archive;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Sandbox box;
    const QString package = box.input(QStringLiteral("input.qvpack"));
    Sandbox::writeAll(package, QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));

    {
        Archive archive(package);
        archive.setRootPath(box.root());
        archive.open();
        for (int i = 0; i < archive.count(); ++i) {
            archive.entryAt(i)->extract = true;
            const QString target = archive.validatedTargetPath(i);
            if (!target.isEmpty())
                box.checkInsideRoot(target, "A target path lies");
        }
        QvPack::ExtractedFiles placed;
        archive.extract({}, &placed);
        for (const QString &written : placed.written())
            box.checkInsideRoot(written, "Extract wrote");
        box.checkUnchanged(false, "after extracting");
        placed.rollback();
        box.checkUnchanged(true, "after rolling back");
    }
    {
        Archive listed(package);
        listed.setRootPath(box.root());
        listed.setSkipContents(true);
        listed.open();
        for (int i = 0; i < listed.count(); ++i)
            listed.entryAt(i);
        listed.fileList();
    }
    return 0;
}
