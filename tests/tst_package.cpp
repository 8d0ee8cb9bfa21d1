// The Debian package as a user's system sees it: built by CPack from this
// build tree into a temporary folder, unpacked with dpkg-deb, and every part
// checked with the tool a desktop or a shell would use on it. The tools come
// from scripts/lib.sh (QV_PACKAGING_TOOLS); a missing one fails the test.

#include "files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <memory>

namespace {

// Outcome of one child process as run() reports it: exitCode stays -1 unless the program finished
// normally, and out and err hold its decoded standard output and standard error.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the program and blocks until it ends, giving up after 240000 ms (four minutes). An empty
// environment argument, which is also the default, means the system environment. A non-empty one
// is used exactly as passed. workingDirectory is applied only when it is given.
Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment = {},
        const QString &workingDirectory = QString())
{
    QProcess process;
    QProcessEnvironment env = environment.isEmpty() ? QProcessEnvironment::systemEnvironment() : environment;
    // Tool output such as dpkg-deb's "Package: " lines and the man page headings is compared with
    // fixed English text, so every child gets the same UTF-8 C locale.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(env);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    Run result;
    // False on timeout or a failed start. err then carries the program name and Qt's reason, out
    // is empty and exitCode stays -1, so callers that check for 0 fail with that message.
    if (!process.waitForFinished(240000)) {
        result.err = program + QStringLiteral(": ") + process.errorString();
        return result;
    }
    // A crash counts as -1 rather than whatever exitCode() reports for it.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Failure text for QVERIFY2: the exit code, then standard output, then standard error, each on its
// own line.
QString describe(const Run &result)
{
    return QStringLiteral("exit %1\n%2\n%3").arg(result.exitCode).arg(result.out, result.err);
}

// Width and height from a PNG's header, or an invalid size.
QSize pngSize(const QString &path)
{
    // Reads only the first 24 bytes: the 8-byte signature, the 4-byte chunk length, "IHDR" at
    // offset 12, then width at 16 and height at 20, both big-endian.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(24);
    // A short file, a missing signature or a first chunk other than IHDR yields an invalid QSize.
    // That never equals a real size, so the comparing test fails.
    if (head.size() < 24 || !head.startsWith("\x89PNG\r\n\x1a\n") || head.mid(12, 4) != "IHDR")
        return {};
    // For example, the bytes 00 00 01 00 at offset 16 read as width 256.
    return QSize(qFromBigEndian<quint32>(head.constData() + 16), qFromBigEndian<quint32>(head.constData() + 20));
}

} // namespace

// initTestCase builds the package once and unpacks it. Every later slot reads that unpacked tree
// through m_root and runs its programs with m_resources as their resource folder.
class TestPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void packageIsNamedAfterVersionAndArchitecture();
    void dependenciesAreReadFromTheBinaries();
    void installsWhatAUserNeeds_data();
    void installsWhatAUserNeeds();
    void holdsNoBuildOrTestFiles();
    void binariesRunFromTheUnpackedTree();
    void manPagesRender_data();
    void manPagesRender();
    void qvpackManPageCoversTheCommandLine();
    void desktopEntryValidates();
    void metainfoValidates();
    void iconsHaveTheirSizes();
    void completion_data();
    void completion();
    void lintianFindsNoErrorsWarningsOrHardeningGaps();
    void screenshotShowsTheMainWindow();

private:
    // Absolute path of a file inside the unpacked package, given its path relative to the package
    // root, for example "usr/bin/qvpack".
    QString unpacked(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }
    // The unpacked qvpack with an empty resource folder of this test.
    Run qvpack(const QStringList &arguments);
    // Renders an installed man page by name, or returns an empty string after a warning if man
    // fails or prints anything on standard error.
    QString renderedManPage(const QString &name);
    // COMPREPLY of the unpacked completion for the words, the last one being completed.
    QStringList complete(const QStringList &words, const QString &directory);

    // Owns the temporary folder that holds the built package (out), the unpacked tree (root), the
    // resource path and the demo files. It lives as long as the test object and removes them all
    // when destroyed.
    std::unique_ptr<QTemporaryDir> m_work;
    // Full path of the single .deb that CPack wrote.
    QString m_deb;
    // Folder into which dpkg-deb extracted the package's files.
    QString m_root;
    // Value given to the programs as QVPACKAGER_RESOURCES. This code only names the path inside
    // m_work and does not create it. completion() swaps it for a while.
    QString m_resources;
};

