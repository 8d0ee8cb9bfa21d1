#include "archive.h"

#include "simulatorroot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QRandomGenerator>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Extracting is all or nothing. First every chosen entry is checked and its
// missing folders are made; then the entries are inflated, a piece at a time
// and several at once, into temporary files beside their targets (an entry
// that Open did not check is checked as it is inflated), so
// a failure never leaves a truncated file where a user's file was. Only when
// all of them were written are they renamed into place; a file that is
// replaced is first renamed aside and kept until the caller commits. If any
// step fails, what was done is undone in reverse order before Extract returns.
// Every target goes through validatedTargetPath, which refuses unsafe entry
// paths and folders that a link would carry outside the simulator root.

namespace QvPack {

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool renamePath(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

QString hiddenNameBeside(const QString &target, const char *kind)
{
    const QString folder = QFileInfo(target).path();
    for (;;) {
        const QString name = QStringLiteral("%1/.%2-%3").arg(folder, QLatin1String(kind))
                                 .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        if (!QFileInfo(name).exists() && !QFileInfo(name).isSymLink())
            return name;
    }
}

// Creates the missing folders of folder one by one, noting each for the rollback.
bool makeFolders(const QString &folder, QStringList *created, QString *error)
{
    QStringList missing;
    QString existing = folder;
    while (!QFileInfo(existing).exists()) {
        missing.prepend(existing);
        existing = QFileInfo(existing).path();
    }
    for (const QString &dir : std::as_const(missing)) {
        if (!QDir().mkdir(dir)) {
            *error = QObject::tr("The folder %1 cannot be created.").arg(dir);
            return false;
        }
        created->append(dir);
    }
    if (!QFileInfo(folder).isDir()) {
        *error = QObject::tr("%1 is not a folder.").arg(folder);
        return false;
    }
    return true;
}

// Writes contents, piece by piece as they are inflated, to a new hidden file
// beside target; its name, or empty and error. written counts the bytes, and
// keepGoing (asked after each piece) may stop it.
QString writeBeside(const QString &target, const EntryContents &contents,
                    const std::function<bool(qint64)> &keepGoing, QString *error)
{
    QFile out(hiddenNameBeside(target, "qvpart"));
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        *error = QObject::tr("%1 cannot be written: %2").arg(target, out.errorString());
        return QString();
    }
    bool writeFailed = false;
    QString reason;
    const bool complete = contents.stream([&](const char *bytes, qint64 count) {
        if (out.write(bytes, count) != count) {
            writeFailed = true;
            return false;
        }
        return keepGoing(count);
    }, &reason);
    if (!complete) {
        if (writeFailed)
            *error = QObject::tr("%1 cannot be written: %2").arg(target, out.errorString());
        else
            *error = reason; // empty when keepGoing stopped it
        out.close();
        out.remove();
        return QString();
    }
    out.close();
    return out.fileName();
}

struct Staged
{
    int index;
    QString target;
    QString temporary;
};

// Renames temporary over target, keeping a file that was there aside.
bool placeFile(const QString &temporary, const QString &target, ExtractResult *result, QString *error)
{
    const QFileInfo targetInfo(target);
    const bool replacing = targetInfo.exists() || targetInfo.isSymLink();
    if (replacing) {
        const QString kept = hiddenNameBeside(target, "qvkeep");
        if (!renamePath(target, kept)) {
            *error = QObject::tr("%1 cannot be replaced: %2").arg(target, systemError());
            return false;
        }
        result->replaced.append({ target, kept });
    }
    if (!renamePath(temporary, target)) {
        *error = QObject::tr("%1 cannot be written: %2").arg(target, systemError());
        return false;
    }
    if (!replacing)
        result->createdFiles.append(target);
    result->written.append(target);
    return true;
}

void removeStaged(const QVector<Staged> &staged)
{
    for (const Staged &pending : staged) {
        if (!pending.temporary.isEmpty())
            QFile::remove(pending.temporary);
    }
}

} // namespace

QString Archive::validatedTargetPath(int index, QString *error) const
{
    const FileInformation *entry = index >= 0 && index < header->files.size() ? header->files.at(index) : nullptr;
    if (!entry) {
        if (error)
            *error = QObject::tr("There is no entry %1.").arg(index);
        return QString();
    }
    if (entry->state == EntryState::Unsafe) {
        if (error)
            *error = entry->problem;
        return QString();
    }
    return SimulatorRoot(QString::fromLatin1(rootPath))
        .validatedEntryPath(QByteArray(entry->directory ? entry->directory : ""),
                            QByteArray(entry->fileName ? entry->fileName : ""), error);
}

