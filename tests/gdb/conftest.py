"""Fixtures of the debugger tests: varnok-sim serving --gdb on a free port,
and gdb-multiarch in batch mode against it. Every process a test starts is
ended by the fixture that started it."""
import os
import re
import subprocess
import time

import pytest

SIM = os.environ["VARNOK_SIM"]
FIRMWARE = os.environ["VARNOK_FIRMWARE_DIR"]
SOURCE = os.environ["VARNOK_SOURCE_DIR"]
DEMO = os.path.join(FIRMWARE, "tamper-demo.elf")
TARGET = os.path.join(FIRMWARE, "tests/gdb/fw/gdb-target.elf")
BLINK = os.path.join(FIRMWARE, "examples/blink/blink.elf")


class Sim:
    """varnok-sim --gdb 0 IMAGE: the port comes from its first stderr line."""

    def __init__(self, image, *args):
        self.proc = subprocess.Popen([SIM, "--gdb", "0", *args, image], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        line = self.proc.stderr.readline()
        match = re.search(r"waiting for gdb on 127\.0\.0\.1:(\d+)", line)
        assert match, f"no listening line from varnok-sim: {line!r}"
        self.port = int(match.group(1))
        self.first_line = line

    def wait(self, timeout=20):
        """Exit status, stdout and the rest of stderr once the simulator ends."""
        out, err = self.proc.communicate(timeout=timeout)
        return self.proc.returncode, out, err

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.communicate()


@pytest.fixture
def sim():
    started = []

    def start(image, *args):
        s = Sim(image, *args)
        started.append(s)
        return s

    yield start
    for s in started:
        s.stop()


def gdb(port, image, *commands, timeout=60):
    """gdb-multiarch -batch: connects, runs the commands, returns its output."""
    args = ["gdb-multiarch", "-batch", "-nx", "-ex", "set confirm off", "-ex", "set pagination off",
            "-ex", f"target extended-remote 127.0.0.1:{port}"]
    for c in commands:
        args += ["-ex", c]
    args.append(image)
    done = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    return done.stdout + done.stderr


def wait_for(predicate, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return False