// Runs once before every other slot. If any step fails, the remaining slots are not run.
void TestPackage::initTestCase()
{
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_work->isValid());
    const QString out = m_work->filePath(QStringLiteral("out"));
    // -B sends CPack's output to the temporary folder, so the build tree gains no package.
    const Run cpack = run(QStringLiteral(QV_CPACK),
                          {QStringLiteral("--config"), QStringLiteral(QV_BUILD_DIR "/CPackConfig.cmake"),
                           QStringLiteral("-B"), out});
    QVERIFY2(cpack.exitCode == 0, qPrintable(describe(cpack)));
    const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")}, QDir::Files);
    // Exactly one .deb is expected; with several, the tests could not tell which one was built.
    QCOMPARE(debs.size(), 1);
    m_deb = out + QLatin1Char('/') + debs.first();

    m_root = m_work->filePath(QStringLiteral("root"));
    // dpkg-deb -x only extracts the data files into m_root and installs nothing on the system.
    const Run extract = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), m_deb, m_root});
    QVERIFY2(extract.exitCode == 0, qPrintable(describe(extract)));
    m_resources = m_work->filePath(QStringLiteral("resources"));
}

// Runs the unpacked qvpack with the system environment plus QVPACKAGER_RESOURCES pointing at
// m_resources.
Run TestPackage::qvpack(const QStringList &arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QVPACKAGER_RESOURCES"), m_resources);
    return run(unpacked(QStringLiteral("usr/bin/qvpack")), arguments, environment);
}

void TestPackage::packageIsNamedAfterVersionAndArchitecture()
{
    // dpkg prints the host architecture with a trailing newline, for example "amd64\n". Trimmed,
    // it gives the expected name quarvelo-track-packager_<version>_amd64.deb.
    const Run arch = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
    QCOMPARE(arch.exitCode, 0);
    QCOMPARE(QFileInfo(m_deb).fileName(),
             QStringLiteral("quarvelo-track-packager_" QV_VERSION "_%1.deb").arg(arch.out.trimmed()));
    // dpkg-deb -f prints each requested field as a "Name: value" line, so the comparison is exact,
    // order and final newline included.
    const Run fields = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Package"),
                                                         QStringLiteral("Version")});
    QCOMPARE(fields.out, QStringLiteral("Package: quarvelo-track-packager\nVersion: " QV_VERSION "\n"));
}

void TestPackage::dependenciesAreReadFromTheBinaries()
{
    const Run depends = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_deb, QStringLiteral("Depends")});
    QCOMPARE(depends.exitCode, 0);
    // dpkg-shlibdeps names the library packages with the versions the binaries need.
    for (const char *library : {"libc6 (>=", "libstdc++6 (>=", "libqt6core6 (>=", "libqt6gui6 (>=",
                                "libqt6widgets6 (>=", "libqt6network6 (>=", "zlib1g (>="}) {
        // Only the package name and "(>=" are required, because the minimum versions depend on the
        // libraries of the build machine.
        QVERIFY2(depends.out.contains(QLatin1String(library)), qPrintable(library + (": " + depends.out)));
    }
}

void TestPackage::installsWhatAUserNeeds_data()
{
    QTest::addColumn<QString>("path");
    for (const char *path : {"usr/bin/quarvelo-track-packager", "usr/bin/qvpack",
                             "usr/share/man/man1/qvpack.1.gz", "usr/share/man/man1/quarvelo-track-packager.1.gz",
                             "usr/share/bash-completion/completions/qvpack",
                             "usr/share/applications/quarvelo-track-packager.desktop",
                             "usr/share/mime/packages/quarvelo-track-packager.xml",
                             "usr/share/metainfo/" QV_APP_ID ".metainfo.xml",
                             "usr/share/icons/hicolor/scalable/apps/quarvelo-track-packager.svg",
                             "usr/share/doc/quarvelo-track-packager/copyright",
                             "usr/share/doc/quarvelo-track-packager/changelog.gz"}) {
        // Each row is named after its path, so a failure names the missing file.
        QTest::newRow(path) << QString::fromLatin1(path);
    }
}

void TestPackage::installsWhatAUserNeeds()
{
    QFETCH(QString, path);
    const QFileInfo file(unpacked(path));
    QVERIFY2(file.isFile(), qPrintable(path));
    // An empty file would still pass isFile().
    QVERIFY(file.size() > 0);
    // Only the two programs under usr/bin must be executable.
    if (path.startsWith(QLatin1String("usr/bin/")))
        QVERIFY(file.isExecutable());
}

