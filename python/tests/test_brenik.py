"""The Python module brenik: the same taps as scipy.signal.remez where scipy
designs, DesignError where the design is not what it claims, scipy's
argument errors, and the full results of design, find_length and check."""

import threading

import numpy as np
import pytest

import brenik

try:
    import scipy.signal as signal
except ImportError:  # the comparisons skip; the rest runs
    signal = None

needs_scipy = pytest.mark.skipif(signal is None, reason="scipy is not installed")

# numtaps, bands, desired, weight, type, fs: every type and parity.
SPECS = [
    (23, [0, 0.2, 0.3, 0.5], [1, 0], None, "bandpass", None),
    (24, [0, 0.2, 0.3, 0.5], [1, 0], [1, 10], "bandpass", None),
    (31, [0, 0.1, 0.15, 0.3, 0.35, 0.5], [0, 1, 0], [10, 1, 10], "bandpass", None),
    (32, [0, 0.1, 0.15, 0.3, 0.35, 0.5], [0, 1, 0], [10, 1, 10], "bandpass", None),
    (45, [0, 0.1, 0.15, 0.25, 0.3, 0.4, 0.42, 0.5], [1, 0, 1, 0], [1, 3, 1, 3], "bandpass", None),
    (51, [0, 0.15, 0.2, 0.5], [0, 1], None, "bandpass", None),  # odd high-pass
    (101, [0, 0.2, 0.22, 0.5], [1, 0], [1, 10], "bandpass", None),
    (21, [0, 100, 150, 500], [1, 0], [1, 5], "bandpass", 1000),
    (30, [0.05, 0.45], [1], None, "differentiator", None),
    (31, [0.05, 0.45], [1], None, "differentiator", None),
    (30, [0, 0.5], [1], None, "differentiator", None),  # full band, even
    (31, [0.05, 0.45], [1], None, "hilbert", None),
    (30, [0.05, 0.5], [1], None, "hilbert", None),
    (40, [500, 4000], [1], None, "hilbert", 10000),
    (1001, [0, 0.2, 0.202, 0.5], [1, 0], None, "bandpass", None),
]


# Designs whose gaps rise far above their bands (+3 dB in the 45-tap
# multiband's first transition, +37 dB between 4000 Hz and fs / 2 in the
# Hilbert transformer): the check fails them, scipy returns them alike.
OVERSHOOTING = {(45, "bandpass"), (40, "hilbert")}


def spec_id(spec):
    return "%d-%s%s" % (spec[0], spec[4], "-fs" if spec[5] else "")


@needs_scipy
@pytest.mark.parametrize("spec", SPECS, ids=spec_id)
def test_same_taps_as_scipy(spec):
    numtaps, bands, desired, weight, type, fs = spec
    expected = signal.remez(numtaps, bands, desired, weight=weight, type=type, fs=fs)
    if (numtaps, type) in OVERSHOOTING:
        # The same taps, whose gap the check refuses.
        result = brenik.design(numtaps, bands, desired, weight=weight, type=type, fs=fs)
        assert result.check.failure == "transition_overshoot"
        taps = np.asarray(result.taps)
    else:
        taps = brenik.remez(numtaps, bands, desired, weight=weight, type=type, fs=fs)
    assert isinstance(taps, np.ndarray) and taps.dtype == np.float64
    assert taps.shape == (numtaps,)
    np.testing.assert_allclose(taps, expected, rtol=0, atol=1e-9 * np.max(np.abs(expected)))


def test_numpy_and_sequences_alike():
    lists = brenik.remez(23, [0, 0.2, 0.3, 0.5], [1, 0], weight=[1, 10])
    arrays = brenik.remez(
        np.int64(23), np.array([0, 0.2, 0.3, 0.5]), np.array([1, 0], dtype=np.float32),
        weight=(1, 10),
    )
    np.testing.assert_array_equal(lists, arrays)
    half = brenik.design(23, [0, 0.2, 0.3, 0.5], [1, 0], weight=[1, 10], half=True)
    np.testing.assert_array_equal(half.taps, lists[:12])
    np.testing.assert_array_equal(half.full, lists)


# Specifications where scipy returns junk without a word, or raises, and the
# check says why: numtaps, bands, desired, type, maxiter, the failure.
JUNK = [
    (24, [0, 0.2, 0.3, 0.5], [0, 1], "bandpass", 25, "forced_zero"),  # even high-pass
    (31, [0.05, 0.5], [1], "hilbert", 25, "forced_zero"),  # odd Hilbert up to 0.5
    (31, [0, 0.5], [1], "differentiator", 25, "forced_zero"),  # odd full-band differentiator
    (51, [0, 0.2, 0.25, 0.5], [1, 0], "bandpass", 1, "out_of_passes"),
    (255, [0, 0.2, 0.25, 0.5], [1, 0], "bandpass", 25, "below_rounding"),  # scipy raises
]


