# The images of this tree that the example tests run: build/firmware by
# default, or VARNOK_FIRMWARE_DIR (the test command sets it per build).
import os
from pathlib import Path

FIRMWARE = Path(os.environ.get("VARNOK_FIRMWARE_DIR", Path(__file__).resolve().parents[2] / "build" / "firmware"))
DEMO = str(FIRMWARE / "tamper-demo.elf")
BLINK = str(FIRMWARE / "examples" / "blink" / "blink.elf")
ECHO = str(FIRMWARE / "examples" / "echo" / "echo.elf")
