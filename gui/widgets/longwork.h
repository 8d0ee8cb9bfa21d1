#ifndef LONGWORK_H
#define LONGWORK_H

#include "progress.h"

#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// Long work of a dialog (scanning a track, writing a package) runs on a
// worker thread through this one helper, while a window-modal progress window
// with Cancel over the dialog shows how far it got, counted in bytes. The
// window shows at once, with its text, bar and Cancel, before the work
// starts; while the work reports no total its bar moves. The
// window's thread only draws and answers: no processEvents, no nested event
// loop. When the work ends, the progress window goes and done(result) runs on
// the window's thread.
//
// The work starts from the event loop once the progress window exists, so a
// Cancel pressed straight away is seen by the work's first progress report.
class LongWork : public QObject
{
    Q_OBJECT

public:
    template <typename Result>
    static LongWork *start(QWidget *owner, const QString &label,
                           std::function<Result(const ProgressFn &)> work,
                           std::function<void(const Result &)> done);

    ~LongWork() override;

    // The progress window's title, which it is made wide enough to show.
    void setTitle(const QString &title);
    // For work that cannot know its total (it reports a total of 0): the
    // progress window shows a moving bar and this text, %1 being the count
    // the work reported last.
    void setCountLabel(const QString &text);
    // For work that reports bytes: the label says how many of how many
    // ("120 MB of 1.8 GB"). Once all are done, what the work still does
    // (syncing, recording) is named by finalStep, with a moving bar and
    // Cancel disabled, since it can no longer be stopped.
    void countBytes(const QString &finalStep);

    // Whether long work runs anywhere in the program now.
    static bool anyRunning();
    // Runs then on the window's thread from the event loop once no long work
    // runs (soon, when none runs now); dropped if context goes first.
    static void whenIdle(QObject *context, std::function<void()> then);

signals:
    // After done() ran.
    void finished();

private:
    LongWork(QWidget *owner, const QString &label);
    void launch(std::function<void(const ProgressFn &)> work, std::function<void()> done);
    void showProgress();
    void noteCancel();
    void finish(const std::function<void()> &done);
    static void stopped();

    struct Shared
    {
        std::atomic<bool> stop { false };
        std::atomic<qint64> done { 0 };
        std::atomic<qint64> total { 0 };
    };

    QPointer<QProgressDialog> m_dialog;
    std::shared_ptr<Shared> m_shared;
    QFutureWatcher<void> m_watcher;
    QTimer m_poll;
    QString m_countLabel;
    QString m_label;        // the text given to start(), above the byte count
    bool m_countBytes = false;
    QString m_finalStep;
    bool m_updating = false;  // inside the progress window's setValue()
    bool m_counted = false;   // counted in anyRunning()
};

template <typename Result>
LongWork *LongWork::start(QWidget *owner, const QString &label, std::function<Result(const ProgressFn &)> work,
                          std::function<void(const Result &)> done)
{
    auto *job = new LongWork(owner, label);
    auto result = std::make_shared<std::optional<Result>>();
    job->launch([work, result](const ProgressFn &progress) { result->emplace(work(progress)); },
                [done, result] { done(**result); });
    return job;
}

#endif
