"""Plain-Python versions of the pure functions of tavrin and keldmar.

Each follows its native function step for step, in the same floating-point order, so
that for plain arguments the native result must be equal to the bit. They check and
convert their arguments as the native functions do; the numbers inside a history are
taken with float(), which is the same for the ints, floats and bools of a plain history.

Two users: the fuzz targets compare the native outcome with these wherever every
argument is plain (ints, finite floats of moderate size, bools, str, None and lists of
number pairs), and the benchmarks time the native functions against them. For the
timings the loops over entries and keywords are written as fast plain Python would
write them: each conversion inline, each list of matches counted with len().
"""

from __future__ import annotations

import math
import re

from morvane.plugins.analyzer import vocabulary

INT32 = (-(2**31), 2**31 - 1)


# ---- argument conversions ------------------------------------------------------


def as_double(value) -> float:
    # A native double takes numbers only; float() would also parse text.
    if isinstance(value, (str, bytes)) or value is None:
        raise TypeError("must be real number")
    return float(value)


def as_int32(value) -> int:
    if isinstance(value, (str, bytes)) or value is None:
        raise TypeError("an integer is required")
    number = int(value)
    if not INT32[0] <= number <= INT32[1]:
        raise OverflowError("value too large to convert to int")
    return number


def check_str(value, name: str):
    if value is not None and type(value) is not str:
        raise TypeError(f"Argument '{name}' has incorrect type")
    return value


def check_list(value, name: str):
    if value is not None and type(value) is not list:
        raise TypeError(f"Argument '{name}' has incorrect type")
    return value


def clamp_unit(value: float) -> float:
    return max(min(value, 1.0), 0.0)


# ---- tavrin --------------------------------------------------------------------

# The words are the analyzer package's own plain-Python vocabularies.
FRAMEWORK_PATTERNS = {
    framework: re.compile(pattern, re.IGNORECASE)
    for framework, pattern in vocabulary.FRAMEWORK_PATTERNS.items()
}
# Each framework's keywords and the score one found keyword adds.
FRAMEWORK_WORDS = (
    (vocabulary.FRAMEWORK_KEYWORDS["numpy"], 0.04),
    (vocabulary.FRAMEWORK_KEYWORDS["pandas"], 0.05555555555555555),
    (vocabulary.FRAMEWORK_KEYWORDS["sklearn"], 0.05555555555555555),
)
# Each indicator's keywords, and whether the function's name is searched too.
INDICATORS = tuple(
    (words, category in vocabulary.SEARCHED_IN_NAME)
    for category, words in vocabulary.INDICATORS.items()
)
NORMALIZERS = (
    0.06666666666666667,
    0.1,
    0.09090909090909091,
    0.027777777777777776,
    0.07692307692307693,
)


def quick_framework_score(code, framework):
    check_str(code, "code")
    check_str(framework, "framework")
    if framework not in FRAMEWORK_PATTERNS:
        return 0.0
    score = len(FRAMEWORK_PATTERNS[framework].findall(code)) * 0.1
    return 1.0 if score > 1.0 else score


def no_text(code):
    # None passes the argument check but cannot be scanned: a TypeError, as the
    # modules choose.
    if code is None:
        raise TypeError("code must be str, not None")


def score_framework_patterns(code):
    check_str(code, "code")
    no_text(code)
    text = code.lower()
    # A count is never negative, so only the upper bound can clip.
    return tuple(
        [
            min(len([word for word in words if word in text]) * factor, 1.0)
            for words, factor in FRAMEWORK_WORDS
        ]
    )


def score_indicators(code, function_name):
    check_str(code, "code")
    check_str(function_name, "function_name")
    no_text(code)
    text = code.lower()
    name = function_name.lower() if function_name else ""
    return tuple(
        [
            len([word for word in words if word in text or word in name])
            if in_name
            else len([word for word in words if word in text])
            for words, in_name in INDICATORS
        ]
    )


def normalize_scores(*counts):
    numbers = [as_int32(count) for count in counts]
    return tuple(clamp_unit(float(n) * m) for n, m in zip(numbers, NORMALIZERS, strict=True))


def determine_workload_pattern(*args):
    doubles = [as_double(v) for v in args[:8]]
    sequential, embarrassing = as_int32(args[8]), as_int32(args[9])
    thresholds = [as_double(v) for v in args[10:16]]
    gpu_available = bool(args[16])
    cpu, memory, parallel, suitability, gpu_op, numpy_s, pandas_s, sklearn_s = doubles
    cpu_t, memory_t, gpu_t, numpy_t, pandas_t, sklearn_t = thresholds
    if sklearn_s > sklearn_t:
        return 12
    if pandas_s > pandas_t:
        return 10
    if numpy_s > numpy_t:
        return 8
    if gpu_available and suitability > gpu_t:
        if gpu_op > 0.7 and cpu > 0.6:
            return 6
        return 7 if memory > 0.5 else 5
    if embarrassing > 0 or parallel > 0.6:
        return 3
    if cpu > cpu_t:
        return 1
    if memory > memory_t:
        return 2
    return 4 if sequential > 2 else 0