ExtractResult Archive::Extract(const ProgressFn &progress)
{
    ExtractResult result;
    qint64 total = 0;
    for (const FileInformation *entry : std::as_const(header->files)) {
        if (entry->extract)
            total += entry->size;
    }

    // First every chosen entry is checked and its folders made; nothing is written yet.
    QVector<Staged> staged;
    for (int i = 0; i < header->files.size(); ++i) {
        const FileInformation *entry = header->files.at(i);
        if (!entry->extract)
            continue;
        auto refuse = [&](const QString &reason) { result.failures.append({ i, entry->entryName(), reason }); };

        if (!entry->isWritable() || Contents(i).isEmpty()) {
            refuse(entry->problem.isEmpty() ? QObject::tr("Its contents are not loaded.") : entry->problem);
            continue;
        }
        QString reason;
        const QString target = validatedTargetPath(i, &reason);
        if (target.isEmpty()) {
            refuse(reason);
            continue;
        }
        const QFileInfo targetInfo(target);
        if (targetInfo.isDir() && !targetInfo.isSymLink()) {
            refuse(QObject::tr("A folder is in the way of %1.").arg(target));
            continue;
        }
        // Once something failed, the rest is only checked, so every refusal is reported.
        if (!result.failures.isEmpty())
            continue;
        if (!makeFolders(targetInfo.path(), &result.createdDirs, &reason)) {
            refuse(reason);
            continue;
        }
        // Look again now that the folders exist: a link raced in must not carry the write out.
        if (validatedTargetPath(i, &reason).isEmpty()) {
            refuse(reason);
            continue;
        }
        // An entry listed twice: the later one wins.
        for (int k = 0; k < staged.size(); ++k) {
            if (staged.at(k).target == target) {
                staged.remove(k);
                break;
            }
        }
        staged.append({ i, target, QString() });
    }

    // Then the entries are inflated into their temporary files, on every core;
    // progress is reported on this thread only.
    if (result.failures.isEmpty()) {
        std::mutex mutex;
        std::atomic<int> next { 0 };
        std::atomic<qint64> done { 0 };
        std::atomic<bool> stop { false };
        const std::thread::id caller = std::this_thread::get_id();
        auto keepGoing = [&](qint64 count) {
            done += count;
            if (std::this_thread::get_id() == caller && !result.cancelled
                && !reportProgress(progress, std::min(done.load(), total), total)) {
                result.cancelled = true;
                stop = true;
            }
            return !stop;
        };
        std::condition_variable changed;
        std::atomic<int> finished { 0 };
        Staged *jobs = staged.data(); // detached here, before the threads share it
        const int count = int(staged.size());
        auto work = [&] {
            for (int k = next++; k < count && !stop; k = next++) {
                Staged &pending = jobs[k];
                QString reason;
                pending.temporary = writeBeside(pending.target, Contents(pending.index), keepGoing, &reason);
                std::lock_guard<std::mutex> lock(mutex);
                if (pending.temporary.isEmpty() && !reason.isEmpty()) {
                    result.failures.append({ pending.index, header->files.at(pending.index)->entryName(), reason });
                    stop = true;
                }
                ++finished;
                changed.notify_all();
            }
        };
        const int threads = std::max(1, std::min(QThread::idealThreadCount(), count));
        int running = threads;
        auto share = [&] {
            work();
            std::lock_guard<std::mutex> lock(mutex);
            --running;
            changed.notify_all();
        };
        auto report = [&] {
            if (!result.cancelled && !reportProgress(progress, std::min(done.load(), total), total)) {
                result.cancelled = true;
                stop = true;
            }
        };
        std::vector<std::thread> helpers;
        for (int t = 1; t < threads; ++t)
            helpers.emplace_back(share);
        share();
        // This thread reports every entry the others write, however fast they were.
        int reported = 0;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            const bool othersDone = running == 0;
            const int now = finished;
            lock.unlock();
            for (; reported < now && !result.cancelled; ++reported)
                report();
            if (othersDone)
                break;
            lock.lock();
            if (running > 0 && finished == now)
                changed.wait_for(lock, std::chrono::milliseconds(50));
        }
        for (std::thread &helper : helpers)
            helper.join();
        if (!stop)
            report();
    }

    if (!result.failures.isEmpty() || result.cancelled) {
        removeStaged(staged);
        result.rollback();
        result.ok = false;
        return result;
    }

    for (int k = 0; k < staged.size(); ++k) {
        const Staged &pending = staged.at(k);
        QString reason;
        if (!placeFile(pending.temporary, pending.target, &result, &reason)) {
            result.failures.append({ pending.index, header->files.at(pending.index)->entryName(), reason });
            removeStaged(staged.mid(k));
            result.rollback();
            result.ok = false;
            return result;
        }
    }
    return result;
}

void ExtractResult::commit()
{
    for (const auto &pair : std::as_const(replaced))
        QFile::remove(pair.second);
    createdFiles.clear();
    createdDirs.clear();
    replaced.clear();
}

void ExtractResult::rollback()
{
    for (auto it = createdFiles.crbegin(); it != createdFiles.crend(); ++it)
        QFile::remove(*it);
    for (auto it = replaced.crbegin(); it != replaced.crend(); ++it) {
        QFile::remove(it->first);
        renamePath(it->second, it->first);
    }
    for (auto it = createdDirs.crbegin(); it != createdDirs.crend(); ++it)
        QDir().rmdir(*it);
    createdFiles.clear();
    createdDirs.clear();
    replaced.clear();
    written.clear();
}

} // namespace QvPack
