#include "longworkdialog.h"

#include <QSignalSpy>
#include <QtTest>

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

QTEST_MAIN(TestLongWorkDialog)
#include "tst_longworkdialog.moc"
