/*
 * Runs dropped batches one at a time on a worker thread, reports their progress and end back on
 * the GUI thread, and turns a batch's results into the text the user sees. Enqueue queues a drop.
 * StartNext starts the next drop only when no batch is running, none is being reported and the
 * runner is not closing. The worker calls runBatch, then sends each photo's progress and finally
 * the Finished record through queued calls. OnBatchEnded joins the thread, calls onFinished and
 * starts the next drop. The Run pointer ties a posted end to its batch, and CancelAndWait joins
 * the worker directly so that later posted calls do nothing.
 */
#include "BatchRunner.h"

#include <filesystem>
#include <system_error>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace ui {

CBatchRunner::CBatchRunner(int jobs, QObject *parent)
    : QObject(parent)
    , m_jobs(jobs > 0 ? jobs : std::max(1, static_cast<int>(std::thread::hardware_concurrency())))
{ }

CBatchRunner::~CBatchRunner()
{
    // Joins the worker, whose work lambda uses this runner's members, before the runner goes.
    CancelAndWait();
}

void CBatchRunner::Enqueue(std::vector<std::string> dropped, job::JobParams params)
{
    m_queue.push_back({std::move(dropped), std::move(params)});
    // Starts at once when idle; otherwise the drop waits until OnBatchEnded calls StartNext.
    StartNext();
}

void CBatchRunner::Cancel()
{
    // Queued drops are discarded; the running batch stops starting photos, still ends through
    // OnBatchEnded and is reported there unless the runner is closing.
    m_queue.clear();
    if (m_running) {
        m_running->cancel = true;
    }
}

void CBatchRunner::CancelAndWait()
{
    // Set first, so progress and end calls already posted find it and do nothing, and StartNext
    // starts nothing more; nothing in this file clears it.
    m_closing = true;
    Cancel();
    if (m_running && m_running->thread.joinable()) {
        m_running->thread.join();
    }
    // With m_running gone, an end that the worker posted before the join no longer matches its Run
    // and is ignored.
    m_running.reset();
}

void CBatchRunner::StartNext()
{
    // m_reporting keeps a drop enqueued from inside onFinished from starting there; OnBatchEnded
    // starts it once onFinished has returned.
    if (m_running || m_reporting || m_closing || m_queue.empty()) {
        return;
    }
    Drop drop = std::move(m_queue.front());
    m_queue.pop_front();
    m_running = std::make_unique<Run>();
    Run *run = m_running.get();
    if (onStarted) {
        onStarted();
    }
    // The runner may be deleted before a queued call runs; self is null then.
    QPointer<CBatchRunner> self(this);
    // The end of a batch is handled on the GUI thread, where the next drop starts.
    auto postEnded = [this, self, run](Finished finished) {
        QMetaObject::invokeMethod(
            this,
            [self, run, finished = std::move(finished)]() mutable {
                if (self) {
                    self->OnBatchEnded(run, std::move(finished));
                }
            },
            Qt::QueuedConnection);
    };
    // Finished carries the drop to the worker and back; the work lambda captures its own copy.
    Finished finished;
    finished.params = std::move(drop.params);
    finished.dropped = std::move(drop.dropped);
    auto work = [this, self, run, postEnded, finished]() mutable {
        const job::JobParams &params = finished.params;
        // The folder may have been removed while the dialog was open; it is made again, as at
        // start. When that fails, each photo says why.
        if (!params.sameFolder) {
            std::error_code error;
            std::filesystem::create_directories(params.outputFolder, error);
        }
        shrink::BatchOptions options;
        options.jobs = m_jobs;
        options.cancel = &run->cancel;
        // The references are to the work lambda's own captures and are used only while runBatch
        // runs; each photo's zero-based index is posted as a one-based count, so the first of
        // three reports 1 of 3.
        options.onPhotoDone = [&](std::size_t index, std::size_t count,
                                  const shrink::PhotoResult &) {
            QMetaObject::invokeMethod(
                this,
                [self, index, count] {
                    // Progress that arrives after CancelAndWait has begun is not shown.
                    if (self && self->onProgress && !self->m_closing) {
                        self->onProgress(index + 1, count);
                    }
                },
                Qt::QueuedConnection);
        };
        try {
            finished.batch = runBatch(finished.dropped, params, options);
        } catch (const std::exception &e) {
            // Out of threads or memory: the dialog says so and lives on.
            finished.error = e.what();
        }
        // Read after runBatch returns, so a Cancel that came after the last photo started still
        // marks the batch cancelled.
        finished.cancelled = run->cancel;
        postEnded(std::move(finished));
    };
    try {
        run->thread = std::thread(std::move(work));
    } catch (const std::system_error &e) {
        // Reported as any end is, from the event loop; the runner stays busy until then, so a
        // drop in between waits for it.
        finished.error = e.what();
        postEnded(std::move(finished));
    }
}

void CBatchRunner::OnBatchEnded(const Run *run, Finished finished)
{
    if (!m_running || m_running.get() != run) {
        return; // a batch that CancelAndWait has already waited for
    }
    // Not joinable when the thread could not be started.
    if (m_running->thread.joinable()) {
        m_running->thread.join(); // it has posted its end: it is ending
    }
    m_running.reset();
    if (m_closing) {
        return;
    }
    if (onFinished) {
        // While onFinished runs, StartNext does nothing, so one end is reported in full before the
        // next batch begins.
        m_reporting = true;
        onFinished(finished);
        m_reporting = false;
    }
    StartNext();
}

namespace {

    QString FileName(const std::string &path)
    {
        // "/photos/a.jpg" gives "a.jpg"; a path without '/' is returned whole.
        const std::size_t slash = path.rfind('/');
        return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
    }

