"""American prices, Greeks and implied volatilities: the European identity
where early exercise never pays, accuracy against the committed reference
table (every 37th option of the benchmark portfolio at 128 nodes, 96 sweeps,
384/512 points: `build/bench/american_scheme 96 64 256 512 128 96 384 512
--stride 37 --tol 1e-15 --csv tests/data/american_reference.csv`, whose 96
and 128 node prices differ by at most 1.2e-11), the implied-volatility round
trip and error kinds, batch = scalar = parallel."""
import csv
import math
import pathlib
import threading

import numpy as np
import pytest
import tarvik

REFERENCE = pathlib.Path(__file__).parent / "data" / "american_reference.csv"


def seeded(n, seed, r=(0.0, 0.1), q=(0.0, 0.12)):
    rng = np.random.default_rng(seed)
    return (rng.uniform(25, 200, n), np.full(n, 100.0), rng.uniform(1 / 365, 3, n),
            rng.uniform(*r, n), rng.uniform(*q, n), rng.uniform(0.05, 0.8, n))


# (rate range, yield range, is_call) where exercise never pays: calls with
# q <= 0 <= r or r >= q with both negative, puts with r <= 0 and q >= r.
@pytest.mark.parametrize("r, q, is_call", [
    ((0.0, 0.1), (-0.05, 0.0), True), ((-0.05, -0.03), (-0.08, -0.05), True),
    ((-0.05, 0.0), (0.0, 0.1), False), ((-0.08, -0.05), (-0.05, -0.03), False)])
def test_european_identity_bit_for_bit(r, q, is_call):
    args = seeded(64, 7, r, q)
    american = tarvik.american_prices(*args, is_call)
    european = tarvik.black_scholes_prices(*args, is_call)
    assert american.tobytes() == european.tobytes()
    assert tarvik.american_price(*(float(a[3]) for a in args), is_call) == european[3]


# One boundary where the rate that exercise earns is exactly 0: a call on a
# stock without dividends at a negative rate, and its mirror, a put at r = 0
# with a negative yield. Priced, and continuous with a rate of 1e-12.
@pytest.mark.parametrize("s, t, r, q, v, is_call", [
    (100, 1, -0.05, 0.0, 0.2, True), (110, 1, 0.0, -0.05, 0.2, False),
    (80, 5, 0.0, -0.1, 0.3, False), (100, 30, 0.0, -0.2, 0.05, False)])
def test_single_boundary_at_a_zero_rate(s, t, r, q, v, is_call):
    price = tarvik.american_price(s, 110.0 if is_call else 100.0, t, r, q, v, is_call)
    near = tarvik.american_price(s, 110.0 if is_call else 100.0, t, r + 1e-12 * (not is_call),
                                 q + 1e-12 * is_call, v, is_call)
    assert price == pytest.approx(near, rel=1e-9)
    assert price > tarvik.black_scholes_price(s, 110.0 if is_call else 100.0, t, r, q, v, is_call)


# Long-dated puts where the drift |r - q| outruns the spread sigma sqrt(T):
# prices at 128 nodes and 512 points, which FP-A at 96 nodes and 384 points
# matches to 3e-15, beside QuantLib 1.44's QdFp and 4000 x 4000
# finite-difference figures (five decimals; the last row's grid falls below
# the zero-volatility bound 108.980904561).
STEEP = [(100, 100, 30, 0.05, 0.2, 0.01, 47.2567395973536, 47.25674),
         (100, 100, 30, 0.01, 0.2, 0.01, 81.1460353618805, 81.14604),
         (80, 100, 30, 0.05, 0.1, 0.01, 31.2793322749388, 31.27933),
         (100, 120, 40, 0.01, 0.5, 1e-6, 108.980904561274, 108.98090),
         (100, 120, 40, 0.01, 0.5, 0.03, 108.988671908903, 108.98867),
         (100, 120, 10, 0.01, 0.5, 1e-3, 108.980913198442, 108.98091)]


@pytest.mark.parametrize("s, k, t, r, q, v, ref, peer", STEEP)
def test_steep_boundaries(s, k, t, r, q, v, ref, peer):
    put = tarvik.american_price(s, k, t, r, q, v, False)
    assert abs(put - ref) <= 1e-9 * max(ref, 1e-4 * k)
    assert abs(put - peer) <= 2e-5
    assert put >= tarvik.american_price(s, k, t, r, q, 0.0, False)
    assert tarvik.american_price(k, s, t, q, r, v, True) == pytest.approx(put, rel=1e-12)