void TestPackage::holdsNoBuildOrTestFiles()
{
    // The prefixes checked below show that the listed paths are relative to the package root.
    const QStringList files = filesBelow(m_root);
    // An empty list would let the loop below pass without checking anything.
    QVERIFY(!files.isEmpty());
    for (const QString &file : files) {
        QVERIFY2(file.startsWith(QLatin1String("usr/share/")) || file.startsWith(QLatin1String("usr/bin/")),
                 qPrintable(file));
    }
    // Exact contents of usr/bin, in name order, so a test or helper binary left in the package
    // fails here.
    QCOMPARE(QDir(unpacked(QStringLiteral("usr/bin"))).entryList(QDir::Files),
             QStringList({QStringLiteral("quarvelo-track-packager"), QStringLiteral("qvpack")}));
}

void TestPackage::binariesRunFromTheUnpackedTree()
{
    // The whole standard output must be one line: the name, the build's version and a newline.
    const Run version = qvpack({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, QStringLiteral("qvpack " QV_VERSION "\n"));

    // A real workflow, not only the version line.
    const QString demo = m_work->filePath(QStringLiteral("demo"));
    // Each step uses what the one before it produced: make-demo fills demo, create packs a track
    // from it with --root demo, and verify checks the written file.
    const Run makeDemo = qvpack({QStringLiteral("make-demo"), demo});
    QVERIFY2(makeDemo.exitCode == 0, qPrintable(describe(makeDemo)));
    const Run create = qvpack({QStringLiteral("--root"), demo, QStringLiteral("create"),
                               demo + QStringLiteral("/tracks/DemoLoop.qvtrack"), QStringLiteral("-o"),
                               m_work->filePath(QStringLiteral("DemoLoop.qvpack"))});
    QVERIFY2(create.exitCode == 0, qPrintable(describe(create)));
    const Run verify = qvpack({QStringLiteral("verify"), m_work->filePath(QStringLiteral("DemoLoop.qvpack"))});
    QVERIFY2(verify.exitCode == 0, qPrintable(describe(verify)));

    // The program up to its main window, which it then closes.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QVPACKAGER_RESOURCES"), m_resources);
    // The offscreen platform lets the GUI program start without any display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Asks the program to quit once its main window has been shown, so run() returns instead of
    // hitting its timeout.
    environment.insert(QStringLiteral("QVPACKAGER_QUIT_WHEN_SHOWN"), QStringLiteral("1"));
    const Run program = run(unpacked(QStringLiteral("usr/bin/quarvelo-track-packager")), {}, environment);
    QVERIFY2(program.exitCode == 0, qPrintable(describe(program)));
    // Standard error must mention MainWindow, and the exit code must be 0.
    QVERIFY2(program.err.contains(QLatin1String("MainWindow")), qPrintable(describe(program)));
}

// man -l reads the gzipped file from the unpacked tree instead of searching the system manual
// path. MANWIDTH 80 fixes the line wrapping and indentation that the regular expressions in
// qvpackManPageCoversTheCommandLine depend on.
QString TestPackage::renderedManPage(const QString &name)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    const Run man = run(QStringLiteral("man"),
                        {QStringLiteral("-l"), unpacked(QStringLiteral("usr/share/man/man1/%1.1.gz").arg(name))},
                        environment);
    // groff's complaints about the page go to standard error.
    if (man.exitCode != 0 || !man.err.isEmpty()) {
        // Logs the full output and returns an empty string, which the callers' isEmpty checks turn
        // into a failure.
        qWarning("%s", qPrintable(describe(man)));
        return QString();
    }
    return man.out;
}

void TestPackage::manPagesRender_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("nameLine");
    // The rendered NAME line each page must contain: the page's name, a dash, then its one-line
    // summary.
    QTest::newRow("qvpack") << "qvpack" << "qvpack - create, check and install Quarvelo track packages";
    QTest::newRow("program") << "quarvelo-track-packager"
                             << "quarvelo-track-packager - create and install Quarvelo track packages";
}

void TestPackage::manPagesRender()
{
    QFETCH(QString, name);
    QFETCH(QString, nameLine);
    const QString page = renderedManPage(name);
    QVERIFY(!page.isEmpty());
    QVERIFY2(page.contains(nameLine), qPrintable(page));
    // The version of this build, and where the data lives.
    QVERIFY2(page.contains(QLatin1String("Quarvelo Track Packager " QV_VERSION)), qPrintable(page));
    // Strings each page must contain. On failure the message is the string that was not found.
    for (const char *section : {"SYNOPSIS", "DESCRIPTION", "FILES", "Settings.xml", "OwnPackages/",
                                "QVPACKAGER_RESOURCES", "Quarvelo Track Packager/"})
        QVERIFY2(page.contains(QLatin1String(section)), section);
}

