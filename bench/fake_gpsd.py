#!/usr/bin/env python3
"""A stand-in for gpsd that floods: it listens on 127.0.0.1 (the port it got
is written to PORTFILE), takes the client's ?WATCH request and sends NMEA at
RATE lines a second in 10 ms batches, FIXES of them a second (default 10)
an RMC and a GGA with a new time, the rest GSV lines: a 10 Hz
multi-constellation receiver, or a flood. It writes the lines sent so far to
COUNTFILE every batch.

    fake_gpsd.py PORTFILE COUNTFILE RATE [FIXES]
"""
import os
import socket
import sys
import time


def checksum(body):
    c = 0
    for ch in body.encode():
        c ^= ch
    return "$%s*%02X\r\n" % (body, c)


def main():
    portfile, countfile, rate = sys.argv[1], sys.argv[2], int(sys.argv[3])
    fixes = int(sys.argv[4]) if len(sys.argv) > 4 else 10
    per_fix = max(2, rate // fixes)
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(srv.getsockname()[1]))
    os.rename(portfile + ".tmp", portfile)
    conn, _ = srv.accept()
    conn.settimeout(2)
    try:
        conn.recv(256)  # ?WATCH=...
    except socket.timeout:
        pass
    conn.sendall(b'{"class":"VERSION","release":"3.22"}\n')
    gsv = checksum("GPGSV,3,1,10,02,42,166,39,05,19,158,33,07,57,241,34,09,32,088,31")
    sent, fix = 0, 0
    start = time.monotonic()
    while True:
        due = int((time.monotonic() - start) * rate)
        lines = []
        while sent + len(lines) < due:
            k = sent + len(lines)
            if k % per_fix == 0:
                fix += 1
                t = fix * 100 // fixes  # hundredths of a second
                hms = "%02d%02d%02d.%02d" % (10 + t // 360000 % 10, t // 6000 % 60, t // 100 % 60, t % 100)
                lon = 725.3691 + fix * 0.0001
                lines.append(checksum("GPRMC,%s,A,4344.2461,N,%010.4f,E,20.0,92.2,040316,,,A" % (hms, lon)))
            elif k % per_fix == 1:
                lines.append(checksum("GPGGA,%s,4344.2461,N,%010.4f,E,1,08,0.8,40.0,M,48.5,M,," % (hms, lon)))
            else:
                lines.append(gsv)
        if lines:
            try:
                conn.sendall("".join(lines).encode())
            except OSError:
                return
            sent += len(lines)
            with open(countfile + ".tmp", "w") as f:
                f.write(str(sent))
            os.rename(countfile + ".tmp", countfile)
        time.sleep(0.01)


if __name__ == "__main__":
    main()
