// The tests' own PostgreSQL cluster (see pgcluster.h).
#include "tests/server/pgcluster.h"

#include "platform/files.h"
#include "platform/process.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Cluster {
    bool tried = false;
    std::string why;       // why there is no cluster
    bool missing = false;  // PostgreSQL is not installed
    std::string bindir, folder, server; // programs; the cluster's folder; its URL without a database
    std::vector<std::string> as;        // the prefix that runs a program as the cluster's owner
    int databases = 0;
};
Cluster cluster;
std::mutex clusterlock;

bool executable(const std::string& path)
{
    return access(path.c_str(), X_OK) == 0;
}

// The folder of initdb and pg_ctl: the newest of Debian's versions, else PATH's.
std::string findbindir()
{
    std::string best;
    int newest = -1;
    if (DIR* d = opendir("/usr/lib/postgresql")) {
        while (dirent* e = readdir(d)) {
            int version = atoi(e->d_name);
            std::string bin = std::string("/usr/lib/postgresql/") + e->d_name + "/bin";
            if (version > newest && executable(bin + "/initdb") && executable(bin + "/pg_ctl")) {
                newest = version;
                best = bin;
            }
        }
        closedir(d);
    }
    if (!best.empty())
        return best;
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        std::string dir = dirs.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!dir.empty() && executable(dir + "/initdb") && executable(dir + "/pg_ctl"))
            return dir;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return "";
}

int freeport()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

// Runs a program of the cluster as its owner; true when it ended with status 0 within the time.
bool runprogram(std::vector<std::string> argv, const std::string& log, int timeoutms)
{
    argv.insert(argv.begin(), cluster.as.begin(), cluster.as.end());
    int pid = platform_spawn(argv, cluster.folder.c_str(), log.c_str());
    int status = -1;
    if (pid < 0)
        return false;
    if (!platform_waitchild(pid, timeoutms, &status)) {
        kill(pid, SIGKILL);
        platform_waitchild(pid, 10000, nullptr);
        return false;
    }
    return status == 0;
}

void stopcluster()
{
    if (!cluster.server.empty())
        runprogram({cluster.bindir + "/pg_ctl", "-D", cluster.folder + "/data", "-m", "fast", "-w", "stop"},
                   cluster.folder + "/stop.log", 60000);
    cluster.server.clear();
}

std::string tail(const std::string& path)
{
    std::string text;
    platform_readwhole(path.c_str(), text);
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

void startcluster(bool synced)
{
    cluster.bindir = findbindir();
    if (cluster.bindir.empty()) {
        cluster.missing = true;
        cluster.why = "PostgreSQL is not installed (no initdb and pg_ctl under /usr/lib/postgresql/*/bin or on PATH); "
                      "scripts/install-deps installs it";
        return;
    }
    std::string tmpl = platform_tempfolder() + "/zelvar_pg_XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        cluster.why = "cannot make a temporary folder for the cluster";
        return;
    }
    cluster.folder = tmpl;
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody || chown(tmpl.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
            cluster.why = "running as root, and cannot give the cluster's folder to user nobody";
            return;
        }
        cluster.as = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
                      "--clear-groups", "--"};
    }
    // A watchdog removes the cluster when this process ends in any way: it reads
    // its standard input, a pipe whose only writer is this process.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
        std::string as;
        for (const std::string& a : cluster.as)
            as += a + " ";
        std::string script = "read x; " + as + "'" + cluster.bindir + "/pg_ctl' -D '" + cluster.folder
            + "/data' -m immediate -w stop >/dev/null 2>&1; rm -rf '" + cluster.folder + "'";
        platform_spawnwithfd({"/bin/sh", "-c", script}, "/", nullptr, fds[0]);
        close(fds[0]); // fds[1] stays open, close-on-exec, until this process ends
    }
    if (!runprogram({cluster.bindir + "/initdb", "-D", cluster.folder + "/data", "-U", "zelvar", "-A", "trust", "-E",
                     "UTF8", "--locale=C", "--no-sync"},
                    cluster.folder + "/initdb.log", 120000)) {
        cluster.why = "initdb failed: " + tail(cluster.folder + "/initdb.log");
        return;
    }
    // A port found free may be taken before the server binds it: a few tries.
    for (int attempt = 0; attempt < 3 && cluster.server.empty(); attempt++) {
        int port = freeport();
        std::string options = "-p " + std::to_string(port) + " -k " + cluster.folder
            + " -c listen_addresses=127.0.0.1 -c max_connections=300" + (synced ? "" : " -c fsync=off");
        if (runprogram({cluster.bindir + "/pg_ctl", "-D", cluster.folder + "/data", "-l", cluster.folder + "/server.log",
                        "-w", "-t", "120", "-o", options, "start"},
                       cluster.folder + "/start.log", 180000))
            cluster.server = "postgresql://zelvar@127.0.0.1:" + std::to_string(port) + "/";
    }
    if (cluster.server.empty()) {
        cluster.why = "the PostgreSQL server did not start: " + tail(cluster.folder + "/server.log");
        return;
    }
    atexit(stopcluster);
}

} // namespace

std::string pgdatabase(std::string* why, bool* missing, bool synced)
{
    std::lock_guard<std::mutex> hold(clusterlock);
    if (!cluster.tried) {
        cluster.tried = true;
        startcluster(synced);
    }
    *missing = cluster.missing;
    if (cluster.server.empty()) {
        *why = cluster.why;
        return "";
    }
    std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++cluster.databases);
    PGconn* c = PQconnectdb((cluster.server + "postgres").c_str());
    PGresult* r = PQstatus(c) == CONNECTION_OK ? PQexec(c, ("CREATE DATABASE " + name).c_str()) : nullptr;
    bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok)
        *why = std::string("cannot create a database: ") + PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    return ok ? cluster.server + name : "";
}
