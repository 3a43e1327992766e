# Paths of the build under test, as the test command sets them
# (VARNOK_BUILD_DIR, VARNOK_FIRMWARE_DIR, VARNOK_BIN_DIR), else the
# default build/ of the tree.
import os
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("VARNOK_BUILD_DIR", ROOT / "build"))
FIRMWARE = Path(os.environ.get("VARNOK_FIRMWARE_DIR", BUILD / "firmware"))
BIN = Path(os.environ.get("VARNOK_BIN_DIR", BUILD / "bin"))
DEMO = str(FIRMWARE / "tamper-demo.elf")
