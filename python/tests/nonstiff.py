"""Non-stiff test problems with SciPy's (t, y) signature."""

import numpy as np

ARENSTORF_MU = 0.012277471
ARENSTORF_PERIOD = 17.0652165601579625588917206249


def arenstorf(t, y):
    """The restricted three-body orbit of Arenstorf, periodic with
    ARENSTORF_PERIOD from y0 = ARENSTORF_Y0."""
    mu, mu1 = ARENSTORF_MU, 1 - ARENSTORF_MU
    d1 = ((y[0] + mu) ** 2 + y[1] ** 2) ** 1.5
    d2 = ((y[0] - mu1) ** 2 + y[1] ** 2) ** 1.5
    return np.array([y[2], y[3], y[0] + 2 * y[3] - mu1 * (y[0] + mu) / d1 - mu * (y[0] - mu1) / d2,
                     y[1] - 2 * y[2] - mu1 * y[1] / d1 - mu * y[1] / d2])


ARENSTORF_Y0 = [0.994, 0.0, 0.0, -2.00158510637908252240537862224]


def lotka_volterra(t, y):
    return np.array([1.5 * y[0] - y[0] * y[1], -3 * y[1] + y[0] * y[1]])


KEPLER_E = 0.5
KEPLER_Y0 = [1 - KEPLER_E, 0.0, 0.0, np.sqrt((1 + KEPLER_E) / (1 - KEPLER_E))]


def kepler(t, y):
    """The two-body problem with eccentricity KEPLER_E: period 2 pi."""
    r3 = (y[0] ** 2 + y[1] ** 2) ** 1.5
    return np.array([y[2], y[3], -y[0] / r3, -y[1] / r3])


def oscillator(t, y):
    """y'' = -y: y = (sin t, cos t) from (0, 1)."""
    return np.array([y[1], -y[0]])
