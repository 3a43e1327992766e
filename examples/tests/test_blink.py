# The blink example: PC13 toggles every 250 ms, read from the pin itself.
import pytest

from firmware_images import BLINK

HALF_PERIOD_NS = 250e6


@pytest.mark.varnok(image=BLINK)
def test_pc13_toggles_at_its_period(board):
    led = board.pin("PC13")
    edges = []
    level = led.level
    while len(edges) < 4:
        board.run_until(lambda: led.level != level, timeout="300ms", step="100us")
        level = led.level
        edges.append((board.now, level))
    assert [lvl for _, lvl in edges] == [1, 0, 1, 0]
    for (t0, _), (t1, _) in zip(edges, edges[1:]):
        assert t1 - t0 == pytest.approx(HALF_PERIOD_NS, rel=0.01)
