// The warning prompt in console mode, answered through a pseudo-terminal the way
// a user types: one key, no Enter, no echo.
#include "core/messages.h"
#include "platform/system.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

const char* const PROMPT = "Continue (Y/N/These/All)? ";

struct Session {
    std::string output; // with "\r" removed
    int prompts = 0;
    int status = -1;
};

size_t countof(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

// Three warnings in console mode on a terminal; each prompt gets the next key of answers.
Session run(const std::string& answers)
{
    Session s;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        displaymode = 1;
        printmessage("[WARNING] Odd thing.");
        printmessage("[WARNING] odd THING.");
        printmessage("note [WARNING] Other.");
        printmessage("done");
        zelvar_exit(0);
    }
    if (pid < 0)
        return s;
    size_t answered = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[256];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break; // the child has gone (EIO)
            for (ssize_t i = 0; i < n; i++)
                if (buf[i] != '\r')
                    s.output += buf[i];
        }
        s.prompts = (int)countof(s.output, PROMPT);
        // Type only once the prompt reads its key (echo off), as a user would.
        termios tio;
        bool reading = tcgetattr(master, &tio) == 0 && !(tio.c_lflag & ECHO);
        if (reading && (size_t)s.prompts > answered && answered < answers.size()) {
            char key = answers[answered++];
            if (write(master, &key, 1) != 1)
                break;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    s.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return s;
}

TEST(Prompt, FourAnswersThroughATerminal)
{
    struct {
        const char* answers;
        int prompts;
        int status;
        const char* shown; // the answer word after the first prompt
    } cases[] = {
        {"yyy", 3, 0, "Y"},
        {"YYY", 3, 0, "Y"},      // the key's case does not matter
        {"ty", 2, 0, "These"},   // the same text in other letter case does not ask again
        {"a", 1, 0, "All"},      // no later warning asks, new texts included
        {"n", 1, 2, "N"},
        {"x", 1, 2, "N"},        // anything else declines
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.answers);
        Session s = run(c.answers);
        EXPECT_EQ(s.status, c.status);
        EXPECT_EQ(s.prompts, c.prompts);
        // No echo: the prompt is followed by the answer word on its own line.
        EXPECT_NE(s.output.find(std::string(PROMPT) + "\n" + c.shown), std::string::npos) << s.output;
        EXPECT_EQ(s.output.find("done") != std::string::npos, c.status == 0) << s.output;
    }
}

TEST(Prompt, NoTerminalNeverBlocks)
{
    // Without a controlling terminal (a service, CI) the warning goes on like a background run.
    EXPECT_EXIT(
        {
            setsid();
            displaymode = 1;
            printmessage("[WARNING] Nobody to ask.");
            fprintf(stderr, "went on");
            zelvar_exit(0);
        },
        testing::ExitedWithCode(0), "went on");
}

// A window that shows the panel's newest line on standard output and never gets a key.
void panelline(char* const* slots, int count)
{
    if (slots[count - 1])
        printf("\n%s", slots[count - 1]);
    fflush(stdout);
}
int nokey() { return -1; }
bool noabort() { return false; }
void nopump() {}

// A stop signal while the prompt waits (console or window) declines it at once, as
// Escape does; one that came before the prompt does the same.
TEST(Prompt, StopSignalEndsTheWait)
{
    struct {
        int mode;
        bool early; // the signal comes before the warning
    } cases[] = {{1, false}, {0, false}, {1, true}, {0, true}};
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.early ? " early" : ""));
        int master = -1;
        pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            static const MessageBackend window{panelline, nokey, noabort, nopump};
            displaymode = c.mode;
            if (c.mode == 0)
                messages_setbackend(&window);
            platform_catchstopsignals();
            if (c.early)
                raise(SIGTERM);
            printmessage("[WARNING] Bad checksum met while sending.");
            printmessage("went on");
            zelvar_exit(0);
        }
        ASSERT_GT(pid, 0);
        std::string out;
        bool sent = c.early;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[256];
                ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0)
                    break;
                out.append(buf, (size_t)n);
            }
            if (!sent && out.find(PROMPT) != std::string::npos) {
                kill(pid, SIGTERM);
                sent = true;
            }
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        close(master);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << out;
        EXPECT_EQ(out.find("went on"), std::string::npos) << out;
    }
}

} // namespace