// Every command and every option that qvpack's help shows is in its manual page,
// so a command added later without its page fails here.
void TestPackage::qvpackManPageCoversTheCommandLine()
{
    // The COMMANDS section is cut out as the text after "\nCOMMANDS\n" and before "\nJSON
    // OUTPUT\n". If either heading is missing, that cut is empty or too long, and the heading
    // checks below fail first.
    const QString page = renderedManPage(QStringLiteral("qvpack"));
    QVERIFY(!page.isEmpty());
    for (const char *section : {"COMMANDS", "JSON OUTPUT", "EXIT STATUS"})
        QVERIFY2(page.contains(QLatin1String(section)), section);
    const QString commandsSection = page.section(QStringLiteral("\nCOMMANDS\n"), 1)
                                        .section(QStringLiteral("\nJSON OUTPUT\n"), 0, 0);

    const Run help = qvpack({QStringLiteral("--help")});
    QCOMPARE(help.exitCode, 0);
    // The help lines after "Commands:\n" up to the first blank line.
    const QString commandsPart = help.out.section(QStringLiteral("Commands:\n"), 1).section(QStringLiteral("\n\n"), 0, 0);
    QStringList commands;
    // Catches lines indented by exactly two spaces that start with a lower-case name; for example
    // "  verify  ..." gives "verify".
    static const QRegularExpression commandLine(QStringLiteral("^  ([a-z-]+) "), QRegularExpression::MultilineOption);
    for (auto match = commandLine.globalMatch(commandsPart); match.hasNext();)
        commands << match.next().captured(1);
    // A lower bound, so a change in the help layout that breaks the parse cannot pass with too few
    // commands.
    QVERIFY(commands.size() >= 11);

    // Gives the long name whether or not a short form comes first: "  -o, --output FILE" and "
    // --json" give "--output" and "--json".
    static const QRegularExpression optionName(QStringLiteral("^  (?:-\\w, )?(--[a-z-]+)"),
                                               QRegularExpression::MultilineOption);
    QStringList missing;
    // Options from the global help may appear anywhere on the page.
    for (auto match = optionName.globalMatch(help.out); match.hasNext();) {
        const QString option = match.next().captured(1);
        if (!page.contains(option))
            missing << option;
    }
    for (const QString &command : std::as_const(commands)) {
        // A command is documented under its own heading line, with its arguments.
        if (!commandsSection.contains(QRegularExpression(QStringLiteral("\\n {7}%1( |\\n)").arg(command))))
            missing << command;
        // Each command's own help also has to succeed, and each of its options must appear on the
        // page.
        const Run commandHelp = qvpack({command, QStringLiteral("--help")});
        QCOMPARE(commandHelp.exitCode, 0);
        for (auto match = optionName.globalMatch(commandHelp.out); match.hasNext();) {
            const QString option = match.next().captured(1);
            if (!page.contains(option))
                missing << command + QLatin1Char(' ') + option;
        }
        // Commands with a JSON document list it.
        if (command != QLatin1String("make-demo") && !page.contains(QRegularExpression(
                QStringLiteral("JSON OUTPUT.*\\n {7}[a-z, -]*\\b%1\\b").arg(command),
                QRegularExpression::DotMatchesEverythingOption)))
            missing << command + QStringLiteral(" (JSON)");
    }
    // All gaps are collected first, so a single failure lists every missing command and option.
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("packaging/qvpack.1.scd lacks: ") + missing.join(", ")));
}

void TestPackage::desktopEntryValidates()
{
    const QString entry = unpacked(QStringLiteral("usr/share/applications/quarvelo-track-packager.desktop"));
    // Standard output and standard error must both be empty, so even hints count as failures.
    const Run validate = run(QStringLiteral("desktop-file-validate"), {entry});
    // Hints too: one main category, nothing the validator would mention.
    QVERIFY2(validate.exitCode == 0 && validate.out.isEmpty() && validate.err.isEmpty(),
             qPrintable(describe(validate)));
}

