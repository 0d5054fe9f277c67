"""The checker itself must see a leak of one reference or one block per call."""

import sys

import pytest


def test_a_kept_reference_is_reported(kit):
    kept, obj = [], kit.Token()
    with pytest.raises(AssertionError, match="reference counts changed by \\[300\\]"):
        kit.check_steady(lambda: kept.append(obj), [obj])


def test_a_kept_allocation_is_reported(kit):
    if sys.getallocatedblocks() == 0:
        pytest.skip("the allocator in use (PYTHONMALLOC=malloc) counts no blocks")
    kept = []
    with pytest.raises(AssertionError, match="more allocated blocks"):
        kit.check_steady(lambda: kept.append(kit.Token()))