def update_adaptive_threshold(current, success, rate, low, high):
    current, success, rate, low, high = (as_double(v) for v in (current, success, rate, low, high))
    if success > 0.8:
        new = current + rate
    elif success >= 0.4:
        new = current
    else:
        new = current - rate
    if new < low:
        return low
    return high if new > high else new


def calculate_gpu_suitability(gpu_op, data_size, cpu, gpu_available, capability):
    gpu_op, data_size, cpu = as_double(gpu_op), as_double(data_size), as_double(cpu)
    gpu_available = bool(gpu_available)
    check_str(capability, "compute_capability")
    if not gpu_available:
        return 0.0
    factor = 1.0
    if capability:
        try:
            major = int(capability.split(".")[0])
        except (ValueError, IndexError):
            major = None
        if major is not None:
            major = as_int32(major)
            factor = 1.2 if major > 7 else 1.1 if major == 7 else 1.0 if major == 6 else 0.8
    weighted = gpu_op * 0.6 + data_size * 0.4
    cpu_term = max(min(cpu * 0.3, 0.3), 0.0)
    return clamp_unit(factor * (weighted + cpu_term))


def estimate_gpu_speedup(gpu_op, data_size, gpu_available):
    gpu_op, data_size = as_double(gpu_op), as_double(data_size)
    if not gpu_available:
        return 1.0
    if gpu_op == 0.0:
        return 1.0
    base = 15.0 if gpu_op > 0.8 else 8.0 if gpu_op > 0.6 else 4.0 if gpu_op > 0.3 else 2.0
    return (data_size * 0.5) * base + base


def calculate_parallelization_potential(base, bonus, penalty, chunking):
    base, bonus, penalty, chunking = (as_double(v) for v in (base, bonus, penalty, chunking))
    bonus_term = max(min(bonus * 0.3, 0.7), 0.0)
    penalty_term = max(min(penalty * 0.2, 0.5), 0.0)
    return clamp_unit((bonus_term + base) - penalty_term + chunking * 0.4)


# ---- keldmar -------------------------------------------------------------------


def detect_performance_degradation(history, baseline, threshold, window_start):
    baseline, threshold, window_start = (as_double(v) for v in (baseline, threshold, window_start))
    check_list(history, "performance_history")
    if history is None:
        return False
    n = len(history)
    if n == 0 or not baseline > 0 or n < 5:
        return False
    count, total = 0, 0.0
    for timestamp, metric in history:
        timestamp, metric = float(timestamp), float(metric)
        if timestamp >= window_start:
            count += 1
            total += metric
    if count < 5:
        return False
    mean = total / count
    return (baseline - mean) / baseline > threshold


def calculate_performance_trend(history, window_start):
    window_start = as_double(window_start)
    check_list(history, "performance_history")
    if history is None or len(history) < 3:
        return 0.0
    points = []
    for timestamp, metric in history:
        timestamp, metric = float(timestamp), float(metric)
        if timestamp >= window_start:
            points.append((timestamp, metric))
    m = len(points)
    if m < 3:
        return 0.0
    t0 = points[0][0]
    sx = sy = sxy = sxx = 0.0
    for timestamp, metric in points:
        x = timestamp - t0
        sx += x
        sy += metric
        sxy += x * metric
        sxx += x * x
    mean_x, mean_y = sx / m, sy / m
    s_xx = sxx - (mean_x * m) * mean_x
    s_xy = sxy - mean_y * (mean_x * m)
    if abs(s_xx) < 1e-10 or abs(mean_y) < 1e-10:
        return 0.0
    trend = s_xy / (mean_y * s_xx)
    return max(min(trend, 1.0), -1.0)


CHARACTERISTICS = ("parallelization_potential", "cpu_intensity", "memory_intensity")


