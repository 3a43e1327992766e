"""pytest plugin of varnok_sim: a `board` fixture and failure reports.

Enable it in a conftest.py (or with `-p varnok_sim.pytest_plugin`):

    pytest_plugins = ["varnok_sim.pytest_plugin"]

The `board` fixture is a fresh Board with the image of the test's marker

    @pytest.mark.varnok(image="build/firmware/tamper-demo.elf", crystal=False)

or of the command line's --varnok-image (the marker's keywords other than
`image` are Board options). When a test that uses the fixture fails, its
report gets the console transcript (USART1), the board's state (time, PC and
where it is, counts) and the last lines of its trace (--varnok-trace: event
kinds of varnok-sim's --trace, by default exceptions, pin changes and serial
bytes), and the same is saved next to the JUnit XML file (--junitxml) or in
--varnok-save-dir: TEST.console.txt, TEST.report.json, TEST.trace.txt and
the board's state TEST.state, which `varnok-sim --load-state TEST.state
IMAGE` (with the test's board options) goes on from.
"""

import json
import os
import re
import shutil

import pytest

from . import Board


def pytest_addoption(parser):
    group = parser.getgroup("varnok", "the simulated Varnok board")
    group.addoption("--varnok-image", metavar="ELF", help="firmware image for the board fixture")
    group.addoption("--varnok-trace", metavar="EVENTS", default="exc,pin,serial",
                    help="trace events kept for failure reports (as varnok-sim --trace-events; "
                         "'none' for no trace)")
    group.addoption("--varnok-save-dir", metavar="DIR",
                    help="where failed tests leave their console, report and state "
                         "(default: beside the --junitxml file, else ./varnok-failures)")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "varnok(image=None, **board_options): the image and Board options of the board fixture")


TRACE_LINES = 20


@pytest.fixture
def board(request, tmp_path):
    """A freshly powered-on board with the test's image in flash, traced for failure reports."""
    marker = request.node.get_closest_marker("varnok")
    options = dict(marker.kwargs) if marker else {}
    image = options.pop("image", None) or request.config.getoption("--varnok-image")
    if not image:
        raise pytest.UsageError("the board fixture needs an image: --varnok-image ELF or "
                                "@pytest.mark.varnok(image=...)")
    board = Board(image, **options)
    events = request.config.getoption("--varnok-trace")
    if events != "none":
        board._trace_path = tmp_path / "trace.txt"
        board.start_trace(board._trace_path, events)
    return board


def _save_dir(config):
    chosen = config.getoption("--varnok-save-dir")
    if chosen:
        return chosen
    xml = getattr(config.option, "xmlpath", None)
    if xml:
        return os.path.dirname(os.path.abspath(xml))
    return os.path.join(str(config.rootpath), "varnok-failures")


def _state_text(board):
    report = board.report()
    return (f"time {board.now:.3f} ns, {board.location}, {board.instructions} instructions, "
            f"{board.cycles} cycles, exceptions taken {report['exceptions_taken']}, "
            f"resets {report['resets']}")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    board = getattr(item, "funcargs", {}).get("board")
    if report.when != "call" or not report.failed or not isinstance(board, Board):
        return
    console = board.console.text.replace("\r\n", "\n")
    report.sections.append(("varnok console (USART1)", console))
    report.sections.append(("varnok board", _state_text(board)))
    trace_path = getattr(board, "_trace_path", None)
    if trace_path:
        report.sections.append((f"varnok trace (last {TRACE_LINES} lines)",
                                "\n".join(board.trace_tail(TRACE_LINES))))

    folder = _save_dir(item.config)
    os.makedirs(folder, exist_ok=True)
    stem = os.path.join(folder, re.sub(r"[^A-Za-z0-9_.-]+", "_", item.nodeid))
    with open(stem + ".console.txt", "w", encoding="latin-1") as f:
        f.write(console)
    with open(stem + ".report.json", "w", encoding="utf-8") as f:
        json.dump(board.report(), f, indent=2)
    saved = [stem + ".console.txt", stem + ".report.json"]
    if trace_path and os.path.exists(trace_path):
        shutil.copyfile(trace_path, stem + ".trace.txt")
        saved.append(stem + ".trace.txt")
    board.save_state(stem + ".state")
    saved.append(stem + ".state")
    report.sections.append(("varnok saved", "\n".join(saved)))