def perpetual_put(r, q, v, k):
    """The perpetual put's exponent g (the negative root of sigma^2/2 g (g -
    1) + (r - q) g = r) and its exercise boundary S* = g K / (g - 1)."""
    half = 0.5 * v * v
    b = r - q - half
    g = (-b - math.sqrt(b * b + 4.0 * half * r)) / (2.0 * half)
    return g, g * k / (g - 1.0)


# Maturities far past the boundary's own time scale where q < 0 (the yield's
# terms of the boundary's equation grow like e^{-q tau}): prices do not fall
# with T and reach the perpetual put's closed form from below, (K - S*)
# (S / S*)^g, g the negative root of sigma^2 / 2 g (g - 1) + (r - q) g = r and
# S* = g K / (g - 1). Calls as their mirrored puts; the last row has q > 0.
@pytest.mark.parametrize("s, k, r, q, v, is_call", [
    (379.5758099556349, 61.19496750006116, 0.02023517663962771, -0.03965892951538889,
     0.5820713163791345, False),
    (100, 100, 0.02, -0.03, 0.6, False), (125, 100, 0.05, -0.05, 0.3, False),
    (100, 80, -0.05, 0.02, 0.6, True), (100, 100, 0.05, 0.02, 0.3, False)])
def test_long_maturities_approach_the_perpetual_put(s, k, r, q, v, is_call):
    ps, pk, pr, pq = (k, s, q, r) if is_call else (s, k, r, q)
    g, edge = perpetual_put(pr, pq, v, pk)
    perpetual = (pk - edge) * (ps / edge) ** g
    prices = np.array([tarvik.american_price(s, k, t, r, q, v, is_call)
                       for t in (50, 200, 400, 700, 1000, 2000)])
    tol = 1e-9 * perpetual
    assert np.all(np.diff(prices) >= -tol)
    assert np.all(prices <= perpetual + tol)
    assert prices[-1] == pytest.approx(perpetual, rel=1e-9)


# At or below the perpetual put's boundary S* every life's option is
# exercised now (its price K - S, delta -1, gamma and theta 0): its boundary
# lies above S*. Halfway from S* to K a long life's is held. Calls as their
# mirrored puts; r < q and r > q, and a low volatility whose steep boundary
# took milliseconds to solve.
@pytest.mark.parametrize("r, q, v, is_call", [(0.05, 0.0, 0.3, False), (0.02, 0.06, 0.25, False),
                                              (0.3, -0.1, 0.005, False), (0.04, 0.1, 0.2, True)])
def test_exercised_at_once_below_the_perpetual_boundary(r, q, v, is_call):
    pr, pq = (q, r) if is_call else (r, q)
    _, edge = perpetual_put(pr, pq, v, 100.0)  # the put form's S* for K = 100
    for t in (1 / 365, 1.0, 30.0):
        for ps in (edge * (1 - 1e-9), 0.5 * edge):
            s, k = (100.0, ps) if is_call else (ps, 100.0)
            exercise = s - k if is_call else k - s
            assert tarvik.american_price(s, k, t, r, q, v, is_call) == exercise
            g_ = {f: float(x[0]) for f, x in tarvik.american_greeks(s, k, t, r, q, v, is_call).items()}
            assert (g_["price"], g_["delta"], g_["gamma"], g_["theta"]) == (
                exercise, 1.0 if is_call else -1.0, 0.0, 0.0)
    held = 0.5 * (edge + 100.0)
    s, k = (100.0, held) if is_call else (held, 100.0)
    assert tarvik.american_price(s, k, 50.0, r, q, v, is_call) > 100.0 - held


# Deep out of the money at a low volatility, where the boundary's slope
# terms met 0 * inf (the density underflowing against an overflowing
# 1 / B(u)): every Greek is the European one, 0, never NaN.
@pytest.mark.parametrize("s, t, r, q, v, is_call", [
    (1.427432995787969, 1.0996452864730806, -0.08817623202910609, 0.1487879903987851,
     0.001226248699898284, True),
    (4837.730661522456, 3.755557565883568, 0.21835140467635267, -0.13556088898864566,
     0.005906548771397153, False),
    (68.75639499863526, 0.009071425192363449, -0.06322548745381878, 0.11067384186885953,
     0.0002867198285735904, True)])
