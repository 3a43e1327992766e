# The example tests run on the images of this tree: build/firmware by
# default, or VARNOK_FIRMWARE_DIR (the test command sets it per build).
import os
from pathlib import Path

pytest_plugins = ["varnok_sim.pytest_plugin"]

ROOT = Path(__file__).resolve().parents[2]
FIRMWARE = Path(os.environ.get("VARNOK_FIRMWARE_DIR", ROOT / "build" / "firmware"))
DEMO = str(FIRMWARE / "tamper-demo.elf")
BLINK = str(FIRMWARE / "examples" / "blink" / "blink.elf")
ECHO = str(FIRMWARE / "examples" / "echo" / "echo.elf")
