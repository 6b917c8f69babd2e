"""brenik: equiripple linear-phase FIR design by the Remez exchange, checked.

``remez`` takes scipy.signal.remez's arguments and returns the same taps where
scipy returns a design; every design is then measured on a dense grid, and a
design that is not what the exchange claims raises ``DesignError`` instead of
coming back silently wrong. ``design``, ``find_length`` and ``check`` return
the whole result: taps, deviation, extremal frequencies and the check's
figures (peak error, ratio, alternations, per-band ripple and attenuation).

Band edges are in the units of ``fs`` (default 1.0, so 0 to 0.5); the
engine's own types are ``passtop`` (scipy's ``bandpass``), ``diff``
(``differentiator``), ``hilbert`` and ``fuser`` (a passband that follows
measured magnitudes).
"""

import operator

import numpy as np

from . import _brenik
from ._brenik import BandReport, CheckReport, DesignResult, LengthResult

__all__ = [
    "remez",
    "design",
    "find_length",
    "check",
    "DesignError",
    "DesignResult",
    "CheckReport",
    "BandReport",
    "LengthResult",
]

# The engine's type codes, under scipy's names and its own.
_TYPES = {
    "bandpass": 0,
    "passtop": 0,
    "differentiator": 1,
    "diff": 1,
    "hilbert": 2,
    "fuser": 3,
}
_SCIPY_TYPES = ("bandpass", "differentiator", "hilbert")
_STATUS_OK = 0


class DesignError(ValueError):
    """A design that fails its check, or that the engine stopped.

    ``result`` holds the ``DesignResult``: the delivered taps (if any), the
    deviation and the check that failed, whose ``reason`` says why.
    """

    def __init__(self, message, result):
        super().__init__(message)
        self.result = result


def _type_code(type, allowed):
    if type not in allowed:
        names = ", ".join(repr(t) for t in allowed[:-1])
        raise ValueError("Type must be %s, or %r" % (names, allowed[-1]))
    return _TYPES[type]


def _float_array(values):
    array = np.ascontiguousarray(values, dtype=np.float64)
    if array.ndim != 1:
        raise ValueError("expected a one-dimensional sequence, not %d dimensions" % array.ndim)
    return array


def _bands(bands, desired, weight, fs):
    """Band edges and per-band values, checked as scipy checks them; fs 0
    for normalised frequencies."""
    if fs is not None and not (np.isfinite(float(fs)) and float(fs) > 0):
        raise ValueError("fs must be a positive number, not %r" % fs)
    fs = 0.0 if fs is None else float(fs)
    nyquist = fs / 2 if fs > 0 else 0.5
    edges = _float_array(bands)
    desired = _float_array(desired)
    weight = np.ones_like(desired) if weight is None else _float_array(weight)
    if len(desired) != len(weight) or len(edges) != 2 * len(desired):
        raise ValueError(
            "The inputs desired and weight must have same length.\n"
            "  The input bands must have twice this length."
        )
    if len(desired) == 0:
        raise ValueError("At least one band is needed.")
    if not np.all(np.isfinite(edges)):
        raise ValueError("Band edges must be finite numbers.")
    if np.any(edges > nyquist):
        raise ValueError("Band edges should be less than 1/2 the sampling frequency")
    if edges[0] < 0 or np.any(np.diff(edges) < 0):
        raise ValueError("Bands must be monotonic starting at zero.")
    return edges, desired, weight, fs


def _numtaps(numtaps):
    numtaps = operator.index(numtaps)
    if numtaps < 2:
        raise ValueError("The number of taps must be greater than 1.")
    return numtaps


def _positive_int(name, value):
    value = operator.index(value)
    if value < 1:
        raise ValueError("%s must be at least 1, not %d" % (name, value))
    return value


def _empty():
    return np.zeros(0, dtype=np.float64)


def design(
    numtaps,
    bands,
    desired,
    *,
    weight=None,
    type="bandpass",
    maxiter=25,
    grid_density=16,
    fs=None,
    half=False,
    passband=None,
    user_bands=(),
    robust=False,
):
    """Design one filter and check it; returns a ``DesignResult``.

    The arguments are ``remez``'s, and besides:

    type : 'bandpass' (or 'passtop'), 'differentiator' (or 'diff'),
        'hilbert' or 'fuser'.
    half : deliver the first (numtaps + 1) // 2 taps only.
    passband : for 'fuser', a pair (freq, mag) of measured magnitudes at
        ascending frequencies from 0 (4 to 508 points); the bands named in
        ``user_bands`` (indices from 0) follow the reciprocal of ``mag``
        normalised at 0 instead of their ``desired`` value.
    robust : repair a design that fails its check (denser grid, more
        passes, a shorter design padded with zeros); ``remedy`` says how.

    Raises ValueError for arguments no design can take (with scipy's
    messages where scipy refuses the same). A design the engine stops or
    that fails its check is still returned: see ``result.check``.
    """
    numtaps = _numtaps(numtaps)
    edges, desired, weight, fs = _bands(bands, desired, weight, fs)
    code = _type_code(type, tuple(_TYPES))
    maxiter = _positive_int("maxiter", maxiter)
    grid_density = _positive_int("grid_density", grid_density)
    freq, mag = _empty(), _empty()
    if passband is not None:
        freq, mag = (_float_array(v) for v in passband)
    result = _brenik.design(
        numtaps, code, edges, desired, weight, [operator.index(b) for b in user_bands],
        grid_density, maxiter, fs, bool(half), freq, mag, bool(robust),
    )
    if result.status == 64:
        raise ValueError(result.error)
    return result