def test_greeks_far_out_of_the_money_at_low_volatility(s, t, r, q, v, is_call):
    got = tarvik.american_greeks(s, 100.0, t, r, q, v, is_call)
    want = tarvik.black_scholes_greeks(s, 100.0, t, r, q, v, is_call)
    for field in got:
        assert float(got[field][0]) == pytest.approx(float(want[field][0]), abs=1e-12), field


# A steep boundary at a low volatility (r > 0 > q), many of its time scales
# c ~ sigma^2 / (r - q)^2 from expiry, has long settled at the perpetual
# put's S*: the price is the perpetual one, (K - S*) (S / S*)^g (closed
# form in mpmath, 40 digits; reference/american_lcp agrees within its
# estimate, 1.4e-5, 2.1e-7 and 8.5e-12). The sweeps had put the first at
# the exercise value, the second at 0.00045 and the third 39% above.
@pytest.mark.parametrize("s, t, r, q, v, want", [
    (99.9975, 1.0, 0.3, -0.1, 0.005, 0.0025585232096620814),
    (100.0, 0.1564, 0.03684, -0.04893, 0.002684, 0.0015449215124835529),
    (100.2, 0.02263, 0.4466, -0.02175, 0.01218, 1.9346289720283601e-08)])
def test_steep_boundaries_long_settled_price_as_the_perpetual_put(s, t, r, q, v, want):
    assert tarvik.american_price(s, 100.0, t, r, q, v, False) == pytest.approx(want, rel=1e-11)
    assert tarvik.american_price(100.0, s, t, q, r, v, True) == pytest.approx(want, rel=1e-11)


# Such a boundary 10 to 40 of its time scales from expiry, where no number
# of sweeps settled on the steep tier's 32 points (the prices given had
# been 20 to 33% above the perpetual put's, an upper bound): the finer
# counts of the retry settle. References from reference/american_lcp
# (seven levels) with its estimate; never above the perpetual value.
@pytest.mark.parametrize("t, ref, est", [
    (0.0064574777922472624, 0.0031425799805997775, 4.78e-07),
    (0.012914955584494524, 0.0031428797915255893, 6.57e-08),
    (0.025829911168989048, 0.0031428884867584707, 3.99e-07)])
def test_a_steep_boundary_whose_sweeps_did_not_settle(t, ref, est):
    price = tarvik.american_price(100.0, 100.0, t, 0.09661, -0.168, 0.006724, False)
    assert abs(price - ref) <= est
    assert price <= 0.003142893636312065 * (1 + 1e-12)  # the perpetual put's value


# Nondecreasing in the volatility within twice the accuracy goal, from the
# zero-volatility value through the line below kappa = 3e5 and across the
# change of node map.
@pytest.mark.parametrize("s, k, t, r, q", [(100, 100, 30, 0.05, 0.2), (100, 120, 10, 0.01, 0.5),
                                           (100, 100, 10, 0.5, 0.1), (90, 100, 3, 0.1, 0.0)])
def test_prices_rise_with_the_volatility(s, k, t, r, q):
    vols = np.concatenate([[0.0], np.geomspace(1e-7, 0.5, 60)])
    full = [np.full(vols.size, float(x)) for x in (s, k, t, r, q)]
    prices = tarvik.american_prices(*full, vols, False)
    assert np.all(np.diff(prices) >= -2e-9 * np.maximum(prices[1:], 1e-4 * k))


def test_accuracy_against_the_reference_table():
    rows = list(csv.DictReader(REFERENCE.open()))
    cols = {k: np.array([float(row[k]) for row in rows])
            for k in ("spot", "strike", "maturity", "rate", "dividend", "volatility", "price")}
    calls = np.array([row["is_call"] == "1" for row in rows])
    got = tarvik.american_prices(cols["spot"], cols["strike"], cols["maturity"], cols["rate"],
                                 cols["dividend"], cols["volatility"], calls)
    ref = cols["price"]
    error = np.abs(got - ref) / np.maximum(ref, 1e-4 * cols["strike"])
    assert error.max() <= 1e-10


