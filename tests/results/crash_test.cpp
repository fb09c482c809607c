// A process killed at random points while it records results loses nothing it had
// finished: every record acknowledged before the kill is read back, and the queue
// file is always the old or the new one, never a mixture.
#include "results/queue.h"
#include "results/resultsfile.h"
#include "tempfolder.h"

#include <algorithm>
#include <csignal>
#include <poll.h>
#include <random>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using CrashSafety = TempFolder;

// The child: records run after run, acknowledging each on the pipe; never returns.
[[noreturn]] void recorder(int ackfd, int first)
{
    RecheckQueue q;
    q.path = "queue.txt";
    q.rechecks = 1; // every run is recorded at once
    ResultList results;
    ResultFormat format = resultformat_client();
    for (int i = first;; i++) {
        Genome g = Genome_parse(("x=" + std::to_string(i % 1000) + ";n" + std::to_string(i) + "=1;").c_str(), true);
        recordresult(&g, i, 1.0, "lat", nullptr, "", &results, format, &q);
        // A queue rewritten on every run: push a record, then pop it again.
        Queue_push(&q, Result_make(("y=" + std::to_string(i % 1000) + ";").c_str(), "TEST <lat>", 0));
        Queue_pop(&q);
        if (::write(ackfd, &i, sizeof i) != (ssize_t)sizeof i)
            _exit(3);
    }
}

TEST_F(CrashSafety, KilledRecorderKeepsEveryAcknowledgedRecord)
{
    // The queue always holds one standing record below the pushed ones.
    write("queue.txt", "z=001;\r\nTEST <lat>\r\n");
    std::mt19937 gen(12345);
    std::set<int> acked;
    int next = 0;
    for (int round = 0; round < 6; round++) {
        int pipefd[2];
        ASSERT_EQ(pipe(pipefd), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(pipefd[0]);
            displaymode = 2;
            recorder(pipefd[1], next);
        }
        close(pipefd[1]);
        // Kill after a random number of acknowledged runs and a random delay, so the
        // kill lands at a random point however fast the disk is.
        int i;
        auto take = [&] {
            acked.insert(i);
            next = std::max(next, i + 1);
        };
        int target = std::uniform_int_distribution<int>(2, 12)(gen);
        for (int got = 0; got < target;) {
            pollfd p{pipefd[0], POLLIN, 0};
            if (poll(&p, 1, 30000) != 1 || ::read(pipefd[0], &i, sizeof i) != (ssize_t)sizeof i)
                break; // the bound: the test fails below if the recorder never got going
            take();
            got++;
        }
        usleep((useconds_t)(std::uniform_int_distribution<int>(0, 30000)(gen)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        while (::read(pipefd[0], &i, sizeof i) == (ssize_t)sizeof i)
            take();
        close(pipefd[0]);
        next += 1; // a record cut by the kill may or may not be there; start past it

        // Every acknowledged record reads back from both files.
        for (const char* file : {"results.dat", "results.txt"}) {
            std::set<int> seen;
            for (const Result& r : Results_load(file, nullptr))
                seen.insert((int)r.score);
            for (int a : acked)
                EXPECT_TRUE(seen.count(a)) << file << " lost record " << a << " in round " << round;
        }
        // The queue file is whole: the standing record, maybe one pushed record above it.
        std::string q = read("queue.txt");
        const std::string base = "z=001;\r\nTEST <lat>\r\n";
        bool standing = q == base;
        bool pushed = q.size() > base.size() && q.compare(q.size() - base.size(), base.size(), base) == 0 &&
                      q.rfind("y=", 0) == 0 && std::count(q.begin(), q.end(), '\n') == 4;
        EXPECT_TRUE(standing || pushed) << q;
        if (pushed)
            write("queue.txt", "z=001;\r\nTEST <lat>\r\n");
    }
    EXPECT_GE(acked.size(), 12u) << "the recorder hardly ran";
}

} // namespace
