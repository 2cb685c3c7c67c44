#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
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
// end of each batch are reported on the thread that owns this object (the GUI thread). The drop
// that runs and those that wait are held here, so a batch never starts over a running one.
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
    // A batch runs or its end is on its way to this thread, or drops wait.
    bool Busy() const { return m_running != nullptr || !m_queue.empty(); }
    // Drops that wait for the running batch.
    std::size_t Waiting() const { return m_queue.size(); }
    // The running batch was cancelled: its photos in flight are finishing.
    bool Stopping() const { return m_running && m_running->cancel; }

    // Called when a batch starts.
    std::function<void()> onStarted;
    // Called with each finished photo: how many of how many are done.
    std::function<void(std::size_t done, std::size_t count)> onProgress;
    // Called when a batch has ended, cancelled or not. A drop enqueued from here starts once it
    // has returned.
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
    // The batch that runs: its thread, when one could be had, and its cancel flag.
    struct Run
    {
        std::thread thread;
        std::atomic<bool> cancel{false};
    };

    void StartNext();
    void OnBatchEnded(const Run *run, Finished finished);

    int m_jobs;
    std::deque<Drop> m_queue;
    std::unique_ptr<Run> m_running;
    bool m_reporting = false; // in onFinished: the next drop starts after it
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