def detect_workload_characteristics_change(history, threshold=0.3):
    threshold = as_double(threshold)
    check_list(history, "pattern_history")
    if history is None:
        raise TypeError("object of type 'NoneType' has no len()")
    unchanged = (False, 0.0, 0.0, 0.0)
    if len(history) < 6:
        return unchanged
    last = history[-6:]
    for entry in last:
        if entry is None:
            raise TypeError("'NoneType' object is not iterable")
        if type(entry) is not dict:
            raise TypeError("Expected dict")
        if any(key not in entry for key in CHARACTERISTICS):
            return unchanged

    def sums(entries):
        totals = [0.0, 0.0, 0.0]
        for entry in entries:
            for k, key in enumerate(CHARACTERISTICS):
                totals[k] = float(totals[k] + entry[key])
        return totals

    recent, older = sums(last[3:]), sums(last[:3])
    changes = [abs((r - o) * 0.3333333333333333) for r, o in zip(recent, older, strict=True)]
    return (any(change > threshold for change in changes), *changes)


def detect_dominant_pattern(patterns, window_size=5):
    window_size = as_int32(window_size)
    check_list(patterns, "patterns")
    if patterns is None:
        raise TypeError("object of type 'NoneType' has no len()")
    n = len(patterns)
    if n == 0:
        return "mixed"
    start = n if window_size <= 0 else max(n - window_size, 0)
    counts = {}
    for name in patterns[start:]:
        if name is not None and type(name) is not str:
            raise TypeError("Expected str")
        counts[name] = counts.get(name, 0) + 1
    result, best = "mixed", 0
    for name, count in counts.items():
        if count > best:
            result, best = name, count
    return result


def is_adaptation_beneficial(
    current, recommended, score, confidence, estimate, trigger, ratio=1.1, min_confidence=0.6
):
    score, confidence, estimate = as_double(score), as_double(confidence), as_double(estimate)
    trigger = as_int32(trigger)
    ratio, min_confidence = as_double(ratio), as_double(min_confidence)
    check_str(current, "current_pool")
    check_str(recommended, "recommended_pool")
    if current == recommended:
        return False
    if confidence < min_confidence:
        return False
    if trigger == 0:
        required = 0.5
    elif estimate > 0:
        required = ratio * estimate
    else:
        required = 0.6
    return score > required


def should_skip_adaptation(last, now, interval):
    last, now, interval = as_double(last), as_double(now), as_double(interval)
    return not (now - last >= interval)


def capped_part(value: float, weight: float) -> float:
    capped = min(value, 1.0)
    return weight * capped if capped > 0 else 0.0


def calculate_adaptation_urgency(degradation, pressure, fragmentation, changed):
    degradation, pressure, fragmentation = (
        as_double(v) for v in (degradation, pressure, fragmentation)
    )
    changed = bool(changed)
    urgency = capped_part(fragmentation, 0.15) + (
        capped_part(pressure, 0.3) + capped_part(degradation, 0.4)
    )
    if changed:
        urgency += 0.15
    return max(min(urgency, 1.0), 0.0)


def detect_memory_pressure(current, peak, threshold=0.8):
    current, peak, threshold = as_double(current), as_double(peak), as_double(threshold)
    if not peak > 0:
        return False
    if current < 0:
        return False
    return current / peak > threshold


def detect_fragmentation_threshold(ratio, threshold=0.3):
    ratio, threshold = as_double(ratio), as_double(threshold)
    return ratio >= 0 and ratio > threshold


def score_pool_recommendation(workload, memory, threads, history):
    workload, memory, threads, history = (
        as_double(v) for v in (workload, memory, threads, history)
    )
    score = (capped_part(memory, 0.3) + capped_part(threads, 0.2)) + (
        capped_part(workload, 0.35) + capped_part(history, 0.15)
    )
    return max(min(score, 1.0), 0.0)


def truncated_int64(value: float) -> int:
    # A predicted count that is NaN or beyond the signed 64-bit range has no int64 value:
    # the module raises these errors rather than answer with a wrapped number.
    if math.isnan(value):
        raise ValueError("NaN")
    if not -(2.0**63) <= value < 2.0**63:
        raise OverflowError("out of the signed 64-bit range")
    return math.trunc(value)


def predict_resource_requirements(history, horizon):
    horizon = as_double(horizon)
    check_list(history, "allocation_history")
    if history is None:
        raise TypeError("object of type 'NoneType' has no len()")
    n = len(history)
    if n < 10:
        return (0, 0, 0.0)
    first = as_double(history[0][0])
    span = as_double(history[n - 1][0]) - first
    if not span > 0:
        return (0, 0, 0.0)
    total = 0.0
    for timestamp, size in history:
        float(timestamp)  # only its errors count: a timestamp must still be a number
        total += float(size)
    allocations = truncated_int64((horizon * n) / span)
    total_bytes = truncated_int64((total * allocations) / n)
    confidence = 0.8 if n * 0.01 >= 1.0 else n * 0.008
    return (allocations, total_bytes, confidence)
