#include "BatchRunner.h"

#include <filesystem>
#include <system_error>

#include <QMetaObject>
#include <QPointer>

namespace ui {

CBatchRunner::CBatchRunner(int jobs, QObject *parent)
    : QObject(parent)
    , m_jobs(jobs > 0 ? jobs : std::max(1, static_cast<int>(std::thread::hardware_concurrency())))
{ }

CBatchRunner::~CBatchRunner()
{
    CancelAndWait();
}

void CBatchRunner::Enqueue(std::vector<std::string> dropped, job::JobParams params)
{
    m_queue.push_back({std::move(dropped), std::move(params)});
    if (!Busy()) {
        StartNext();
    }
}

void CBatchRunner::Cancel()
{
    m_queue.clear();
    m_cancel = true;
}

void CBatchRunner::CancelAndWait()
{
    m_closing = true;
    Cancel();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CBatchRunner::StartNext()
{
    if (m_queue.empty() || m_closing) {
        return;
    }
    Drop drop = std::move(m_queue.front());
    m_queue.pop_front();
    m_cancel = false;
    if (onStarted) {
        onStarted();
    }
    QPointer<CBatchRunner> self(this);
    // The end of a batch is handled on the GUI thread, where the next drop starts.
    auto postEnded = [this, self](Finished finished) {
        QMetaObject::invokeMethod(
            this,
            [self, finished = std::move(finished)]() mutable {
                if (self) {
                    self->OnBatchEnded(std::move(finished));
                }
            },
            Qt::QueuedConnection);
    };
    Finished finished;
    finished.params = std::move(drop.params);
    finished.dropped = std::move(drop.dropped);
    auto run = [this, self, postEnded, finished]() mutable {
        const job::JobParams &params = finished.params;
        // The folder may have been removed while the dialog was open; it is made again, as at
        // start. When that fails, each photo says why.
        if (!params.sameFolder) {
            std::error_code error;
            std::filesystem::create_directories(params.outputFolder, error);
        }
        shrink::BatchOptions options;
        options.jobs = m_jobs;
        options.cancel = &m_cancel;
        options.onPhotoDone = [&](std::size_t index, std::size_t count,
                                  const shrink::PhotoResult &) {
            QMetaObject::invokeMethod(
                this,
                [self, index, count] {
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
        finished.cancelled = m_cancel;
        postEnded(std::move(finished));
    };
    try {
        m_thread = std::thread(std::move(run));
    } catch (const std::system_error &e) {
        finished.error = e.what();
        postEnded(std::move(finished));
    }
}

void CBatchRunner::OnBatchEnded(Finished finished)
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_closing) {
        return;
    }
    if (onFinished) {
        onFinished(finished);
    }
    StartNext();
}

namespace {

    QString FileName(const std::string &path)
    {
        const std::size_t slash = path.rfind('/');
        return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
    }

    QString Why(const shrink::PhotoResult &photo)
    {
        const QString detail = QString::fromStdString(photo.reason);
        switch (photo.status) {
        case shrink::PhotoStatus::LoadFailed:
            return QStringLiteral("読み込めません（%1）").arg(detail);
        case shrink::PhotoStatus::SaveFailed:
            return QStringLiteral("保存できません（%1）").arg(detail);
        case shrink::PhotoStatus::WouldReplaceSource:
            return QStringLiteral("同じドロップの写真 %1 を上書きしてしまうため書き出しません")
                .arg(FileName(photo.output));
        case shrink::PhotoStatus::Damaged:
            if (photo.warning.empty()) {
                return QStringLiteral("色プロファイルを使えないため書き出しません（%1）")
                    .arg(QString::fromStdString(photo.profileWarning));
            }
            return QStringLiteral("データが壊れているため書き出しません（%1）")
                .arg(QString::fromStdString(photo.warning));
        case shrink::PhotoStatus::Written: {
            QStringList said;
            if (!photo.warning.empty()) {
                said << QStringLiteral("壊れたデータから書き出しました（%1）")
                            .arg(QString::fromStdString(photo.warning));
            }
            if (!photo.profileWarning.empty()) {
                said << QStringLiteral("色を変換せずに書き出しました（%1）")
                            .arg(QString::fromStdString(photo.profileWarning));
            }
            return said.join(QStringLiteral("、"));
        }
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
        ++ran;
        const bool written = photo.status == shrink::PhotoStatus::Written;
        if (written && photo.warning.empty() && photo.profileWarning.empty()) {
            continue;
        }
        ++(!written ? failed : !photo.warning.empty() ? damaged : unconverted);
        if (static_cast<std::size_t>(lines.size()) < maxListed) {
            lines << QStringLiteral("・%1: %2").arg(FileName(photo.source), Why(photo));
        }
    }
    if (failed == 0 && damaged == 0 && unconverted == 0) {
        return {};
    }
    QStringList text;
    if (failed > 0) {
        text << QStringLiteral("%1 枚中 %2 枚の写真を書き出せませんでした。").arg(ran).arg(failed);
    }
    if (damaged > 0) {
        text << QStringLiteral("%1 枚中 %2 枚の写真は壊れたデータから書き出しました。")
                    .arg(ran)
                    .arg(damaged);
    }
    if (unconverted > 0) {
        text << QStringLiteral(
            "%1 枚中 %2 枚の写真は色プロファイルを使えないため、色を変換せずに書き出しました。")
                    .arg(ran)
                    .arg(unconverted);
    }
    text << QString() << lines;
    const std::size_t listed = failed + damaged + unconverted;
    if (listed > static_cast<std::size_t>(lines.size())) {
        text << QStringLiteral("ほか %1 枚").arg(listed - lines.size());
    }
    return text.join(QLatin1Char('\n'));
}

std::string LastWrittenOutput(const shrink::BatchResult &batch)
{
    for (auto it = batch.photos.rbegin(); it != batch.photos.rend(); ++it) {
        if (it->status == shrink::PhotoStatus::Written) {
            return it->output;
        }
    }
    return {};
}

} // namespace ui
