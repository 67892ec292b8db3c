"""Comparing trees as plistlib and json give them: equal with types and key
order too (1, 1.0 and True are equal in Python otherwise), NaN equal to NaN,
iteratively, so that deep trees compare too."""
import math


def same(a, b):
    todo = [(a, b)]
    while todo:
        x, y = todo.pop()
        if type(x) is not type(y):
            return False
        if isinstance(x, dict):
            if list(x) != list(y):
                return False
            todo.extend((x[k], y[k]) for k in x)
        elif isinstance(x, list):
            if len(x) != len(y):
                return False
            todo.extend(zip(x, y))
        elif isinstance(x, float) and math.isnan(x):
            if not math.isnan(y):
                return False
        elif x != y:
            return False
    return True
