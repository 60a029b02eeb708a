// The tile download on loopback: map_webload fetching one large tile file
// from nginx, against curl writing the same file from the same server in the
// same run (x_curl: our time over curl's, so 1.25 or less meets a throughput
// of 0.8 x curl's). curl runs as a whole process per transfer, as a user
// would run it. The tile file is synthetic (a valid header naming 6400
// records of TORVANEL_BENCH_RECORD bytes, default 10000: about 64 MB), or
// the file TORVANEL_BENCH_TILE names. Without nginx or curl it is skipped.
#include "core/config.h"
#include "core/system.h"
#include "core/tracked_alloc.h"
#include "map/map_loadsave.h"
#include "map/map_webload.h"
#include "tests/support/ports.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. Passing it to posix_spawnp gives the children this
// process's environment.
extern char **environ;

namespace {
namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
// The same name is used for the served file, the last part of curl's URL and the local target of
// map_webload, so the three stay in step.
const char *TILE = "mlon187lat223.mapdata";

// The path is fixed on the first call and holds the process id, so two runs at once do not share
// files. Nothing is created here: callers make the subdirectories they need, and main removes the
// whole tree.
fs::path dir() {
    static fs::path d = fs::temp_directory_path() / ("tv_bench_dl_" + std::to_string(getpid()));
    return d;
}

// Starts argv[0], looked up in PATH, without waiting for it. The pointers borrow argv's strings,
// which outlive the call, and the list must end in a null pointer. The caller has to reap the
// returned pid; -1 means nothing was started.
pid_t spawn(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    return pid;
}

// Blocks until the child has ended and gives its exit code. -1 covers both a failed start and a
// child ended by a signal, so 0 is the only success.
int run(const std::vector<std::string> &argv) {
    pid_t pid = spawn(argv);
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid)
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The served tile file: a copy of TORVANEL_BENCH_TILE, or a synthetic one.
bool make_tile(const fs::path &p) {
    if (const char *src = getenv("TORVANEL_BENCH_TILE")) {
        std::error_code ec;
        fs::copy_file(src, p, fs::copy_options::overwrite_existing, ec);
        return !ec;
    }
    int rec = 10000;
    if (const char *r = getenv("TORVANEL_BENCH_RECORD"))
        rec = atoi(r) >= MAP_LS_RECORDHEAD ? atoi(r) : rec;
    // Static storage keeps the tables off the stack and zeroes them; freelist is never filled, so
    // the header is packed with zeroed free entries.
    static map_lsentry cells[MAP_LS_CELLS], freelist[MAP_LS_FREEMAX];
    // Records lie end to end behind the header: with 10000 bytes each, cell 2 starts at
    // MAP_LS_HEADERSIZE + 20000. The writing loop below must keep this order and size. The cast
    // makes the product 64-bit, so large record sizes do not overflow an int.
    for (int i = 0; i < MAP_LS_CELLS; i++)
        cells[i] = {MAP_LS_HEADERSIZE + static_cast<int64_t>(i) * rec, rec};
    std::vector<uint8_t> buf(MAP_LS_HEADERSIZE);
    map_ls_header_pack(buf.data(), cells, freelist);
    FILE *f = fopen(p.c_str(), "wb");
    if (!f)
        return false;
    fwrite(buf.data(), 1, buf.size(), f);
    std::vector<uint8_t> record(static_cast<size_t>(rec), 0);
    for (int i = 0; i < MAP_LS_CELLS; i++) {
        record[MAP_LS_RECORDHEAD] = static_cast<uint8_t>(i); // records differ a little
        fwrite(record.data(), 1, record.size(), f);
    }
    // fclose writes out what is still buffered, so an error at that point also counts as a failed
    // tile.
    return fclose(f) == 0;
}

// Owns one nginx child: pid is positive only while there is a process to stop.
struct nginx_server {
    pid_t pid = -1;
    int port = 0;
    bool start(const fs::path &root) {
        fs::path prefix = dir() / "nginx";
        fs::create_directories(prefix);
        // Another process may take the port between free_port and nginx binding it, so each
        // attempt picks a new port and rewrites the configuration.
        for (int attempt = 0; attempt < 5 && pid < 0; attempt++) {
            port = free_port();
            std::string p = prefix.string();
            // Without daemon and master process, the spawned pid is the server itself, which the
            // waitpid and kill calls rely on. The pid file, error log and temporary paths stay
            // under the prefix, away from system directories.
            std::string conf = "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + p +
                               "/nginx.pid;\nerror_log " + p +
                               "/error.log;\nevents { worker_connections 64; }\n"
                               "http {\n  access_log off;\n  sendfile on;\n  client_body_temp_path " +
                               p +
                               "/body;\n"
                               "  proxy_temp_path " +
                               p + "/proxy;\n  fastcgi_temp_path " + p +
                               "/fcgi;\n"
                               "  uwsgi_temp_path " +
                               p + "/uwsgi;\n  scgi_temp_path " + p +
                               "/scgi;\n"
                               "  server {\n    listen 127.0.0.1:" +
                               std::to_string(port) + ";\n    root " + root.string() + ";\n  }\n}\n";
            FILE *f = fopen((prefix / "nginx.conf").c_str(), "w");
            fputs(conf.c_str(), f);
            fclose(f);
            pid = spawn({"nginx", "-p", p, "-e", p + "/error.log", "-c", p + "/nginx.conf"});
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // With WNOHANG, waitpid returns 0 while nginx still runs. Anything else after the 300
            // ms means it has exited, and clearing pid lets the loop try again.
            if (pid > 0 && waitpid(pid, nullptr, WNOHANG) != 0)
                pid = -1;
        }
        return pid > 0;
    }
    // Waiting after SIGTERM leaves no zombie and ensures the server has ended before main deletes
    // its directory.
    ~nginx_server() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

void BM_download(benchmark::State &state) {
    if (run({"sh", "-c", "command -v nginx >/dev/null && command -v curl >/dev/null"}) != 0) {
        state.SkipWithError("nginx or curl is not installed");
        return;
    }
    fs::path root = dir() / "srv";
    fs::create_directories(root / "rurazudod" / "map");
    fs::path served = root / "rurazudod" / "map" / TILE;
    if (!make_tile(served)) {
        state.SkipWithError("cannot write the tile file");
        return;
    }
    nginx_server server;
    if (!server.start(root)) {
        state.SkipWithError("nginx did not start");
        return;
    }
    fs::path data = dir() / "data";
    fs::create_directories(data);
    config_reset();
    ml_reset();
    snprintf(datapath, sizeof datapath, "%s/", data.c_str());
    map_init();
    map_web_set_server(("127.0.0.1:" + std::to_string(server.port)).c_str());
    std::string path = (data / TILE).string();
    std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/rurazudod/map/" + TILE;
    std::string curl_out = (dir() / "curl.out").string();
    double ours = 0, ref = 0;
    uintmax_t size = fs::file_size(served);
    // Each iteration runs one curl transfer and one of ours back to back, so both meet similar
    // machine load. Curl's time includes starting its process.
    for (auto _ : state) {
        auto t0 = clock_type::now();
        int rc = run({"curl", "-s", "-f", "-o", curl_out, url});
        double b = std::chrono::duration<double>(clock_type::now() - t0).count();
        t0 = clock_type::now();
        int r = map_webload(TILE, path.c_str(), nullptr);
        double a = std::chrono::duration<double>(clock_type::now() - t0).count();
        // Checked after both clocks have stopped. Comparing sizes keeps a truncated file from
        // counting as a fast download.
        if (rc != 0 || r != MAP_WEB_OK || fs::file_size(path) != size) {
            state.SkipWithError("a download failed");
            break;
        }
        ours += a;
        ref += b;
        state.SetIterationTime(a);
    }
    state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
    // Still 0 when the first iteration failed, which would make the divisions meaningless. Both
    // sums grow together; 10 transfers of 64,000,000 bytes in 0.8 s give 800 MB/s.
    if (ours > 0) {
        state.counters["x_curl"] = ours / ref;
        state.counters["MBps_ours"] = static_cast<double>(size) * static_cast<double>(state.iterations()) / ours / 1e6;
        state.counters["MBps_curl"] = static_cast<double>(size) * static_cast<double>(state.iterations()) / ref / 1e6;
    }
    map_clear();
}
} // namespace

// Manual time makes the reported figure our transfer alone; the loop's own time would include
// curl.
BENCHMARK(BM_download)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Written out instead of BENCHMARK_MAIN so that the temporary tree can be removed after the last
// benchmark.
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(dir());
    return 0;
}