    // The reason line for one photo, chosen by its status and built from its reason, decoder
    // warning or profile warning.
    QString Why(const shrink::PhotoResult &photo)
    {
        const QString detail = QString::fromStdString(photo.reason);
        switch (photo.status) {
        case shrink::PhotoStatus::LoadFailed:
            return QCoreApplication::translate("ui::Summary", "読み込めません（%1）").arg(detail);
        case shrink::PhotoStatus::SaveFailed:
            return QCoreApplication::translate("ui::Summary", "保存できません（%1）").arg(detail);
        case shrink::PhotoStatus::WouldReplaceSource:
            return QCoreApplication::translate(
                "ui::Summary", "同じドロップの写真 %1 を上書きしてしまうため書き出しません")
                .arg(FileName(photo.output));
        case shrink::PhotoStatus::Damaged:
            // Damaged with no decoder warning means only the colour profile stopped the write.
            if (photo.warning.empty()) {
                return QCoreApplication::translate(
                    "ui::Summary", "色プロファイルを使えないため書き出しません（%1）")
                    .arg(QString::fromStdString(photo.profileWarning));
            }
            return QCoreApplication::translate(
                "ui::Summary", "データが壊れているため書き出しません（%1）")
                .arg(QString::fromStdString(photo.warning));
        case shrink::PhotoStatus::Failed:
            return QCoreApplication::translate("ui::Summary", "処理できません（%1）").arg(detail);
        // A written photo joins its decoder and profile notes; with neither, the result is empty.
        case shrink::PhotoStatus::Written: {
            QStringList said;
            if (!photo.warning.empty()) {
                said << QCoreApplication::translate(
                    "ui::Summary", "壊れたデータから書き出しました（%1）")
                            .arg(QString::fromStdString(photo.warning));
            }
            if (!photo.profileWarning.empty()) {
                said << QCoreApplication::translate(
                    "ui::Summary", "色を変換せずに書き出しました（%1）")
                            .arg(QString::fromStdString(photo.profileWarning));
            }
            return said.join(QCoreApplication::translate("ui::Summary", "、"));
        }
        // Cancelled falls through to the plain reason.
        case shrink::PhotoStatus::Cancelled:
            break;
        }
        return detail;
    }

} // namespace

QString DescribeProblems(const shrink::BatchResult &batch, std::size_t maxListed)
{
    std::size_t failed = 0, damaged = 0, unconverted = 0, ran = 0;
    QStringList lines;
    for (const shrink::PhotoResult &photo : batch.photos) {
        if (photo.status == shrink::PhotoStatus::Cancelled) {
            continue;
        }
        // ran counts every photo that was not cancelled and is the total in each summary sentence.
        ++ran;
        const bool written = photo.status == shrink::PhotoStatus::Written;
        if (written && photo.warning.empty() && photo.profileWarning.empty()) {
            continue;
        }
        // Each problem photo lands in exactly one count: not written (Damaged included) is failed,
        // written with a decoder warning is damaged, and written with only a profile warning is
        // unconverted.
        ++(!written ? failed : !photo.warning.empty() ? damaged : unconverted);
        // Only the first maxListed problem photos get a line of their own; the rest are counted at
        // the end.
        if (static_cast<std::size_t>(lines.size()) < maxListed) {
            lines << QCoreApplication::translate("ui::Summary", "・%1: %2")
                         .arg(FileName(photo.source), Why(photo));
        }
    }
    // No problem photo and no thread shortfall gives an empty string.
    if (failed == 0 && damaged == 0 && unconverted == 0 && batch.threadShortfall.empty()) {
        return {};
    }
    QStringList text;
    if (!batch.threadShortfall.empty()) {
        text << QCoreApplication::translate(
            "ui::Summary", "処理に使うスレッドの一部を起動できませんでした（%1）。")
                    .arg(QString::fromStdString(batch.threadShortfall));
    }
    if (failed > 0) {
        text << QCoreApplication::translate(
            "ui::Summary", "%1 枚中 %2 枚の写真を書き出せませんでした。")
                    .arg(ran)
                    .arg(failed);
    }
    if (damaged > 0) {
        text << QCoreApplication::translate(
            "ui::Summary", "%1 枚中 %2 枚の写真は壊れたデータから書き出しました。")
                    .arg(ran)
                    .arg(damaged);
    }
    if (unconverted > 0) {
        text << QCoreApplication::translate("ui::Summary",
            "%1 枚中 %2 枚の写真は色プロファイルを使えないため、色を変換せずに書き出しました。")
                    .arg(ran)
                    .arg(unconverted);
    }
    if (lines.isEmpty()) {
        return text.join(QLatin1Char('\n'));
    }
    // A blank line separates the summary sentences from the list.
    text << QString() << lines;
    // Example: five photos, one cancelled, two failed and one damaged, with maxListed 2. ran is 4,
    // two lines are listed, and the last line counts 1 more.
    const std::size_t listed = failed + damaged + unconverted;
    if (listed > static_cast<std::size_t>(lines.size())) {
        text << QCoreApplication::translate("ui::Summary", "ほか %1 枚").arg(listed - lines.size());
    }
    return text.join(QLatin1Char('\n'));
}

std::string LastWrittenOutput(const shrink::BatchResult &batch)
{
    // Scans from the end; the result is empty when no photo was written.
    for (auto it = batch.photos.rbegin(); it != batch.photos.rend(); ++it) {
        if (it->status == shrink::PhotoStatus::Written) {
            return it->output;
        }
    }
    return {};
}

} // namespace ui
