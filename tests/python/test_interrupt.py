"""Ctrl-C: a run in a child Python gets SIGINT and ends with KeyboardInterrupt."""
import itertools
import signal
import subprocess
import threading
import time

import pytest

from common import gzip_member, module_env


INTERRUPTED = """
import sys, time, numpy, tarvolin
how, threads = sys.argv[1], int(sys.argv[2])
print("started", flush=True)
try:
    if how == "iter_profiles":
        for block in tarvolin.iter_profiles("-", 4, format="fasta", threads=threads):
            pass
    else:
        tarvolin.profile("-", 4, format="fasta", threads=threads)
    print("ended", flush=True)
except KeyboardInterrupt:
    print("interrupted %.6f" % time.monotonic(), flush=True)
"""


@pytest.mark.parametrize("how,threads,packed", [
    ("profile", 1, False),
    ("profile", 3, False),                # the workers read shared blocks
    ("profile", 2, True),                 # gzip, decoded on a thread of its own
    ("iter_profiles", 1, True),
    ("iter_profiles", 3, False),
])
def test_ctrl_c_stops_a_run_with_keyboard_interrupt(tmp_path, how, threads, packed):
    """One endless record on standard input: only SIGINT can end the run."""
    script = tmp_path / "interrupted.py"
    script.write_text(INTERRUPTED)
    env = module_env()
    child = subprocess.Popen(["/usr/bin/python3", str(script), how, str(threads)], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, env=env, bufsize=0)
    head, chunk = b">endless\n", b"ACGTTGCAGGATTACAGATTACCA" * 40000 + b"\n"
    if packed:  # gzip members one after the other are one text
        head, chunk = gzip_member(head), gzip_member(chunk)
    reading = threading.Event()

    def feed():
        try:
            child.stdin.write(head)
            for n in itertools.count():
                child.stdin.write(chunk)
                if n == 64:  # far past what the pipe holds: the engine is reading
                    reading.set()
        except (BrokenPipeError, ValueError, OSError):
            pass

    threading.Thread(target=feed, daemon=True).start()
    stuck = threading.Timer(60, child.kill)  # a run that missed the signal would never end
    stuck.start()
    try:
        assert child.stdout.readline() == b"started\n"
        assert reading.wait(60)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        said = child.stdout.readline().decode().split()
        assert child.wait() == 0
    finally:
        stuck.cancel()
        child.kill()
        child.stdin.close()
    assert said and said[0] == "interrupted"
    assert float(said[1]) - sent < 5  # about a millisecond here; the engine looks every 50 ms at most
