// The console device on Linux: /dev/tty with ANSI escape sequences, opened for
// each call so that redirected standard output never receives them.
#include "platform/console.h"

#include "platform/system.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int opentty(int flags)
{
    return open("/dev/tty", flags | O_NOCTTY | O_CLOEXEC);
}

void writetty(const char* s)
{
    int fd = opentty(O_WRONLY);
    if (fd < 0)
        return;
    size_t n = strlen(s);
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        s += w;
        n -= (size_t)w;
    }
    close(fd);
}

} // namespace

void conmoveto(int x, int y)
{
    char buf[40];
    snprintf(buf, sizeof buf, "\x1b[%d;%dH", y < 1 ? 1 : y, x < 1 ? 1 : x);
    writetty(buf);
}

void conclearline()
{
    // Standard output may hold text not yet shown: flush it so the blanking lands after it.
    fflush(stdout);
    writetty("\x1b[K");
}

void conclearscreen()
{
    fflush(stdout);
    writetty("\x1b[2J\x1b[H");
}

bool platform_console_available()
{
    int fd = opentty(O_RDWR);
    if (fd < 0)
        return false;
    bool ok = isatty(fd);
    close(fd);
    return ok;
}

int platform_console_readkey()
{
    int fd = opentty(O_RDWR);
    if (fd < 0)
        return -1;
    termios old;
    if (tcgetattr(fd, &old) != 0) {
        close(fd);
        return -1;
    }
    termios raw = old;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
    unsigned char c = 0;
    ssize_t n = -1;
    // A stop signal (Ctrl-C at the prompt, or one that came just before it) declines,
    // as Escape does in the window. The wait looks at stop requests every 100 ms, so a
    // signal that lands between the look and the wait is not missed.
    for (;;) {
        if (platform_stoprequests() > 0) {
            c = 'N';
            n = 1;
            break;
        }
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, 100);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    tcsetattr(fd, TCSANOW, &old);
    close(fd);
    return n == 1 ? (int)c : -1;
}
