"""The real executable, its output going to a file and to a pipe: each line
must be there at once, while the program is still running (it then sleeps
for five minutes, so nothing else could flush it). /etc/tolvane is empty,
so no cycle ever sends a request."""
import os
import subprocess

import pytest

from harness.wait import NeverCame, wait_for

pytestmark = [pytest.mark.flushing, pytest.mark.timeout(60)]

EXPECTED = "No Parameter\nSettings file /etc/tolvane/prefs.conf: key urlUpdate is missing"


@pytest.mark.parametrize("how", ["file", "pipe"])
def test_flushing(how, tolvane, work, namespace):
    ns = namespace()
    out = os.path.join(work, "out-" + how)
    if how == "file":
        with open(out, "w") as f:
            program = ns.popen(tolvane, stdout=f, stderr=subprocess.DEVNULL)
    else:
        program = ns.popen(["sh", "-c", '"$@" | cat > "$0"', out] + tolvane, stderr=subprocess.DEVNULL)

    def printed():
        with open(out) if os.path.exists(out) else open(os.devnull) as f:
            return f.read()

    # Both lines come long before the pause ends, however late a loaded
    # machine starts the program.
    try:
        wait_for("two lines", lambda: printed().count("\n") >= 2, 30)
    except NeverCame:
        pass
    running = program.poll() is None
    assert running, "flush_check (%s): the program ended" % how
    assert printed().startswith(EXPECTED), "flush_check (%s): after 30 s the output was: %s" % (how, printed())
