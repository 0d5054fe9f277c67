"""Seven small workloads of different kinds, to try `morvane analyze` on.

    morvane analyze examples/workloads.py

The file is read, never imported, so NumPy, pandas and scikit-learn need not be installed.
"""

import threading
from collections import defaultdict
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import pandas as pd
from sklearn import metrics
from sklearn.ensemble import RandomForestClassifier
from sklearn.model_selection import train_test_split


def normalise_rows(matrix):
    """Scale every row of a NumPy array to unit length."""
    norms = np.linalg.norm(matrix, axis=1, keepdims=True)
    return np.divide(matrix, norms, out=np.zeros_like(matrix), where=norms != 0)


def revenue_by_region(orders):
    """Total and mean order value per region, from a pandas DataFrame."""
    frame = pd.DataFrame(orders)
    return frame.groupby("region")["value"].agg(["sum", "mean"]).sort_values("sum")


def train_classifier(features, labels):
    """Fit a random forest, then measure its accuracy on held-out data."""
    x_train, x_test, y_train, y_test = train_test_split(features, labels, test_size=0.2)
    model = RandomForestClassifier(n_estimators=100)
    model.fit(x_train, y_train)
    predicted = model.predict(x_test)
    return model, metrics.accuracy_score(y_test, predicted)


def count_primes(limit):
    """Count the primes below `limit` by trial division."""
    count = 0
    for candidate in range(2, limit):
        divisor = 2
        while divisor * divisor <= candidate:
            if candidate % divisor == 0:
                break
            divisor += 1
        else:
            count += 1
    return count


def checksum_files(paths):
    """Hash many files at once, one worker process per core."""
    import hashlib

    def digest(path):
        with open(path, "rb") as file:
            return hashlib.sha256(file.read()).hexdigest()

    with ProcessPoolExecutor() as pool:
        return dict(zip(paths, pool.map(digest, paths), strict=True))


class Ledger:
    """An account book that several threads write to."""

    def __init__(self):
        self._entries = []
        self._ordered_notes = []
        self._total_cache = {}
        self._lock = threading.Lock()

    def post(self, amount, note):
        """Record an entry; entries keep the order in which they were posted."""
        global last_posted
        with self._lock:
            self._entries.append((amount, note))
            self._ordered_notes.append(note)
            last_posted = note

    def index_by_note(self):
        """Each note with its amounts; their totals are kept for later."""
        index = defaultdict(list)
        for amount, note in self._entries:
            index[note].append(amount)
        self._total_cache = {note: sum(amounts) for note, amounts in index.items()}
        return dict(index)


last_posted = None