def test_batch_equals_scalar_and_parallel_equals_serial():
    s, k, t, r, q, v = seeded(48, 11)
    calls = np.arange(48) % 2 == 0
    prices = tarvik.american_prices(s, k, t, r, q, v, calls)
    assert prices.tobytes() == tarvik.american_prices(s, k, t, r, q, v, calls,
                                                      parallel=True).tobytes()
    for i in (0, 5, 17, 46):
        assert prices[i] == tarvik.american_price(s[i], k[i], t[i], r[i], q[i], v[i],
                                                  bool(calls[i]))
    vols = tarvik.american_implied_volatilities(prices, s, k, t, r, q, calls)
    assert vols.tobytes() == tarvik.american_implied_volatilities(prices, s, k, t, r, q, calls,
                                                                  parallel=True).tobytes()
    for i in (1, 6):
        got = tarvik.american_implied_volatility(prices[i], s[i], k[i], t[i], r[i], q[i],
                                                 bool(calls[i]))
        assert math.isnan(vols[i]) or got == vols[i]


@pytest.mark.parametrize("field", range(4))
@pytest.mark.parametrize("is_call", [False, True])
@pytest.mark.parametrize("rates", [(0.05, 0.02), (-0.01, -0.05)], ids=["one", "two boundaries"])
def test_a_solved_boundary_serves_only_options_that_share_it(field, is_call, rates):
    # Options that differ in spot and strike share their boundaries (solved
    # once a thread); one apart in any other input must not.
    r, q = rates[::-1] if is_call else rates  # the same put form
    base = [1.0, r, q, 0.2]
    other = list(base)
    other[field] *= 1.01
    options = [(s, k, p) for s in (90.0, 110.0) for k in (100.0, 105.0) for p in (base, other)]

    def price(s, k, p):
        return tarvik.american_price(s, k, *p, is_call)

    def fresh(o):  # on a thread of its own, which has solved nothing yet
        out = []
        worker = threading.Thread(target=lambda: out.append(price(*o)))
        worker.start()
        worker.join()
        return out[0]

    want = [fresh(o) for o in options]
    assert [price(*o) for o in options] == want
    s, k, t, r, q, v = (np.array(c) for c in zip(*((s, k, *p) for s, k, p in options)))
    for parallel in (False, True):
        got = tarvik.american_prices(s, k, t, r, q, v, is_call, parallel=parallel)
        assert got.tolist() == want


def test_implied_volatility_round_trip():
    s, k, t, r, q, v = seeded(64, 3)
    for is_call in (False, True):
        prices = tarvik.american_prices(s, k, t, r, q, v, is_call)
        exercise = np.maximum(s - k if is_call else k - s, 0.0)
        vega = (tarvik.american_prices(s, k, t, r, q, v * 1.001, is_call) - prices) / (v * 0.001)
        informative = (prices - exercise > 1e-6 * k) & (vega * v / prices > 1e-3)
        vols = tarvik.american_implied_volatilities(prices, s, k, t, r, q, is_call)
        assert informative.sum() > 20
        assert np.all(np.abs(vols[informative] - v[informative]) <= 1e-9 * v[informative])


@pytest.mark.parametrize("price, spot, is_call, kind", [
    (19.0, 80.0, False, "price_below_intrinsic"), (100.0, 80.0, False, "price_above_maximum"),
    (120.0, 120.0, True, "price_above_maximum"), (-1.0, 120.0, True, "price_below_intrinsic")])
def test_implied_volatility_errors(price, spot, is_call, kind):
    with pytest.raises(tarvik.IVError) as info:
        tarvik.american_implied_volatility(price, spot, 100.0, 1.0, 0.05, 0.03, is_call)
    assert info.value.args[0] == kind
    codes = tarvik.error_codes(tarvik.american_implied_volatilities, np.array([price]), spot,
                               100.0, 1.0, 0.05, 0.03, is_call)
    assert tarvik.ERROR_KINDS[codes[0]] == kind


def test_exercise_value_gives_zero_volatility():
    # Deep in the money the put is exercised at once: its price carries no volatility.
    assert tarvik.american_price(40.0, 100.0, 1.0, 0.08, 0.0, 0.2, False) == 60.0
    assert tarvik.american_implied_volatility(60.0, 40.0, 100.0, 1.0, 0.08, 0.0, False) == 0.0


