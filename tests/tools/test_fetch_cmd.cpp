// Downloads from real web servers started by the test on loopback, each
// serving the output of `torvanel import` laid out as the request path
// expects: python's http.server (HTTP/1.0) and nginx (HTTP/1.1 answering the
// HTTP/1.0 request). In-process downloads show that the next look-up reads the
// new file; `torvanel fetch` is run as a user would.
#include "../map/map_testutil.h"
#include "../shell_run.h"

#include "core/hooks.h"
#include "map/map_webload.h"
#include "support/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. It hands the test's own environment to the spawned
// servers.
extern char **environ;

namespace {

const std::string SRC = TORVANEL_SOURCE_DIR;

// A server process of this test, stopped (by its id) when the test ends.
struct child {
    // -1 stands for no process; running and stop both rely on it.
    pid_t pid = -1;
    bool start(const std::vector<std::string> &argv, const std::string &log) {
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        // The argument array must end with a null pointer. The other pointers borrow the strings
        // of argv, which outlive the spawn call.
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The order matters: descriptor 1 is opened on the log first and then duplicated to 2, so
        // both streams share one file and one offset. The other way round, standard error would go
        // to the test's own output.
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        // posix_spawnp searches PATH and returns an error number instead of setting errno. After a
        // failure the content of pid is unspecified, so it is put back to -1 and stop has nothing
        // to signal.
        int r = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (r != 0)
            pid = -1;
        return r == 0;
    }
    // With WNOHANG, waitpid returns 0 only while the child is still running.
    bool running() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    void stop() {
        if (pid <= 0)
            return;
        // The blocking wait reaps the child, so it has ended before a new attempt or the rest of
        // the teardown goes on. Resetting pid makes a second call, such as the one from the
        // destructor after TearDown, do nothing.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~child() { stop(); }
};

bool have(const char *program) {
    return shell_run(std::string("command -v ") + program + " >/dev/null").status == 0;
}

class FetchServers : public MapStoreTest {
  protected:
    std::string srv, tiles, data, dirs;
    const std::string tile = "mlon188lat229.mapdata";  // one of the two tiles of the Karlsruhe extract
    const std::string other = "mlon188lat228.mapdata"; // the other one
    std::string served, old_bytes;
    child server;
    int port = 0;

    void SetUp() override {
        MapStoreTest::SetUp();
        map_webload_reset();
        srv = dir + "srv";
        tiles = srv + "/rurazudod/map";
        data = dir + "data";
        shell_result r =
            torvanel_run("import --quiet '" + SRC + "/tests/data/osm/karlsruhe.osm.bz2' --out '" + tiles +
                             "' --config-dir '" + dir + "cfg' --log-dir '" + dir + "log' --data-dir '" + dir + "imp'",
                         true);
        ASSERT_EQ(r.status, 0) << r.out;
        served = read_file(tiles + "/" + tile);
        ASSERT_GT(served.size(), static_cast<size_t>(MAP_LS_HEADERSIZE));
        // The old tile: a valid tile file with other contents under the same name.
        ASSERT_EQ(mkdir(data.c_str(), 0755), 0);
        old_bytes = read_file(tiles + "/" + other);
        write_file(data + "/" + tile, old_bytes);
        snprintf(datapath, sizeof datapath, "%s/", data.c_str());
        dirs = " --data-dir '" + data + "' --config-dir '" + dir + "cfg' --log-dir '" + dir + "log'";
    }
    void TearDown() override {
        server.stop();
        map_webload_reset();
        MapStoreTest::TearDown();
    }

    // Starts python's http.server on the served folder.
    bool start_python() {
        for (int attempt = 0; attempt < 5; attempt++) {
            port = free_port();
            if (!server.start(
                    {"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", srv, std::to_string(port)},
                    dir + "python.log"))
                return false;
            if (wait_listening(port, 5000) && server.running())
                return true;
            server.stop();
        }
        return false;
    }

