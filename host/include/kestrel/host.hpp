// The Kestrel host kit: integrators over SROSN, SROSA and SENGL.
#pragma once

#include "kestrel/host/blas_threads.hpp"
#include "kestrel/host/dense_output.hpp"
#include "kestrel/host/integrator.hpp"
#include "kestrel/host/library.hpp"
#include "kestrel/host/problem.hpp"
#include "kestrel/host/solution.hpp"