def test_greeks_against_differences_of_prices():
    # Each Greek against a central difference (Richardson) of prices, steps
    # far from the Greek's own; delta, gamma and theta are not differences.
    s, k, t, r, q, v = seeded(8, 13, r=(0.02, 0.1), q=(0.0, 0.12))
    s = np.linspace(70.0, 130.0, 8)
    for is_call in (False, True):
        g = tarvik.american_greeks(s, k, t, r, q, v, is_call)
        assert g["price"].tobytes() == tarvik.american_prices(s, k, t, r, q, v, is_call).tobytes()
        # Zero volatility (a fuzzer's finding): the deterministic price, no
        # sensitivities.
        flat = tarvik.american_greeks(s, k, t, r, q, 0.0, is_call)
        assert flat["price"].tobytes() == tarvik.american_prices(s, k, t, r, q, 0.0,
                                                                  is_call).tobytes()
        assert not np.isnan(flat["price"]).any() and np.isnan(flat["delta"]).all()

        def diff(i, h, order=1):
            def price(m):
                args = [s, k, t, r, q, v]
                args[i] = args[i] + m * h
                return tarvik.american_prices(*args, is_call)
            if order == 1:
                return (8 * (price(1) - price(-1)) - (price(2) - price(-2))) / (12 * h)
            return (16 * (price(1) + price(-1)) - (price(2) + price(-2)) - 30 * price(0)) / (
                12 * h * h)

        held = g["gamma"] > 0
        assert held.sum() >= 4
        for field, want, tol in [("delta", diff(0, 0.005 * s), 1e-5),
                                 ("gamma", diff(0, 0.005 * s, 2), 1e-5),
                                 ("theta", -diff(2, 0.002), 1e-7),
                                 ("vega", diff(5, 0.003), 1e-5),
                                 ("vomma", diff(5, 0.003, 2), 1e-4),
                                 ("rho", diff(3, 5e-4), 5e-5),
                                 ("dividend_rho", diff(4, 5e-4), 5e-5)]:
            got = g[field][held]
            scale = np.abs(want[held]) + 1e-3 * np.abs(g["price"][held]) + 1e-6
            assert np.all(np.abs(got - want[held]) <= tol * scale), field
        bumped = tarvik.american_greeks(s, k, t, r, q, v * 1.003, is_call)["delta"]
        lowered = tarvik.american_greeks(s, k, t, r, q, v * 0.997, is_call)["delta"]
        vanna = (bumped - lowered) / (0.006 * v)
        assert np.all(np.abs(g["vanna"] - vanna)[held] <= 1e-3 * (np.abs(vanna[held]) + 1e-3))
        parallel = tarvik.american_greeks(s, k, t, r, q, v, is_call, parallel=True)
        assert all(parallel[f].tobytes() == g[f].tobytes() for f in g)


@pytest.mark.parametrize("r, q, is_call", [((0.0, 0.1), (-0.05, 0.0), True),
                                           ((-0.05, 0.0), (0.0, 0.1), False)])
def test_greeks_are_european_where_exercise_never_pays(r, q, is_call):
    args = seeded(16, 17, r, q)
    american = tarvik.american_greeks(*args, is_call)
    european = tarvik.black_scholes_greeks(*args, is_call)
    assert all(american[f].tobytes() == european[f].tobytes() for f in european)


# Gamma just above today's boundary B: the pricing equation's limit
# 2 (r K - q B) / (sigma^2 B^2) as S falls to B (the premium's second slope
# lives within v of (ln(S / B) / sigma)^2, its own panel), and beyond that
# the second differences of prices.
@pytest.mark.parametrize("r, q, v, is_call", [(0.05, 0.02, 0.25, False), (0.03, 0.08, 0.4, True)])
def test_gamma_just_above_the_boundary(r, q, v, is_call):
    k, t = 100.0, 1.0
    exercised = (lambda s: tarvik.american_price(s, k, t, r, q, v, is_call) <= s - k) if is_call \
        else (lambda s: tarvik.american_price(s, k, t, r, q, v, is_call) <= k - s)
    inside, outside = (400.0, 100.0) if is_call else (10.0, 100.0)
    for _ in range(80):
        mid = 0.5 * (inside + outside)
        inside, outside = (mid, outside) if exercised(mid) else (inside, mid)
    b = outside
    limit = 2.0 * (q * b - r * k if is_call else r * k - q * b) / (v * v * b * b)
    sign = -1.0 if is_call else 1.0  # into the continuation region
    for delta in (1e-8, 1e-6, 1e-5, 1e-3, 1e-2):
        s = b * (1.0 + sign * delta)
        gamma = tarvik.american_greeks(np.array([s]), k, t, r, q, v, is_call)["gamma"][0]
        if delta <= 1e-5:
            assert gamma == pytest.approx(limit, rel=1e-4)
        if delta >= 1e-3:
            h = 1e-4 * s
            f = [tarvik.american_price(s + j * h, k, t, r, q, v, is_call) for j in (-1, 0, 1)]
            assert gamma == pytest.approx((f[0] - 2 * f[1] + f[2]) / (h * h), rel=1e-5)


