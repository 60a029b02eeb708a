// `torvanel nmea dump FILE [--paced]` and `torvanel nmea2gpx FILE -o OUT.gpx`.
#include "tools/commands.h"

#include "core/config.h"
#include "core/system.h"
#include "gps/gps.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// CLI11 is given references to these variables and fills them during parsing, before the command's
// callback reads them. They need static lifetime because tools_register_nmea has returned by then.
tool_dirs dump_dirs;
std::string dump_file;
bool dump_paced = false;

tool_dirs gpx_dirs;
std::string gpx_in;
std::string gpx_out;

// Flushes stdout first, so that records already printed come out ahead of the error line. It ends
// the process with status 1, which is why callers need no return after it.
[[noreturn]] void fail(const char *cmd, const char *what, const std::string &file) {
    fflush(stdout);
    fprintf(stderr, "torvanel %s: %s: %s\n", cmd, what, file.c_str());
    exit(1);
}

// A regular file that can be read; anything else is refused before the GPS sees it.
void check_input(const char *cmd, const std::string &file) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0)
        fail(cmd, "cannot open", file);
    if (!S_ISREG(st.st_mode))
        fail(cmd, "not a regular file", file);
    if (access(file.c_str(), R_OK) != 0)
        fail(cmd, "cannot read", file);
    // The longest prefix run_dump puts before the path, "file:sim,", takes 9 characters and the
    // end mark one more. Holding back 10 keeps snprintf from cutting the path.
    if (file.size() >= GPS_DEVICELEN - 10)
        fail(cmd, "path too long", file);
}

void print_record(const gps_position *p) {
    printf("{\"time\":%d,\"lon\":%.6f,\"lat\":%.6f,\"course\":%.2f,\"speed\":%.3f,\"valid\":%d,\"quality\":%d,"
           "\"sats\":%d,\"height\":%.2f,\"hdop\":%.2f}\n",
           p->time, p->lon, p->lat, p->course, p->speed, p->valid, p->quality, p->sats, p->height, p->hdop);
}

// Feeds the file through the normal GPS start, loop and stop calls, as if it were a device. The
// input is checked first, so the device string is built only from a path that fits.
void run_dump() {
    tools_start(dump_dirs);
    check_input("nmea dump", dump_file);
    char dev[GPS_DEVICELEN];
    snprintf(dev, sizeof dev, "file:%s%s", dump_paced ? "" : "sim,", dump_file.c_str());
    snprintf(gpsdevice, sizeof gpsdevice, "%s", dev);
    gps_start();
    if (gpsstatus != 1)
        fail("nmea dump", "cannot open", dump_file);
    while (gpsstatus == 1) {
        // Read before gps_loop, not after: the call that reaches the end of the file may itself
        // return a record, and more may follow.
        bool ended = gps_file_get_state() == GPS_FILE_END;
        gps_position *p = gps_loop();
        if (p) {
            print_record(p);
            // Paced, each record is out as it is printed, not when the buffer fills.
            if (dump_paced)
                fflush(stdout);
        }
        // Stops only if the end had been reached before this call and the call gave nothing more,
        // so the last records are not lost.
        if (ended && !p)
            break;
        // Paced, the next line is due only when its second has come.
        if (dump_paced && !p)
            usleep(20000);
    }
    gps_stop();
}

void run_nmea2gpx() {
    tools_start(gpx_dirs);
    check_input("nmea2gpx", gpx_in);
    struct stat in, out;
    // Compares device and inode rather than names, so a symbolic or hard link to the input is
    // caught too. An output that does not exist yet fails its stat and passes.
    if (stat(gpx_in.c_str(), &in) == 0 && stat(gpx_out.c_str(), &out) == 0 && in.st_dev == out.st_dev &&
        in.st_ino == out.st_ino)
        fail("nmea2gpx", "output would overwrite the input", gpx_out);
    int fixes = gps_load_log(gpx_in.c_str());
    if (fixes < 0)
        fail("nmea2gpx", "cannot open", gpx_in);
    if (gpsroute_exportgpx(gpsroute, gpx_out.c_str()) != 0)
        fail("nmea2gpx", "cannot write", gpx_out + ": " + strerror(errno));
    std::string o = "{\"input\":";
    json_string(o, gpx_in.c_str());
    o += ",\"output\":";
    json_string(o, gpx_out.c_str());
    char buf[96];
    // A null gpsroute is reported as 0 points.
    snprintf(buf, sizeof buf, ",\"fixes\":%d,\"points\":%d}", fixes, gpsroute ? gpsroute->pos_cnt : 0);
    o += buf;
    puts(o.c_str());
}
} // namespace

void tools_register_nmea(CLI::App &app) {
    CLI::App *nmea = app.add_subcommand("nmea", "read NMEA logs");
    // Plain "nmea" without a subcommand is a usage error, which main turns into status 2.
    nmea->require_subcommand(1);
    CLI::App *dump = nmea->add_subcommand("dump", "replay an NMEA file and print each position record as JSON");
    dump->add_option("FILE", dump_file, "NMEA file")->required();
    dump->add_flag("--paced", dump_paced, "replay at the recorded pace instead of at once");
    tools_add_dir_options(dump, &dump_dirs);
    dump->callback(run_dump);

    CLI::App *gpx = app.add_subcommand("nmea2gpx", "turn an NMEA log into a GPX track");
    gpx->add_option("FILE", gpx_in, "NMEA file")->required();
    gpx->add_option("-o,--output", gpx_out, "GPX file to write")->required();
    tools_add_dir_options(gpx, &gpx_dirs);
    gpx->callback(run_nmea2gpx);
}

void tools_add_gps_option(CLI::App &app) {
    app.add_option_function<std::string>(
        "--gps", [](const std::string &dev) { config_set_gps_override(dev.c_str()); },
        "GPS device for this run (serial:comN,BAUD, serial:/dev/PATH,BAUD, file:PATH, gpsd:HOST:PORT)");
}
