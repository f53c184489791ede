"""A PyQt6 host that loads the agent on a display and makes its own
QApplication either before the load ("first") or after the agent's
window is up ("later"): it then shows a widget of its own until the display
has it exposed, lets the agent go and ends with 0.
Between the load and the application: "up 1" on standard output, then a
line on standard input (the caller waits for the agent's window meanwhile).
argv: the agent library, first|later. Exits 77 (skipped) without PyQt6."""
import ctypes
import sys

import _ctypes

try:
    from PyQt6.QtTest import QTest
    from PyQt6.QtWidgets import QApplication, QLabel
except ImportError:
    print("PyQt6 is not installed: skipped")
    sys.exit(77)

agent, when = sys.argv[1:3]
app = QApplication([sys.argv[0]]) if when == "first" else None
lib = ctypes.CDLL(agent)
if lib.WinRDI_Valid_RDI_DLL() != 1:
    sys.exit(4)
print("up 1", flush=True)
sys.stdin.readline()
if app is None:
    app = QApplication([sys.argv[0]])
label = QLabel("the host's own")
label.show()
if not QTest.qWaitForWindowExposed(label, 60000):
    print("the host's widget was never exposed", flush=True)
    sys.exit(1)
label.close()
handle = lib._handle
del lib
_ctypes.dlclose(handle)
print("widget shown", flush=True)
sys.exit(0)
