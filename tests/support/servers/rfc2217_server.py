#!/usr/bin/env python3
"""A small RFC 2217 server for the network line's tests.

Serves the pseudo-terminal PATH on 127.0.0.1 (a port of its own choosing,
written to PORTFILE once it listens) through pyserial's PortManager, one
connection at a time, and appends to LOG what the client did that a
pseudo-terminal cannot show or a test must wait for:
  connected              a client is there
  format 9600 8 N 1      the remote port's settings, at each that a client set
                         (the pty's termios have the rate too)
  dtr 0, rts 1           the modem lines as the client set them (a pty has none)
  sent N                 bytes forwarded from the pty to clients, all told
  break                  a break told to the client (SIGUSR1), as a port that saw one
  dropped                the connection closed by the server (SIGUSR2), after
                         everything read from the pty was sent
Ended by SIGTERM.
"""

import os
import select
import signal
import socket
import sys
import threading

import serial
import serial.rfc2217 as rfc2217

path, port_file, log_path = sys.argv[1:4]
log_lock = threading.Lock()


def log(line):
    with log_lock, open(log_path, "a") as f:
        f.write(line + "\n")


class PtySerial(serial.Serial):
    """A serial port on a pseudo-terminal: its modem lines are recorded, not set."""

    def _update_dtr_state(self):
        log("dtr %d" % int(self._dtr_state))

    def _update_rts_state(self):
        log("rts %d" % int(self._rts_state))

    def _update_break_state(self):
        pass

    def _reconfigure_port(self, force_update=False):
        super()._reconfigure_port(force_update)
        log("format %d %d %s %s" % (self._baudrate, self._bytesize, self._parity, self._stopbits))

    # A pty has no modem inputs: these are a port's with a device that is ready.
    @property
    def cts(self):
        return True

    @property
    def dsr(self):
        return True

    @property
    def ri(self):
        return False

    @property
    def cd(self):
        return True


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()  # held from a read of the pty to its send
        self.alive = True

    def write(self, data):
        with self.lock:
            if self.alive:
                self.sock.sendall(data)


ser = PtySerial(path, 38400, timeout=0)
sent = 0
requests = {"break": False, "drop": False}
signal.signal(signal.SIGUSR1, lambda *_: requests.__setitem__("break", True))
signal.signal(signal.SIGUSR2, lambda *_: requests.__setitem__("drop", True))
signal.signal(signal.SIGTERM, lambda *_: os._exit(0))

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(1)
with open(port_file + ".new", "w") as f:
    f.write("%d\n" % listener.getsockname()[1])
os.rename(port_file + ".new", port_file)


def forward(conn, manager):
    """The pty's bytes to the client, escaped; none read that is not sent."""
    global sent
    while conn.alive:
        ready, _, _ = select.select([ser.fd], [], [], 0.05)
        if not ready:
            continue
        with conn.lock:
            if not conn.alive:
                return
            data = os.read(ser.fd, 4096)
            try:
                conn.sock.sendall(b"".join(manager.escape(data)))
            except OSError:
                conn.alive = False
                return
            sent += len(data)
        log("sent %d" % sent)


while True:
    sock, _ = listener.accept()
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.settimeout(0.05)
    conn = Connection(sock)
    manager = rfc2217.PortManager(ser, conn)
    log("connected")
    reader = threading.Thread(target=forward, args=(conn, manager), daemon=True)
    reader.start()
    while conn.alive:
        if requests["drop"]:
            requests["drop"] = False
            with conn.lock:
                conn.alive = False
                sock.shutdown(socket.SHUT_RDWR)
            log("dropped")
            break
        if requests["break"]:
            requests["break"] = False
            if manager.linstate_mask & 0x10:
                manager.rfc2217_send_subnegotiation(rfc2217.SERVER_NOTIFY_LINESTATE, b"\x10")
                log("break")
            else:
                log("break masked")
        try:
            data = sock.recv(1024)
        except socket.timeout:
            continue
        except OSError:
            break
        if not data:
            break
        ser.write(b"".join(manager.filter(data)))
    conn.alive = False
    reader.join()
    sock.close()