    // Starts nginx with a configuration of its own on a free port.
    bool start_nginx() {
        std::string prefix = dir + "nginx";
        mkdir(prefix.c_str(), 0755);
        for (int attempt = 0; attempt < 5; attempt++) {
            port = free_port();
            std::string conf = "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + prefix +
                               "/nginx.pid;\nerror_log " + prefix +
                               "/error.log;\nevents { worker_connections 64; }\n"
                               "http {\n  access_log off;\n  client_body_temp_path " +
                               prefix +
                               "/body;\n"
                               "  proxy_temp_path " +
                               prefix + "/proxy;\n  fastcgi_temp_path " + prefix +
                               "/fcgi;\n"
                               "  uwsgi_temp_path " +
                               prefix + "/uwsgi;\n  scgi_temp_path " + prefix +
                               "/scgi;\n"
                               "  server {\n    listen 127.0.0.1:" +
                               std::to_string(port) + ";\n    root " + srv + ";\n  }\n}\n";
            write_file(prefix + "/nginx.conf", conf);
            if (!server.start({"nginx", "-p", prefix, "-e", prefix + "/error.log", "-c", prefix + "/nginx.conf"},
                              dir + "nginx.log"))
                return false;
            if (wait_listening(port, 5000) && server.running())
                return true;
            server.stop();
        }
        return false;
    }

    // An in-process download of the tile: replaced, and read by the next look-up.
    void fetch_in_process() {
        ASSERT_EQ(map_web_set_server(("127.0.0.1:" + std::to_string(port)).c_str()), 0);
        std::string path = data + "/" + tile;
        // The old file is open in the cache when the download starts.
        map_lsstat *ls = map_ls_statget(path.c_str());
        ASSERT_GT(ls->r_fd, 0);
        int r = map_webload(tile.c_str(), path.c_str(), nullptr);
        ASSERT_EQ(r, MAP_WEB_OK) << map_web_result_name(r) << ": " << map_web_last.why;
        EXPECT_EQ(read_file(path), served);
        EXPECT_FALSE(file_exist((path + ".tmp").c_str()));
        EXPECT_EQ(map_web_last.announced, static_cast<int64_t>(served.size()));
        // The next look-up opens the new file: its index is the served one.
        map_lsentry cells[MAP_LS_CELLS], freelist[MAP_LS_FREEMAX];
        // The served header is unpacked directly from the bytes, past the cache, as the reference
        // for what the look-up returns.
        map_ls_header_unpack(reinterpret_cast<const uint8_t *>(served.data()), cells, freelist);
        ls = map_ls_statget(path.c_str());
        int same = 0;
        // Adds 1 for a cell whose position and size both match, so the sum reaches MAP_LS_CELLS
        // only when the whole index agrees.
        for (int i = 0; i < MAP_LS_CELLS; i++)
            same += ls->cells[i].pos == cells[i].pos && ls->cells[i].size == cells[i].size;
        EXPECT_EQ(same, MAP_LS_CELLS);
        int nr = -1;
        for (int i = 0; i < MAP_LS_CELLS && nr < 0; i++)
            if (cells[i].pos)
                nr = i;
        ASSERT_GE(nr, 0);
        // Turns a cell number back into coordinates, the reverse of nr = (x % factor) * factor + y
        // % factor. With a factor of 80, nr 2600 gives x = 188 * 80 + 32 = 15072 and y = 229 * 80
        // + 40 = 18360; 188 and 229 come from the tile's name.
        int x = 188 * MAP_LSHASHFACTOR + nr / MAP_LSHASHFACTOR, y = 229 * MAP_LSHASHFACTOR + nr % MAP_LSHASHFACTOR;
        EXPECT_NE(map_hash_geti(x, y, 1), nullptr);
        // A tile the server does not have: refused, nothing stored.
        EXPECT_EQ(map_webload("mlon1lat1.mapdata", (data + "/mlon1lat1.mapdata").c_str(), nullptr), MAP_WEB_REFUSED);
        EXPECT_EQ(map_web_last.http_status, 404);
        EXPECT_FALSE(file_exist((data + "/mlon1lat1.mapdata").c_str()));
        map_clear();
    }
};

TEST_F(FetchServers, PythonHttpServer) {
    if (!have("python3"))
        GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(start_python()) << read_file(dir + "python.log");
    fetch_in_process();
}

TEST_F(FetchServers, Nginx) {
    if (!have("nginx"))
        GTEST_SKIP() << "nginx is not installed";
    ASSERT_TRUE(start_nginx()) << read_file(dir + "nginx.log") << read_file(dir + "nginx/error.log");
    fetch_in_process();
}

TEST_F(FetchServers, FetchCommandPrintsOneLinePerTile) {
    if (!have("python3"))
        GTEST_SKIP() << "python3 is not installed";
    ASSERT_TRUE(start_python()) << read_file(dir + "python.log");
    std::string srvopt = " --map-server 127.0.0.1:" + std::to_string(port);
    shell_result r = torvanel_run("fetch" + dirs + srvopt + " --lon 8.4 --lat 49.01");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"name\":\"" + tile + "\",\"bytes\":" + std::to_string(served.size()) +
                         ",\"result\":\"ok\",\"http_status\":200,\"rules\":\"ok\"}\n");
    // The tile's rule file came with it.
    std::string rules = tile.substr(0, tile.size() - strlen(".mapdata")) + ".maprules";
    EXPECT_FALSE(read_file(data + "/" + rules).empty());
    EXPECT_NE(r.err.find("webload finished"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(data + "/" + tile), served);
    // A server without the rule file: the tile comes, its old rules go (they were another tile's).
    ASSERT_EQ(unlink((tiles + "/" + rules).c_str()), 0);
    write_file(data + "/" + rules, "stale");
    r = torvanel_run("fetch" + dirs + srvopt + " --lon 8.4 --lat 49.01");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"result\":\"ok\",\"http_status\":200,\"rules\":\"refused\""), std::string::npos) << r.out;
    EXPECT_FALSE(file_exist((data + "/" + rules).c_str()));