@pytest.mark.parametrize("numtaps,bands,desired,type,maxiter,failure", JUNK)
def test_design_error_where_the_check_fails(numtaps, bands, desired, type, maxiter, failure):
    with pytest.raises(brenik.DesignError) as raised:
        brenik.remez(numtaps, bands, desired, type=type, maxiter=maxiter)
    assert isinstance(raised.value, ValueError)
    result = raised.value.result
    assert result.check.failure == failure
    assert str(raised.value) == result.check.reason
    assert len(result.taps) == numtaps  # the design is there to inspect


@needs_scipy
def test_scipy_returns_junk_where_brenik_raises():
    # The even-length high-pass: scipy's taps miss the passband by half.
    taps = signal.remez(24, [0, 0.2, 0.3, 0.5], [0, 1])
    w, h = signal.freqz(taps, worN=4096, fs=1.0)
    assert np.max(np.abs(np.abs(h[w >= 0.3]) - 1)) > 0.5
    with pytest.raises(brenik.DesignError):
        brenik.remez(24, [0, 0.2, 0.3, 0.5], [0, 1])


def test_robust_repairs_instead_of_raising():
    taps = brenik.remez(255, [0, 0.2, 0.25, 0.5], [1, 0], robust=True)
    assert taps.shape == (255,)
    result = brenik.design(255, [0, 0.2, 0.25, 0.5], [1, 0], robust=True)
    assert result.check.passed and result.remedy
    np.testing.assert_array_equal(result.taps, taps)
    # A type that cannot meet the band is no repair's to make.
    with pytest.raises(brenik.DesignError):
        brenik.remez(24, [0, 0.2, 0.3, 0.5], [0, 1], robust=True)


# Arguments scipy refuses, refused with scipy's exception and message.
BAD_ARGUMENTS = [
    ("band count", (11, [0, 0.1, 0.2], [1, 0]), {}),
    ("desired count", (11, [0, 0.1, 0.2, 0.5], [1]), {}),
    ("weight count", (11, [0, 0.1, 0.2, 0.5], [1, 0]), {"weight": [1]}),
    ("out of order", (11, [0, 0.2, 0.1, 0.5], [1, 0]), {}),
    ("overlap", (11, [0, 0.1, 0.05, 0.5], [1, 0]), {}),
    ("negative edge", (11, [-0.1, 0.1, 0.2, 0.5], [1, 0]), {}),
    ("above Nyquist", (11, [0, 0.1, 0.2, 0.6], [1, 0]), {}),
    ("above fs / 2", (11, [0, 100, 200, 600], [1, 0]), {"fs": 1000}),
    ("negative fs", (11, [0, 0.1, 0.2, 0.5], [1, 0]), {"fs": -1}),
    ("one tap", (1, [0, 0.1, 0.2, 0.5], [1, 0]), {}),
    ("unknown type", (11, [0, 0.1, 0.2, 0.5], [1, 0]), {"type": "lowpass"}),
    ("fractional taps", (11.5, [0, 0.1, 0.2, 0.5], [1, 0]), {}),
]


@needs_scipy
@pytest.mark.parametrize("name,args,kwargs", BAD_ARGUMENTS, ids=[c[0] for c in BAD_ARGUMENTS])
def test_argument_errors_as_scipy_raises_them(name, args, kwargs):
    with pytest.raises(Exception) as theirs:
        signal.remez(*args, **kwargs)
    with pytest.raises(Exception) as ours:
        brenik.remez(*args, **kwargs)
    assert type(ours.value) is type(theirs.value)
    assert not isinstance(ours.value, brenik.DesignError)
    assert str(ours.value) == str(theirs.value)


@pytest.mark.parametrize(
    "kwargs,words",
    [
        ({"weight": [1, 0]}, "^band 1: the weight must be a positive finite number"),
        ({"grid_density": 0}, "grid_density"),
        ({"maxiter": 0}, "maxiter"),
    ],
)
def test_meaningless_values_are_value_errors(kwargs, words):
    with pytest.raises(ValueError, match=words) as raised:
        brenik.remez(11, [0, 0.1, 0.2, 0.5], [1, 0], **kwargs)
    assert not isinstance(raised.value, brenik.DesignError)


