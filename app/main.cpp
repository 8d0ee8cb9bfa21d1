#include "common.h"
#include "diagnostics.h"
#include "startup.h"
#include "desktophandover.h"
#include "images.h"
#include "mainwindow.h"
#include "prompts.h"
#include "registryjobs.h"
#include "registryview.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QIcon>
#include <QStringList>
#include <QTimer>

namespace {

// Set QVPACKAGER_QUIT_WHEN_SHOWN to have the program, once its event loop
// runs, print the class names of its visible windows on standard error and
// then close the main window as a user would. Automated start-up checks use it.
void quitWhenShown()
{
    QStringList shown;
    for (const QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible())
            shown << QString::fromLatin1(widget->metaObject()->className());
    }
    qInfo("Visible windows: %s", qPrintable(shown.join(QLatin1Char(' '))));
    window->close();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    registerImages();
    // Names the per-user data folder when there is no bundle beside the program.
    QApplication::setApplicationName(QStringLiteral("Quarvelo Track Packager"));
    QApplication::setApplicationVersion(QStringLiteral(QV_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/icon.png")));
    DesktopHandover::watchFileOpenEvents();

    // A second start hands its package files to the running program and ends.
    const QStringList packages = DesktopHandover::packagePaths(QApplication::arguments());
    if (DesktopHandover::handToRunningInstance(packages))
        return 0;

    const std::unique_ptr<RegistryView> registry = Common::openRegistryView();
    window = new MainWindow(*registry);
    window->show();

    HandoverServer handover;
    QObject::connect(&handover, &HandoverServer::pathsReceived, window, raiseAndOpen);
    if (!handover.listen())
        qCDebug(qvDiagnostics) << "Later starts cannot hand packages over:" << handover.errorString();
    // With unusable settings show() has just opened the preferences: the
    // packages wait for them and open once they are stored.
    DesktopHandover::openPaths(packages);
    DesktopHandover::deliverFileOpenEvents();

    // What an import of an older registry found is told once, as a problem is.
    const QStringList notes = registry->migrationNotes();
    const QString loadProblem = registry->loadProblem().isEmpty() ? notes.join(QLatin1Char('\n'))
                                                                  : registry->loadProblem();
    if (!loadProblem.isEmpty()) {
        QTimer::singleShot(0, window, [loadProblem, settings = registry.get()] {
            const QString title = QCoreApplication::translate("MainWindow", "Quarvelo Track Packager");
            // A registry that was kept aside can be rebuilt from the stored packages at once.
            const bool keptAside = !settings->isUsable() && !QFileInfo::exists(RegistryView::databasePath());
            QMessageBox box(QMessageBox::Warning, title, loadProblem, QMessageBox::NoButton, window);
            QPushButton *rebuild = keptAside
                ? box.addButton(QCoreApplication::translate("MainWindow", "&Rebuild the Registry"), QMessageBox::AcceptRole)
                : nullptr;
            box.addButton(QMessageBox::Close);
            Prompts::instance().exec(&box);
            if (!rebuild || box.clickedButton() != rebuild)
                return;
            // When nothing left tells the folder the packages went into, the user names it.
            QString root = rebuildHints(Common::resourceDirectory()).root;
            if (root.isEmpty()) {
                root = Prompts::instance().getExistingDirectory(
                    window, QCoreApplication::translate("MainWindow", "The Simulator Folder the Packages Were Installed Into"),
                    QDir::homePath());
                if (root.isEmpty())
                    return;
            }
            RebuildReport report;
            const OperationResult rebuilt = rebuildRegistry({ Common::resourceDirectory(), {} }, root, &report);
            settings->reopen();
            QMetaObject::invokeMethod(window, "refresh");
            const QString said = rebuilt.ok
                ? (QStringList{ QCoreApplication::translate("MainWindow", "The registry was rebuilt from the stored packages.") }
                   + report.notes).join(QLatin1Char('\n'))
                : rebuilt.text();
            Prompts::instance().tell(window, rebuilt.ok ? QMessageBox::Information : QMessageBox::Warning, title, said);
        });
    }
    if (qEnvironmentVariableIsSet("QVPACKAGER_QUIT_WHEN_SHOWN"))
        QTimer::singleShot(0, window, quitWhenShown);

    return QApplication::exec();
}
