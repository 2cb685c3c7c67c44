#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QObject>
#include <QString>

#include "job/JobParams.h"
#include "shrink/ShrinkBatch.h"

namespace ui {

// Runs the dialog's drops one after another on a thread of their own, each with its parameters
// as they were at its drop, so that the dialog keeps painting and answering. Progress and the
// end of each batch are reported on the thread that owns this object (the GUI thread).
class CBatchRunner : public QObject
{
    Q_OBJECT

public:
    struct Finished
    {
        shrink::BatchResult batch;
        job::JobParams params;
        std::vector<std::string> dropped;
        bool cancelled = false;
        // Why the batch could not run at all (no thread, no memory); empty when it ran.
        std::string error;
    };

    // `jobs` photos at once; 0: one per core.
    explicit CBatchRunner(int jobs = 0, QObject *parent = nullptr);
    // Cancels what runs and waits for the photos in flight.
    ~CBatchRunner() override;
    CBatchRunner(const CBatchRunner &) = delete;
    CBatchRunner &operator=(const CBatchRunner &) = delete;

    // Starts the drop now, or after those before it.
    void Enqueue(std::vector<std::string> dropped, job::JobParams params);
    // Stops the running batch after its photos in flight, and forgets the queued drops.
    void Cancel();
    // Cancel(), then waits until the batch thread has ended; no Finished is reported for it.
    void CancelAndWait();
    bool Busy() const { return m_thread.joinable(); }

    // Called when a batch starts.
    std::function<void()> onStarted;
    // Called with each finished photo: how many of how many are done.
    std::function<void(std::size_t done, std::size_t count)> onProgress;
    // Called when a batch has ended, cancelled or not.
    std::function<void(const Finished &)> onFinished;
    // What runs a batch on the batch thread; replaceable to test what the runner does when it
    // fails.
    std::function<shrink::BatchResult(
        const std::vector<std::string> &, const job::JobParams &, const shrink::BatchOptions &)>
        runBatch = shrink::RunShrinkBatch;

private:
    struct Drop
    {
        std::vector<std::string> dropped;
        job::JobParams params;
    };

    void StartNext();
    void OnBatchEnded(Finished finished);

    int m_jobs;
    std::deque<Drop> m_queue;
    std::thread m_thread;
    std::atomic<bool> m_cancel{false};
    bool m_closing = false;
};

// What the user must be told after a batch, in the dialog's words: how many photos were not
// written and why, and which were written from damaged data or without the conversion their
// colour profile asks for, naming up to `maxListed` of them;
// empty when every photo that ran was written whole. Cancelled photos are not counted.
QString DescribeProblems(const shrink::BatchResult &batch, std::size_t maxListed = 10);

// The photo written last, or empty when none was: the folder to present.
std::string LastWrittenOutput(const shrink::BatchResult &batch);

} // namespace ui