def test_design_gives_the_whole_result():
    r = brenik.design(23, [0, 200, 300, 500], [1, 0], weight=[1, 10], fs=1000)
    assert r.ok and r.status == 0 and r.length == 23
    assert r.converged and r.passes > 0
    assert r.deviation == pytest.approx(0.023556, rel=1e-4)
    assert len(r.extremals) == 13 and r.extremals[-1] <= 500 and r.extremals[0] >= 0
    c = r.check
    assert c.passed and c.reason == "" and c.failure == "none"
    assert 1.0 <= c.ratio <= 1.25 and c.alternations >= c.needed == 13
    assert [b.low for b in c.bands] == [0, 300]
    assert c.bands[0].ripple_db > 0 and np.isnan(c.bands[0].attenuation_db)
    assert c.bands[1].attenuation_db > 20 and np.isnan(c.bands[1].ripple_db)
    # The taps are a view on the result, which the array keeps alive.
    taps = r.taps
    del r
    assert taps.sum() == pytest.approx(1.0, abs=0.1)


def test_a_design_the_engine_stops():
    # A grid of density 1 has fewer points than the exchange needs.
    r = brenik.design(23, [0, 0.2, 0.3, 0.5], [1, 0], grid_density=1)
    assert not r.ok and r.status == 2 and len(r.taps) == 0
    assert "Grid has fewer points than extremal frequencies." in r.error
    with pytest.raises(brenik.DesignError) as raised:
        brenik.remez(23, [0, 0.2, 0.3, 0.5], [1, 0], grid_density=1)
    assert raised.value.result.status == 2 and str(raised.value) == r.error


def test_passband_design_follows_the_measured_magnitudes():
    freq = np.array([0.0, 0.05, 0.1, 0.15, 0.2, 0.25])
    mag = np.array([1.0, 0.98, 0.95, 0.9, 0.85, 0.8])
    r = brenik.design(
        23, [0, 0.2, 0.3, 0.5], [1, 0], weight=[1, 1], type="fuser",
        passband=(freq, mag), user_bands=[0],
    )
    assert r.ok, r.error
    assert r.check.passed, r.check.reason
    np.testing.assert_allclose(r.target[:3], 1 / mag[:3], rtol=1e-12)


def test_find_length_reaches_the_target():
    # 0.1 dB ripple, 60 dB attenuation.
    s = brenik.find_length([0, 0.2, 0.25, 0.5], [1, 0], 0.0057564, weight=[1, 5.7564])
    assert s.found and s.design.length == 58
    assert s.design.check.peak_error <= 0.0057564
    assert s.design.check.bands[1].attenuation_db >= 60
    assert 50 < s.estimate < 60 and 58 in s.tried
    lax = brenik.find_length([0, 0.2, 0.25, 0.5], [1, 0], 1e-12, max_length=30)
    assert not lax.found


def test_check_of_foreign_taps():
    taps = brenik.remez(23, [0, 0.2, 0.3, 0.5], [1, 0])
    own = brenik.check(taps, [0, 0.2, 0.3, 0.5], [1, 0])
    assert own.passed and own.ratio == pytest.approx(1.0)
    bent = taps.copy()
    bent[11] += 0.01
    worse = brenik.check(bent, [0, 0.2, 0.3, 0.5], [1, 0])
    assert not worse.passed and worse.peak_error > own.peak_error
    # Against the deviation a designer claimed.
    claimed = brenik.check(taps, [0, 0.2, 0.3, 0.5], [1, 0], deviation=own.peak_error / 2)
    assert not claimed.passed and claimed.ratio == pytest.approx(2.0)


@needs_scipy
def test_check_of_scipy_taps():
    taps = signal.remez(31, [0.05, 0.45], [1], type="hilbert")
    assert brenik.check(taps, [0.05, 0.45], [1], type="hilbert").passed


def test_designs_in_threads_agree_with_designs_alone():
    # Plain designs, and passband designs whose targets differ, so that the
    # threads' targets in the engine's passband state would show if shared.
    freq = [0.0, 0.05, 0.1, 0.15, 0.2, 0.25]
    calls = [lambda n=n: brenik.remez(n, [0, 0.2, 0.25, 0.5], [1, 0]) for n in (23, 24, 51, 101)]
    for depth in (0.002, 0.005, 0.01, 0.02):
        mag = [1.0 - depth * k * k for k in range(len(freq))]
        calls.append(lambda mag=mag: brenik.design(23, [0, 0.2, 0.3, 0.5], [1, 0], type="fuser",
                                                   passband=(freq, mag), user_bands=[0]).taps)
    alone = [call() for call in calls]
    together = [[] for _ in calls]

    def run(k):
        for _ in range(20):
            together[k].append(calls[k]())

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(calls))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for a, runs in zip(alone, together):
        for b in runs:
            np.testing.assert_array_equal(a, b)
