# Paths of the build under test: VARNOK_FIRMWARE_DIR and VARNOK_BIN_DIR as
# the test command sets them, else the default build/ of the tree.
import os
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
FIRMWARE = Path(os.environ.get("VARNOK_FIRMWARE_DIR", ROOT / "build" / "firmware"))
BIN = Path(os.environ.get("VARNOK_BIN_DIR", ROOT / "build" / "bin"))
DEMO = str(FIRMWARE / "tamper-demo.elf")
