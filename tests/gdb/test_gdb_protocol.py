"""The remote protocol over a raw socket: malformed and hostile input, resent
packets, no-ack mode, Ctrl-C while running, a second client, a client that
vanishes, and the stop replies of breakpoints and watchpoints."""
import re
import signal
import socket
import subprocess
import time

import pytest

from conftest import DEMO, FIRMWARE, TARGET


def checksum(payload: bytes) -> bytes:
    return b"%02x" % (sum(payload) & 0xFF)


def packet(payload: bytes) -> bytes:
    return b"$" + payload + b"#" + checksum(payload)


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buffer = b""

    def close(self):
        self.sock.close()

    def send_raw(self, data: bytes):
        self.sock.sendall(data)

    def read_byte(self) -> bytes:
        while not self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed")
            self.buffer += chunk
        b, self.buffer = self.buffer[:1], self.buffer[1:]
        return b

    def read_packet(self, ack=True) -> bytes:
        """The next packet's payload (its checksum verified); skips acks."""
        while self.read_byte() != b"$":
            pass
        payload = b""
        while (c := self.read_byte()) != b"#":
            payload += c
        assert self.read_byte() + self.read_byte() == checksum(payload)
        if ack:
            self.send_raw(b"+")
        return payload

    def ask(self, payload: bytes, ack=True) -> bytes:
        self.send_raw(packet(payload))
        if ack:
            assert self.read_byte() == b"+"
        reply = self.read_packet(ack)
        while reply.startswith(b"O") and reply != b"OK":  # monitor output
            reply = self.read_packet(ack)
        return reply


@pytest.fixture
def client(sim):
    s = sim(TARGET)
    c = Client(s.port)
    yield c
    c.close()


def test_replies_to_bad_and_odd_packets(client):
    client.send_raw(b"$g#00")
    assert client.read_byte() == b"-"  # bad checksum: refused
    cases = [
        (b"qNoSuchThing", b""),            # unknown: empty
        (b"vMustReplyEmpty", b""),
        (b"mzz,4", b"E01"),                # malformed
        (b"m20000000", b"E01"),
        (b"M20000000,4:12", b"E01"),       # length and data disagree
        (b"p99", b"E01"),                  # no such register
        (b"Z0,zz,2", b"E01"),
        (b"m60000000,4", b"E01"),          # nothing mapped there
        (b"m20000000,4", None),            # SRAM reads fine
        (b"qAttached", b"1"),
        (b"qC", b"QC1"),
        (b"qfThreadInfo", b"m1"),
        (b"qsThreadInfo", b"l"),
    ]
    for ask, want in cases:
        got = client.ask(ask)
        if want is None:
            assert re.fullmatch(rb"[0-9a-f]{8}", got), (ask, got)
        else:
            assert got == want, (ask, got)
    client.send_raw(packet(b"m" + b"0" * 0x5000))  # longer than PacketSize
    assert client.read_byte() == b"+"
    assert client.read_packet() == b"E02"
    # The target was not hurt: still halted at reset, registers readable.
    assert len(client.ask(b"g")) == 23 * 8


def test_qsupported_and_the_target_description(client):
    features = client.ask(b"qSupported:multiprocess+;swbreak+;hwbreak+").split(b";")
    for f in (b"PacketSize=4000", b"qXfer:features:read+", b"qXfer:memory-map:read+", b"swbreak+", b"hwbreak+",
              b"vContSupported+", b"QStartNoAckMode+"):
        assert f in features
    xml = b""
    while True:
        chunk = client.ask(b"qXfer:features:read:target.xml:%x,100" % len(xml))
        xml += chunk[1:]
        if chunk[:1] == b"l":
            break
    assert b'<feature name="org.gnu.gdb.arm.m-profile">' in xml
    for reg in (b"msp", b"psp", b"primask", b"basepri", b"faultmask", b"control"):
        assert b'name="%s"' % reg in xml
    memory_map = client.ask(b"qXfer:memory-map:read::0,fff")
    assert re.search(rb'<memory type="flash" start="0x8000000" length="0x80000"><property name="blocksize">0x800',
                     memory_map), memory_map
    assert b'<memory type="ram" start="0x20000000" length="0x10000"/>' in memory_map


def test_a_nak_gets_the_last_reply_again_and_no_ack_mode_drops_acks(client):
    first = client.ask(b"qC")
    client.send_raw(b"-")
    assert client.read_packet() == first
    assert client.ask(b"QStartNoAckMode") == b"OK"
    assert client.ask(b"qAttached", ack=False) == b"1"
    client.send_raw(b"$qC#00")  # bad checksum, no '-' in no-ack mode
    assert client.ask(b"qC", ack=False) == b"QC1"


def test_ctrl_c_stops_a_long_continue(client):
    client.send_raw(packet(b"vCont;c"))
    assert client.read_byte() == b"+"
    time.sleep(0.3)
    client.send_raw(b"\x03")
    assert client.read_packet().startswith(b"T02")
    assert client.ask(b"?").startswith(b"T02")


