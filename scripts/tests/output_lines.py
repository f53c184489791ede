"""A child process's standard output collected line by line, and its
standard error whole, with waits for what the output shows. Shared by the
end-to-end harnesses that drive a program through its console."""
import queue
import re
import threading
import time

HANG_GUARD_S = 120


class OutputLines:
    """A base for a harness's process: the subclass starts self.proc with
    both output streams piped, then calls _collect_output()."""

    def _collect_output(self):
        self.lines = []
        self.stderr = ""
        self._q = queue.Queue()
        self._out = threading.Thread(target=self._read, daemon=True)
        self._out.start()
        self._err = threading.Thread(target=self._read_err, daemon=True)
        self._err.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode(errors="replace")
            self.lines.append(line)
            self._q.put(line)
        self._q.put(None)

    def _read_err(self):
        self.stderr = self.proc.stderr.read().decode(errors="replace")

    def _join_output(self, timeout):
        self._out.join(timeout=timeout)
        self._err.join(timeout=timeout)

    def text(self):
        return "".join(self.lines)

    def wait_for(self, pattern, timeout=HANG_GUARD_S):
        """The first output line matching pattern, or None at exit/time-out."""
        rx = re.compile(pattern)
        for line in list(self.lines):
            if rx.search(line):
                return line
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return None
            try:
                line = self._q.get(timeout=left)
            except queue.Empty:
                return None
            if line is None:
                self._q.put(None)
                return None
            if rx.search(line):
                return line

    def wait_count(self, text, n, timeout=HANG_GUARD_S):
        """Waits until the output holds text at least n times; the count."""
        end = time.monotonic() + timeout
        while True:
            count = self.text().count(text)
            left = end - time.monotonic()
            if count >= n or left <= 0:
                return count
            try:
                if self._q.get(timeout=left) is None:
                    self._q.put(None)
                    return self.text().count(text)
            except queue.Empty:
                pass
