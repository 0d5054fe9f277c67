"""`morvane info`: the host's capability record."""

from __future__ import annotations

import argparse
import datetime
import json

from morvane.native import sondrel


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--json", action="store_true", help="print the record as JSON")
    parser.set_defaults(run=run)


def run(args: argparse.Namespace) -> int:
    record = sondrel.detect_capabilities()
    if args.json:
        print(json.dumps(record, indent=2))
    else:
        print(format_record(record))
    return 0


def format_record(record: dict[str, object]) -> str:
    """One line per key of the record, values aligned in a second column."""
    width = max(len(key) for key in record)
    return "\n".join(
        f"{key.ljust(width)}  {format_value(key, value)}".rstrip() for key, value in record.items()
    )


def format_value(key: str, value: object) -> str:
    if isinstance(value, bool):
        return "yes" if value else "no"
    if key == "detected_at" and isinstance(value, float):
        moment = datetime.datetime.fromtimestamp(value).astimezone()
        return moment.isoformat(sep=" ", timespec="seconds")
    if key == "detection_time_ms" and isinstance(value, float):
        return f"{value:.3f}"
    if value == "":
        return "-"
    return str(value)
