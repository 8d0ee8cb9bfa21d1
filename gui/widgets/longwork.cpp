#include "longwork.h"

#include "sheet.h"

#include <QApplication>
#include <QList>
#include <QLocale>
#include <QPushButton>
#include <QtConcurrent>

namespace {

std::atomic<int> runningJobs { 0 };

struct Waiting
{
    QPointer<QObject> context;
    std::function<void()> then;
};
QList<Waiting> waiting;

void runWaiting()
{
    while (!waiting.isEmpty() && !LongWork::anyRunning()) {
        const Waiting next = waiting.takeFirst();
        if (next.context)
            next.then();
    }
}

} // namespace

LongWork::LongWork(QWidget *owner, const QString &label)
    : QObject(owner)
    , m_shared(std::make_shared<Shared>())
{
    m_label = label;
    m_dialog = new QProgressDialog(label, tr("&Cancel"), 0, 1000, owner);
    m_dialog->setWindowModality(Qt::WindowModal);
    m_dialog->setMinimumDuration(0);
    m_dialog->setAutoReset(false);
    m_dialog->setAutoClose(false);
    // Wide enough for its title, which the window frame would otherwise cut short.
    m_dialog->setMinimumWidth(420);
    // A moving bar until the work tells its total.
    m_dialog->setRange(0, 0);
    m_dialog->setValue(0);
    const std::shared_ptr<Shared> shared = m_shared;
    connect(m_dialog, &QProgressDialog::canceled, this, [shared] { shared->stop = true; });
    m_poll.setInterval(50);
    connect(&m_poll, &QTimer::timeout, this, &LongWork::showProgress);
}

LongWork::~LongWork()
{
    // An owner going away waits for the work, which may use what it owns.
    m_shared->stop = true;
    m_watcher.waitForFinished();
    if (m_counted) {
        --runningJobs;
        stopped();
    }
    delete m_dialog;
}

void LongWork::whenIdle(QObject *context, std::function<void()> then)
{
    waiting.append({ context, std::move(then) });
    if (!anyRunning())
        QTimer::singleShot(0, context, &runWaiting);
}

void LongWork::stopped()
{
    if (!anyRunning() && !waiting.isEmpty())
        QTimer::singleShot(0, qApp, &runWaiting);
}

void LongWork::setTitle(const QString &title)
{
    if (!m_dialog)
        return;
    m_dialog->setWindowTitle(title);
    makeTitleFit(m_dialog);
}

void LongWork::setCountLabel(const QString &text)
{
    m_countLabel = text;
}

void LongWork::countBytes(const QString &finalStep)
{
    m_countBytes = true;
    m_finalStep = finalStep;
}

bool LongWork::anyRunning()
{
    return runningJobs > 0;
}

void LongWork::launch(std::function<void(const ProgressFn &)> work, std::function<void()> done)
{
    ++runningJobs;
    m_counted = true;
    const std::shared_ptr<Shared> shared = m_shared;
    const ProgressFn progress = [shared](qint64 doneBytes, qint64 totalBytes) {
        shared->total = totalBytes;
        shared->done = doneBytes;
        return !shared->stop;
    };
    connect(&m_watcher, &QFutureWatcher<void>::finished, this, [this, done] { finish(done); });
    m_poll.start();
    // Shown before the work starts, so it is never an empty frame.
    if (m_dialog)
        m_dialog->show();
    QTimer::singleShot(0, this, [this, work, progress] {
        noteCancel();
        m_watcher.setFuture(QtConcurrent::run([work, progress] { work(progress); }));
    });
}

// cancel() (the Cancel button, Escape, or a caller) only marks the window.
void LongWork::noteCancel()
{
    if (m_dialog && m_dialog->wasCanceled())
        m_shared->stop = true;
}

void LongWork::showProgress()
{
    noteCancel();
    const qint64 total = m_shared->total;
    if (m_dialog && total <= 0 && !m_countLabel.isEmpty() && m_shared->done > 0) {
        if (m_dialog->maximum() != 0)
            m_dialog->setRange(0, 0);
        m_dialog->setLabelText(m_countLabel.arg(m_shared->done));
        return;
    }
    if (!m_dialog || total <= 0)
        return;
    const qint64 done = qBound(qint64(0), qint64(m_shared->done), total);
    if (m_countBytes && done == total && !m_finalStep.isEmpty()) {
        // What is left cannot be stopped half-way: say what it is, and take Cancel away.
        if (m_dialog->labelText() != m_finalStep) {
            m_dialog->setLabelText(m_finalStep);
            m_dialog->setRange(0, 0);
            if (auto *cancel = m_dialog->findChild<QPushButton *>())
                cancel->setEnabled(false);
        }
        return;
    }
    if (m_dialog->maximum() != 1000)
        m_dialog->setRange(0, 1000);
    if (m_countBytes) {
        const QLocale locale;
        m_dialog->setLabelText(tr("%1\n%2 of %3")
                                   .arg(m_label,
                                        locale.formattedDataSize(done, 1, QLocale::DataSizeSIFormat),
                                        locale.formattedDataSize(total, 1, QLocale::DataSizeSIFormat)));
    }
    // A modal QProgressDialog lets events through in setValue(); the end of
    // the work must not be handled in the middle of it.
    m_updating = true;
    m_dialog->setValue(int(done * 1000 / total));
    m_updating = false;
}

void LongWork::finish(const std::function<void()> &done)
{
    if (m_updating) {
        QTimer::singleShot(0, this, [this, done] { finish(done); });
        return;
    }
    m_poll.stop();
    delete m_dialog;
    --runningJobs;
    m_counted = false;
    done();
    emit finished();
    stopped();
    deleteLater();
}
