"""brenik: equiripple linear-phase FIR design by the Remez exchange, checked.

``remez`` takes scipy.signal.remez's arguments and returns the same taps where
scipy returns a design; every design is then measured on a dense grid, and a
design that is not what the exchange claims raises ``DesignError`` instead of
coming back silently wrong. ``design``, ``find_length`` and ``check`` return
the whole result: taps, deviation, extremal frequencies and the check's
figures (peak error, ratio, alternations, per-band ripple and attenuation).

Band edges are in the units of ``fs`` (by default normalised, 0 to 0.5, as
scipy's fs = 1.0). The types are scipy's ``bandpass``, ``differentiator``
and ``hilbert``; ``design`` and ``find_length`` also take the engine's own
names ``passtop`` and ``diff`` and its ``fuser``: a passband that follows
measured magnitudes.

Arguments that no design can take raise ValueError (TypeError for a
number of taps that is no integer), with scipy's messages where scipy
refuses the same. The designs release the GIL, so calls from several
threads run in parallel.
"""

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


class DesignError(ValueError):
    """A design that fails its check, or that the engine stopped.

    ``result`` holds the ``DesignResult``: the delivered taps (if any), the
    deviation and the check that failed, whose ``reason`` says why (for a
    stopped design ``result.error`` holds the engine's own lines).
    """

    def __init__(self, message, result):
        super().__init__(message)
        self.result = result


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
    bands : ascending band edges, flattened pairs, from 0 to fs / 2.
    desired : the gain in each band (for 'differentiator' the slope: the
        desired response at frequency f is desired * f).
    weight : the relative weight of each band's error (default 1 each).
    type : 'bandpass', 'differentiator' or 'hilbert'.
    maxiter : the most exchange passes.
    grid_density : dense-grid points per approximating function.
    fs : the sample rate of the band edges (default: normalised, 0 to 0.5).
    robust : when the design fails its check, repair it (denser grid, more
        passes, a shorter design padded with zeros) instead of raising.

    Returns a float64 array of numtaps taps: where scipy returns a design,
    the same taps. Raises ``DesignError`` (a ValueError) when the design
    fails its dense-grid check or the engine stops it; its ``result`` holds
    the design and the check.
    """
    result = _brenik.remez(numtaps, bands, desired, weight, type, maxiter, grid_density, fs,
                           robust)
    if isinstance(result, DesignResult):
        raise DesignError(result.error if result.status else result.check.reason, result)
    return result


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
    """Designs one filter and checks it; returns a ``DesignResult``.

    The arguments are ``remez``'s, and besides:

    type : also 'passtop', 'diff' and 'fuser'.
    half : deliver the first (numtaps + 1) // 2 taps only.
    passband : for 'fuser', a pair (freq, mag) of measured magnitudes at
        ascending frequencies from 0 (4 to 508 points, in the units of fs);
        the bands named in ``user_bands`` (indices from 0) follow the
        reciprocal of ``mag`` normalised at 0 instead of their ``desired``.
    robust : repair a design that fails its check; ``remedy`` says how.

    A design that fails its check, or that the engine stops (``status``
    2, ``error`` its own lines), is returned, not raised.
    """
    return _brenik.design(numtaps, bands, desired, weight, type, maxiter, grid_density, fs,
                          bool(half), passband, user_bands, bool(robust))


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
    parity the type and bands allow, up to ``max_length``. With weights w
    the error in a band is at most target / w. Returns a ``LengthResult``:
    ``found``, the ``design`` (the shortest that reaches the target, else
    the best found), the closed-form ``estimate`` it started from and the
    lengths ``tried``. ``robust`` repairs each length's design (grid,
    passes) before judging it.
    """
    return _brenik.find_length(max_length, bands, desired, weight, type, grid_density, fs,
                               passband, user_bands, float(target), bool(robust))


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

    The taps (the whole impulse response) are measured on a grid 16 times
    denser than a design of ``grid_density`` would use, over every band.
    ``deviation`` is the error the designer claims (for example the
    weighted error its exchange reported); without it the taps are measured
    against their own peak error, so they pass only when they are
    equiripple with the alternations of the optimal design of their
    length. Returns a ``CheckReport``.
    """
    deviation = 0.0 if deviation is None else float(deviation)
    if not deviation > 0 and deviation != 0:
        raise ValueError("deviation must be a positive number, not %r" % deviation)
    return _brenik.check(taps, bands, desired, weight, type, grid_density, fs, deviation)
