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
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

tolvane, echo_url_file, settings = sys.argv[1:4]
echo_host = open(echo_url_file).read().split("/")[2]
here = os.path.dirname(os.path.abspath(__file__))
loopback_dns = os.path.join(here, "..", "scripts", "common", "loopback-dns.py")

subprocess.run(["mount", "--bind", settings, "/etc/tolvane"], check=True)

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


def start_dns(questions):
    """The tests' DNS server, answering no question at all. Each run gets
    one of its own: a killed program's resolver has sent A and AAAA at once,
    and the server may write the second to its log only after the next run
    has begun, where it would pass for that run's lookup before the program
    has even started."""
    dns = subprocess.Popen(["python3", loopback_dns, "--silent", questions], stdout=subprocess.PIPE)
    if dns.stdout.readline() != b"ready\n":
        dns.kill()
        dns.wait()
        sys.exit("ending_check: the DNS server did not start")
    return dns


def stop(process):
    if process.poll() is None:
        process.kill()
    process.wait()
    if process.stdout:
        process.stdout.close()


def drain(sock):
    """Takes whatever connections wait, so that the next run starts clean."""
    held = []
    while select.select([sock], [], [], 0)[0]:
        held.append(sock.accept()[0])
    return held


def started(out):
    """Whether the program has printed its first line. It sets its signal
    handlers before that line, so until then a signal would end it by the
    default action instead, and no question or connection counts before."""
    with open(out) as f:
        return f.read().startswith("No Parameter\n")


def reached(stage, out, questions, web, deadline):
    """Waits until the program is where the stage wants it."""
    while time.time() < deadline:
        if stage == "pause":
            with open(out) as f:
                if len(f.read().splitlines()) >= 2:
                    return True
            time.sleep(0.05)
        elif not started(out):
            time.sleep(0.05)
        elif stage == "lookup":
            # This run's own server and log: any question in it is this
            # program's, and its lookup never gets an answer.
            if os.path.getsize(questions) > 0:
                return True
            time.sleep(0.05)
        elif select.select([web], [], [], 0.05)[0]:
            return True
    return False


def run(stage, signame, scratch, web):
    """One program, one signal: whether it went as it must, and the line
    that says so."""
    arrange(stage)
    name = "%s-%s" % (stage, signame)
    questions = os.path.join(scratch, "dns-questions-" + name)
    out = os.path.join(scratch, "out-" + name)
    held = drain(web)
    dns = start_dns(questions)
    program = None
    try:
        with open(out, "w") as f:
            program = subprocess.Popen([tolvane], stdout=f, stderr=subprocess.STDOUT)
        where = reached(stage, out, questions, web, time.time() + 20)
        program.send_signal(getattr(signal, signame))
        try:
            status = program.wait(timeout=10)
        except subprocess.TimeoutExpired:
            status = "still running 10 s after the signal"
    finally:
        if program:
            stop(program)
        stop(dns)
        held += drain(web)
        for conn in held:
            conn.close()
    with open(out) as f:
        lines = f.read()
    ok = where and status == 0 and lines.startswith("No Parameter\n")
    return ok, "ending_check: %s in the %s: %s (status %s, output %r)" % (
        signame, stage, "passed" if ok else "FAILED" + ("" if where else ", never got there"), status, lines)


web = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
web.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
web.bind(("127.0.0.1", 443))
web.listen(8)  # accepts, never answers

scratch = tempfile.mkdtemp(prefix="ending-check-")
failures = 0
try:
    for stage in ("pause", "lookup", "request"):
        for signame in ("SIGTERM", "SIGINT"):
            ok, line = run(stage, signame, scratch, web)
            failures += not ok
            print(line, flush=True)
finally:
    web.close()
    shutil.rmtree(scratch, ignore_errors=True)
sys.exit(1 if failures else 0)