    // A rectangle over both tiles, south first; then one more row to the
    // north that the server does not have: status 1.
    r = torvanel_run("fetch" + dirs + srvopt + " --lon 8.4 --lat 49.01 --to 8.41,48.99 --margin 0");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("{\"name\":\"" + other + "\""), 0u) << r.out;
    EXPECT_NE(r.out.find("\n{\"name\":\"" + tile + "\""), std::string::npos) << r.out;
    EXPECT_EQ(read_file(data + "/" + other), read_file(tiles + "/" + other));
    r = torvanel_run("fetch" + dirs + srvopt + " --lon 8.4 --lat 50.5 --to 8.41,49.5 --margin 0");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\"name\":\"mlon188lat230.mapdata\",\"bytes\":0,\"result\":\"refused\",\"http_status\":404"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("230,188  webload failed: server answered 404"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(data + "/" + tile), served);
}

TEST_F(FetchServers, FetchCommandErrors) {
    struct row {
        const char *args;
        int status;
        const char *says;
    };
    int closed = free_port();
    std::string noconn = " --map-server 127.0.0.1:" + std::to_string(closed) + " --lon 8.4 --lat 49.01";
    const row rows[] = {
        {" --map-server 'bad host' --lon 1 --lat 1", 2, "is not HOST[:PORT]"         },
        {" --map-server host:99999 --lon 1 --lat 1", 2, "is not HOST[:PORT]"         },
        {" --lon 200 --lat 1",                       2, "--lon must lie"             },
        {" --lon 1 --lat 1 --to 5",                  2, "--to must be LON,LAT"       },
        {" --lon 1 --lat 1 --timeout 0",             2, "--timeout"                  },
        {noconn.c_str(),                             1, "no connection to 127.0.0.1:"},
    };
    for (const row &rw : rows) {
        SCOPED_TRACE(rw.args);
        shell_result r = torvanel_run("fetch" + dirs + rw.args);
        EXPECT_EQ(r.status, rw.status);
        EXPECT_NE((r.out + r.err).find(rw.says), std::string::npos) << r.out << r.err;
    }
    EXPECT_EQ(read_file(data + "/" + tile), old_bytes);
}

} // namespace
