"""`python -m morvane`: the `morvane` command."""

import sys

from morvane.cli import main

if __name__ == "__main__":
    sys.exit(main())
