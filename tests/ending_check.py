"""The real executable, sent SIGTERM or SIGINT wherever it may be waiting:
in the pause between cycles, in the name lookup of the address service
(whose DNS server never answers), and in a request whose server accepts the
connection and never answers. Each time it must end at once with status 0,
its lines already written.

Runs inside the namespace of scripts/common/namespace.sh, as root:
    namespace.sh python3 ending_check.py TOLVANE ECHO_URL_FILE SETTINGS_DIR
SETTINGS_DIR is an empty directory that stands in for /etc/tolvane.
"""
import os
import select
import signal
import socket
import subprocess
import sys
import time

tolvane, echo_url_file, settings = sys.argv[1:4]
echo_host = open(echo_url_file).read().split("/")[2]

subprocess.run(["mount", "--bind", settings, "/etc/tolvane"], check=True)

# The tests' DNS server, answering no question at all.
questions = os.path.join(settings, "..", "dns-questions-%d" % os.getpid())
here = os.path.dirname(os.path.abspath(__file__))
dns = subprocess.Popen(["python3", os.path.join(here, "..", "scripts", "common", "loopback-dns.py"),
                        "--silent", questions], stdout=subprocess.PIPE)
if dns.stdout.readline() != b"ready\n":
    sys.exit("ending_check: the DNS server did not start")
web = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
web.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
web.bind(("127.0.0.1", 443))
web.listen(8)  # accepts, never answers

PREFS = "[DEFAULT]\nurlUpdate = https://provider.test/u?h=\nuser = u\npassword = p\nhostname = h\n"


def arrange(stage):
    prefs = os.path.join(settings, "prefs.conf")
    if stage == "pause":
        if os.path.exists(prefs):
            os.remove(prefs)
    else:
        with open(prefs, "w") as f:
            f.write(PREFS)
    with open("/etc/hosts", "w") as f:
        f.write("127.0.0.1 localhost\n")
        if stage == "request":
            f.write("127.0.0.1 %s\n" % echo_host)


def drain(sock):
    """Takes whatever connections wait, so that the next run starts clean."""
    held = []
    while select.select([sock], [], [], 0)[0]:
        held.append(sock.accept()[0])
    return held


def reached(stage, out, deadline):
    """Waits until the program is where the stage wants it."""
    while time.time() < deadline:
        if stage == "pause":
            with open(out) as f:
                if len(f.read().splitlines()) >= 2:
                    return True
            time.sleep(0.05)
        else:
            if stage == "lookup":
                if os.path.getsize(questions) > asked:
                    return True
                time.sleep(0.05)
            elif select.select([web], [], [], 0.05)[0]:
                return True
    return False


failures = 0
for stage in ("pause", "lookup", "request"):
    for signame in ("SIGTERM", "SIGINT"):
        arrange(stage)
        asked = os.path.getsize(questions)
        held = drain(web)
        out = "/tmp/ending-%d-%s-%s" % (os.getpid(), stage, signame)
        with open(out, "w") as f:
            program = subprocess.Popen([tolvane], stdout=f, stderr=subprocess.STDOUT)
        where = reached(stage, out, time.time() + 20)
        program.send_signal(getattr(signal, signame))
        try:
            status = program.wait(timeout=10)
        except subprocess.TimeoutExpired:
            program.kill()
            status = "still running 10 s after the signal"
        held += drain(web)
        for conn in held:
            conn.close()
        lines = open(out).read()
        os.remove(out)
        ok = where and status == 0 and lines.startswith("No Parameter\n")
        failures += not ok
        print("ending_check: %s in the %s: %s (status %s, output %r)"
              % (signame, stage, "passed" if ok else "FAILED" + ("" if where else ", never got there"),
                 status, lines), flush=True)
dns.terminate()
dns.wait()
os.remove(questions)
sys.exit(1 if failures else 0)
