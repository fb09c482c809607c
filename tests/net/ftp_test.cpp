// The FTP transport of an upload attempt against a pyftpdlib server on 127.0.0.1
// that the test starts (Debian's python3-pyftpdlib) and stops.
#include "net/upload.h"

#include "net/downloads.h"
#include "platform/childinput.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/net/loopserver.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Serves the folder in the first argument and writes its port to the file in the second. Port 0
// lets the system choose a free one. The number goes to a .tmp file that is then renamed, so a
// reader never sees half a port. The timer closes the server after 60 s even if the test died
// before stopping it.
const char SERVER_PY[] = R"(import sys, os, threading
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
a = DummyAuthorizer()
a.add_user('zuser', 'zpass', sys.argv[1], perm='elradfmwMT')
FTPHandler.authorizer = a
s = FTPServer(('127.0.0.1', 0), FTPHandler)
with open(sys.argv[2] + '.tmp', 'w') as f:
    f.write(str(s.address[1]))
os.rename(sys.argv[2] + '.tmp', sys.argv[2])
threading.Timer(60, s.close_all).start()
s.serve_forever(timeout=0.2)
)";

// Owns the server process from construction to destruction. It must not be copied, because both
// copies would end the same child.
class FtpServer {
public:
    explicit FtpServer(const std::string& root)
    {
        // The script, the port file and the log go beside the served folder, not into it, so the
        // folder holds nothing but what the test and the uploads put there.
        std::string base = std::filesystem::path(root).parent_path().string();
        std::string script = base + "/ftpserver.py", portfile = base + "/ftpport";
        // The size leaves out the terminating zero byte, which does not belong in a Python file.
        platform_replacefile(script.c_str(), SERVER_PY, sizeof SERVER_PY - 1);
        pid_ = platform_spawn({"/usr/bin/python3", script, root, portfile}, nullptr, (base + "/ftpserver.log").c_str());
        // At most 60 s for the server to start (python on a loaded machine starts slowly).
        for (auto until = platform_seconds() + 60; pid_ > 0 && platform_seconds() < until;) {
            std::string text;
            // As the file appears by renaming, any text in it is the complete port number.
            if (platform_readwhole(portfile.c_str(), text) && !text.empty()) {
                port_ = atoi(text.c_str());
                break;
            }
            // Waits up to 50 ms for the child to end, which also serves as the pause between two
            // looks at the port file.
            if (platform_waitchild(pid_, 50, nullptr)) {
                // The child has been waited for, so its number may be given to another process;
                // forgetting it keeps the destructor from ending a stranger.
                pid_ = -1; // ended: no pyftpdlib
                break;
            }
        }
    }
    ~FtpServer() { platform_killchild(pid_); }
    // Stays 0 when the server ended early or did not report within the 60 s; the test then skips.
    int port() const { return port_; }

private:
    int pid_ = -1;
    int port_ = 0;
};

std::string read(const std::string& path)
{
    std::string s;
    platform_readwhole(path.c_str(), s);
    return s;
}

TEST(Ftp, UploadWithSignalAndTestFileRoundTrip)
{
    ScratchFolder dir;
    // Beside the working folder, so the files uploaded and the local ones cannot be mixed up.
    std::string root = std::filesystem::path(dir.path()).parent_path().string() + "/ftproot";
    std::filesystem::create_directories(root);
    platform_replacefile((root + "/signal.dat").c_str(), "v4.46\nnews\n", 11);
    FtpServer server(root);
    if (!server.port())
        GTEST_SKIP() << "no FTP server (python3-pyftpdlib) to test against";
    UploadServer up{"127.0.0.1:" + std::to_string(server.port()), "zuser", "zpass"};
    // Both connection modes run against the same server. Each has its own file name, so the second
    // pass cannot succeed on the file left by the first.
    for (bool passive : {true, false}) {
        std::string name = passive ? "20240101-120000-AAAAA-me.bin" : "20240101-120001-BBBBB-me.bin";
        platform_replacefile(name.c_str(), "MB01 results", 12);
        MessageLog log;
        EXPECT_TRUE(uploadbyftp(name.c_str(), up, passive, "ftp -inv")) << passive;
        EXPECT_TRUE(log.has("FTP process finished"));
        // The upload lands in the folder of the running version, v4.4x, which did not exist on the
        // server before.
        EXPECT_EQ(read(root + "/v4.4x/" + name), "MB01 results");
        EXPECT_EQ(read("signal.dat"), "v4.46\nnews\n");
        // Removed so that the second pass has to fetch the message again to satisfy the check
        // above.
        platform_removefile("signal.dat");
        // The test file went up, came back and was deleted on both sides.
        EXPECT_TRUE(std::filesystem::is_directory(root + "/testfiles"));
        EXPECT_TRUE(std::filesystem::is_empty(root + "/testfiles"));
        EXPECT_FALSE(std::filesystem::exists("testfiles"));
        for (auto& e : std::filesystem::directory_iterator("."))
            EXPECT_EQ(e.path().filename().string().find("testfile_"), std::string::npos);
    }

    // A wrong password: the test file does not come back, the attempt fails.
    UploadServer wrong{up.host, "zuser", "nope"};
    platform_replacefile("x.bin", "x", 1);
    EXPECT_FALSE(uploadbyftp("x.bin", wrong, true, "ftp -inv"));
    EXPECT_FALSE(std::filesystem::exists("testfiles"));
}

TEST(Ftp, UnsafeFieldsAreRefusedBeforeAnythingRuns)
{
    ScratchFolder dir;
    platform_replacefile("r.bin", "x", 1);
    // This file exists, so its case below is refused for its name and not because there is nothing
    // to send.
    platform_replacefile("!r.bin", "x", 1);
    // An ftp client takes its commands as lines and hands a line that starts with '!' to a shell.
    // A line break inside a field would start a further command. Each case puts one such character
    // into another field: host, user, password or file name.
    struct {
        UploadServer server;
        const char* file;
    } cases[] = {
        {{"!touch pwned", "u", "p"}, "r.bin"},
        {{"host", "!sh", "p"}, "r.bin"},
        {{"host", "u", "p\nput /etc/passwd"}, "r.bin"},
        {{"host\r", "u", "p"}, "r.bin"},
        {{"host", "u", "p"}, "!r.bin"},
    };
    MessageLog log;
    for (auto& c : cases) {
        // The command would leave a mark if it ran.
        EXPECT_FALSE(uploadbyftp(c.file, c.server, false, "touch ran"));
        EXPECT_FALSE(platform_isfile("ran"));
        EXPECT_FALSE(std::filesystem::exists("testfiles"));
    }
    EXPECT_TRUE(log.has("FTP upload refused: a server list field or file name holds a control character or starts with '!'"));
}

TEST(Ftp, HangingFtpProgramIsEnded)
{
    ScratchFolder dir;
    platform_replacefile("r.bin", "x", 1);
    UploadServer up{"127.0.0.1", "u", "p"};
    MessageLog log;
    double t0 = platform_seconds();
    // "sleep 30" stands in for an ftp program that neither reads nor answers, and the last
    // argument cuts the wait to 0.5 s. Returning in under 10 s shows that the program was ended
    // and not waited for.
    EXPECT_FALSE(uploadbyftp("r.bin", up, false, "sleep 30", 0.5));
    EXPECT_LT(platform_seconds() - t0, 10);
    EXPECT_TRUE(log.has("FTP process timed out"));
    EXPECT_FALSE(std::filesystem::exists("testfiles"));
}

} // namespace