void TestPackage::metainfoValidates()
{
    // --no-net keeps appstreamcli from checking anything over the network, so the result does not
    // depend on connectivity.
    const Run validate = run(QStringLiteral("appstreamcli"),
                             {QStringLiteral("validate"), QStringLiteral("--no-net"),
                              unpacked(QStringLiteral("usr/share/metainfo/" QV_APP_ID ".metainfo.xml"))});
    QVERIFY2(validate.exitCode == 0, qPrintable(describe(validate)));
    // The whole tree: the metadata together with the desktop entry it launches and its icons.
    const Run tree = run(QStringLiteral("appstreamcli"), {QStringLiteral("validate-tree"), QStringLiteral("--no-net"),
                                                          m_root});
    QVERIFY2(tree.exitCode == 0, qPrintable(describe(tree)));

    // Fragments the metadata must contain, including a release entry for this build's version.
    const QByteArray text = readAll(unpacked(QStringLiteral("usr/share/metainfo/" QV_APP_ID ".metainfo.xml")));
    for (const char *part : {"<release version=\"" QV_VERSION "\"", "<mediatype>application/x-quarvelo-package",
                             "/screenshots/main-window.png</image>", "<content_rating", "<project_license>"})
        QVERIFY2(text.contains(part), part);
}

void TestPackage::iconsHaveTheirSizes()
{
    // Each fixed-size hicolor PNG must really have the size its folder names.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const QString path = unpacked(QStringLiteral("usr/share/icons/hicolor/%1x%1/apps/quarvelo-track-packager.png")
                                          .arg(size));
        QCOMPARE(pngSize(path), QSize(size, size));
    }
    const QByteArray text = readAll(unpacked(QStringLiteral("usr/share/icons/hicolor/scalable/apps/quarvelo-track-packager.svg")));
    // The scalable icon must be an SVG with the 128 by 128 viewBox.
    QVERIFY(text.contains("<svg") && text.contains("viewBox=\"0 0 128 128\""));
    // Drawn as vector shapes, not a picture wrapped in SVG.
    QVERIFY(!text.contains("<image"));
}

