# The tamper demo as its user sees it: the console of USART1, the tamper
# pin, resets and the backup registers.
import pytest

from firmware_images import DEMO

CLOCK_72 = "SYSCLK: 72.0Mhz, HCLK: 72.0Mhz, PCLK1: 36.0Mhz, PCLK2: 72.0Mhz, ADCCLK: 36.0Mhz"
CLOCK_8 = "SYSCLK: 8.0Mhz, HCLK: 8.0Mhz, PCLK1: 8.0Mhz, PCLK2: 8.0Mhz, ADCCLK: 4.0Mhz"
BOOT = ["", CLOCK_72, "Backup Temper Test.", "Backup Data Write Success"]
PATTERN_DR1 = 0xA53C


@pytest.mark.varnok(image=DEMO)
def test_boot_transcript(board):
    line, at_ns = board.console.wait_for_line("Backup Data Write", timeout="20ms")
    assert line == "Backup Data Write Success"
    assert board.console.lines == BOOT
    assert 10e6 < at_ns < 20e6  # about 13 ms after power-on
    assert board.reg("BKP.DR1") == PATTERN_DR1


@pytest.mark.varnok(image=DEMO, crystal=False)
def test_without_crystal_the_clock_report_reads_8_mhz(board):
    board.console.wait_for_line("Backup Data Write", timeout="40ms")
    assert board.console.lines[1] == CLOCK_8
    assert board.field("RCC.CFGR.SWS") == 0  # HSI


@pytest.mark.varnok(image=DEMO)
def test_tamper_event_in_the_middle_of_a_line(board):
    board.console.wait_for_line("Backup Temper Test.", timeout="20ms")
    board.run_until(lambda: board.console.text.endswith("Backup Data W"), timeout="5ms", step="1us")
    board.tamper(width="10us")
    board.console.wait_for_line("Attack", timeout="5ms")
    board.console.wait_for_line("rite", timeout="5ms")
    # The pattern was checked before the line began: the rest of it says Success.
    assert board.console.lines[3:] == ["Backup Data WBackup Tameper Attack", "rite Success"]
    assert board.reg("BKP.DR1") == 0  # the event wiped the registers


def stop_before_the_pattern_write(board):
    """Runs to the second boot's pattern write: the backup clock is on again, and
    the registers still hold what the reset or power cycle left in them."""
    board.breakpoint("WriteToBackupReg")
    assert board.run_until(timeout="30ms").reason == "breakpoint"
    board.remove_breakpoint("WriteToBackupReg")


@pytest.mark.varnok(image=DEMO)
def test_reset_runs_the_boot_again_and_keeps_the_pattern(board):
    board.console.wait_for_line("Backup Data Write", timeout="20ms")
    board.reset()
    stop_before_the_pattern_write(board)
    assert board.reg("BKP.DR1") == PATTERN_DR1
    board.console.wait_for_line("Backup Data Write Success", timeout="20ms")
    assert board.console.lines == BOOT + BOOT
    assert board.report()["resets"] == 1


@pytest.mark.parametrize("vbat, dr1_after", [(False, 0), (True, PATTERN_DR1)])
@pytest.mark.varnok(image=DEMO)
def test_power_cycle_keeps_the_pattern_only_with_vbat(board, vbat, dr1_after):
    board.console.wait_for_line("Backup Data Write", timeout="20ms")
    board.power_cycle(vbat=vbat)
    stop_before_the_pattern_write(board)
    assert board.reg("BKP.DR1") == dr1_after
    board.console.wait_for_line("Backup Data Write Success", timeout="20ms")
