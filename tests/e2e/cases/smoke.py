# The program starts and ends.
CASES = []