// The words become bash's positional parameters. COMP_CWORD indexes the last one, and _qvpack gets
// the command name, the current word and the previous word. For example, {"qvpack", "create",
// "Loop.qvtrack", "-o", ""} gives COMP_CWORD 4, current word "" and previous word "-o". Each exit
// 3 fails the run when bash-completion or the unpacked completion file cannot be loaded, or when
// qvpack is not bound to _qvpack.
QStringList TestPackage::complete(const QStringList &words, const QString &directory)
{
    // What bash does on Tab: the words so far, the cursor at the end of the last.
    QString script = QStringLiteral(
        ". /usr/share/bash-completion/bash_completion || exit 3\n"
        ". '%1' || exit 3\n"
        "complete -p qvpack | grep -q -- '-F _qvpack' || exit 3\n"
        "PATH='%2':$PATH\n"
        "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1))\n"
        "COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}\n"
        "_qvpack qvpack \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD - 1]}\"\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n")
        .arg(unpacked(QStringLiteral("usr/share/bash-completion/completions/qvpack")),
             unpacked(QStringLiteral("usr/bin")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QVPACKAGER_RESOURCES"), m_resources);
    // "bash" fills $0, so the words start at $1.
    const Run bash = run(QStringLiteral("bash"), QStringList{QStringLiteral("-c"), script, QStringLiteral("bash")} + words,
                         environment, directory);
    if (bash.exitCode != 0) {
        qWarning("%s", qPrintable(describe(bash)));
        // A marker that no expected list contains, so QCOMPARE fails and prints it.
        return {QStringLiteral("(bash failed)")};
    }
    // printf prints a single empty line when COMPREPLY is empty; SkipEmptyParts turns that into an
    // empty list. Sorting makes the comparison independent of the order of the replies.
    QStringList replies = bash.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    replies.sort();
    return replies;
}

// Each row runs in the folder that completion() fills with Loop.qvpack, Loop.qvtrack, notes.txt,
// resources/Packages/Installed.qvpack and sim/Packages/Other.qvpack.
void TestPackage::completion_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("command") << QStringList{"qvpack", "ver"} << QStringList{"verify"};
    QTest::newRow("commands starting with u") << QStringList{"qvpack", "u"} << QStringList{"uninstall"};
    QTest::newRow("command after a global option") << QStringList{"qvpack", "--root", "sim", "ext"}
                                                   << QStringList{"extract"};
    QTest::newRow("global option") << QStringList{"qvpack", "--j"} << QStringList{"--json"};
    QTest::newRow("command option") << QStringList{"qvpack", "install", "--y"} << QStringList{"--yes"};
    QTest::newRow("long form of -o") << QStringList{"qvpack", "create", "--out"} << QStringList{"--output"};
    // File arguments expect files with the matching extension plus folders; notes.txt is never an
    // expected reply.
    QTest::newRow("packages to install") << QStringList{"qvpack", "install", ""}
                                         << QStringList{"Loop.qvpack", "resources", "sim"};
    QTest::newRow("tracks to scan") << QStringList{"qvpack", "scan", ""}
                                    << QStringList{"Loop.qvtrack", "resources", "sim"};
    QTest::newRow("package to write") << QStringList{"qvpack", "create", "Loop.qvtrack", "-o", ""}
                                      << QStringList{"Loop.qvpack", "resources", "sim"};
    QTest::newRow("folders for --root") << QStringList{"qvpack", "--root", ""} << QStringList{"resources", "sim"};
    // Installed.qvpack is the file under resources/Packages, the folder m_resources points to
    // during the row.
    QTest::newRow("installed packages") << QStringList{"qvpack", "uninstall", ""} << QStringList{"Installed.qvpack"};
    QTest::newRow("installed packages to check") << QStringList{"qvpack", "check", "Installed.qvpack", ""}
                                                 << QStringList{"Installed.qvpack"};
    QTest::newRow("check option") << QStringList{"qvpack", "check", "--un"} << QStringList{"--unowned"};
    QTest::newRow("installed packages to repair") << QStringList{"qvpack", "repair", ""}
                                                  << QStringList{"Installed.qvpack"};
    // With --resources sim, Other.qvpack from sim/Packages is expected instead of
    // Installed.qvpack.
    QTest::newRow("installed packages of --resources")
        << QStringList{"qvpack", "--resources", "sim", "uninstall", ""} << QStringList{"Other.qvpack"};
}

void TestPackage::completion()
{
    QFETCH(QStringList, words);
    QFETCH(QStringList, expected);

    // A fresh folder for each row, removed when the row ends.
    QTemporaryDir folder;
    // Creates the parent folders, then an empty file, and reports whether the file could be
    // opened.
    const auto touch = [&folder](const QString &relative) {
        QDir().mkpath(QFileInfo(folder.filePath(relative)).path());
        QFile file(folder.filePath(relative));
        return file.open(QIODevice::WriteOnly);
    };
    QVERIFY(touch(QStringLiteral("Loop.qvpack")) && touch(QStringLiteral("Loop.qvtrack")) &&
            touch(QStringLiteral("notes.txt")) && touch(QStringLiteral("resources/Packages/Installed.qvpack")) &&
            touch(QStringLiteral("sim/Packages/Other.qvpack")));
    // QVPACKAGER_RESOURCES of the completion points here.
    m_resources = folder.filePath(QStringLiteral("resources"));
    QCOMPARE(complete(words, folder.path()), expected);
    // Restores the shared path for the slots that follow.
    m_resources = m_work->filePath(QStringLiteral("resources"));
}

// Neither errors nor warnings, and among its notes (-I) none that a binary
// lacks Debian's hardening: fortified functions, stack protector, relocations
// read-only and bound at start-up, position-independent code. The notes it
// still gives are listed in docs/packaging.md.
void TestPackage::lintianFindsNoErrorsWarningsOrHardeningGaps()
{
    // -I also reports informational tags; --fail-on error,warning makes lintian exit non-zero when
    // it finds any error or warning.
    const Run lintian = run(QStringLiteral("lintian"), {QStringLiteral("-I"), QStringLiteral("--fail-on"),
                                                        QStringLiteral("error,warning"), m_deb});
    QVERIFY2(lintian.exitCode == 0, qPrintable(describe(lintian)));
    // Also checks lintian's output for the "E: " and "W: " tag prefixes.
    QVERIFY2(!lintian.out.contains(QLatin1String("E: ")) && !lintian.out.contains(QLatin1String("W: ")),
             qPrintable(lintian.out));
    // Informational tags whose names start with "hardening-" fail the test as well.
    QVERIFY2(!lintian.out.contains(QLatin1String(" hardening-")), qPrintable(lintian.out));
}

// The screenshot is read from the build folder, not from the package.
void TestPackage::screenshotShowsTheMainWindow()
{
    // Drawn by the build for the software centre, the window made big
    // enough to show its tables of 200 packages.
    QCOMPARE(pngSize(QStringLiteral(QV_BUILD_DIR "/screenshots/main-window.png")), QSize(1000, 640));
}

// The test itself needs no GUI; the GUI program only runs as a child process.
QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"