# Below some 1e-152 the volatility stencil's squared step underflows (at
# 5e-324 the step itself): vega, vanna and vomma are NaN, as at zero
# volatility, where they were infinite or NaN by division by 0; the price
# and the spot Greeks stand. Just above, they are finite.
@pytest.mark.parametrize("vol, resolved", [(1e-150, True), (1e-160, False), (1e-300, False),
                                           (5e-324, False)])
@pytest.mark.parametrize("schedule, options", [
    ({}, ((False, 0.02, 0.05), (True, 0.1, 1e-300))),
    ({"dividend_times": [0.5], "dividend_amounts": [1.0]}, ((True, 0.1, 0.0), (False, -0.01, 0.0)))])
def test_volatility_greeks_where_the_stencil_underflows(vol, resolved, schedule, options):
    for is_call, r, q in options:
        got = tarvik.american_greeks(100.0, 100.0, 5.0, r, q, vol, is_call, **schedule)
        assert got["price"][0] == tarvik.american_price(100.0, 100.0, 5.0, r, q, vol, is_call,
                                                        **schedule)
        for field in ("vega", "vanna", "vomma"):
            value = float(got[field][0])
            assert math.isfinite(value) if resolved else math.isnan(value), (field, value)


# Spots within a few ulps of today's boundary, where ln(S / B(T)) rounds to
# 0 at the first above it (a panel of width 0 there gave a NaN premium and
# invalid_input): priced, at or above the exercise value. The put is the
# one after the last dividend of a seeded put with cash dividends, whose
# search for its boundary met that spot.
@pytest.mark.parametrize("r, q, v, t, is_call", [
    (0.024498773180918566, 0.036120677055037485, 0.81977904613852015, 0.96712328767123279, False),
    (0.05, 0.02, 0.25, 1.0, False), (0.03, 0.08, 0.4, 1.0, True)])
def test_spots_within_ulps_of_the_boundary_are_priced(r, q, v, t, is_call):
    k = 100.0
    value = (lambda s: s - k) if is_call else (lambda s: k - s)
    inside, outside = (400.0, 100.0) if is_call else (1e-3, 100.0)
    for _ in range(80):
        mid = 0.5 * (inside + outside)
        exercised = tarvik.american_price(mid, k, t, r, q, v, is_call) <= value(mid)
        inside, outside = (mid, outside) if exercised else (inside, mid)
    s = inside
    for _ in range(16):
        s = np.nextafter(s, outside)
        assert tarvik.american_price(s, k, t, r, q, v, is_call) >= value(s)


# Where sigma^2 overflows (sigma above 1.34e154) the price is its limit as
# sigma grows, as it is at 1.3e154: the strike, or its value at T where the
# rate is negative, in the put's form (a put came out as its exercise
# value there, a call as its European price or invalid_input).
@pytest.mark.parametrize("is_call, r, q", [(False, 0.05, 0.02), (True, 0.05, 0.02),
                                           (False, -0.01, -0.03), (True, -0.03, -0.01),
                                           (True, -0.06, 0.08)])
def test_prices_where_the_variance_overflows_are_the_limit(is_call, r, q):
    s, k, t = 100.0, 120.0, 1.0
    at_edge = tarvik.american_price(s, k, t, r, q, 1.3e154, is_call)
    for vol in (1.35e154, 1e200, 1.7976931348623157e308):
        assert tarvik.american_price(s, k, t, r, q, vol, is_call) == pytest.approx(at_edge,
                                                                                   rel=1e-15)
