// The HTTP transport of an upload attempt, and outside text in messages.
#include "net/upload.h"

#include "net/downloads.h"
#include "net/http.h"
#include "net/project.h"
#include "platform/files.h"
#include "tests/net/loopserver.h"

#include <gtest/gtest.h>

namespace {

std::string read(const char* path)
{
    std::string s;
    platform_readwhole(path, s);
    return s;
}

TEST(Upload, HttpUploadGoesIntoTheVersionFolderAndKeepsTheSignal)
{
    ScratchFolder dir;
    proxyset(nullptr, 0);
    // The length counts the bytes written, 8 for "MB01data", with no terminating zero.
    platform_replacefile("20240101-120000-AbCd9-me.bin", "MB01data", 8);
    std::string reply = LoopServer::reply("200 OK", "<html><pre id='signal'>v4.46\nNews</pre></html>");
    // The handler holds reply by reference, so assigning reply later changes what the running
    // server sends. For that, reply must be declared before s and outlive it.
    LoopServer s([&](int fd, const std::string&) { s.send(fd, reply); });
    std::string host = "127.0.0.1:" + std::to_string(s.port());
    MessageLog log;
    // ASSERT, because requests()[0] below needs a request to have arrived.
    ASSERT_TRUE(uploadbyhttp("20240101-120000-AbCd9-me.bin", "20240101-120000-AbCd9-me.bin", host.c_str()));
    EXPECT_TRUE(log.has("HTTP/1.1 200 OK"));
    EXPECT_EQ(read("signal.dat"), "v4.46\nNews");
    std::string req = s.requests()[0];
    EXPECT_EQ(req.substr(0, req.find("\r\n")), "POST http://" + host + "/zelvar/uploadresults.php HTTP/1.1");
    EXPECT_NE(req.find("name=\"folder\"\r\n\r\nv4.4x\r\n"), std::string::npos);
    EXPECT_NE(req.find("name=\"data\"; filename=\"20240101-120000-AbCd9-me.bin\"\r\n\r\nMB01data\r\n"), std::string::npos);
    EXPECT_NE(req.find("boundary=Zelvar"), std::string::npos);

    // A refused upload shows its status line and keeps no signal.
    platform_removefile("signal.dat");
    // The refused reply still carries a signal block, so the missing signal.dat shows that the
    // status decides and not the body. The first upload's signal.dat had to go first, or it would
    // be found here.
    reply = LoopServer::reply("503 Busy", "<pre id='signal'>v9</pre>");
    EXPECT_FALSE(uploadbyhttp("20240101-120000-AbCd9-me.bin", "x.bin", host.c_str()));
    EXPECT_TRUE(log.has("HTTP/1.1 503 Busy"));
    EXPECT_FALSE(platform_isfile("signal.dat"));
}

TEST(Upload, ServerTextCannotRaiseTheSeverityOfAMessage)
{
    // Only the brackets around the marker become parentheses. The escape byte turns into '?',
    // while the bracket of "[2J" stays.
    EXPECT_EQ(messagetext("HTTP/1.1 200 [FATAL] x\x1b[2J"), "HTTP/1.1 200 (FATAL) x?[2J");
    EXPECT_EQ(messagetext("[WARNING][WARNING]"), "(WARNING)(WARNING)");

    // A status line or lattice name carrying a marker is shown, and the client goes on.
    ScratchFolder dir;
    proxyset(nullptr, 0);
    platform_replacefile("f.txt", "abc", 3);
    std::string reply = "HTTP/1.1 500 [FATAL] gotcha\r\n\r\n";
    LoopServer s([&](int fd, const std::string&) { s.send(fd, reply); });
    std::string host = "127.0.0.1:" + std::to_string(s.port());
    MessageLog log;
    EXPECT_FALSE(uploadbyhttp("f.txt", "f.txt", host.c_str()));
    EXPECT_TRUE(log.has("HTTP/1.1 500 (FATAL) gotcha"));

    reply = LoopServer::reply("200 OK", "[FATAL]\r\n[WARNING]\r\n");
    // projectwebhost is shared by the whole program, so it is set back right after the call.
    projectwebhost = host;
    latticeupdate(-1);
    projectwebhost = PROJECT_WEB_HOST;
    // The message's own [WARNING] keeps its brackets; only the name from the server is changed.
    EXPECT_TRUE(log.has("[WARNING] Lattice name '(FATAL)' in latticelist.txt is not a plain file name, skipped"));
    EXPECT_FALSE(platform_isfile("lattices/[FATAL].txt"));
}

} // namespace
