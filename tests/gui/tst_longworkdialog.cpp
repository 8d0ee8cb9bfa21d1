#include "longwork.h"
#include "longworkdialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <atomic>

namespace {

// A dialog whose long work is stood in for by a flag.
class WorkingDialog : public LongWorkDialog
{
public:
    bool busy = false;
    bool isBusy() const override { return busy; }
};

} // namespace

class TestLongWorkDialog : public QObject
{
    Q_OBJECT

private slots:
    void closesOnlyWithoutWork_data();
    void closesOnlyWithoutWork();
    void progressWindowIsWholeBeforeTheWorkStarts();
    void bytesThenTheFinalStep();
};

void TestLongWorkDialog::closesOnlyWithoutWork_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("busy");
    for (const char *how : {"Escape", "close", "reject"}) {
        QTest::addRow("%s, no work", how) << QString::fromLatin1(how) << false;
        QTest::addRow("%s, work running", how) << QString::fromLatin1(how) << true;
    }
}

// While its work runs, the dialog stays whichever way it is asked to go (its
// work would lose its window); without work it goes as any dialog does.
void TestLongWorkDialog::closesOnlyWithoutWork()
{
    QFETCH(QString, how);
    QFETCH(bool, busy);
    WorkingDialog dialog;
    dialog.show();
    dialog.busy = busy;
    QSignalSpy rejected(&dialog, &QDialog::rejected);

    if (how == "Escape")
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else if (how == "close")
        dialog.close();
    else
        dialog.reject();
    QCOMPARE(dialog.isVisible(), busy);
    QCOMPARE(rejected.count(), busy ? 0 : 1);

    // Once the work has ended, the same request closes it.
    dialog.busy = false;
    dialog.close();
    QVERIFY(!dialog.isVisible());
}

// The progress window shows its text, bar and Cancel before the work runs
// at all: never an empty frame while a package is opened.
void TestLongWorkDialog::progressWindowIsWholeBeforeTheWorkStarts()
{
    QWidget owner;
    owner.show();
    std::atomic<bool> started { false };
    LongWork::start<int>(
        &owner, QStringLiteral("Opening Loop.qvpack"),
        [&started](const ProgressFn &) {
            started = true;
            return 0;
        },
        [](const int &) {});
    auto *progress = owner.findChild<QProgressDialog *>();
    QVERIFY(progress);
    QVERIFY(!started);
    QVERIFY(progress->isVisible());
    QCOMPARE(progress->labelText(), QStringLiteral("Opening Loop.qvpack"));
    QVERIFY(progress->findChild<QProgressBar *>()->isVisible());
    QVERIFY(progress->findChild<QPushButton *>()->isVisible());
    QVERIFY(progress->findChild<QPushButton *>()->isEnabled());
    QTRY_VERIFY(!LongWork::anyRunning());
    QVERIFY(started);
}

// Work that counts bytes says how many of how many; once all are written,
// the step still to come is named and can no longer be cancelled.
void TestLongWorkDialog::bytesThenTheFinalStep()
{
    QWidget owner;
    owner.show();
    std::atomic<int> stage { 0 };
    std::atomic<int> step { 0 };
    LongWork *work = LongWork::start<int>(
        &owner, QStringLiteral("Installing Loop"),
        [&](const ProgressFn &progress) {
            for (int at = 1; at <= 2; ++at) {
                progress(at == 1 ? qint64(120) * 1000 * 1000 : qint64(1800) * 1000 * 1000, qint64(1800) * 1000 * 1000);
                stage = at;
                while (step < at)
                    QThread::msleep(1);
            }
            return 0;
        },
        [](const int &) {});
    work->countBytes(QStringLiteral("Writing the files to the disk…"));
    auto *progress = owner.findChild<QProgressDialog *>();
    QTRY_COMPARE(stage.load(), 1);
    QTRY_COMPARE(progress->labelText(), QStringLiteral("Installing Loop\n120.0 MB of 1.8 GB"));
    QCOMPARE(progress->value(), 66);
    QVERIFY(progress->findChild<QPushButton *>()->isEnabled());
    step = 1;
    QTRY_COMPARE(stage.load(), 2);
    QTRY_COMPARE(progress->labelText(), QStringLiteral("Writing the files to the disk…"));
    QVERIFY(!progress->findChild<QPushButton *>()->isEnabled());
    step = 2;
    QTRY_VERIFY(!LongWork::anyRunning());
}

QTEST_MAIN(TestLongWorkDialog)
#include "tst_longworkdialog.moc"
