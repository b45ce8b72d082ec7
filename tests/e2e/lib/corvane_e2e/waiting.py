"""Polling with a deadline: the machines these runs on are shared and slow at times, so
nothing waits a fixed time and every wait says what it waited for when it gives up."""
import time


class Timeout(AssertionError):
    pass


def wait_for(condition, timeout=60.0, what="a condition", interval=0.05):
    """Calls `condition` until it returns something true and returns that."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # the tree or the process may be in flux meanwhile
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise Timeout(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        time.sleep(interval)
