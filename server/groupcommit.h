// Group commits for the stores: uploads queue a job and wait; a thread of the
// queue's own commits every job queued so far, back to back while jobs wait, so
// that no commit waits for a waiting upload's thread to be scheduled and one sync
// serves every job of a commit. With several threads, one takes what queued
// while the others commit (for a database server that runs commits side by side).
// Job needs a field `bool done`, written under the queue's lock.
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

template <class Job>
class CommitQueue {
public:
    using Commit = std::function<void(const std::vector<Job*>& jobs, int thread)>;
    // Starts the threads 0 .. threads-1: commit(jobs, thread) for every batch of
    // jobs, then between() once the batch's uploads have been released (work that
    // may delay that thread's next commit but no answer).
    void start(Commit commit, std::function<void()> between, int threads = 1)
    {
        for (int t = 0; t < threads; t++)
            committers.emplace_back([this, commit, between, t] { loop(commit, between, t); });
    }
    // Commits what is queued, then ends the thread.
    void stop()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        queued.notify_all();
        for (std::thread& t : committers)
            t.join();
        committers.clear();
    }
    ~CommitQueue() { stop(); }
    // Queues a job and returns once a commit has taken it.
    void commit(Job* job)
    {
        std::unique_lock<std::mutex> hold(lock);
        queue.push_back(job);
        queued.notify_one();
        finished.wait(hold, [job] { return job->done; });
    }

private:
    std::mutex lock;                  // guards queue, stopping and the jobs' done
    std::condition_variable queued;   // a job joined the queue, or the queue stops
    std::condition_variable finished; // a commit has ended
    std::vector<Job*> queue;          // jobs waiting for the next commit
    bool stopping = false;
    std::vector<std::thread> committers;

    void loop(const Commit& commit, const std::function<void()>& between, int thread)
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            queued.wait(hold, [this] { return !queue.empty() || stopping; });
            if (queue.empty())
                return; // stopping, and nothing waits
            std::vector<Job*> jobs;
            jobs.swap(queue);
            hold.unlock();
            commit(jobs, thread);
            hold.lock();
            for (Job* j : jobs)
                j->done = true;
            finished.notify_all();
            if (between) {
                hold.unlock();
                between();
                hold.lock();
            }
        }
    }
};
