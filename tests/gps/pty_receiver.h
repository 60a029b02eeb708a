// A pretend serial receiver on a pseudo-terminal pair: a thread writes NMEA
// into the master side at the rate it was made for and garbage at any other
// (the master sees the rate the slave side is set to, as a receiver sees
// the line speed), and a link named like a USB serial device points at the
// slave side.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

class pty_receiver {
  public:
    // Opens the pair; link is created as a symbolic link to the slave side.
    bool start(speed_t rate, const std::string &link) {
        rate_ = rate;
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return false;
        const char *name = ptsname(master_);
        if (!name)
            return false;
        slave_name_ = name;
        // Held open so that what the master writes is kept for the reader.
        slave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (slave_ < 0)
            return false;
        struct termios t;
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        cfsetispeed(&t, B1200);
        cfsetospeed(&t, B1200);
        tcsetattr(slave_, TCSANOW, &t);
        link_ = link;
        unlink(link.c_str());
        if (symlink(name, link.c_str()) != 0)
            return false;
        running_ = true;
        writer_ = std::thread([this] { run(); });
        return true;
    }
    ~pty_receiver() { stop(); }
    void stop() {
        running_ = false;
        if (writer_.joinable())
            writer_.join();
        if (slave_ >= 0)
            close(slave_);
        if (master_ >= 0)
            close(master_);
        slave_ = master_ = -1;
        if (!link_.empty())
            unlink(link_.c_str());
        link_.clear();
    }

  private:
    void run() {
        // A real sentence (checksum 0x6A) and what it looks like at a wrong rate.
        const char good[] = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
        const unsigned char bad[] = {0xf0, 0x24, 0x8c, 0x3a, 0x9e, 0x2a, 0x41, 0x0d, 0x0a,
                                     0xfe, 0x24, 0x47, 0x50, 0x2a, 0x30, 0x30, 0x0a};
        while (running_) {
            struct termios t;
            bool right = tcgetattr(master_, &t) == 0 && cfgetispeed(&t) == rate_;
            ssize_t r = right ? write(master_, good, sizeof good - 1) : write(master_, bad, sizeof bad);
            (void)r;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    speed_t rate_ = B4800;
    int master_ = -1, slave_ = -1;
    std::string slave_name_, link_;
    std::atomic<bool> running_{false};
    std::thread writer_;
};