def remez(
    numtaps,
    bands,
    desired,
    *,
    weight=None,
    type="bandpass",
    maxiter=25,
    grid_density=16,
    fs=None,
    robust=False,
):
    """The minimax optimal filter by the Remez exchange, as scipy.signal.remez.

    numtaps : the number of taps, at least 2.
    bands : ascending band edges, flattened pairs, 0 to fs / 2.
    desired : the gain in each band (for 'differentiator', the slope: the
        desired response at frequency f is desired * f).
    weight : the relative weight of each band's error (default 1 each).
    type : 'bandpass', 'differentiator' or 'hilbert'.
    maxiter : the most exchange passes.
    grid_density : dense-grid points per approximating function.
    fs : the sample rate of the band edges (default 1.0).
    robust : when the design fails its check, repair it instead of raising.

    Returns a float64 array of numtaps taps. Where scipy returns a design,
    the same taps. Raises ``DesignError`` (a ValueError) when the design
    fails its dense-grid check, or the engine stops it: its ``result``
    holds the design and the check.
    """
    numtaps = _numtaps(numtaps)
    _type_code(type, _SCIPY_TYPES)
    result = design(
        numtaps, bands, desired, weight=weight, type=type, maxiter=maxiter,
        grid_density=grid_density, fs=fs, robust=robust,
    )
    if result.status != _STATUS_OK:
        raise DesignError(result.error, result)
    if not result.check.passed:
        raise DesignError(result.check.reason, result)
    return result.taps


def find_length(
    bands,
    desired,
    target,
    *,
    weight=None,
    type="bandpass",
    max_length=1000,
    grid_density=16,
    fs=None,
    passband=None,
    user_bands=(),
    robust=False,
):
    """The shortest filter whose checked peak weighted error is at most ``target``.

    Designs and checks every length the search needs, over every length
    parity the type and bands allow, up to ``max_length``. Returns a
    ``LengthResult``: ``found``, the ``design`` (the shortest that reaches
    the target, else the best found), the closed-form ``estimate`` it
    started from and the lengths ``tried``. With weights w, the error in a
    band is at most target / w.
    """
    edges, desired, weight, fs = _bands(bands, desired, weight, fs)
    code = _type_code(type, tuple(_TYPES))
    max_length = _numtaps(max_length)
    grid_density = _positive_int("grid_density", grid_density)
    target = float(target)
    if not (np.isfinite(target) and target > 0):
        raise ValueError("target must be a positive number, not %r" % target)
    freq, mag = _empty(), _empty()
    if passband is not None:
        freq, mag = (_float_array(v) for v in passband)
    result = _brenik.find_length(
        max_length, code, edges, desired, weight, [operator.index(b) for b in user_bands],
        grid_density, fs, freq, mag, target, bool(robust),
    )
    if result.design.status == 64:
        raise ValueError(result.design.error)
    return result


def check(
    taps,
    bands,
    desired,
    *,
    weight=None,
    type="bandpass",
    grid_density=16,
    fs=None,
    deviation=None,
):
    """The dense-grid check of any taps, whoever designed them.

    The taps are measured on a grid 16 times denser than a design of
    ``grid_density`` would use, over every band. ``deviation`` is the
    error the designer claims (for example the weighted error its
    exchange reported); without it the taps are measured against their
    own peak error, so they pass only when they are equiripple with the
    alternations of the optimal design of their length. Returns a
    ``CheckReport``.
    """
    taps = _float_array(taps)
    edges, desired, weight, fs = _bands(bands, desired, weight, fs)
    code = _type_code(type, _SCIPY_TYPES + ("passtop", "diff"))
    grid_density = _positive_int("grid_density", grid_density)
    deviation = 0.0 if deviation is None else float(deviation)
    if not (np.isfinite(deviation) and deviation > 0) and deviation != 0.0:
        raise ValueError("deviation must be a positive number, not %r" % deviation)
    result = _brenik.check(taps, code, edges, desired, weight, grid_density, fs, deviation)
    if result.status != _STATUS_OK:
        raise ValueError(result.error)
    return result.check
