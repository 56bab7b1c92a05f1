#!/usr/bin/env python3
"""Runs a command and prints its CPU time (user + system, in milliseconds,
to the microsecond) and what the kernel reports as its peak RSS in KiB:
rusage.py CMD [ARG...]"""
import os
import subprocess
import sys

with open(os.devnull, "wb") as null:
    child = subprocess.Popen(sys.argv[1:], stdout=null, stderr=null)
    _, _, usage = os.wait4(child.pid, 0)
print(f"{(usage.ru_utime + usage.ru_stime) * 1000:.1f} {usage.ru_maxrss}")
