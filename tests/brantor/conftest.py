import pytest

from morvane.memory import brantor


class _Block:
    def __init__(self, number):
        self.number = number

    def __repr__(self):
        return f"block{self.number}"


@pytest.fixture
def tree():
    return brantor.FastRedBlackTree()


@pytest.fixture
def blocks():
    """Makes n fresh blocks, compared by identity."""
    return lambda n: [_Block(i) for i in range(n)]
