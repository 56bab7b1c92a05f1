"""The one wait of the checks."""
import time


class NeverCame(AssertionError):
    """What a check waited for did not come in time."""


def wait_for(what, test, seconds, interval=0.1):
    """Calls test() every INTERVAL seconds until it returns something true,
    and returns that; raises NeverCame naming WHAT once SECONDS have passed
    without. Timed by the clock, not by a count of tries, which a busy
    machine stretches."""
    deadline = time.monotonic() + seconds
    while True:
        value = test()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise NeverCame("%s did not come within %g s" % (what, seconds))
        time.sleep(interval)
