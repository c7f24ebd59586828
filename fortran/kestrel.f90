! kestrel.f90 - the Fortran 2008 module `kestrel`: interfaces to the host
! kit's C interface (kestrel/host.h, libkestrel_host_c) and to the raw
! exports SROSN, SROSA and SENGL (kestrel.h), through iso_c_binding.
!
! The constants have the values of the C headers (a test compares them).
! Each C function keeps its name and arguments: a C pointer that may be NULL
! becomes an argument to pass always, NULL-terminated strings are
! character(kind=c_char) arrays (end them with c_null_char), and the
! strings the library returns are type(c_ptr), which kestrel_string turns
! into Fortran text. Callbacks are bind(c) procedures passed with c_funloc;
! their state travels through user_data (c_loc of a target), never through
! an internal procedure's host association.
!
! The raw exports use stdcall on 32-bit x86, which bind(c) cannot declare:
! their interfaces here are for 64-bit targets.
module kestrel
  use, intrinsic :: iso_c_binding
  implicit none

  ! Version of the kit, and the C interface's ABI (KESTREL_VERSION and
  ! KESTREL_HOST_ABI_VERSION in C, whose names Fortran would confuse with
  ! the functions kestrel_version and kestrel_host_abi_version).
  integer(c_int), parameter :: KESTREL_VERSION_MAJOR = 0
  integer(c_int), parameter :: KESTREL_VERSION_MINOR = 1
  integer(c_int), parameter :: KESTREL_VERSION_PATCH = 0
  integer(c_int), parameter :: KESTREL_VERSION_NUMBER = &
    KESTREL_VERSION_MAJOR * 10000 + KESTREL_VERSION_MINOR * 100 + KESTREL_VERSION_PATCH
  integer(c_int), parameter :: KESTREL_HOST_ABI = 1

  ! Error codes.
  integer(c_int), parameter :: KESTREL_OK = 0
  integer(c_int), parameter :: KESTREL_ERROR_NULL = 1
  integer(c_int), parameter :: KESTREL_ERROR_ARGUMENT = 2
  integer(c_int), parameter :: KESTREL_ERROR_LOAD = 3
  integer(c_int), parameter :: KESTREL_ERROR_UNAVAILABLE = 4
  integer(c_int), parameter :: KESTREL_ERROR_STATE = 5
  integer(c_int), parameter :: KESTREL_ERROR_RANGE = 6
  integer(c_int), parameter :: KESTREL_ERROR_STOPPED = 7
  integer(c_int), parameter :: KESTREL_ERROR_MEMORY = 8
  integer(c_int), parameter :: KESTREL_ERROR_INTERNAL = 9

  ! Callback return values: positive refuses the point, negative aborts.
  integer(c_int), parameter :: KESTREL_CALLBACK_OK = 0
  integer(c_int), parameter :: KESTREL_CALLBACK_REFUSE = 1
  integer(c_int), parameter :: KESTREL_CALLBACK_ABORT = -1

  ! Methods.
  integer(c_int), parameter :: KESTREL_METHOD_SROSN = 1
  integer(c_int), parameter :: KESTREL_METHOD_SROSA = 2
  integer(c_int), parameter :: KESTREL_METHOD_SENGL = 3
  integer(c_int), parameter :: KESTREL_METHOD_STIFF = 4
  integer(c_int), parameter :: KESTREL_METHOD_NONSTIFF = 5

  ! Stop reasons.
  integer(c_int), parameter :: KESTREL_STOP_NONE = 0
  integer(c_int), parameter :: KESTREL_STOP_REACHED = 1
  integer(c_int), parameter :: KESTREL_STOP_EVENT = 2
  integer(c_int), parameter :: KESTREL_STOP_STEP = 3
  integer(c_int), parameter :: KESTREL_STOP_STEP_LIMIT = 4
  integer(c_int), parameter :: KESTREL_STOP_NO_PROGRESS = 5
  integer(c_int), parameter :: KESTREL_STOP_MINIMUM_STEP = 6
  integer(c_int), parameter :: KESTREL_STOP_SINGULAR_MATRIX = 7
  integer(c_int), parameter :: KESTREL_STOP_REFUSED = 8
  integer(c_int), parameter :: KESTREL_STOP_ABORTED = 9
  integer(c_int), parameter :: KESTREL_STOP_ZERO_WEIGHT = 10

  ! Event directions.
  integer(c_int), parameter :: KESTREL_DIRECTION_ANY = 0
  integer(c_int), parameter :: KESTREL_DIRECTION_RISING = 1
  integer(c_int), parameter :: KESTREL_DIRECTION_FALLING = -1

  ! The raw exports' status values.
  integer(c_int32_t), parameter :: KESTREL_STATUS_OK = 0
  integer(c_int32_t), parameter :: KESTREL_STATUS_FAILURE = 65
  integer(c_int32_t), parameter :: KESTREL_STIFF_MAX_EQUATIONS = 46340

  ! Counters of an integrator, field for field as in C.
  type, bind(c) :: kestrel_statistics
    integer(c_int64_t) :: calls = 0
    integer(c_int64_t) :: accepted_steps = 0
    integer(c_int64_t) :: attempts = 0
    integer(c_int64_t) :: rejections = 0
    integer(c_int64_t) :: halvings = 0
    integer(c_int64_t) :: clamps = 0
    integer(c_int64_t) :: rhs_evaluations = 0
    integer(c_int64_t) :: solver_rhs_evaluations = 0
    integer(c_int64_t) :: fd_rhs_evaluations = 0
    integer(c_int64_t) :: dense_rhs_evaluations = 0
    integer(c_int64_t) :: setup_rhs_evaluations = 0
    integer(c_int64_t) :: jacobian_evaluations = 0
    integer(c_int64_t) :: time_derivative_evaluations = 0
    integer(c_int64_t) :: matrix_inversions = 0
    integer(c_int64_t) :: refused_points = 0
    integer(c_int64_t) :: failed_minimum_step = 0
    integer(c_int64_t) :: failed_singular = 0
    integer(c_int64_t) :: failed_callback = 0
    integer(c_int64_t) :: discarded_steps = 0
  end type kestrel_statistics

  ! ---- Callbacks of the C interface (pass them with c_funloc) ----------
  abstract interface
    ! f(t, y) into dydt.
    integer(c_int) function kestrel_rhs_fn(n, t, y, dydt, user_data) bind(c)
      import :: c_int, c_double, c_ptr
      integer(c_int), value :: n
      real(c_double), value :: t
      real(c_double), intent(in) :: y(n)
      real(c_double), intent(out) :: dydt(n)
      type(c_ptr), value :: user_data
    end function kestrel_rhs_fn
    ! df/dy at (t, y) into J(n, n): J(i, j) = d f_i / d y_j.
    integer(c_int) function kestrel_jacobian_fn(n, t, y, jac, user_data) bind(c)
      import :: c_int, c_double, c_ptr
      integer(c_int), value :: n
      real(c_double), value :: t
      real(c_double), intent(in) :: y(n)
      real(c_double), intent(out) :: jac(n, n)
      type(c_ptr), value :: user_data
    end function kestrel_jacobian_fn
    ! f(y) and df/dy at y for an autonomous problem.
    integer(c_int) function kestrel_autonomous_rhs_fn(n, y, dydt, user_data) bind(c)
      import :: c_int, c_double, c_ptr
      integer(c_int), value :: n
      real(c_double), intent(in) :: y(n)
      real(c_double), intent(out) :: dydt(n)
      type(c_ptr), value :: user_data
    end function kestrel_autonomous_rhs_fn
    integer(c_int) function kestrel_autonomous_jacobian_fn(n, y, jac, user_data) bind(c)
      import :: c_int, c_double, c_ptr
      integer(c_int), value :: n
      real(c_double), intent(in) :: y(n)
      real(c_double), intent(out) :: jac(n, n)
      type(c_ptr), value :: user_data
    end function kestrel_autonomous_jacobian_fn
    ! An event function g(t, y) into value.
    integer(c_int) function kestrel_event_fn(n, t, y, value, user_data) bind(c)
      import :: c_int, c_double, c_ptr
      integer(c_int), value :: n
      real(c_double), value :: t
      real(c_double), intent(in) :: y(n)
      real(c_double), intent(out) :: value
      type(c_ptr), value :: user_data
    end function kestrel_event_fn
    ! An observer after every accepted step.
    integer(c_int) function kestrel_observer_fn(n, t, y, user_data) bind(c)
      import :: c_int, c_double, c_ptr
      integer(c_int), value :: n
      real(c_double), value :: t
      real(c_double), intent(in) :: y(n)
      type(c_ptr), value :: user_data
    end function kestrel_observer_fn
  end interface

  ! ---- Callbacks of the raw exports: every scalar but context by reference
  abstract interface
    subroutine kestrel_raw_rhs(context, n, t, y, dydt) bind(c)
      import :: c_intptr_t, c_int32_t, c_double
      integer(c_intptr_t), value :: context
      integer(c_int32_t), intent(in) :: n
      real(c_double), intent(in) :: t
      real(c_double), intent(in) :: y(n)
      real(c_double), intent(out) :: dydt(n)
    end subroutine kestrel_raw_rhs
    subroutine kestrel_raw_jacobian(context, n, t, y, jac) bind(c)
      import :: c_intptr_t, c_int32_t, c_double
      integer(c_intptr_t), value :: context
      integer(c_int32_t), intent(in) :: n
      real(c_double), intent(in) :: t
      real(c_double), intent(in) :: y(n)
      real(c_double), intent(out) :: jac(n, n)
    end subroutine kestrel_raw_jacobian
    subroutine kestrel_raw_autonomous_rhs(context, n, y, dydt) bind(c)
      import :: c_intptr_t, c_int32_t, c_double
      integer(c_intptr_t), value :: context
      integer(c_int32_t), intent(in) :: n
      real(c_double), intent(in) :: y(n)
      real(c_double), intent(out) :: dydt(n)
    end subroutine kestrel_raw_autonomous_rhs
    subroutine kestrel_raw_autonomous_jacobian(context, n, y, jac) bind(c)
      import :: c_intptr_t, c_int32_t, c_double
      integer(c_intptr_t), value :: context
      integer(c_int32_t), intent(in) :: n
      real(c_double), intent(in) :: y(n)
      real(c_double), intent(out) :: jac(n, n)
    end subroutine kestrel_raw_autonomous_jacobian
  end interface

  ! ---- The raw exports (kestrel.h); link libkestrel_stiff / libkestrel_rk
  interface
    subroutine SROSN(context, rhs, jacobian, time_derivative, n, hmin, hmax, eps, threshold, &
                     y, t, h, work, status) bind(c, name="SROSN")
      import :: c_intptr_t, c_funptr, c_int32_t, c_double
      integer(c_intptr_t), value :: context
      type(c_funptr), value :: rhs, jacobian, time_derivative
      integer(c_int32_t), intent(in) :: n
      real(c_double), intent(in) :: hmin, hmax, eps, threshold
      real(c_double), intent(inout) :: y(*), t, h, work(*)
      integer(c_int32_t), intent(out) :: status
    end subroutine SROSN
    subroutine SROSA(context, rhs, jacobian, n, hmin, hmax, eps, threshold, y, t, h, work, &
                     status) bind(c, name="SROSA")
      import :: c_intptr_t, c_funptr, c_int32_t, c_double
      integer(c_intptr_t), value :: context
      type(c_funptr), value :: rhs, jacobian
      integer(c_int32_t), intent(in) :: n
      real(c_double), intent(in) :: hmin, hmax, eps, threshold
      real(c_double), intent(inout) :: y(*), t, h, work(*)
      integer(c_int32_t), intent(out) :: status
    end subroutine SROSA
    subroutine SENGL(context, rhs, n, hmin, hmax, eps, threshold, y, t, h, work, status) &
      bind(c, name="SENGL")
      import :: c_intptr_t, c_funptr, c_int32_t, c_double
      integer(c_intptr_t), value :: context
      type(c_funptr), value :: rhs
      integer(c_int32_t), intent(in) :: n
      real(c_double), intent(in) :: hmin, hmax, eps, threshold
      real(c_double), intent(inout) :: y(*), t, h, work(*)
      integer(c_int32_t), intent(out) :: status
    end subroutine SENGL
  end interface

  ! ---- The C interface (kestrel/host.h) ---------------------------------
  interface
    integer(c_int) function kestrel_version() bind(c, name="kestrel_version")
      import :: c_int
    end function kestrel_version
    type(c_ptr) function kestrel_version_string() bind(c, name="kestrel_version_string")
      import :: c_ptr
    end function kestrel_version_string
    integer(c_int) function kestrel_host_abi_version() bind(c, name="kestrel_host_abi_version")
      import :: c_int
    end function kestrel_host_abi_version
    type(c_ptr) function kestrel_last_error() bind(c, name="kestrel_last_error")
      import :: c_ptr
    end function kestrel_last_error
    type(c_ptr) function kestrel_error_name(code) bind(c, name="kestrel_error_name")
      import :: c_ptr, c_int
      integer(c_int), value :: code
    end function kestrel_error_name
    type(c_ptr) function kestrel_stop_reason_name(reason) bind(c, name="kestrel_stop_reason_name")
      import :: c_ptr, c_int
      integer(c_int), value :: reason
    end function kestrel_stop_reason_name
    type(c_ptr) function kestrel_method_name(method) bind(c, name="kestrel_method_name")
      import :: c_ptr, c_int
      integer(c_int), value :: method
    end function kestrel_method_name

    ! folder: NULL-terminated ("path"//c_null_char; c_null_char alone for
    ! the loader's search by name).
    integer(c_int) function kestrel_solvers_load(solvers, folder) bind(c, name="kestrel_solvers_load")
      import :: c_int, c_ptr, c_char
      type(c_ptr), intent(out) :: solvers
      character(kind=c_char), intent(in) :: folder(*)
    end function kestrel_solvers_load
    ! Either file may be c_null_ptr, else c_loc of a NULL-terminated name.
    integer(c_int) function kestrel_solvers_load_files(solvers, stiff_file, rk_file) &
      bind(c, name="kestrel_solvers_load_files")
      import :: c_int, c_ptr
      type(c_ptr), intent(out) :: solvers
      type(c_ptr), value :: stiff_file, rk_file
    end function kestrel_solvers_load_files
    ! Exports as c_funloc(SROSN) ... or c_null_funptr.
    integer(c_int) function kestrel_solvers_from_exports(solvers, srosn, srosa, sengl) &
      bind(c, name="kestrel_solvers_from_exports")
      import :: c_int, c_ptr, c_funptr
      type(c_ptr), intent(out) :: solvers
      type(c_funptr), value :: srosn, srosa, sengl
    end function kestrel_solvers_from_exports
    integer(c_int) function kestrel_solvers_have(solvers, method, available) &
      bind(c, name="kestrel_solvers_have")
      import :: c_int, c_ptr
      type(c_ptr), value :: solvers
      integer(c_int), value :: method
      integer(c_int), intent(out) :: available
    end function kestrel_solvers_have
    integer(c_int) function kestrel_set_blas_threads(solvers, threads) &
      bind(c, name="kestrel_set_blas_threads")
      import :: c_int, c_ptr
      type(c_ptr), value :: solvers
      integer(c_int), value :: threads
    end function kestrel_set_blas_threads
    ! description: a character(kind=c_char) buffer of `size` bytes.
    integer(c_int) function kestrel_get_blas_threads(solvers, threads, description, size) &
      bind(c, name="kestrel_get_blas_threads")
      import :: c_int, c_ptr, c_char, c_size_t
      type(c_ptr), value :: solvers
      integer(c_int), intent(out) :: threads
      character(kind=c_char), intent(out) :: description(*)
      integer(c_size_t), value :: size
    end function kestrel_get_blas_threads
    integer(c_int) function kestrel_blas_policy_threads(solvers, n, threads) &
      bind(c, name="kestrel_blas_policy_threads")
      import :: c_int, c_ptr
      type(c_ptr), value :: solvers
      integer(c_int), value :: n
      integer(c_int), intent(out) :: threads
    end function kestrel_blas_policy_threads
    integer(c_int) function kestrel_blas_policy_crossover() &
      bind(c, name="kestrel_blas_policy_crossover")
      import :: c_int
    end function kestrel_blas_policy_crossover
    subroutine kestrel_solvers_free(solvers) bind(c, name="kestrel_solvers_free")
      import :: c_ptr
      type(c_ptr), value :: solvers
    end subroutine kestrel_solvers_free

    ! f, jacobian, time_derivative: c_funloc of procedures with the
    ! interfaces kestrel_rhs_fn and kestrel_jacobian_fn, or c_null_funptr.
    integer(c_int) function kestrel_integrator_new(integrator, solvers, method, n, f, jacobian, &
                                                   time_derivative, user_data, t0, y0) &
      bind(c, name="kestrel_integrator_new")
      import :: c_int, c_ptr, c_funptr, c_double
      type(c_ptr), intent(out) :: integrator
      type(c_ptr), value :: solvers
      integer(c_int), value :: method, n
      type(c_funptr), value :: f, jacobian, time_derivative
      type(c_ptr), value :: user_data
      real(c_double), value :: t0
      real(c_double), intent(in) :: y0(*)
    end function kestrel_integrator_new
    integer(c_int) function kestrel_integrator_new_autonomous(integrator, solvers, method, n, &
                                                              f, jacobian, user_data, t0, y0) &
      bind(c, name="kestrel_integrator_new_autonomous")
      import :: c_int, c_ptr, c_funptr, c_double
      type(c_ptr), intent(out) :: integrator
      type(c_ptr), value :: solvers
      integer(c_int), value :: method, n
      type(c_funptr), value :: f, jacobian
      type(c_ptr), value :: user_data
      real(c_double), value :: t0
      real(c_double), intent(in) :: y0(*)
    end function kestrel_integrator_new_autonomous
    subroutine kestrel_integrator_free(integrator) bind(c, name="kestrel_integrator_free")
      import :: c_ptr
      type(c_ptr), value :: integrator
    end subroutine kestrel_integrator_free

    integer(c_int) function kestrel_set_tolerances(integrator, atol, rtol) &
      bind(c, name="kestrel_set_tolerances")
      import :: c_int, c_ptr, c_double
      type(c_ptr), value :: integrator
      real(c_double), value :: atol, rtol
    end function kestrel_set_tolerances
    integer(c_int) function kestrel_set_tolerance_vectors(integrator, atol, atol_count, rtol, &
                                                          rtol_count) &
      bind(c, name="kestrel_set_tolerance_vectors")
      import :: c_int, c_ptr, c_double, c_size_t
      type(c_ptr), value :: integrator
      real(c_double), intent(in) :: atol(*), rtol(*)
      integer(c_size_t), value :: atol_count, rtol_count
    end function kestrel_set_tolerance_vectors
    integer(c_int) function kestrel_set_plain_tolerance(integrator, eps, threshold) &
      bind(c, name="kestrel_set_plain_tolerance")
      import :: c_int, c_ptr, c_double
      type(c_ptr), value :: integrator
      real(c_double), value :: eps, threshold
    end function kestrel_set_plain_tolerance
    integer(c_int) function kestrel_set_initial_step(integrator, h0) &
      bind(c, name="kestrel_set_initial_step")
      import :: c_int, c_ptr, c_double
      type(c_ptr), value :: integrator
      real(c_double), value :: h0
    end function kestrel_set_initial_step
    integer(c_int) function kestrel_set_step_bounds(integrator, hmin, hmax) &
      bind(c, name="kestrel_set_step_bounds")
      import :: c_int, c_ptr, c_double
      type(c_ptr), value :: integrator
      real(c_double), value :: hmin, hmax
    end function kestrel_set_step_bounds
    integer(c_int) function kestrel_set_max_steps(integrator, max_steps) &
      bind(c, name="kestrel_set_max_steps")
      import :: c_int, c_ptr, c_int64_t
      type(c_ptr), value :: integrator
      integer(c_int64_t), value :: max_steps
    end function kestrel_set_max_steps
    integer(c_int) function kestrel_set_event_tolerance(integrator, tolerance) &
      bind(c, name="kestrel_set_event_tolerance")
      import :: c_int, c_ptr, c_double
      type(c_ptr), value :: integrator
      real(c_double), value :: tolerance
    end function kestrel_set_event_tolerance
    integer(c_int) function kestrel_set_observer(integrator, observer, user_data) &
      bind(c, name="kestrel_set_observer")
      import :: c_int, c_ptr, c_funptr
      type(c_ptr), value :: integrator
      type(c_funptr), value :: observer
      type(c_ptr), value :: user_data
    end function kestrel_set_observer
    integer(c_int) function kestrel_keep_solution(integrator, keep) &
      bind(c, name="kestrel_keep_solution")
      import :: c_int, c_ptr
      type(c_ptr), value :: integrator
      integer(c_int), value :: keep
    end function kestrel_keep_solution
    integer(c_int) function kestrel_record_steps(integrator, record) &
      bind(c, name="kestrel_record_steps")
      import :: c_int, c_ptr
      type(c_ptr), value :: integrator
      integer(c_int), value :: record
    end function kestrel_record_steps
    integer(c_int) function kestrel_add_event(integrator, g, user_data, direction, &
                                              terminal_after, index) &
      bind(c, name="kestrel_add_event")
      import :: c_int, c_ptr, c_funptr, c_size_t
      type(c_ptr), value :: integrator
      type(c_funptr), value :: g
      type(c_ptr), value :: user_data
      integer(c_int), value :: direction, terminal_after
      integer(c_size_t), intent(out) :: index
    end function kestrel_add_event

    integer(c_int) function kestrel_advance_to(integrator, t_end) bind(c, name="kestrel_advance_to")
      import :: c_int, c_ptr, c_double
      type(c_ptr), value :: integrator
      real(c_double), value :: t_end
    end function kestrel_advance_to
    ! y_out(n, count): the state at times(k) in column k.
    integer(c_int) function kestrel_advance_to_times(integrator, times, count, y_out, written) &
      bind(c, name="kestrel_advance_to_times")
      import :: c_int, c_ptr, c_double, c_size_t
      type(c_ptr), value :: integrator
      real(c_double), intent(in) :: times(*)
      integer(c_size_t), value :: count
      real(c_double), intent(inout) :: y_out(*)
      integer(c_size_t), intent(out) :: written
    end function kestrel_advance_to_times
    integer(c_int) function kestrel_step(integrator, t_end) bind(c, name="kestrel_step")
      import :: c_int, c_ptr, c_double
      type(c_ptr), value :: integrator
      real(c_double), value :: t_end
    end function kestrel_step
    integer(c_int) function kestrel_reset(integrator, t, y, h) bind(c, name="kestrel_reset")
      import :: c_int, c_ptr, c_double
      type(c_ptr), value :: integrator
      real(c_double), value :: t
      real(c_double), intent(in) :: y(*)
      real(c_double), value :: h
    end function kestrel_reset

    integer(c_int) function kestrel_get_state(integrator, t, y, h) bind(c, name="kestrel_get_state")
      import :: c_int, c_ptr, c_double
      type(c_ptr), value :: integrator
      real(c_double), intent(out) :: t, y(*), h
    end function kestrel_get_state
    integer(c_int) function kestrel_get_size(integrator, n) bind(c, name="kestrel_get_size")
      import :: c_int, c_ptr
      type(c_ptr), value :: integrator
      integer(c_int), intent(out) :: n
    end function kestrel_get_size
    integer(c_int) function kestrel_get_method(integrator, method) bind(c, name="kestrel_get_method")
      import :: c_int, c_ptr
      type(c_ptr), value :: integrator
      integer(c_int), intent(out) :: method
    end function kestrel_get_method
    integer(c_int) function kestrel_dense(integrator, t, y_out) bind(c, name="kestrel_dense")
      import :: c_int, c_ptr, c_double
      type(c_ptr), value :: integrator
      real(c_double), value :: t
      real(c_double), intent(out) :: y_out(*)
    end function kestrel_dense
    integer(c_int) function kestrel_step_interval(integrator, t0, t1) &
      bind(c, name="kestrel_step_interval")
      import :: c_int, c_ptr, c_double
      type(c_ptr), value :: integrator
      real(c_double), intent(out) :: t0, t1
    end function kestrel_step_interval
    integer(c_int) function kestrel_solution(integrator, t, y_out) bind(c, name="kestrel_solution")
      import :: c_int, c_ptr, c_double
      type(c_ptr), value :: integrator
      real(c_double), value :: t
      real(c_double), intent(out) :: y_out(*)
    end function kestrel_solution
    integer(c_int) function kestrel_solution_interval(integrator, t_first, t_last) &
      bind(c, name="kestrel_solution_interval")
      import :: c_int, c_ptr, c_double
      type(c_ptr), value :: integrator
      real(c_double), intent(out) :: t_first, t_last
    end function kestrel_solution_interval
    integer(c_int) function kestrel_event_hit_count(integrator, count) &
      bind(c, name="kestrel_event_hit_count")
      import :: c_int, c_ptr, c_size_t
      type(c_ptr), value :: integrator
      integer(c_size_t), intent(out) :: count
    end function kestrel_event_hit_count
    integer(c_int) function kestrel_recorded_step_count(integrator, count) &
      bind(c, name="kestrel_recorded_step_count")
      import :: c_int, c_ptr, c_size_t
      type(c_ptr), value :: integrator
      integer(c_size_t), intent(out) :: count
    end function kestrel_recorded_step_count
    ! t_out(capacity) and y_out(n, capacity): step k's t and y in column k.
    integer(c_int) function kestrel_recorded_steps(integrator, t_out, y_out, capacity) &
      bind(c, name="kestrel_recorded_steps")
      import :: c_int, c_ptr, c_size_t, c_double
      type(c_ptr), value :: integrator
      real(c_double), intent(out) :: t_out(*), y_out(*)
      integer(c_size_t), value :: capacity
    end function kestrel_recorded_steps
    ! k counts from 0; event gets the event's number, counted from 0.
    integer(c_int) function kestrel_event_hit(integrator, k, event, t, y) &
      bind(c, name="kestrel_event_hit")
      import :: c_int, c_ptr, c_size_t, c_double
      type(c_ptr), value :: integrator
      integer(c_size_t), value :: k
      integer(c_size_t), intent(out) :: event
      real(c_double), intent(out) :: t, y(*)
    end function kestrel_event_hit
    ! size: c_sizeof(stats).
    integer(c_int) function kestrel_get_statistics(integrator, stats, size) &
      bind(c, name="kestrel_get_statistics")
      import :: c_int, c_ptr, c_size_t, kestrel_statistics
      type(c_ptr), value :: integrator
      type(kestrel_statistics), intent(out) :: stats
      integer(c_size_t), value :: size
    end function kestrel_get_statistics
    integer(c_int) function kestrel_get_stop(integrator, reason, event) bind(c, name="kestrel_get_stop")
      import :: c_int, c_ptr, c_size_t
      type(c_ptr), value :: integrator
      integer(c_int), intent(out) :: reason
      integer(c_size_t), intent(out) :: event
    end function kestrel_get_stop
    type(c_ptr) function kestrel_stop_message(integrator) bind(c, name="kestrel_stop_message")
      import :: c_ptr
      type(c_ptr), value :: integrator
    end function kestrel_stop_message
  end interface

contains

  ! The NULL-terminated C string at p as Fortran text ("" for c_null_ptr).
  function kestrel_string(p) result(text)
    type(c_ptr), intent(in) :: p
    character(len=:), allocatable :: text
    character(kind=c_char), pointer :: chars(:)
    integer(c_size_t) :: length, i
    interface
      integer(c_size_t) function c_strlen(s) bind(c, name="strlen")
        import :: c_size_t, c_ptr
        type(c_ptr), value :: s
      end function c_strlen
    end interface
    if (.not. c_associated(p)) then
      text = ""
      return
    end if
    length = c_strlen(p)
    call c_f_pointer(p, chars, [length])
    allocate(character(len=length) :: text)
    do i = 1, length
      text(i:i) = chars(i)
    end do
  end function kestrel_string

  ! Fortran text as a NULL-terminated C string.
  pure function kestrel_c_string(text) result(chars)
    character(len=*), intent(in) :: text
    character(kind=c_char, len=len_trim(text) + 1) :: chars
    chars = trim(text) // c_null_char
  end function kestrel_c_string

  ! The work lengths of the raw exports, in doubles.
  pure integer(c_size_t) function kestrel_srosn_work_length(n)
    integer(c_int32_t), intent(in) :: n
    kestrel_srosn_work_length = 6 * int(n, c_size_t)**2 + 6 * int(n, c_size_t)
  end function kestrel_srosn_work_length
  pure integer(c_size_t) function kestrel_srosa_work_length(n)
    integer(c_int32_t), intent(in) :: n
    kestrel_srosa_work_length = 6 * int(n, c_size_t)**2 + 4 * int(n, c_size_t)
  end function kestrel_srosa_work_length
  pure integer(c_size_t) function kestrel_sengl_work_length(n)
    integer(c_int32_t), intent(in) :: n
    kestrel_sengl_work_length = 7 * int(n, c_size_t)
  end function kestrel_sengl_work_length
end module kestrel
