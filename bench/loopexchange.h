// One raw HTTP request to a server on 127.0.0.1, on a connection of its own, for
// the benchmarks that drive zelvar-server from outside.
#pragma once
#include "net/http.h"

#include <string>
#include <sys/socket.h>
#include <unistd.h>

// Sends the request and returns the whole answer, read until the server closes
// ("" when no connection could be made).
inline std::string exchange(int port, const std::string& request)
{
    int fd = tcpconnect("127.0.0.1", port, true);
    if (fd < 0)
        return "";
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += (size_t)n;
    }
    std::string response;
    char buffer[8192];
    int n;
    while ((n = tcpreceive(fd, buffer, sizeof buffer, 30)) > 0)
        response.append(buffer, (size_t)n);
    close(fd);
    return response;
}