def sym(name):
    out = subprocess.run(["arm-none-eabi-nm", TARGET], capture_output=True, text=True, check=True).stdout
    return int(re.search(rf"^([0-9a-f]+) \w {name}$", out, re.M).group(1), 16)


@pytest.mark.parametrize("insert, reply", [
    (b"Z0,%x,2" % (sym("add_up") & ~1), rb"T05thread:1;swbreak:;"),
    (b"Z1,%x,2" % (sym("add_up") & ~1), rb"T05thread:1;hwbreak:;"),
    (b"Z2,%x,4" % sym("ticks"), rb"T05thread:1;watch:%x;" % sym("ticks")),
    (b"Z3,%x,4" % sym("trigger_fault"), rb"T05thread:1;rwatch:%x;" % sym("trigger_fault")),
    (b"Z4,%x,2" % (sym("last_sum") + 2), rb"T05thread:1;awatch:%x;" % (sym("last_sum") + 2)),
])
def test_stop_replies_name_the_breakpoint_or_watchpoint(client, insert, reply):
    assert client.ask(insert) == b"OK"
    assert re.fullmatch(reply, client.ask(b"c")), reply
    # Removed, the same continue runs on until Ctrl-C.
    assert client.ask(b"z" + insert[1:]) == b"OK"
    client.send_raw(packet(b"c"))
    assert client.read_byte() == b"+"
    time.sleep(0.1)
    client.send_raw(b"\x03")
    assert client.read_packet().startswith(b"T02")


def test_a_second_client_is_turned_away(sim):
    s = sim(TARGET)
    first = Client(s.port)
    assert first.ask(b"qC") == b"QC1"
    second = socket.create_connection(("127.0.0.1", s.port), timeout=10)
    second.settimeout(10)
    assert second.recv(100) == b""  # closed at once
    second.close()
    assert first.ask(b"qAttached") == b"1"
    first.close()


def test_a_vanished_client_leaves_the_run_going_on(sim):
    s = sim(DEMO, "--run-for", "20ms")
    c = Client(s.port)
    assert c.ask(b"qC") == b"QC1"
    c.send_raw(b"$m2000")  # half a packet, then gone
    c.close()
    status, console, err = s.wait()
    assert status == 0
    assert "Backup Data Write Success" in console
    assert "gdb went away; the run goes on" in err


def test_the_run_limit_ends_the_session_with_its_status(sim):
    s = sim(TARGET, "--max-instructions", "5000")
    c = Client(s.port)
    assert c.ask(b"c") == b"W03"
    status, _, _ = s.wait()
    assert status == 3
    c.close()


@pytest.mark.parametrize("args, message", [
    (["--gdb", "65536"], "--gdb: '65536' is not a TCP port"),
    (["--gdb-listen", "nowhere"], "--gdb-listen: 'nowhere' is not ADDR:PORT"),
    (["--gdb-listen", "300.1.1.1:0"], "--gdb-listen: '300.1.1.1' is not an IPv4 address"),
    (["--gdb", "0", "--gdb-listen", "127.0.0.1:0"], "excludes"),
])
def test_bad_gdb_options_are_one_line_errors(args, message):
    from conftest import SIM
    done = subprocess.run([SIM, *args, DEMO], capture_output=True, text=True, timeout=20)
    assert done.returncode == 2
    lines = done.stderr.strip().splitlines()
    assert len(lines) == 1 and message in lines[0], done.stderr


@pytest.mark.parametrize("attached, running", [(False, False), (True, False), (True, True)])
def test_sigint_ends_the_program_while_it_serves(sim, attached, running):
    s = sim(TARGET)
    c = Client(s.port) if attached else None
    if attached:
        assert c.ask(b"qC") == b"QC1"
    if running:
        c.send_raw(packet(b"c"))
        assert c.read_byte() == b"+"
        time.sleep(0.2)
    s.proc.send_signal(signal.SIGINT)
    status, _, err = s.wait()
    assert status == 130, err
    if attached:
        assert c.read_packet() == b"X02"
        c.close()


@pytest.mark.parametrize("trigger, reply", [
    (1, b"T0bthread:1;"),  # UsageFault escalates to HardFault: the fault catch, SIGSEGV
    (2, b"T05thread:1;"),  # BKPT halts the core: SIGTRAP
])
def test_faults_and_halts_stop_with_their_signals(client, trigger, reply):
    main = sym("main") & ~1
    assert client.ask(b"Z1,%x,2" % main) == b"OK"
    assert client.ask(b"c").startswith(b"T05")  # past the start-up, which clears the variable
    assert client.ask(b"z1,%x,2" % main) == b"OK"
    assert client.ask(b"M%x,4:%s" % (sym("trigger_fault"), b"%02x000000" % trigger)) == b"OK"
    assert client.ask(b"c") == reply
