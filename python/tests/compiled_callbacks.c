/* Compiled callbacks for the fast-path tests, of the C types of
 * kestrel/host.h: built by the tests with the system's C compiler and
 * loaded with ctypes. */
#include <math.h>

/* Robertson's kinetics, the same arithmetic as kestrel.problems.rober_fun. */
int rober_rhs(int n, double t, const double* y, double* f, void* user) {
    (void)n, (void)t, (void)user;
    double a = -0.04 * y[0] + 1e4 * y[1] * y[2];
    double c = 3e7 * y[1] * y[1];
    f[0] = a;
    f[1] = -a - c;
    f[2] = c;
    return 0;
}

/* Its Jacobian, column-major: J[i + 3 j] = df_i/dy_j. */
int rober_jacobian(int n, double t, const double* y, double* J, void* user) {
    (void)n, (void)t, (void)user;
    J[0] = -0.04, J[1] = 0.04, J[2] = 0.0;
    J[3] = 1e4 * y[2], J[4] = -1e4 * y[2] - 6e7 * y[1], J[5] = 6e7 * y[1];
    J[6] = 1e4 * y[1], J[7] = -1e4 * y[1], J[8] = 0.0;
    return 0;
}

int rober_autonomous_rhs(int n, const double* y, double* f, void* user) {
    return rober_rhs(n, 0.0, y, f, user);
}

int rober_autonomous_jacobian(int n, const double* y, double* J, void* user) {
    return rober_jacobian(n, 0.0, y, J, user);
}

/* y' = -k y with k read from the user data (one double). */
int decay_rhs(int n, double t, const double* y, double* f, void* user) {
    (void)t;
    const double k = *(const double*)user;
    for (int i = 0; i < n; ++i) f[i] = -k * y[i];
    return 0;
}

/* g = y0 - 1/2. */
int half_event(int n, double t, const double* y, double* value, void* user) {
    (void)n, (void)t, (void)user;
    *value = y[0] - 0.5;
    return 0;
}

/* y' = -y that refuses (returns 1) every point with y0 < 1/2 and ends the
 * run (returns -1) at any t > 10. */
int refusing_rhs(int n, double t, const double* y, double* f, void* user) {
    (void)user;
    if (t > 10.0) return -1;
    if (y[0] < 0.5) return 1;
    for (int i = 0; i < n; ++i) f[i] = -y[i];
    return 0;
}
