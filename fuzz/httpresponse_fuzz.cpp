// Fuzzes the client's HTTP response handling. The first byte chooses what reads
// the rest and the second how the bytes are cut into received pieces:
//   0  a GET response, fed piece by piece, then finished (chunked bodies decoded)
//   1  a POST response over rounds of receiving, as httppostfile reads it
//   2  a URL for httpsplit, and the bytes as a chunked body for httpdechunk
// Pieces are as a socket could deliver them: 1 to 256 bytes, the sizes drawn
// from the second byte.
#include "net/http.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {
struct Pieces {
    const char* data;
    size_t size, at = 0;
    uint32_t state;
    // The next piece's length (0 at the end).
    size_t next()
    {
        state = state * 1103515245u + 12345u;
        size_t n = 1 + (state >> 16) % 256;
        return n < size - at ? n : size - at;
    }
};

void get(Pieces p)
{
    HttpGetReader r;
    for (size_t n; (n = p.next()) > 0; p.at += n)
        if (!HttpGetReader_feed(&r, p.data + p.at, n))
            break;
    std::string body;
    if (HttpGetReader_finish(&r, &body) && body.size() > HTTP_GET_BODY_MAX)
        __builtin_trap();
}

// Each round adds what one round of receiving brings, within the response limit.
void post(Pieces p)
{
    std::string received, status, response;
    size_t at = 0;
    bool ok = false;
    for (size_t n; (n = p.next()) > 0; p.at += n) {
        if (received.size() + n > HTTP_POST_RESPONSE_MAX)
            break;
        received.append(p.data + p.at, n);
        if (!httppostresponse(received, &at, &status, &response, &ok))
            break;
        if (at > received.size())
            __builtin_trap();
    }
}

void url(const std::string& text)
{
    std::string hostheader, hostname;
    int port = 0;
    if (httpsplit(text.c_str(), &hostheader, &hostname, &port) && (port < 1 || port > 65535 || hostname.empty()))
        __builtin_trap();
    std::string chunked = text;
    httpdechunk(chunked);
    if (chunked.size() > text.size())
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    Pieces p{(const char*)data + 2, size - 2, 0, data[1]};
    switch (data[0] % 3) {
    case 0: get(p); break;
    case 1: post(p); break;
    default: url(std::string(p.data, p.size)); break;
    }
    return 0;
}
