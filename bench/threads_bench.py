"""What a call costs while other threads run Python code: the calls of morvane that give up the
interpreter lock, some that keep it, and the plain-Python references, alone and beside 1 and 3
busy Python threads, side by side in one run. The measurement is `morvane bench --threads`;
this runner adds its options.

    python bench/threads_bench.py [--seconds 0.15] [--rounds 3] [--json]
"""

from morvane.cli.threads_bench import main

if __name__ == "__main__":
    raise SystemExit(main())
