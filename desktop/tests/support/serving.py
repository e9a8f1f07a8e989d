"""What the tests' local servers share: each ends when the process that started it ends, and
tells that process where it listens through files in its state folder.

Imported first thing, so that the parent it watches is the one that started the server.
"""
import os
import threading
import time

_parent = os.getppid()


def stop_with_parent(stop):
    """Calls `stop` (on a thread of its own) once the parent process has ended."""

    def watch():
        while os.getppid() == _parent:
            time.sleep(0.2)
        stop()

    threading.Thread(target=watch, daemon=True).start()


def publish(state_dir, port):
    """Writes STATE_DIR/pid, then STATE_DIR/port, which appears whole (by a rename)."""
    with open(os.path.join(state_dir, "pid"), "w") as f:
        f.write(str(os.getpid()))
    port_file = os.path.join(state_dir, "port")
    with open(port_file + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(port_file + ".tmp", port_file)
