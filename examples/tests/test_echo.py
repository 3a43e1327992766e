# The echo example: the firmware receives on USART1 by interrupt and sends
# each line back when its line end arrives.
import pytest

from firmware_images import ECHO


@pytest.fixture
def port(board):
    console = board.serial(1)
    console.wait_for_line("echo: type a line", timeout="20ms")
    return console


@pytest.mark.varnok(image=ECHO)
def test_each_line_comes_back(board, port):
    for text in ("hello", "Varnok board, line 2"):
        sent_at = board.now
        port.write(text + "\r\n")
        line, at = port.wait_for_line(text, timeout="10ms")
        assert line == text
        # The line goes out only after its line end came in: both ways at 115200 baud.
        frame_ns = 10 * 1e9 / 115200
        assert at - sent_at >= (2 * len(text) + 2) * frame_ns


@pytest.mark.varnok(image=ECHO)
def test_a_line_longer_than_the_buffer_comes_back_in_pieces(board, port):
    text = "".join(chr(ord("a") + i % 26) for i in range(100))
    port.write(text + "\r\n")
    first, _ = port.wait_for_line(text[:80], timeout="30ms")
    second, _ = port.wait_for_line(text[80:], timeout="10ms")
    assert (first, second) == (text[:80], text[80:])
