"""varnok-sim's serial ports on host endpoints, driven as a user would: the
echo example through a pseudo-terminal (pexpect) and a TCP socket, also
through USART2, with input typed faster than the firmware drains it."""
import os
import re
import signal
import socket
import subprocess
import sys
import time

import pexpect

SIM, FIRMWARE = sys.argv[1], sys.argv[2]
ECHO = os.path.join(FIRMWARE, "examples/echo/echo.elf")
ECHO2 = os.path.join(FIRMWARE, "examples/echo/echo-usart2.elf")


def start(*args):
    proc = subprocess.Popen([SIM, *args], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    first = proc.stderr.readline()  # "varnok-sim: USARTn on ..."
    return proc, first


def stop(proc):
    proc.send_signal(signal.SIGINT)
    rest = proc.stderr.read()
    assert proc.wait(timeout=10) == 130, rest


def read_until(sock, text, timeout=10):
    got = b""
    sock.settimeout(timeout)
    while text not in got:
        chunk = sock.recv(1024)
        assert chunk, got
        got += chunk
    return got


def test_tcp(image, port):
    proc, first = start("--serial", f"{port}=tcp:0,wait", image)
    try:
        m = re.match(r"varnok-sim: USART%d on tcp 127\.0\.0\.1:(\d+) \(waiting for a client\)\n" % port, first)
        assert m, first
        with socket.create_connection(("127.0.0.1", int(m.group(1)))) as s:
            assert b"echo: type a line\r\n" in read_until(s, b"line\r\n")
            s.sendall(b"hello\r")
            assert read_until(s, b"hello\r\n").endswith(b"hello\r\n")
            # Far more than the ring holds, all at once: the line arrives at
            # the baud rate and the firmware keeps up; nothing is lost.
            line = b"0123456789abcdef" * 4
            s.sendall(line + b"\r")
            assert line + b"\r\n" in read_until(s, line + b"\r\n")
    finally:
        stop(proc)


def test_pty():
    proc, first = start("--serial", "1=pty", "--serial", "2=null", ECHO)
    try:
        m = re.match(r"varnok-sim: USART1 on (/dev/pts/\d+)\n", first)
        assert m, first
        term = pexpect.spawn("socat", ["-", f"{m.group(1)},raw,echo=0"], timeout=10)
        term.send("typed fast\r")
        term.expect_exact("typed fast\r\n")
        term.close()
    finally:
        stop(proc)


if __name__ == "__main__":
    test_tcp(ECHO, 1)
    test_tcp(ECHO2, 2)
    test_pty()
    print("ok")
