"""Runs a test script's checks: each is a name and a callable that raises
AssertionError with what is wrong. Prints a FAIL line for each failure, then
"N passed, N failed"."""


def run(checks, label=""):
    """checks: (name, callable) pairs, run in order. Returns the exit status."""
    passed = failed = 0
    for name, check in checks:
        try:
            check()
            passed += 1
        except AssertionError as e:
            failed += 1
            print("FAIL %s: %s" % (name, e))
    print("%s%d passed, %d failed" % (label, passed, failed))
    return 1 if failed else 0
